// VeltraneInstallConnection: asks the locator service where the casino's servers
// are. Windows only; runs on the wizard's thread through Net's window messages.
//
// Two kinds, chosen by the constructor:
//   server kind ('C'): the reply's casino servers go to the owner's two arrays of
//                      four address and port slots;
//   text kind ('U'):   the reply's text (the content-network address) goes to the
//                      owner's string.
//
// One attempt (Locate) at a time; states of the current attempt:
//
//   kIdle --Locate--> kConnecting --OnConnect, request sent--> kAwaitingReply
//                        |                                        |
//                        | connect failed / time-out              | reply used
//                        v                                        v
//                     kFailed <--- lost, bad or late reply ---  kDone
//
// In kDone and kFailed every later event and byte of that attempt is ignored, so
// one attempt ends in exactly one owner call: ContinueDownload (reply used),
// ReportFailure (retry) or FailDownload (run over). The owner closes the
// connection (Net::Close) before each new Locate and when it moves on.
//
// Locator slots are tried from the server index on; every failure that leads to
// a retry advances the index (3 wraps to 0), so retries rotate over the four
// locator slots. A slot whose address is 0 is tried like any other and fails.
#pragma once

#include <cstdint>

#include "library/string.h"
#include "net/download_owner.h"
#include "net/net.h"

class VeltraneInstallConnection : public Net {
 public:
  enum class State {
    kIdle,           // no attempt yet
    kConnecting,     // Connect under way
    kAwaitingReply,  // request sent, reply timer running
    kDone,           // reply used, owner told to continue
    kFailed,         // failure reported to the owner
  };

  // Server kind. The four-slot arrays belong to the owner and must outlive this
  // object: locator slots in, casino server slots out (slots the reply does not
  // name keep their contents).
  VeltraneInstallConnection(const uint32_t* locator_addresses, const int* locator_ports,
                            uint32_t* result_addresses, int* result_ports, DownloadOwner* owner);
  // Text kind: the reply's text is written to `result_text` (owned by the owner).
  VeltraneInstallConnection(const uint32_t* locator_addresses, const int* locator_ports,
                            Library::String* result_text, DownloadOwner* owner);

  // Starts an attempt with the locator slot at the server index, going on to the
  // next slots (up to four) when a connection cannot even be started. True when
  // one is under way; false after reporting "Unable to establish connection."
  // (73) to the owner once.
  bool Locate();

  // The casino's display name sent in the request; by default string 3 of the
  // string table of the module given to Net::Startup.
  void SetCasinoName(const Library::String& name) { casino_name_ = name; }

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
  void Continue();
  uint8_t RequestType() const;

  int failure_kind_ = 0;
  // What the server's close means for the bytes received so far in this attempt:
  // a communication error, or an unrecognized error once a short error reply is in.
  int close_message_id_ = 0;
  int close_failure_kind_ = 0;
  uint32_t* result_addresses_ = nullptr;
  int* result_ports_ = nullptr;
  const uint32_t* locator_addresses_;
  const int* locator_ports_;
  int server_index_ = 0;
  Library::String* result_text_ = nullptr;
  DownloadOwner* owner_;
  Library::String casino_name_;
  State state_ = State::kIdle;
  // Set while Locate starts connections: a connection that cannot even be started
  // is reported once by Locate, not by each try.
  bool starting_ = false;
  bool start_failed_ = false;
};
