// RSPackageDownload: the delta download session over a Net connection to the
// package server (a casino server's port + 2052), one connection per package.
// The protocol and its state machine are DeltaSession's (delta_session.h); this
// class connects, rotates over the four server slots on failure, bounds the wait
// for every reply with the reply timer, and passes the failures to the driver.
// Windows only; every call and hook on the wizard's thread.
//
// Connection states:
//
//   kIdle --Start--> kConnecting --OnConnect--> kSession (DeltaSession drives)
//   kSession --package done--> Close, Start (next package)
//   kSession --pass done--> kIdle (ContinueDownload; the driver starts pass two)
//   kConnecting, kSession --failure--> kFailed (ReportFailure / FailDownload)
//
// Failures: 73 no connection (kind 4), 77 connect time-out (kind 0), 68 lost
// connection or no bytes within the reply time-out while a reply is due
// (kind 4), and the session's own (delta_session.h). Kind 2 ends the run; every
// other kind rotates to the next server slot and asks for a retry.
//
// The session's file work (digests, checksum lists) runs on this object's one
// worker thread (file_worker.h), which reports back through the connection's
// window; the reply timer runs only while a reply of the server is due
// (DeltaSession::AwaitingServer), never while the session waits for its own
// work alone. Dropping the object (Cancel) never waits for the worker.
#pragma once

#include <cstdint>
#include <memory>

#include "delta/delta_session.h"
#include "delta/file_worker.h"
#include "library/string.h"
#include "net/download_owner.h"
#include "net/net.h"
#include "packages/package.h"

class RSPackageDownload : public Net, private DeltaSession::Transport {
 public:
  enum class State {
    kIdle,        // no connection wanted
    kConnecting,  // Connect under way
    kSession,     // connected; the session exchanges messages
    kFailed,      // failure reported to the owner
  };

  static constexpr int kPortOffset = 2052;

  // The server arrays and the package array belong to the owner and outlive this
  // object. Files are staged in the staging folders of `layout` (the session
  // keeps a copy).
  RSPackageDownload(const uint32_t* server_addresses, const int* server_ports,
                    PackageManagement::Package* packages, uint32_t count, DownloadOwner* owner,
                    const PackageManagement::InstallLayout& layout);
  ~RSPackageDownload() override;

  // Connects for the current package of the current pass. False after reporting 73.
  bool Start();

  // Stops or restarts reading the socket (Net::SetPaused) and the reply timer.
  void Pause(bool paused);

  int server_index() const { return server_index_; }
  State state() const { return state_; }
  const DeltaSession& session() const { return session_; }

 protected:
  void OnConnect() override;
  void OnConnectFailed(int error) override;
  void OnDisconnect() override;
  int OnReceive(const unsigned char* data, int count) override;
  void OnConnectTimeout() override;
  void OnReplyTimeout() override;
  void OnWorkDone() override;

 private:
  // DeltaSession::Transport
  bool Send(const uint8_t* data, size_t size) override;
  void Fail(int message_id, int kind) override;
  void NextPackage() override;

  bool InAttempt() const { return state_ == State::kConnecting || state_ == State::kSession; }
  // After the session took bytes or work results: notes the pass's end, or starts
  // the reply timer when a reply is due on a connection that reads.
  void AfterSession();

  DownloadOwner* owner_;
  const uint32_t* server_addresses_;
  const int* server_ports_;
  int server_index_ = 0;
  State state_ = State::kIdle;
  bool starting_ = false;
  bool start_failed_ = false;
  bool paused_ = false;
  // Cleared by the destructor: a call into the owner may end this object.
  std::shared_ptr<bool> alive_;
  // Before the session, which holds a pointer to it and ends first.
  FileWorker worker_;
  DeltaSession session_;
};
