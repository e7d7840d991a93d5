#include "delta/file_worker.h"

#include <deque>
#include <mutex>
#include <utility>

// What the thread and the object share; the thread holds its own reference, so it
// outlives whichever of the two ends last.
struct FileWorker::Shared {
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
  };
  HWND window = nullptr;
  UINT message = 0;
  std::mutex lock;
  std::deque<Job> waiting;
  std::deque<std::function<void()>> finished;
  bool stop = false;
  // Auto-reset: set when a job is queued or the object ends.
  Library::ScopedHandle wake;
};

FileWorker::FileWorker(HWND window, UINT message) : shared_(std::make_shared<Shared>()) {
  shared_->window = window;
  shared_->message = message;
  shared_->wake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!shared_->wake) return;
  auto* reference = new std::shared_ptr<Shared>(shared_);
  thread_.Reset(CreateThread(nullptr, 0, &ThreadMain, reference, 0, nullptr));
  if (!thread_) delete reference;
}

FileWorker::~FileWorker() {
  std::deque<Shared::Job> dropped;
  std::deque<std::function<void()>> undelivered;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->stop = true;
    dropped.swap(shared_->waiting);
    undelivered.swap(shared_->finished);
  }
  if (shared_->wake) SetEvent(shared_->wake.Get());
  // The thread handle closes here; the thread ends after the job it may be running.
}

void FileWorker::Run(std::function<void()> work, std::function<void()> done) {
  if (!thread_) {
    work();
    done();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->waiting.push_back({std::move(work), std::move(done)});
  }
  SetEvent(shared_->wake.Get());
}

void FileWorker::DeliverDone(const std::shared_ptr<bool>& alive) {
  std::deque<std::function<void()>> finished;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    finished.swap(shared_->finished);
  }
  // `alive` is the owner's: a `done` may end the owner and this object with it.
  const std::shared_ptr<bool> owner_alive = alive;
  while (!finished.empty() && *owner_alive) {
    std::function<void()> done = std::move(finished.front());
    finished.pop_front();
    done();
  }
}

void FileWorker::DiscardDone() {
  std::deque<std::function<void()>> finished;
  std::lock_guard<std::mutex> hold(shared_->lock);
  finished.swap(shared_->finished);
}

DWORD WINAPI FileWorker::ThreadMain(void* parameter) {
  std::unique_ptr<std::shared_ptr<Shared>> reference(
      static_cast<std::shared_ptr<Shared>*>(parameter));
  Shared& shared = **reference;
  for (;;) {
    Shared::Job job;
    {
      std::unique_lock<std::mutex> hold(shared.lock);
      while (!shared.stop && shared.waiting.empty()) {
        hold.unlock();
        WaitForSingleObject(shared.wake.Get(), INFINITE);
        hold.lock();
      }
      if (shared.stop) return 0;
      job = std::move(shared.waiting.front());
      shared.waiting.pop_front();
    }
    job.work();
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      if (shared.stop) return 0;
      shared.finished.push_back(std::move(job.done));
    }
    PostMessageW(shared.window, shared.message, 0, 0);
  }
}
