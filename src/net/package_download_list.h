// PackageDownloadList: the package-list request of the delta road, a Net
// connection to the package server (a casino server's port + 2052). It sends
// one request naming the installer's product and replaces the driver's package
// list with the reply's required packages (bytes in package_list_protocol.h).
// Windows only; every call and hook on the wizard's thread.
//
// One attempt:
//
//   kIdle --Start--> kConnecting --OnConnect: request sent--> kAwaitingReply
//   kAwaitingReply --'L' reply--> kDone (list replaced, ContinueDownload)
//                  --other type--> kAwaitingReply (discarded)
//   kConnecting, kAwaitingReply --failure--> kFailed (ReportFailure / FailDownload)
//
// Failures: 73 no connection (kind 4), 77 connect time-out (kind 0), 68 lost
// connection or no reply within the reply time-out (kind 4), 68 failed send or
// bad reply (kind 3), and the server's 'E' replies by the package server's error
// table. Kind 2 ends the run (FailDownload); every other kind rotates to the next
// server slot and asks for a retry (ReportFailure, retry now when the failed
// attempt never connected).
#pragma once

#include <cstdint>

#include "net/download_owner.h"
#include "net/net.h"
#include "packages/package.h"

class PackageDownloadList : public Net {
 public:
  enum class State {
    kIdle,           // no attempt yet
    kConnecting,     // Connect under way
    kAwaitingReply,  // request sent, reply timer running
    kDone,           // list replaced, owner told to continue
    kFailed,         // failure reported to the owner
  };

  static constexpr int kPortOffset = 2052;

  // The four-slot server arrays, the package array pointer and its count belong
  // to the owner and outlive this object. A reply replaces *packages (new[]) and
  // *count, releasing the old array with delete[].
  PackageDownloadList(const uint32_t* server_addresses, const int* server_ports,
                      PackageManagement::Package** packages, uint32_t* count, DownloadOwner* owner);
  ~PackageDownloadList() override = default;

  // Starts an attempt with the server slot at the server index (trying up to four
  // slots when a connection cannot even be started). False after reporting 73.
  bool Start();

  int server_index() const { return server_index_; }
  int failure_kind() const { return failure_kind_; }
  State state() const { return state_; }

 protected:
  void OnConnect() override;
  void OnConnectFailed(int error) override;
  void OnDisconnect() override;
  int OnReceive(const unsigned char* data, int count) override;
  void OnConnectTimeout() override;
  void OnReplyTimeout() override;

 private:
  bool InAttempt() const { return state_ == State::kConnecting || state_ == State::kAwaitingReply; }
  void Fail(int message_id, int kind);

  const uint32_t* server_addresses_;
  const int* server_ports_;
  PackageManagement::Package** packages_;
  uint32_t* count_;
  DownloadOwner* owner_;
  int server_index_ = 0;
  int failure_kind_ = 0;
  State state_ = State::kIdle;
  bool starting_ = false;
  bool start_failed_ = false;
};
