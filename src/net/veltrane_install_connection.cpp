/*
 * Runs one locator attempt from connection to a single call on the owner. Locate starts a
 * connection, OnConnect sends the request and starts the reply timer, and OnReceive turns the
 * parsed reply into results and ends in Continue or Fail. The time-out and disconnect handlers
 * lead to Fail as well. All of them test state_ first, and Continue and Fail change it before they
 * call the owner, which keeps late events of a finished attempt from being reported again.
 */
#include "net/veltrane_install_connection.h"

#include <cstring>

#include "net/locator_messages.h"
#include "net/locator_protocol.h"
#include "net/resolve_host_address.h"

namespace {

constexpr int kCasinoNameStringId = 3;
constexpr int kCasinoNameMaxUnits = 1024;

Library::String LoadCasinoName() {
  Library::String name;
  wchar_t* buffer = name.LockBuffer(kCasinoNameMaxUnits);
  if (buffer == nullptr) return name;
  // Ends the buffer before the load, so a string that cannot be loaded leaves an empty name.
  buffer[0] = 0;
  LoadStringW(Net::ModuleInstance(), kCasinoNameStringId, buffer, kCasinoNameMaxUnits);
  name.UnlockBuffer();
  return name;
}

}  // namespace

// The base class gets slot 0 only as a start; Locate sets the slot before each connection. The
// slot arrays are kept as pointers, so changes the owner makes to them count at the next Locate.
VeltraneInstallConnection::VeltraneInstallConnection(const uint32_t* locator_addresses,
                                                     const int* locator_ports,
                                                     uint32_t* result_addresses, int* result_ports,
                                                     DownloadOwner* owner)
    : Net(locator_addresses[0], locator_ports[0]),
      result_addresses_(result_addresses),
      result_ports_(result_ports),
      locator_addresses_(locator_addresses),
      locator_ports_(locator_ports),
      owner_(owner),
      casino_name_(LoadCasinoName()) {}

VeltraneInstallConnection::VeltraneInstallConnection(const uint32_t* locator_addresses,
                                                     const int* locator_ports,
                                                     Library::String* result_text,
                                                     DownloadOwner* owner)
    : Net(locator_addresses[0], locator_ports[0]),
      locator_addresses_(locator_addresses),
      locator_ports_(locator_ports),
      result_text_(result_text),
      owner_(owner),
      casino_name_(LoadCasinoName()) {}

// The text target doubles as the mark of the kind: only the text constructor sets it, so that
// constructor must be given a non-null pointer.
uint8_t VeltraneInstallConnection::RequestType() const {
  return result_text_ == nullptr ? locator::kTypeServers : locator::kTypeText;
}

bool VeltraneInstallConnection::Locate() {
  for (int tries = 0; tries < locator::kMaxServers; ++tries) {
    // OnReceive drops all bytes while a failure kind is set, so the last attempt's kind must be
    // cleared first.
    failure_kind_ = 0;
    state_ = State::kConnecting;
    SetServer(locator_addresses_[server_index_], locator_ports_[server_index_]);
    starting_ = true;
    start_failed_ = false;
    const bool started = Connect();
    starting_ = false;
    // Connect can return true and still have reported a failure through OnConnectFailed, so both
    // signs are checked.
    if (started && !start_failed_) return true;
    // Starting at slot 2, the tries go 2, 3, 0, 1.
    server_index_ = server_index_ < 3 ? server_index_ + 1 : 0;
  }
  Fail(net_messages::kUnableToConnect, kLocatorFailCommunication);
  return false;
}

void VeltraneInstallConnection::OnConnect() {
  if (state_ != State::kConnecting) return;
  const std::string name = Library::ToAnsi(casino_name_.Text());
  uint8_t request[locator::kMaxMessageSize];
  const int length = locator::BuildLocatorRequest(RequestType(), name.data(),
                                                  static_cast<int>(name.size()), request);
  state_ = State::kAwaitingReply;
  // Set anew for each attempt, before any reply byte: a close without a reply then counts as a
  // communication error, not as what an earlier attempt left here.
  close_message_id_ = net_messages::kCommunicationError;
  close_failure_kind_ = kLocatorFailCommunication;
  if (!Send(reinterpret_cast<const char*>(request), length)) {
    Fail(net_messages::kCommunicationError, kLocatorFailCommunication);
    return;
  }
  StartReplyTimer();
}

void VeltraneInstallConnection::OnConnectFailed(int error) {
  // Locate is still on the stack and moves on to the next slot itself. Calling Fail here would
  // tell the owner once per slot.
  if (starting_) {
    start_failed_ = true;
    return;
  }
  if (InAttempt()) Fail(net_messages::kUnableToConnect, kLocatorFailCommunication);
}

void VeltraneInstallConnection::OnDisconnect() {
  // While a reply is awaited, the meaning of the close depends on the bytes so far, as OnReceive
  // last recorded it.
  if (state_ == State::kAwaitingReply) {
    Fail(close_message_id_, close_failure_kind_);
  } else if (InAttempt()) {
    Fail(net_messages::kCommunicationError, kLocatorFailCommunication);
  }
}

void VeltraneInstallConnection::OnConnectTimeout() {
  if (state_ == State::kConnecting) {
    Fail(net_messages::kConnectTimedOut, kLocatorFailTimeout);
  }
}

void VeltraneInstallConnection::OnReplyTimeout() {
  if (state_ == State::kAwaitingReply) {
    Fail(net_messages::kCommunicationError, kLocatorFailCommunication);
  }
}

int VeltraneInstallConnection::OnReceive(const unsigned char* data, int count) {
  // Returning `count` uses up bytes that arrive after the attempt has ended, so they do not stay
  // buffered.
  if (state_ != State::kAwaitingReply || failure_kind_ != 0) return count;
  const locator::LocatorReply reply = locator::ParseLocatorReply(data, count, RequestType());
  switch (reply.action) {
    case locator::ReplyAction::kIncomplete: {
      // Kept for the next read; should the server close instead, this is what it meant.
      const locator::LocatorReply at_close =
          locator::ParseLocatorReplyAtClose(data, count, RequestType());
      close_message_id_ = at_close.message_id;
      close_failure_kind_ = at_close.failure_kind;
      return 0;
    }
    case locator::ReplyAction::kUseServers:
      for (int i = 0; i < reply.server_count; ++i) {
        const locator::ServerEntry& entry = reply.servers[i];
        if (entry.numeric) {
          result_addresses_[i] = entry.address;
        } else {
          // The entry's name comes with a length, so it is copied and terminated for the lookup,
          // which blocks this thread. A name that does not resolve stores address 0 in its slot
          // and the reply still counts as used.
          char name[locator::kMaxResolvedNameLength + 1];
          std::memcpy(name, entry.name, entry.name_length);
          name[entry.name_length] = '\0';
          result_addresses_[i] = ResolveHostAddress(name);
        }
        result_ports_[i] = entry.port;
      }
      Continue();
      break;
    case locator::ReplyAction::kUseText: {
      char text[256];
      std::memcpy(text, reply.text, reply.text_length);
      text[reply.text_length] = '\0';
      result_text_->Assign(text);
      Continue();
      break;
    }
    // The owner's string stays as it was, yet the run goes on as after a new text.
    case locator::ReplyAction::kKeepText:
      Continue();
      break;
    case locator::ReplyAction::kFail:
      Fail(reply.message_id, reply.failure_kind);
      break;
  }
  return count;
}

void VeltraneInstallConnection::Continue() {
  // The state changes before the owner is called, so an event raised during that call finds the
  // attempt over.
  state_ = State::kDone;
  StopReplyTimer();
  owner_->ContinueDownload();
}

void VeltraneInstallConnection::Fail(int message_id, int kind) {
  failure_kind_ = kind;
  state_ = State::kFailed;
  StopReplyTimer();
  // These two kinds end the run, so the server index stays where it is. Any other kind advances
  // the index and passes the new slot to the owner for the retry.
  if (kind == kLocatorFailRejected || kind == kLocatorFailProtocolFatal) {
    owner_->FailDownload(message_id);
    return;
  }
  owner_->ReportFailure(message_id, NextServerSlot(&server_index_));
}
