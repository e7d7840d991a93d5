// URL download tools: fetch one URL into one local file through the platform's
// URL moniker, map its failures onto the download result codes
// (cdn/download_errors.h), unpack downloaded zip archives in place, check CRCs,
// and purge the CDN's entries from the WinINet URL cache (Windows only).
//
// Every call blocks the calling worker thread for the length of its transfer,
// which runs on a thread of its own (cdn/bounded_transfer.h) and is bounded: a
// stall or a cancel ends the wait. The progress handler is called from inside
// the transfer, on that thread, while the worker waits; IsCancelled also from
// the worker.
// Failures are returned as codes and written to the download trace log
// (cdn/trace.h); nothing is shown to the user.
//
// Platform failure mapping of DownloadUrlToFile (INET_E_ results, urlmon.h):
//   0x800C0002 INET_E_INVALID_URL            -> 2 DWNLDERR_DOWN_FOR_MAINT
//   0x800C0003 INET_E_NO_SESSION             -> 2
//   0x800C0004 INET_E_CANNOT_CONNECT         -> 2
//   0x800C0005 INET_E_RESOURCE_NOT_FOUND     -> 2
//   0x800C0006 INET_E_OBJECT_NOT_FOUND       -> 3 DWNLDERR_FILE_NOT_FOUND
//   0x800C0007 INET_E_DATA_NOT_AVAILABLE     -> 3
//   0x800C0008 INET_E_DOWNLOAD_FAILURE       -> 4 DWNLDERR_COMMUNICATION_ERROR
//   0x800C000B INET_E_CONNECTION_TIMEOUT     -> 4
//   0x800C000E INET_E_SECURITY_PROBLEM       -> 4
//   0x800C0019 INET_E_INVALID_CERTIFICATE    -> 4
//   0x800C0100 INET_E_CODE_DOWNLOAD_DECLINED -> 4
//   0x800C0300 INET_E_CANNOT_REPLACE_SFP_FILE-> 6 DWNLDERR_WRITE_FAILED
//   any other failure                        -> 4 ("Unknown Error")
#pragma once

#include <windows.h>

#include <cstdint>

#include "library/string.h"

struct IBindStatusCallback;

// What the synchroniser gives a transfer: its cancellation and its progress.
// Called on the transferring thread only.
class URLDownloadProgressEventHandler {
 public:
  virtual bool IsCancelled() = 0;
  // delta: bytes since the previous call; so_far and expected as the platform
  // reports them.
  virtual void OnProgress(uint32_t delta, uint32_t so_far, uint32_t expected) = 0;

 protected:
  ~URLDownloadProgressEventHandler() = default;
};

class URLDownloadCallback;

namespace URLDownloadTools {

// The flag URLDownloadToFileW is given: the platform's BINDF_GETNEWESTVERSION.
constexpr DWORD kDownloadFlags = 0x10;

// One row of the failure mapping above: the code and the trace line for a
// failed platform result.
struct DownloadFailure {
  uint32_t code;
  const wchar_t* trace_line;
};
DownloadFailure MapDownloadFailure(HRESULT result);

// A transfer that moves no bytes for this long (no status call, no growth of the
// file it writes) is abandoned as a failed transfer (4). Half a minute: the
// package server's reply time-out.
constexpr uint32_t kStallBoundMs = 30000;
// The bound in force: kStallBoundMs, or a test's (ScopedStallBoundForTesting).
uint32_t StallBoundMs();
// True when the URL's last four characters are ".zip" in any case.
bool EndsWithZip(const Library::String& url);
// True when every local path a download of `path` uses fits the platform's
// limit: the private transfer file and, with unpacked_name_units not 0, the
// file unpacked into path + ".unpacking". Otherwise false with a level-1 line
// naming `origin`.
bool FitsPathLimit(const Library::String& path, int32_t unpacked_name_units, const wchar_t* origin);

// Downloads url into path (replacing it) with callback as the transfer's status
// callback, bounded as cdn/bounded_transfer.h describes. 0 on success; 1 when
// the callback saw a cancel or the handler was cancelled during the transfer
// (whatever the platform returned); 4 when the callback refused an HTTPS
// security problem (URLDownloadCallback::OnSecurityProblem), even if the
// platform then reports success (the file is deleted); 4 with a trace line when
// the transfer stalled for kStallBoundMs; otherwise the mapped code (2, 3, 4 or
// 6). An https:// URL is fetched over TLS by the platform, checked against the
// machine's trusted roots and the URL's host name, and never retried over plain
// HTTP. A URL holding "package_list.ini" first loses its URL-cache entry, so
// the list is always fetched from the server.
uint32_t DownloadUrlToFile(const Library::String& url, const Library::String& path,
                           URLDownloadCallback* callback);

// Downloads url into path. A URL whose last four characters are ".zip" (any
// case) is, when unpack is set, renamed to path + ".zip" and unpacked into a
// folder of its own beside path (path + ".unpacking"), where it must yield a
// file of path's own name, which is moved to path. No entry may unpack to more
// than size_cap bytes (the manifest's size of the file) nor to other than its
// header's size (unzip/extract.h). The archive and the folder are deleted
// whatever the outcome, so nothing of a failed unpack stays beside path. When
// expected_crc is not 0 the resulting file (unpacked or not) must have that
// CRC-32, else it is deleted and the result is 7. With a handler and an
// unpacked file, the handler is finally credited with the unpacked size.
// base_url is not used. A local path the platform cannot take (more than
// MAX_PATH - 1 units, counting the working names: path + ".<n>.part", and
// path + ".unpacking\<name>" when unpacking) is refused before any transfer:
// 6, with the reason in the trace.
uint32_t DownloadFile(const Library::String& base_url, const Library::String& url,
                      const Library::String& path, uint32_t expected_crc,
                      URLDownloadProgressEventHandler* handler, bool unpack,
                      uint64_t size_cap = UINT64_MAX);

// Downloads url into path; with expected_crc not 0 the downloaded file itself
// must have that CRC-32 (else deleted, 7); with unpack set it is unpacked into
// path less its last four characters and deleted. base_url is not used. A path
// too long for the platform is refused as DownloadFile's is (6).
uint32_t DownloadPackage(const Library::String& base_url, const Library::String& url,
                         const Library::String& path, uint32_t expected_crc,
                         URLDownloadProgressEventHandler* handler, bool unpack);

// Deletes every URL-cache entry (cookies aside) whose source URL holds base_url
// (blanks as "%20"), with trace lines for each entry and the count.
void PurgeDownloadCache(const Library::String& base_url);

// --- Seam for tests: the URL moniker download ---

// URLDownloadToFileW(nullptr, url, path, flags, callback) in production.
using UrlDownloadFunction = HRESULT (*)(const wchar_t* url, const wchar_t* path, DWORD flags,
                                        IBindStatusCallback* callback);

// Routes DownloadUrlToFile's transfers to `download` while alive (the URL
// cache calls stay real). Install while no transfer runs.
class ScopedUrlDownloadForTesting {
 public:
  explicit ScopedUrlDownloadForTesting(UrlDownloadFunction download);
  ~ScopedUrlDownloadForTesting();
  ScopedUrlDownloadForTesting(const ScopedUrlDownloadForTesting&) = delete;
  ScopedUrlDownloadForTesting& operator=(const ScopedUrlDownloadForTesting&) = delete;

 private:
  UrlDownloadFunction previous_;
};

// Replaces kStallBoundMs while alive. Install while no transfer runs.
class ScopedStallBoundForTesting {
 public:
  explicit ScopedStallBoundForTesting(uint32_t bound_ms);
  ~ScopedStallBoundForTesting();
  ScopedStallBoundForTesting(const ScopedStallBoundForTesting&) = delete;
  ScopedStallBoundForTesting& operator=(const ScopedStallBoundForTesting&) = delete;

 private:
  uint32_t previous_;
};

}  // namespace URLDownloadTools
