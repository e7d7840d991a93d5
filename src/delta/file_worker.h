// FileWorker: the file-work runner (file_work.h) of the installer's delta session: one
// long-lived worker thread, started with the object, runs the jobs in order; after each,
// it posts `message` to `window` (the session connection's window), and the window's
// thread calls DeliverDone, which runs the `done` parts of the finished jobs there.
// Windows only.
//
// Run and DeliverDone are called on the window's thread only. The destructor never waits
// for the thread: the job under way finishes on its own (the session has asked it to
// stop), every job not yet started and every `done` not yet delivered is dropped, and the
// thread ends. When the thread can't be started, Run runs each job inline.
#pragma once

// Winsock before windows.h: the connection's header (net/net.h) meets this one.
#include <winsock2.h>

#include <windows.h>

#include <functional>
#include <memory>

#include "delta/file_work.h"
#include "library/win_handles.h"

class FileWorker : public FileWorkRunner {
 public:
  FileWorker(HWND window, UINT message);
  ~FileWorker();
  FileWorker(const FileWorker&) = delete;
  FileWorker& operator=(const FileWorker&) = delete;

  void Run(std::function<void()> work, std::function<void()> done) override;
  // Runs the `done` of every finished job, in order. A `done` may end the owner of this
  // object: `alive` (the owner's flag) is checked before each.
  void DeliverDone(const std::shared_ptr<bool>& alive);
  // Drops the `done` of every finished job without running it.
  void DiscardDone();

  bool has_thread() const { return static_cast<bool>(thread_); }

 private:
  struct Shared;
  static DWORD WINAPI ThreadMain(void* parameter);

  std::shared_ptr<Shared> shared_;
  Library::ScopedHandle thread_;
};
