// Several CDN file transfers in flight at once (Windows only).
//
// A package of thousands of small files is fetched at the network's speed only
// when round trips overlap: a FetchPool runs a few worker threads (the branding's
// transfer count), each taking the next file of the job's list and fetching it
// over a kept-alive connection of one shared HttpSession (cdn/http_session.h).
// Each worker does its file's whole work: the transfer, the unpacking of a
// per-file archive, the CRC check and the write of the staged file, so the job's
// thread only watches, counts progress and decides.
//
// Per file (FileJob):
//   answer up to kMemoryLimit bytes, -> kept in memory, unpacked there
//   or a file whose answer can't        (unzip/zip_memory.h), CRC-checked, and
//   be larger (its bound below)         written to the staged file once; such a
//                                       file has no partial copy, none is looked for
//   larger, or of unknown length     -> written to the file's partial copy
//                                       (FileJob::partial) with the server's
//                                       validator beside it (partial + ".tag":
//                                       URL, then validator), then unpacked from
//                                       disk, CRC-checked and moved into place
//   a partial copy from an earlier,  -> continued with "Range: bytes=<have>-" and
//   cut transfer of the same URL        "If-Range: <validator>"; a 200 answer
//                                       (validator changed, or no range support)
//                                       starts over, 416 starts over once; the
//                                       whole file is CRC-checked at the end
//   a file whose CRC is wrong        -> deleted, 7, as any failure ends the file
// The bytes a server may send for a file are bounded (the manifest's size plus
// what an archive may add), so a server that never stops cannot fill the disk.
//
// Life of a pool (driven by the job's thread):
//   Start --> running --every file ended, or a failure and the transfers in
//                       flight ended--> finished (Wait true; Result)
//      running --Abandon (cancel, stall)--> abandoned: the workers finish on
//                       their own and change nothing in the staging folder
// After the first failure no worker takes a new file; the transfers in flight
// run to their end, so what arrived stays staged for the retry.
//
// A worker that is left behind (Abandon) holds only shared state, never the
// caller's objects; before it writes or moves a staged file it checks, under
// the pool's lock, that it was not abandoned, so nothing reaches the staging
// folder once Abandon has returned. A transfer cut by Abandon keeps its partial
// copy for the next run to continue.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "library/string.h"
#include "library/win_handles.h"

namespace CdnFetch {

// Answers of at most this many bytes are handled in memory.
constexpr uint64_t kMemoryLimit = 1u << 20;
// The transfers a branding may ask for.
constexpr uint32_t kMaxTransfers = 16;
constexpr uint32_t kDefaultTransfers = 6;

struct FileJob {
  Library::String url;
  Library::String target;   // the staged file
  Library::String partial;  // where a large transfer keeps its bytes between runs
  Library::String shown;    // the manifest's local_file, for the trace
  uint32_t crc = 0;         // CRC-32 of the (unpacked) file; 0: not checked
  uint32_t size = 0;        // the manifest's size: the cap and the progress credit
  bool unpack = false;      // the remote file is an archive holding the file
};

struct Shared;

class FetchPool {
 public:
  // `transfers` is cut to 1..kMaxTransfers and to the number of files. Once
  // `cancel` is set, every transfer stops before its next read.
  FetchPool(const Library::String& base_url, std::vector<FileJob> files, uint32_t transfers,
            uint32_t stall_bound_ms, std::shared_ptr<const std::atomic<bool>> cancel);
  // Abandons a pool still running.
  ~FetchPool();
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  // Opens the HTTP session and starts the workers at `priority`. 0, or the
  // result code of the failure (8: no session or no worker).
  uint32_t Start(int priority);
  // Waits at most slice_ms; true once the pool has finished.
  bool Wait(uint32_t slice_ms);
  // Bytes credited since the last call: while a file arrives, its transfer's
  // bytes up to the file's size; when it is staged, the rest of its size. A
  // successful pool credits exactly the sum of the sizes.
  uint64_t TakeCredit();
  // True when a transfer has had no activity for the stall bound (at `now_ms`).
  bool Stalled(uint32_t now_ms) const;
  // Leaves the workers behind: from the return on, nothing of theirs reaches the
  // staging folder. Returns the staged files whose transfers were in flight.
  std::vector<Library::String> Abandon();
  // Moves the workers to `priority` (the job's throughput level) when it differs
  // from the one last set.
  void SetPriority(int priority);
  // The first failure's result code, 0 when none.
  uint32_t Result() const;
  // Files whose transfer started.
  int Started() const;
  // Expires once the pool and every worker, left behind or not, are gone.
  std::weak_ptr<const void> LifetimeForTesting() const { return shared_; }

 private:
  std::shared_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Library::ScopedHandle>> threads_;
  uint64_t credited_ = 0;
  int priority_ = THREAD_PRIORITY_NORMAL;  // the workers' priority as last set
  bool abandoned_ = false;
};

}  // namespace CdnFetch
