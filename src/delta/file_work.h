// FileWorkRunner: where the delta session's own file work runs (the digests of staged and
// installed copies, copying a right installed copy into staging, the checksum lists of
// installed copies), so that the thread that drives the session and its socket stays free.
//
// The session hands each job over as two parts: `work`, which touches only what it was
// given (paths, digests, its own result), and `done`, which takes the result into the
// session. A runner runs the works one after another in the order given, and then each
// `done` on the thread that called Run, in the same order. A runner may call `done` from
// inside Run (the inline runner does). A runner that is destroyed first drops the `done`
// of every job it has not delivered. The session, not the runner, decides whether a
// result is still wanted (delta_session.h: jobs carry the identity of the connection's
// work they were made for).
#pragma once

#include <functional>

class FileWorkRunner {
 public:
  virtual void Run(std::function<void()> work, std::function<void()> done) = 0;

 protected:
  ~FileWorkRunner() = default;
};

// Runs each job at once on the calling thread, `done` right after `work`: the session's
// runner when it is given none (native tools, fuzzing).
class InlineFileWorkRunner : public FileWorkRunner {
 public:
  void Run(std::function<void()> work, std::function<void()> done) override {
    work();
    done();
  }
};
