// A DeltaSession without sockets for tests: records what the session sends and
// what it tells its owner, and builds the server's messages.
#ifndef TESTS_DELTA_SESSION_HARNESS_H_
#define TESTS_DELTA_SESSION_HARNESS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "delta/delta_protocol.h"
#include "delta/delta_session.h"
#include "delta/file_work.h"
#include "delta/md4.h"
#include "net/download_owner.h"
#include "packages/package.h"

namespace delta_test {

using Bytes = delta_protocol::Bytes;

inline Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes Md4Bytes(const Bytes& data) {
  uint32_t words[4];
  Md4::Digest(data.data(), data.size(), words);
  Bytes out(16);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return out;
}

struct Event {
  enum Kind { kContinue, kFail, kFatal, kNextPackage } kind;
  int message_id = 0;
  int failure_kind = 0;
  bool operator==(const Event& other) const {
    return kind == other.kind && message_id == other.message_id &&
           failure_kind == other.failure_kind;
  }
};

// A runner that keeps every job until the test runs it: the session sees its work finish
// later, on its own thread, as the installer's worker thread reports it.
class HeldWorkRunner : public FileWorkRunner {
 public:
  void Run(std::function<void()> work, std::function<void()> done) override {
    jobs_.push_back({std::move(work), std::move(done)});
  }
  size_t pending() const { return jobs_.size(); }
  // Runs the oldest job's work and then its done; false when there is none.
  bool RunOne() {
    if (jobs_.empty()) return false;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    job.work();
    job.done();
    return true;
  }

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
  };
  std::deque<Job> jobs_;
};

class SessionHarness : public DeltaSession::Transport, public DownloadOwner {
 public:
  SessionHarness(const std::vector<std::string>& package_names, const Library::String& install)
      : packages_(new PackageManagement::Package[package_names.size()]) {
    for (size_t i = 0; i < package_names.size(); ++i) {
      packages_[i].SetName(Library::FromAnsi(package_names[i].c_str()));
    }
    session_ = std::make_unique<DeltaSession>(this, this, packages_.get(),
                                              static_cast<uint32_t>(package_names.size()),
                                              PackageManagement::InstallLayout(install), &runner_);
  }

  // A new connection: Restart, then OnConnect.
  void Connect() {
    session_->Restart();
    session_->OnConnect();
  }
  // Offers bytes as the connection's buffer would: the unconsumed rest stays. Then, unless
  // work is held, runs the session's file work, offering the buffer again after each job
  // as the installer's connection does. Returns the bytes the first offer consumed.
  int Feed(const Bytes& bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    const int used = Offer();
    if (!hold_work) RunWork();
    return used;
  }
  // Runs the held file work, each job followed by an offer of the buffered bytes.
  void RunWork() {
    while (runner_.RunOne()) {
      if (!buffer_.empty()) Offer();
    }
  }
  int Offer() {
    dropped_ = false;
    const int used = session_->OnReceive(buffer_.data(), static_cast<int>(buffer_.size()));
    // A connection that ended (next package, end of pass) drops what it had buffered.
    if (dropped_) {
      buffer_.clear();
    } else {
      buffer_.erase(buffer_.begin(), buffer_.begin() + used);
    }
    return used;
  }
  // Everything sent since the last call, as one byte string.
  Bytes TakeSent() {
    Bytes all = sent_;
    sent_.clear();
    return all;
  }

  bool Send(const uint8_t* data, size_t size) override {
    sent_.insert(sent_.end(), data, data + size);
    return true;
  }
  void Fail(int message_id, int kind) override {
    events.push_back({Event::kFail, message_id, kind});
  }
  void NextPackage() override {
    events.push_back({Event::kNextPackage});
    dropped_ = true;
  }
  void ContinueDownload() override {
    events.push_back({Event::kContinue});
    dropped_ = true;
  }
  void ReportFailure(int message_id, bool) override {
    events.push_back({Event::kFail, message_id, -1});
  }
  void FailDownload(int message_id) override { events.push_back({Event::kFatal, message_id}); }
  void AddProgress(uint32_t bytes) override { progress.push_back(bytes); }

  DeltaSession& session() { return *session_; }
  HeldWorkRunner& runner() { return runner_; }
  // Ends the session as the installer's Cancel does: the object is gone.
  void DropSession() { session_.reset(); }
  PackageManagement::Package* packages() { return packages_.get(); }

  std::vector<Event> events;
  std::vector<uint32_t> progress;
  // Feed leaves the file work held until RunWork.
  bool hold_work = false;

 private:
  HeldWorkRunner runner_;
  std::unique_ptr<PackageManagement::Package[]> packages_;
  std::unique_ptr<DeltaSession> session_;
  Bytes sent_;
  Bytes buffer_;
  bool dropped_ = false;
};

}  // namespace delta_test

#endif  // TESTS_DELTA_SESSION_HARNESS_H_
