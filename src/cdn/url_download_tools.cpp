#include "cdn/url_download_tools.h"

#include <urlmon.h>
#include <wininet.h>

#include <memory>
#include <vector>

#include "cdn/bounded_transfer.h"
#include "cdn/cdn_schema.h"
#include "cdn/download_errors.h"
#include "cdn/file_crc.h"
#include "cdn/trace.h"
#include "cdn/url_download_callback.h"
#include "library/path.h"
#include "unzip/extract.h"

namespace URLDownloadTools {

namespace {

// INET_E_ results (urlmon.h), spelled out so the table reads as the mapping.
constexpr HRESULT kInvalidUrl = static_cast<HRESULT>(0x800C0002);
constexpr HRESULT kNoSession = static_cast<HRESULT>(0x800C0003);
constexpr HRESULT kCannotConnect = static_cast<HRESULT>(0x800C0004);
constexpr HRESULT kResourceNotFound = static_cast<HRESULT>(0x800C0005);
constexpr HRESULT kObjectNotFound = static_cast<HRESULT>(0x800C0006);
constexpr HRESULT kDataNotAvailable = static_cast<HRESULT>(0x800C0007);
constexpr HRESULT kDownloadFailure = static_cast<HRESULT>(0x800C0008);
constexpr HRESULT kConnectionTimeout = static_cast<HRESULT>(0x800C000B);
constexpr HRESULT kSecurityProblem = static_cast<HRESULT>(0x800C000E);
constexpr HRESULT kInvalidCertificate = static_cast<HRESULT>(0x800C0019);
constexpr HRESULT kCodeDownloadDeclined = static_cast<HRESULT>(0x800C0100);
constexpr HRESULT kCannotReplaceSfpFile = static_cast<HRESULT>(0x800C0300);

struct FailureRow {
  HRESULT result;
  DownloadFailure failure;
};

constexpr FailureRow kFailures[] = {
    {kInvalidUrl, {DWNLDERR_DOWN_FOR_MAINT, L"INET_E_INVALID_URL --> DWNLDERR_DOWN_FOR_MAINT\n"}},
    {kNoSession, {DWNLDERR_DOWN_FOR_MAINT, L"INET_E_NO_SESSION --> DWNLDERR_DOWN_FOR_MAINT\n"}},
    {kCannotConnect,
     {DWNLDERR_DOWN_FOR_MAINT, L"INET_E_CANNOT_CONNECT --> DWNLDERR_DOWN_FOR_MAINT\n"}},
    {kResourceNotFound,
     {DWNLDERR_DOWN_FOR_MAINT, L"INET_E_RESOURCE_NOT_FOUND --> DWNLDERR_DOWN_FOR_MAINT\n"}},
    {kObjectNotFound,
     {DWNLDERR_FILE_NOT_FOUND, L"INET_E_OBJECT_NOT_FOUND --> DWNLDERR_FILE_NOT_FOUND\n"}},
    {kDataNotAvailable,
     {DWNLDERR_FILE_NOT_FOUND, L"INET_E_DATA_NOT_AVAILABLE --> DWNLDERR_FILE_NOT_FOUND\n"}},
    {kDownloadFailure,
     {DWNLDERR_COMMUNICATION_ERROR, L"INET_E_DOWNLOAD_FAILURE --> DWNLDERR_COMMUNICATION_ERROR\n"}},
    {kConnectionTimeout,
     {DWNLDERR_COMMUNICATION_ERROR,
      L"INET_E_CONNECTION_TIMEOUT --> DWNLDERR_COMMUNICATION_ERROR\n"}},
    // A certificate the platform refused without asking the callback.
    {kSecurityProblem,
     {DWNLDERR_COMMUNICATION_ERROR, L"INET_E_SECURITY_PROBLEM --> DWNLDERR_COMMUNICATION_ERROR\n"}},
    {kInvalidCertificate,
     {DWNLDERR_COMMUNICATION_ERROR,
      L"INET_E_INVALID_CERTIFICATE --> DWNLDERR_COMMUNICATION_ERROR\n"}},
    {kCodeDownloadDeclined,
     {DWNLDERR_COMMUNICATION_ERROR,
      L"INET_E_CODE_DOWNLOAD_DECLINED --> DWNLDERR_COMMUNICATION_ERROR\n"}},
    // This line has no line feed in the log; the next message continues it.
    {kCannotReplaceSfpFile,
     {DWNLDERR_WRITE_FAILED, L"INET_E_CANNOT_REPLACE_SFP_FILE --> DWNLDERR_WRITE_FAILED"}},
};

constexpr DownloadFailure kUnknownFailure = {DWNLDERR_COMMUNICATION_ERROR,
                                             L"Unknown Error --> DWNLDERR_COMMUNICATION_ERROR\n"};

HRESULT RealUrlDownload(const wchar_t* url, const wchar_t* path, DWORD flags,
                        IBindStatusCallback* callback) {
  return URLDownloadToFileW(nullptr, url, path, flags, callback);
}

UrlDownloadFunction g_url_download = &RealUrlDownload;
uint32_t g_stall_bound_ms = kStallBoundMs;

// Beside the file a per-file archive is unpacked for: the archive's private folder.
constexpr wchar_t kUnpackSuffix[] = L".unpacking";

Library::String Joined(const Library::String& left, const wchar_t* right) {
  Library::String result = left;
  result += Library::String(right);
  return result;
}

Library::String BlanksEscaped(const Library::String& url) {
  Library::String escaped = url;
  escaped.Replace(Library::String(L" "), Library::String(L"%20"));
  return escaped;
}

bool FileExists(const Library::String& path) {
  const DWORD attributes = GetFileAttributesW(path.Text());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder part of path, without its last separator (empty without one).
Library::String FolderOf(const Library::String& path) {
  const wchar_t* text = path.Text();
  int32_t cut = -1;
  for (int32_t i = 0; i < path.Length(); ++i) {
    if (text[i] == L'\\' || text[i] == L'/') cut = i;
  }
  return cut < 0 ? Library::String() : path.Mid(0, static_cast<uint32_t>(cut));
}

// 0 when path has expected_crc; 5 when it can't be read; 7 (file deleted) when
// its CRC differs. `origin` names the caller in the trace lines.
uint32_t CheckCrc(const Library::String& path, uint32_t expected_crc, const wchar_t* origin) {
  uint32_t actual = 0;
  if (!FileCrc32(path, &actual)) return DWNLDERR_OPEN_FAILED;
  if (actual == expected_crc) return DWNLDERR_NONE;
  if (!DeleteFileW(path.Text())) {
    Trace(1, L"URLDownloadTools::%s -- could not delete file %s\n", origin, path.Text());
  }
  Trace(1, L"URLDownloadTools::%s -- CRC incorrect for %s\n", origin, path.Text());
  return DWNLDERR_TRANSFER_ERROR;
}

// The longest path the platform's file calls take here: MAX_PATH less the
// terminating null. A longer one would be cut or refused further down without
// a word, so it is refused up front, with the reason in the trace.
constexpr int32_t kMaxPathUnits = MAX_PATH - 1;
// What a transfer adds to its target for its private file (".<serial>.part").
constexpr int32_t kPartSuffixUnits = 16;

uint32_t FileSize(const Library::String& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.Text(), GetFileExInfoStandard, &data)) return 0;
  return data.nFileSizeLow;
}

// The URL-cache enumeration handle; closed on destruction.
class UrlCacheEnumeration {
 public:
  UrlCacheEnumeration() = default;
  ~UrlCacheEnumeration() {
    if (handle_ != nullptr) FindCloseUrlCache(handle_);
  }
  UrlCacheEnumeration(const UrlCacheEnumeration&) = delete;
  UrlCacheEnumeration& operator=(const UrlCacheEnumeration&) = delete;

  // Starts at the first entry, growing the buffer to what the call asks for.
  // False and the Windows error when there is none or it can't start.
  bool First(DWORD* error) {
    DWORD size = 0;
    handle_ = FindFirstUrlCacheEntryW(nullptr, nullptr, &size);
    if (handle_ == nullptr && GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
      Grow(size);
      handle_ = FindFirstUrlCacheEntryW(nullptr, Entry(), &size);
    }
    if (handle_ == nullptr) {
      *error = GetLastError();
      return false;
    }
    return true;
  }

  // The next entry; a call that needs a bigger buffer is repeated once with it.
  bool Next() {
    DWORD size = Bytes();
    if (FindNextUrlCacheEntryW(handle_, Entry(), &size)) return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= Bytes()) return false;
    Grow(size);
    return FindNextUrlCacheEntryW(handle_, Entry(), &size) != FALSE;
  }

  INTERNET_CACHE_ENTRY_INFOW* Entry() {
    return reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer_.data());
  }

 private:
  DWORD Bytes() const { return static_cast<DWORD>(buffer_.size() * sizeof(uint64_t)); }
  void Grow(DWORD bytes) { buffer_.assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0); }

  HANDLE handle_ = nullptr;
  // 8-byte elements keep the entry record aligned.
  std::vector<uint64_t> buffer_;
};

}  // namespace

uint32_t StallBoundMs() { return g_stall_bound_ms; }

bool EndsWithZip(const Library::String& url) {
  const int32_t length = url.Length();
  if (length < 4) return false;
  Library::String tail = url.Mid(static_cast<uint32_t>(length - 4));
  tail.ToLower();
  return tail == L".zip";
}

bool FitsPathLimit(const Library::String& path, int32_t unpacked_name_units,
                   const wchar_t* origin) {
  int32_t longest = path.Length() + kPartSuffixUnits;
  if (unpacked_name_units > 0) {
    const int32_t unpacked = path.Length() + 10 /* .unpacking */ + 1 + unpacked_name_units;
    if (unpacked > longest) longest = unpacked;
  }
  if (longest <= kMaxPathUnits) return true;
  Trace(1,
        L"ERROR: URLDownloadTools::%s -- local path too long (%d characters with the "
        L"installer's working names, at most %d allowed): %s\n",
        origin, static_cast<int>(longest), static_cast<int>(kMaxPathUnits), path.Text());
  return false;
}

DownloadFailure MapDownloadFailure(HRESULT result) {
  for (const FailureRow& row : kFailures) {
    if (row.result == result) return row.failure;
  }
  return kUnknownFailure;
}

uint32_t DownloadUrlToFile(const Library::String& url, const Library::String& path,
                           URLDownloadCallback* callback) {
  // The list must come from the server, never from a cached copy.
  if (url.Find(Library::String(CdnSchema::kListFile)) >= 0) {
    const Library::String escaped = BlanksEscaped(url);
    if (!DeleteUrlCacheEntryW(escaped.Text())) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) {
        Trace(1, L"ERROR: DeleteUrlCacheEntry(%s) failed prior to download (error=%d)\n",
              escaped.Text(), static_cast<int>(error));
      }
    }
  }
  const TransferOutcome outcome =
      RunBoundedTransfer(g_url_download, url, path, kDownloadFlags, callback, g_stall_bound_ms);
  if (callback->IsCancelled() || outcome.end == TransferEnd::kCancelled) {
    Trace(1, L"Download cancelled for %s", path.Text());
    return DWNLDERR_CANCELLED;
  }
  const HRESULT result = outcome.result;
  if (callback->SecurityProblem() != 0) {
    // A refused HTTPS connection fails whatever the platform says: a file it
    // reports as fetched came over a connection that was not accepted.
    if (SUCCEEDED(result)) DeleteFileW(path.Text());
    Trace(1, L"ERROR: URLDownloadToFile(%s,%s) failed (hr=0x%08X)\n", url.Text(), path.Text(),
          static_cast<uint32_t>(result));
    Trace(1, L"HTTPS SECURITY PROBLEM: %s --> DWNLDERR_COMMUNICATION_ERROR\n",
          URLDownloadCallback::SecurityProblemName(callback->SecurityProblem()));
    return DWNLDERR_COMMUNICATION_ERROR;
  }
  if (outcome.end == TransferEnd::kStalled) {
    Trace(1, L"ERROR: URLDownloadToFile(%s,%s) received nothing for %u ms; transfer abandoned\n",
          url.Text(), path.Text(), static_cast<unsigned>(g_stall_bound_ms));
    return DWNLDERR_COMMUNICATION_ERROR;
  }
  if (SUCCEEDED(result)) return DWNLDERR_NONE;
  Trace(1, L"ERROR: URLDownloadToFile(%s,%s) failed (hr=0x%08X)\n", url.Text(), path.Text(),
        static_cast<uint32_t>(result));
  const DownloadFailure failure = MapDownloadFailure(result);
  Trace(1, failure.trace_line);
  return failure.code;
}

uint32_t DownloadFile(const Library::String&, const Library::String& url,
                      const Library::String& path, uint32_t expected_crc,
                      URLDownloadProgressEventHandler* handler, bool unpack, uint64_t size_cap) {
  const bool unpacks = unpack && EndsWithZip(url);
  const int32_t name_units = path.Length() - (FolderOf(path).Length() + 1);
  if (!FitsPathLimit(path, unpacks ? name_units : 0, L"DownloadFile")) {
    return DWNLDERR_WRITE_FAILED;
  }
  URLDownloadCallback callback(handler);
  const uint32_t downloaded = DownloadUrlToFile(url, path, &callback);
  if (downloaded != DWNLDERR_NONE) return downloaded;

  if (!unpacks) {
    // A plain file is checked like an unpacked one: a damaged or substituted
    // file (or a server's error page saved as the file) must not be installed.
    if (expected_crc != 0) return CheckCrc(path, expected_crc, L"DownloadFile");
    return DWNLDERR_NONE;
  }

  const Library::String zip = Joined(path, L".zip");
  DeleteFileW(zip.Text());
  if (!MoveFileW(path.Text(), zip.Text())) {
    Trace(1, L"URLDownloadTools::DownloadFile -- Error renaming %s to %s\n", path.Text(),
          zip.Text());
    return FileExists(path) ? DWNLDERR_UNRECOGNIZED : DWNLDERR_OPEN_FAILED;
  }
  // Unpacked into a folder of its own beside path: only the file of path's own
  // name, whole, is moved to path; the archive, a refused or partly written
  // entry and any other entry never stay where staged files are collected.
  const Library::Path unpack_folder(Joined(path, kUnpackSuffix));
  Library::DeleteTree(unpack_folder);
  const int unzipped = UnzipToFolder(zip, unpack_folder.Str(), nullptr, size_cap);
  if (!DeleteFileW(zip.Text())) {
    Trace(1, L"URLDownloadTools::DownloadFile -- could not delete zip file %s\n", zip.Text());
  }
  if (unzipped != kUnzipOk) {
    Trace(1, L"URLDownloadTools::DownloadFile -- Error unzipping %s\n", zip.Text());
    Library::DeleteTree(unpack_folder);
    return static_cast<uint32_t>(unzipped);
  }
  const Library::String name = path.Mid(static_cast<uint32_t>(FolderOf(path).Length() + 1));
  const Library::String unpacked = unpack_folder.Joined(name).Str();
  const bool found = FileExists(unpacked);
  if (!found || !MoveFileExW(unpacked.Text(), path.Text(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    Library::DeleteTree(unpack_folder);
    if (!found) {
      Trace(1, L"URLDownloadTools::DownloadFile -- file not found after unzipping %s\n",
            path.Text());
      return DWNLDERR_OPEN_FAILED;
    }
    Trace(1, L"URLDownloadTools::DownloadFile -- Error moving %s to %s\n", unpacked.Text(),
          path.Text());
    return DWNLDERR_WRITE_FAILED;
  }
  Library::DeleteTree(unpack_folder);
  const uint32_t size = FileSize(path);
  if (expected_crc != 0) {
    const uint32_t checked = CheckCrc(path, expected_crc, L"DownloadFile");
    if (checked != DWNLDERR_NONE) return checked;
  }
  if (handler != nullptr) {
    // Credit the unpacked size rather than the bytes transferred.
    const uint32_t last = callback.LastProgress();
    handler->OnProgress(size > last ? size - last : 0, size, size);
  }
  return DWNLDERR_NONE;
}

uint32_t DownloadPackage(const Library::String&, const Library::String& url,
                         const Library::String& path, uint32_t expected_crc,
                         URLDownloadProgressEventHandler* handler, bool unpack) {
  if (!FitsPathLimit(path, 0, L"DownloadPackage")) return DWNLDERR_WRITE_FAILED;
  URLDownloadCallback callback(handler);
  const uint32_t downloaded = DownloadUrlToFile(url, path, &callback);
  if (downloaded != DWNLDERR_NONE) return downloaded;
  if (expected_crc != 0) {
    const uint32_t checked = CheckCrc(path, expected_crc, L"DownloadPackage");
    if (checked != DWNLDERR_NONE) return checked;
  }
  if (unpack) {
    Library::String folder = path;
    folder = folder.Mid(0, path.Length() >= 4 ? static_cast<uint32_t>(path.Length() - 4) : 0);
    const int unzipped = UnzipToFolder(path, folder);
    if (unzipped != kUnzipOk) {
      Trace(1, L"URLDownloadTools::DownloadPackage -- Error unzipping %s\n", path.Text());
      return static_cast<uint32_t>(unzipped);
    }
    if (!DeleteFileW(path.Text())) {
      Trace(1, L"URLDownloadTools::DownloadPackage -- could not delete file %s\n", path.Text());
    }
  }
  return DWNLDERR_NONE;
}

void PurgeDownloadCache(const Library::String& base_url) {
  Trace(1, L"BEGIN PURGE of downloaded files matching %s in IE cache\n", base_url.Text());
  const Library::String pattern = BlanksEscaped(base_url);
  int purged = 0;
  UrlCacheEnumeration cache;
  DWORD error = 0;
  if (cache.First(&error)) {
    do {
      const INTERNET_CACHE_ENTRY_INFOW* entry = cache.Entry();
      if ((entry->CacheEntryType & COOKIE_CACHE_ENTRY) != 0 || entry->lpszSourceUrlName == nullptr)
        continue;
      const Library::String source(entry->lpszSourceUrlName);
      if (source.Find(pattern) < 0) continue;
      const Library::String shown = source.Mid(static_cast<uint32_t>(pattern.Length()));
      Trace(1, L"    Deleting file %s from IE cache\n", shown.Text());
      if (DeleteUrlCacheEntryW(source.Text())) {
        ++purged;
      } else {
        Trace(1, L"    WARNING: DeleteUrlCacheEntry(%s) failed while purging cache (error=%d)\n",
              source.Text(), static_cast<int>(GetLastError()));
      }
    } while (cache.Next());
  } else {
    Trace(1, L"    ERROR: FindFirstUrlCacheEntry() failed (error=%d)\n", static_cast<int>(error));
  }
  Trace(1, L"END PURGE of downloaded files.  Purged %d files from IE cache\n\n", purged);
}

ScopedUrlDownloadForTesting::ScopedUrlDownloadForTesting(UrlDownloadFunction download)
    : previous_(g_url_download) {
  g_url_download = download;
}

ScopedUrlDownloadForTesting::~ScopedUrlDownloadForTesting() { g_url_download = previous_; }

ScopedStallBoundForTesting::ScopedStallBoundForTesting(uint32_t bound_ms)
    : previous_(g_stall_bound_ms) {
  g_stall_bound_ms = bound_ms;
}

ScopedStallBoundForTesting::~ScopedStallBoundForTesting() { g_stall_bound_ms = previous_; }

}  // namespace URLDownloadTools
