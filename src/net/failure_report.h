// Failure reports: a form post to "/downloadfail.asp" on the operator's help
// host, sent on a thread of its own. Windows only.
//
// The caller (the download driver, on the wizard's thread) is never blocked: the
// host name is resolved, the connection made and the request sent by the report
// thread; nobody reads the answer and the outcome changes nothing in the
// installer. The connection's socket events arrive on the calling thread's
// message loop (the worker's window belongs to it), where hooks set the two
// flags that the report thread polls.
//
// Report thread:
//   resolve host -> Connect -> wait (poll every 100 ms, at most the connect
//   time-out) while neither connected nor failed nor closed -> if connected:
//   send header, then body -> wait 2000 ms -> Close (reset) -> exit code 1 when
//   both sends succeeded, else 0. The worker object is then deleted on the
//   calling thread (where its window lives).
#pragma once

// Winsock before windows.h.
#include <winsock2.h>

#include <windows.h>

// Starts a report thread posting `body` (`body_length` bytes, copied: the caller
// may free it at once) to `path` on `host` at port 80. False when the path or
// host is empty, or the thread cannot be started.
bool SendFailureReport(const char* host, const char* path, const char* body, int body_length);

// As SendFailureReport, to `port`, and hands the report thread's handle to the
// caller (who closes it) when `thread` is not null. For tests, which wait for the
// thread and read its exit code.
bool SendFailureReportForTesting(const char* host, int port, const char* path, const char* body,
                                 int body_length, HANDLE* thread);
