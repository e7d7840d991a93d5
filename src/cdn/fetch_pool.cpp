/*
 * Downloads a list of files on several threads. A WorkerMain loop takes the next index from Shared
 * under its lock and gives that job to a FileFetch, which sends the request, picks the memory or
 * the disk path and puts the finished file in place under the same lock. Progress and activity
 * come back through atomics that TakeCredit and Stalled poll. The pool and its workers own Shared
 * jointly, so it outlives a pool destroyed first. Start creates the client and the threads, so it
 * comes before Wait.
 */
#include "cdn/fetch_pool.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "cdn/download_errors.h"
#include "cdn/file_crc.h"
#include "cdn/http_session.h"
#include "cdn/make_folders.h"
#include "cdn/trace.h"
#include "library/os_clock.h"
#include "library/path.h"
#include "unzip/extract.h"
#include "unzip/zip_memory.h"

namespace CdnFetch {

namespace {

// One read from the connection: of a small answer kept in memory, and of a
// large one written to its partial copy (fewer, larger reads and writes).
constexpr DWORD kReadChunk = 64 * 1024;
constexpr DWORD kDiskChunk = 1024 * 1024;
// Beside a partial copy: the URL it came from and the server's validator.
constexpr wchar_t kTagSuffix[] = L".tag";
// The folder a partial archive is unpacked into, beside it.
constexpr wchar_t kUnpackSuffix[] = L".unpacking";

// The most bytes a server may send for a file of `size` bytes: the file itself,
// or an archive of it (deflate adds at most 5 bytes per 16 KiB block; the
// records and the name fit in the rest).
uint64_t BodyLimit(const FileJob& file) {
  // The 64-bit cast comes first so that a size near 4 GiB can't wrap. An archive job of 1,000,000
  // bytes may receive 1,000,000 + 3,906 + 65,536 = 1,069,442 bytes, which is above kMemoryLimit; a
  // plain job of that size stays below it.
  return file.unpack ? static_cast<uint64_t>(file.size) + file.size / 256 + 65536
                     : static_cast<uint64_t>(file.size);
}

Library::String Suffixed(const Library::String& path, const wchar_t* suffix) {
  Library::String result = path;
  result += Library::String(suffix);
  return result;
}

// The last component of a path.
Library::String NameOf(const Library::String& path) {
  const wchar_t* text = path.Text();
  int32_t start = 0;
  for (int32_t i = 0; i < path.Length(); ++i) {
    if (text[i] == L'\\' || text[i] == L'/') start = i + 1;
  }
  // For "a\b/c.txt" start ends at 4, giving "c.txt". Without a separator it stays 0 and the whole
  // path is the name.
  return path.Mid(static_cast<uint32_t>(start));
}

uint64_t FileSizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  // A failed query reads as size 0. OnDisk compares the result only with a nonzero length, so a
  // failure there counts as a changed copy.
  return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

bool WriteAll(HANDLE file, const uint8_t* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    // A successful call that wrote nothing is a failure too, or the loop would never end. A size
    // of 0 skips the loop and succeeds, so an empty file can be staged.
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// The tag of a partial copy: "<url>\n<validator>" in UTF-16.
bool ReadTag(const Library::String& partial, std::wstring* url, std::wstring* validator) {
  Library::ScopedHandle file(CreateFileW(Suffixed(partial, kTagSuffix).Text(), GENERIC_READ,
                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  std::wstring text(4096, L'\0');
  DWORD got = 0;
  if (!ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &got,
                nullptr)) {
    return false;
  }
  // ReadFile counts bytes, so 60 bytes read leave 30 characters.
  text.resize(got / sizeof(wchar_t));
  const size_t line = text.find(L'\n');
  // Both parts are required: "u\n" has its line end at 1 and a length of 2, so it is refused. The
  // outputs are left untouched on failure, and a copy without a validator is not continued.
  if (line == std::wstring::npos || line + 1 >= text.size()) return false;
  *url = text.substr(0, line);
  *validator = text.substr(line + 1);
  return true;
}

bool WriteTag(const Library::String& partial, const std::wstring& url,
              const std::wstring& validator) {
  const std::wstring text = url + L"\n" + validator;
  Library::ScopedHandle file(CreateFileW(Suffixed(partial, kTagSuffix).Text(), GENERIC_WRITE, 0,
                                         nullptr, CREATE_ALWAYS, 0, nullptr));
  return file && WriteAll(file.Get(), reinterpret_cast<const uint8_t*>(text.data()),
                          text.size() * sizeof(wchar_t));
}

// Results are ignored because either file may be absent. A caller that has the copy open must
// close it first: OnDisk opens it without delete sharing, so the deletion would fail.
void DropPartial(const Library::String& partial) {
  DeleteFileW(partial.Text());
  DeleteFileW(Suffixed(partial, kTagSuffix).Text());
}

}  // namespace

// The atomics let Stalled look at a slot without taking the lock.
struct WorkerSlot {
  std::atomic<uint32_t> last_activity{0};
  std::atomic<bool> busy{false};
  size_t file = 0;  // the file being worked on while busy; under Shared::lock
};

// State shared by the pool and its workers. The file list is const and the slots are never
// resized, so workers can keep references into both without holding the lock.
struct Shared {
  Shared(const Library::String& base_url, std::vector<FileJob> jobs, uint32_t workers,
         uint32_t bound_ms, std::shared_ptr<const std::atomic<bool>> cancel_flag)
      : base(base_url),
        files(std::move(jobs)),
        slots(workers),
        stall_bound_ms(bound_ms),
        cancel(std::move(cancel_flag)) {}

  // True once the job was cancelled or the pool abandoned.
  bool Stopped() const { return abandoned_flag.load() || (cancel && cancel->load()); }

  Library::String base;
  // Set by Start before a thread exists, which is why workers can use the pointer without the
  // lock.
  std::unique_ptr<CdnHttp::HttpClient> client;
  const std::vector<FileJob> files;
  std::vector<WorkerSlot> slots;
  const uint32_t stall_bound_ms;
  const std::shared_ptr<const std::atomic<bool>> cancel;

  std::mutex lock;
  std::condition_variable changed;
  size_t next = 0;        // the next file to hand out
  int busy = 0;           // files being worked on
  bool stopping = false;  // a file failed, or the pool was abandoned: hand out no more
  // Decides, under the lock, whether a worker may still put a file in place.
  bool abandoned = false;
  uint32_t first_error = DWNLDERR_NONE;
  std::set<std::wstring> folders;  // folders made for staged files

  // The lock-free twin of abandoned, set together with it, so that Stopped can be asked before
  // each read without contending for the lock.
  std::atomic<bool> abandoned_flag{false};
  // A running total that only grows; TakeCredit works out the differences.
  std::atomic<uint64_t> credit{0};

  // With 3 files all handed out and one still in work, next is 3 but busy is 1, so the pool isn't
  // finished yet. After a failure the files not handed out no longer count.
  bool FinishedLocked() const { return busy == 0 && (stopping || next == files.size()); }
  // Makes the folders of `path` once per pool. Under `lock`.
  void MakeFoldersLocked(const Library::String& path) {
    const std::wstring folder(path.Text(),
                              static_cast<size_t>(path.Length() - NameOf(path).Length()));
    // The insert reports true only for a folder not seen before, so later files of the same folder
    // skip the file system calls.
    if (folders.insert(folder).second) MakeFolders(path);
  }
};

namespace {

// One file's work on a worker thread; its credit and activity go to `slot`.
class FileFetch {
 public:
  // Serves a single file: credited_ starts at 0 and is never reset, so a second Run on the same
  // object would credit too little.
  FileFetch(Shared* shared, WorkerSlot* slot, CdnHttp::HttpChannel* channel, const FileJob& file)
      : shared_(*shared), slot_(*slot), channel_(*channel), file_(file) {}

  // Finds how much of the file an earlier run left, asks for the rest or the whole, and passes the
  // open answer to InMemory or OnDisk. The result is a DWNLDERR code that WorkerMain records.
  uint32_t Run() {
    // A file whose answer can never outgrow memory never gets a partial copy, so
    // none is looked for: under Wine each look at a name that isn't there scans
    // the staging folder, a cost paid per file of a package of thousands.
    const bool memory_only = BodyLimit(file_) <= kMemoryLimit;
    std::wstring tag_url;
    std::wstring validator;
    uint64_t have = 0;
    // A copy whose tag names another URL is ignored, since its bytes may belong to different
    // content.
    if (!memory_only && ReadTag(file_.partial, &tag_url, &validator) &&
        tag_url == file_.url.Text()) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (GetFileAttributesExW(file_.partial.Text(), GetFileExInfoStandard, &data)) {
        have = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      }
    }
    // A validator only makes sense with a range, so it goes when the copy is empty or its size
    // can't be read.
    if (have == 0) validator.clear();
    CdnHttp::Response response;
    // At most two requests are made: the retry below needs have > 0 and attempt 0, and it sets
    // have to 0 itself.
    for (int attempt = 0;; ++attempt) {
      const DWORD error = channel_.Get(file_.url, have, validator, &response);
      Touch();
      if (error != 0) return RequestFailed(error);
      // The range must begin exactly where the copy ends. With have at 5000 and an answer starting
      // at 4096, appending would repeat 904 bytes, so that answer leads to the restart below.
      if (have > 0 && response.status == 206 && response.range_start == have) break;
      if (response.status == 200) {
        if (have > 0) {
          Trace(1, L"    Server sent the whole of %s; its partial copy is dropped\n",
                file_.shown.Text());
        }
        have = 0;
        break;
      }
      if (have > 0 && attempt == 0 && (response.status == 416 || response.status == 206)) {
        // The range no longer fits what the server has: start over once.
        Trace(1, L"    Range of %s refused (HTTP %u); fetching it whole\n", file_.shown.Text(),
              static_cast<unsigned>(response.status));
        DropPartial(file_.partial);
        have = 0;
        validator.clear();
        continue;
      }
      Trace(1, L"ERROR: %s answered HTTP %u\n", file_.url.Text(),
            static_cast<unsigned>(response.status));
      return CdnHttp::CodeForStatus(response.status);
    }
    const uint64_t limit = BodyLimit(file_);
    // UINT64_MAX stands for an unknown length and is tested first, or the sum would wrap. For a
    // continued file length covers only the remainder: 600,000 on disk plus 500,000 announced is
    // 1,100,000, too much for a plain file of 1,000,000.
    if (response.length != UINT64_MAX && have + response.length > limit) {
      Trace(1, L"ERROR: %s is %I64u bytes, more than its file can take\n", file_.url.Text(),
            have + response.length);
      return DWNLDERR_TRANSFER_ERROR;
    }
    // Continued files go to disk however short the remainder, because InMemory starts from an
    // empty body. An unknown length compares as huge and also goes to disk, unless the job's own
    // bound already fits in memory.
    if (have == 0 && (memory_only || response.length <= kMemoryLimit)) return InMemory(response);
    return OnDisk(response, have);
  }

 private:
  void Touch() { slot_.last_activity.store(Library::SystemTickCountMs()); }

  // Credits `bytes` more of the file, never past its size.
  void Credit(uint64_t bytes) {
    // credited_ never exceeds the size, so this can't go below zero. For a 100-byte file whose
    // archive is 40 bytes, 40 are credited on arrival and the closing Credit(file_.size) adds the
    // other 60.
    const uint64_t room = file_.size - credited_;
    const uint64_t given = std::min(bytes, room);
    credited_ += given;
    shared_.credit.fetch_add(given);
  }

  // Turns a transport error from either the request or a later read into a trace and the pool's
  // result code.
  uint32_t RequestFailed(DWORD error) {
    const CdnHttp::Failure failure = CdnHttp::FailureFor(error);
    Trace(1, L"ERROR: request for %s failed (error=%u)\n", file_.url.Text(),
          static_cast<unsigned>(error));
    if (failure.security_problem) {
      Trace(1, L"HTTPS SECURITY PROBLEM: %s", failure.trace_line);
    } else {
      Trace(1, failure.trace_line);
    }
    return failure.code;
  }

  // The job's thread traces the files it abandons.
  uint32_t Cancelled() { return DWNLDERR_CANCELLED; }

  uint32_t CrcFailed() {
    Trace(1, L"URLDownloadTools::DownloadFile -- CRC incorrect for %s\n", file_.target.Text());
    return DWNLDERR_TRANSFER_ERROR;
  }

  // Reads the body in memory, then decodes, checks and writes the staged file.
  uint32_t InMemory(const CdnHttp::Response& response) {
    std::vector<uint8_t> body;
    const uint64_t limit = BodyLimit(file_);
    // Run has already compared the announced length with the limits, so this reserves at most
    // kMemoryLimit bytes.
    if (response.length != UINT64_MAX) body.reserve(static_cast<size_t>(response.length));
    for (;;) {
      if (shared_.Stopped()) return Cancelled();
      const size_t at = body.size();
      // The body grows by a full chunk and is then trimmed to what arrived: at 65,536 it grows to
      // 131,072, and a read of 34,464 bytes brings it back to 100,000.
      body.resize(at + kReadChunk);
      DWORD got = 0;
      DWORD error = 0;
      if (!channel_.Read(body.data() + at, kReadChunk, &got, &error)) {
        return RequestFailed(error);
      }
      body.resize(at + got);
      Touch();
      if (got == 0) break;
      Credit(got);
      // Run could check only an announced length; this also stops a body of unknown length, at
      // most one chunk past the limit.
      if (body.size() > limit) {
        Trace(1, L"ERROR: %s sent more than its file can take\n", file_.url.Text());
        return DWNLDERR_TRANSFER_ERROR;
      }
    }
    // A body of the wrong length is reported as a communication error, before a cut archive could
    // be mistaken for a bad one.
    if (response.length != UINT64_MAX && body.size() != response.length) {
      Trace(1, L"ERROR: %s ended after %I64u of %I64u bytes\n", file_.url.Text(),
            static_cast<uint64_t>(body.size()), response.length);
      return DWNLDERR_COMMUNICATION_ERROR;
    }
    const std::vector<uint8_t>* content = &body;
    std::vector<uint8_t> unpacked;
    uint32_t crc = 0;
    if (file_.unpack) {
      // The entry is looked up by the target's file name, not by the name in the URL. The CRC
      // comes back with the unpacked bytes, so no second pass over them is needed.
      const MemoryUnzip result = UnzipFileFromMemory(body.data(), body.size(), NameOf(file_.target),
                                                     file_.size, &unpacked, &crc);
      if (result == MemoryUnzip::kNoSuchEntry) {
        Trace(1, L"URLDownloadTools::DownloadFile -- file not found after unzipping %s\n",
              file_.target.Text());
        return DWNLDERR_OPEN_FAILED;
      }
      if (result != MemoryUnzip::kOk) {
        Trace(1, L"URLDownloadTools::DownloadFile -- Error unzipping %s\n", file_.url.Text());
        return result == MemoryUnzip::kNotAnArchive ? DWNLDERR_OPEN_FAILED : DWNLDERR_WRITE_FAILED;
      }
      content = &unpacked;
    } else {
      // The inner call returns zlib's starting value. The narrowing to uInt loses nothing, as a
      // body that gets here is at most kMemoryLimit bytes.
      crc = static_cast<uint32_t>(
          ::crc32(::crc32(0L, Z_NULL, 0), body.data(), static_cast<uInt>(body.size())));
    }
    if (file_.crc != 0 && crc != file_.crc) return CrcFailed();
    {
      // The lock is held from the check through the write. Abandon takes the same lock, so it
      // either waits for this file to be complete or is seen here before anything is created.
      std::lock_guard<std::mutex> hold(shared_.lock);
      if (shared_.abandoned) return DWNLDERR_CANCELLED;
      shared_.MakeFoldersLocked(file_.target);
      Library::ScopedHandle out(CreateFileW(file_.target.Text(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!out || !WriteAll(out.Get(), content->data(), content->size())) {
        Trace(1, L"ERROR: could not write %s (error=%u)\n", file_.target.Text(),
              static_cast<unsigned>(GetLastError()));
        // The handle shares nothing, so it has to be closed before the half-written file can be
        // deleted.
        out.Reset();
        DeleteFileW(file_.target.Text());
        return DWNLDERR_WRITE_FAILED;
      }
    }
    Credit(file_.size);
    return DWNLDERR_NONE;
  }

  // Writes the body into the partial copy (continuing it from `have` bytes),
  // then unpacks, checks and moves the staged file into place.
  uint32_t OnDisk(const CdnHttp::Response& response, uint64_t have) {
    if (file_.partial.IsEmpty()) {
      Trace(1, L"ERROR: no room in the path for a partial copy of %s\n", file_.target.Text());
      return DWNLDERR_WRITE_FAILED;
    }
    {
      // Only the folder creation is locked. Holding the lock during the transfer would stop the
      // other workers and block Abandon until this file ended.
      std::lock_guard<std::mutex> hold(shared_.lock);
      if (shared_.abandoned) return DWNLDERR_CANCELLED;
      shared_.MakeFoldersLocked(file_.partial);
    }
    // Opened without sharing: a transfer of an abandoned pool that still holds
    // the copy keeps this one from writing into it too.
    Library::ScopedHandle out(CreateFileW(file_.partial.Text(), GENERIC_WRITE, 0, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
      Trace(1, L"ERROR: could not open %s (error=%u)\n", file_.partial.Text(),
            static_cast<unsigned>(GetLastError()));
      return GetLastError() == ERROR_SHARING_VIOLATION ? DWNLDERR_COMMUNICATION_ERROR
                                                       : DWNLDERR_WRITE_FAILED;
    }
    if (have > 0 && FileSizeOf(out.Get()) != have) {
      // The copy changed since its size was read: its bytes can't be trusted.
      out.Reset();
      DropPartial(file_.partial);
      return DWNLDERR_COMMUNICATION_ERROR;
    }
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(have);
    // Cuts the file at the write position. With have at 0 this empties a leftover copy; when
    // continuing, the size already equals have and nothing is lost.
    if (!SetFilePointerEx(out.Get(), position, nullptr, FILE_BEGIN) || !SetEndOfFile(out.Get())) {
      return DWNLDERR_WRITE_FAILED;
    }
    // The old tag must go before new bytes arrive, or a cut transfer could later be continued with
    // a validator that belongs to other content.
    if (have == 0) DeleteFileW(Suffixed(file_.partial, kTagSuffix).Text());
    // Without a validator no tag is written, and a cut transfer then starts from the beginning
    // next time. A continued copy keeps the tag it has.
    if (!response.validator.empty() && have == 0) {
      WriteTag(file_.partial, file_.url.Text(), response.validator);
    }
    if (have > 0) {
      Trace(1, L"    Continuing %s from byte %I64u\n", file_.shown.Text(), have);
      // Bytes kept from an earlier run count as progress of this one straight away.
      Credit(have);
    }
    const uint64_t limit = BodyLimit(file_);
    // Counts from the start of the file, not of this answer, so the limit and the final length
    // check both cover the kept bytes.
    uint64_t received = have;
    std::vector<uint8_t> buffer(kDiskChunk);
    for (;;) {
      // Leaving here or on a failed read keeps the copy and its tag, which is what lets a later
      // run continue.
      if (shared_.Stopped()) return Cancelled();
      DWORD got = 0;
      DWORD error = 0;
      if (!channel_.Read(buffer.data(), kDiskChunk, &got, &error)) {
        return RequestFailed(error);
      }
      Touch();
      if (got == 0) break;
      received += got;
      if (received > limit) {
        Trace(1, L"ERROR: %s sent more than its file can take\n", file_.url.Text());
        out.Reset();
        DropPartial(file_.partial);
        return DWNLDERR_TRANSFER_ERROR;
      }
      if (!WriteAll(out.Get(), buffer.data(), got)) return DWNLDERR_WRITE_FAILED;
      Credit(got);
    }
    // Closed before unpacking, checking or moving, since those open the copy by name and this
    // handle shares nothing.
    out.Reset();
    // With 600,000 bytes kept and 500,000 announced, ending at 900,000 fails against 1,100,000.
    // The copy stays, because its bytes are a usable beginning.
    if (response.length != UINT64_MAX && received != have + response.length) {
      Trace(1, L"ERROR: %s ended after %I64u of %I64u bytes\n", file_.url.Text(), received,
            have + response.length);
      return DWNLDERR_COMMUNICATION_ERROR;
    }
    Library::String ready = file_.partial;
    const Library::Path unpack_folder(Suffixed(file_.partial, kUnpackSuffix));
    if (file_.unpack) {
      // Clears what an interrupted run left, so that a file found there afterwards came from this
      // archive.
      Library::DeleteTree(unpack_folder);
      const int unzipped = UnzipToFolder(file_.partial, unpack_folder.Str(), nullptr, file_.size);
      if (unzipped != kUnzipOk) {
        Trace(1, L"URLDownloadTools::DownloadFile -- Error unzipping %s\n", file_.partial.Text());
        Library::DeleteTree(unpack_folder);
        DropPartial(file_.partial);
        // The unpacker's failure value is passed on unchanged as the pool's result code, so the
        // two sets of codes have to agree.
        return static_cast<uint32_t>(unzipped);
      }
      // The file is expected directly in the unpack folder under the target's name; if it isn't
      // there, opening it for the CRC below fails.
      ready = unpack_folder.Joined(NameOf(file_.target)).Str();
    }
    uint32_t crc = 0;
    if (!FileCrc32(ready, &crc)) {
      Trace(1, L"URLDownloadTools::DownloadFile -- file not found after unzipping %s\n",
            file_.target.Text());
      Library::DeleteTree(unpack_folder);
      DropPartial(file_.partial);
      return DWNLDERR_OPEN_FAILED;
    }
    // The copy is dropped with its tag, or the next run would continue from content already known
    // to be wrong.
    if (file_.crc != 0 && crc != file_.crc) {
      Library::DeleteTree(unpack_folder);
      DropPartial(file_.partial);
      return CrcFailed();
    }
    {
      // The check and the move form one step against Abandon, as in InMemory. An abandoned worker
      // leaves its copy where it is.
      std::lock_guard<std::mutex> hold(shared_.lock);
      if (shared_.abandoned) return DWNLDERR_CANCELLED;
      shared_.MakeFoldersLocked(file_.target);
      // An older staged file is replaced, and the copy flag lets the move cross volumes.
      if (!MoveFileExW(ready.Text(), file_.target.Text(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        Trace(1, L"ERROR: could not move %s to %s (error=%u)\n", ready.Text(), file_.target.Text(),
              static_cast<unsigned>(GetLastError()));
        return DWNLDERR_WRITE_FAILED;
      }
    }
    Library::DeleteTree(unpack_folder);
    DropPartial(file_.partial);
    Credit(file_.size);
    return DWNLDERR_NONE;
  }

  Shared& shared_;
  WorkerSlot& slot_;
  CdnHttp::HttpChannel& channel_;
  const FileJob& file_;
  uint64_t credited_ = 0;
};

// Allocated by Start and freed by the thread. Its shared_ptr keeps Shared alive until WorkerMain
// returns, even when the pool is gone.
struct WorkerStart {
  std::shared_ptr<Shared> shared;
  size_t slot;
};

DWORD WINAPI WorkerMain(void* parameter) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(parameter));
  Shared& shared = *start->shared;
  WorkerSlot& slot = shared.slots[start->slot];
  // One channel serves all files of this worker, so its connection can be reused. It is declared
  // after start and therefore destroyed before the reference to Shared, which owns the client.
  std::unique_ptr<CdnHttp::HttpChannel> channel = shared.client->NewChannel();
  for (;;) {
    size_t index = 0;
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      if (shared.stopping || shared.Stopped() || shared.next == shared.files.size()) break;
      index = shared.next++;
      slot.file = index;
      ++shared.busy;
      // Stamped before busy is set, or Stalled could pair a busy slot with the tick of its
      // previous file.
      slot.last_activity.store(Library::SystemTickCountMs());
      slot.busy.store(true);
    }
    const FileJob& file = shared.files[index];
    Trace(1, L"    Downloading file: %s\n", file.shown.Text());
    const uint32_t result = FileFetch(&shared, &slot, channel.get(), file).Run();
    bool finished = false;
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      // A file the job's thread did not abandon itself (FetchPool::Abandon
      // traces those) is traced here, once.
      if (result == DWNLDERR_CANCELLED && !shared.abandoned) {
        Trace(1, L"Download cancelled for %s", file.target.Text());
      }
      slot.busy.store(false);
      --shared.busy;
      // Only the first failure is kept: if one worker fails with 7 and another then with 8, Result
      // stays 7. Failures after Abandon are not recorded.
      if (result != DWNLDERR_NONE && !shared.abandoned && shared.first_error == DWNLDERR_NONE) {
        shared.first_error = result;
        shared.stopping = true;
      }
      // Evaluated under the lock right after busy drops, so the worker that ends the last file
      // sees the finished state.
      finished = shared.FinishedLocked();
    }
    // The job's thread looks in every wait slice anyway; it is woken early only
    // for the end (waking it per file costs thousands of needless wake-ups).
    if (finished) shared.changed.notify_all();
  }
  // Wakes the waiter when a worker leaves without a file as well. Wait tests its condition again,
  // so an extra wake-up does no harm.
  shared.changed.notify_all();
  return 0;
}

}  // namespace

FetchPool::FetchPool(const Library::String& base_url, std::vector<FileJob> files,
                     uint32_t transfers, uint32_t stall_bound_ms,
                     std::shared_ptr<const std::atomic<bool>> cancel) {
  // Read before files is moved from below.
  const size_t count = files.size();
  uint32_t workers = std::clamp<uint32_t>(transfers, 1, kMaxTransfers);
  // A request for 40 transfers is clamped to 16, and with 3 files to 3. An empty list still gets
  // one slot, though Start runs no thread for it.
  if (count < workers) workers = static_cast<uint32_t>(std::max<size_t>(count, 1));
  shared_ = std::make_shared<Shared>(base_url, std::move(files), workers, stall_bound_ms,
                                     std::move(cancel));
}

// Doesn't join the threads. It waits for the lock at most, then tells running workers to stop;
// they release Shared when they end.
FetchPool::~FetchPool() {
  if (!abandoned_) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (!shared_->FinishedLocked()) {
      shared_->abandoned = true;
      shared_->stopping = true;
      shared_->abandoned_flag.store(true);
    }
  }
}

uint32_t FetchPool::Start(int priority) {
  // An empty list needs no session. Wait is true at once, since next already equals the file count
  // and nothing is busy.
  if (shared_->files.empty()) return DWNLDERR_NONE;
  DWORD error = 0;
  shared_->client = CdnHttp::MakeHttpClient();
  if (!shared_->client || !shared_->client->Open(shared_->base, shared_->stall_bound_ms, &error)) {
    Trace(1, L"ERROR: WinHttpOpen failed (error=%u)\n", static_cast<unsigned>(error));
    return DWNLDERR_UNRECOGNIZED;
  }
  Trace(1, L"    Files over %s\n", shared_->client->TransportName());
  for (size_t i = 0; i < shared_->slots.size(); ++i) {
    auto* start = new WorkerStart{shared_, i};
    DWORD id = 0;
    // Created suspended so that the priority is in force before the worker's first step.
    auto thread = std::make_unique<Library::ScopedHandle>(
        CreateThread(nullptr, 0, &WorkerMain, start, CREATE_SUSPENDED, &id));
    if (!*thread) {
      // The thread never ran, so ownership stays here. The pool goes on with the workers it did
      // get.
      delete start;
      continue;
    }
    SetThreadPriority(thread->Get(), priority);
    priority_ = priority;
    ResumeThread(thread->Get());
    threads_.push_back(std::move(thread));
  }
  if (threads_.empty()) {
    Trace(1, L"ERROR: CreateThread failed in FetchPool::Start()\n");
    std::lock_guard<std::mutex> hold(shared_->lock);
    // Makes Wait report the end instead of running out each slice. Result still shows no error, so
    // the caller must act on this return value.
    shared_->stopping = true;
    return DWNLDERR_UNRECOGNIZED;
  }
  return DWNLDERR_NONE;
}

bool FetchPool::Wait(uint32_t slice_ms) {
  std::unique_lock<std::mutex> hold(shared_->lock);
  // The condition is tested under the lock before sleeping, so a notification sent before the call
  // isn't missed.
  return shared_->changed.wait_for(hold, std::chrono::milliseconds(slice_ms),
                                   [this] { return shared_->FinishedLocked(); });
}

uint64_t FetchPool::TakeCredit() {
  const uint64_t total = shared_->credit.load();
  // Totals of 70 and then 100 give 70 and 30. credited_ is a plain member, so calls must come from
  // one thread.
  const uint64_t delta = total - credited_;
  credited_ = total;
  return delta;
}

bool FetchPool::Stalled(uint32_t now_ms) const {
  for (const WorkerSlot& slot : shared_->slots) {
    // Idle slots keep old ticks and are skipped. The unsigned difference survives the tick
    // counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (slot.busy.load() && now_ms - slot.last_activity.load() >= shared_->stall_bound_ms) {
      return true;
    }
  }
  return false;
}

std::vector<Library::String> FetchPool::Abandon() {
  std::lock_guard<std::mutex> hold(shared_->lock);
  std::vector<Library::String> in_flight;
  for (const WorkerSlot& slot : shared_->slots) {
    // The slot's file index has meaning only while it is busy, and both change under the lock held
    // here.
    if (slot.busy.load()) in_flight.push_back(shared_->files[slot.file].target);
  }
  shared_->abandoned = true;
  shared_->stopping = true;
  shared_->abandoned_flag.store(true);
  // Tells the destructor that the workers have already been released.
  abandoned_ = true;
  return in_flight;
}

void FetchPool::SetPriority(int priority) {
  if (priority == priority_) return;
  priority_ = priority;
  for (const auto& thread : threads_) {
    if (GetThreadPriority(thread->Get()) != priority) SetThreadPriority(thread->Get(), priority);
  }
}

// No error while the pool is still running doesn't mean success; the value is final once Wait has
// returned true.
uint32_t FetchPool::Result() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->first_error;
}

int FetchPool::Started() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  // Counts files handed out, including those already ended or failed.
  return static_cast<int>(shared_->next);
}

}  // namespace CdnFetch
