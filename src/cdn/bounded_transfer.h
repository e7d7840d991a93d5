// One URL-moniker transfer with a bound (Windows only): the transfer runs on a
// thread of its own while the calling worker waits for it in short slices, so
// that neither a server that stops sending nor a cancelled job can hold the
// worker for ever.
//
// Why from outside: the platform's own time-outs do not cover every transfer.
// Wine's URL moniker calls the status callback only at the start and the end of
// a transfer, and a server that sends part of a body and then nothing keeps
// URLDownloadToFileW waiting for good (measured: more than five minutes), so a
// cancel flag read in OnProgress is never read. The platform's receive and send
// time-outs (INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT) are
// set to the bound as well, where the platform honours them the transfer also
// ends by itself.
//
// While waiting, the worker counts as activity: any status callback, and growth
// of the file the transfer writes (the URL cache file the platform names with
// BINDSTATUS_CACHEFILENAMEAVAILABLE, or the target file). No activity for the
// stall bound ends the wait as kStalled; a cancelled handler ends it as
// kCancelled within one slice (kWaitSliceMs). Either way the transfer thread is
// left behind: it holds only its own copy of what it needs, no longer calls the
// caller's callback (its OnProgress answers E_ABORT from then on), and ends
// whenever the platform lets it, or with the process.
//
// The transfer thread runs at the worker's priority, and follows it when the
// worker's priority changes (the CDN job's throughput level sets it).
//
// The transfer writes into a private file beside the target (its name ends in
// ".part"), which is moved over the target only when the transfer finished, so
// a transfer that was left behind never writes the target later; such a
// transfer deletes its private file itself when the platform call returns.
#pragma once

#include <windows.h>

#include <cstdint>

#include "cdn/url_download_tools.h"
#include "library/string.h"

class URLDownloadCallback;

namespace URLDownloadTools {

// How a bounded transfer ended.
enum class TransferEnd {
  kFinished,   // the platform call returned; `result` is its result
  kCancelled,  // the handler was cancelled while the transfer ran
  kStalled,    // no activity for the stall bound
};

struct TransferOutcome {
  TransferEnd end = TransferEnd::kFinished;
  HRESULT result = S_OK;
};

// The worker's wait slice: how soon a cancel or a stall is noticed.
constexpr uint32_t kWaitSliceMs = 50;

// Runs download(url, <private file>, flags, relay) on a new thread, the relay
// passing every status call on to `callback` while the caller waits. On
// kFinished with a successful result the private file has been moved to `path`
// (a failed move gives kFinished with the move's error as an HRESULT). The
// private file is deleted in every other case, as far as the platform lets it.
// A thread that cannot be started gives kFinished with E_OUTOFMEMORY.
TransferOutcome RunBoundedTransfer(UrlDownloadFunction download, const Library::String& url,
                                   const Library::String& path, DWORD flags,
                                   URLDownloadCallback* callback, uint32_t stall_bound_ms);

}  // namespace URLDownloadTools
