/*
 * Drives one request and reply exchange as a state machine on Net's hooks: Start connects,
 * OnConnect sends, OnReceive parses and swaps the owner's array. Each hook checks the state first,
 * so events arriving after an attempt has ended report nothing. Reported failures pass through
 * Fail, except a failed allocation, which goes straight to the owner.
 */
#include "net/package_download_list.h"

#include <new>

#include "library/string.h"
#include "net/package_list_protocol.h"
#include "net/package_server_errors.h"

namespace ps = package_server;

PackageDownloadList::PackageDownloadList(const uint32_t* server_addresses, const int* server_ports,
                                         PackageManagement::Package** packages, uint32_t* count,
                                         DownloadOwner* owner)
    : Net(server_addresses[0], server_ports[0] + kPortOffset),
      server_addresses_(server_addresses),
      server_ports_(server_ports),
      packages_(packages),
      count_(count),
      owner_(owner) {}

bool PackageDownloadList::Start() {
  // Four failed starts bring the index back to where it began: from slot 2 the tries are 2, 3, 0,
  // 1. Fail then moves it on to 3.
  for (int tries = 0; tries < 4; ++tries) {
    failure_kind_ = 0;
    state_ = State::kConnecting;
    SetServer(server_addresses_[server_index_], server_ports_[server_index_] + kPortOffset);
    // Connect calls OnConnectFailed before it returns false; the flag makes that hook only record
    // the failure, so the owner hears once, not once per slot.
    starting_ = true;
    start_failed_ = false;
    const bool started = Connect();
    starting_ = false;
    if (started && !start_failed_) return true;
    server_index_ = server_index_ < 3 ? server_index_ + 1 : 0;
  }
  Fail(ps::kCannotConnect, ps::kFailConnection);
  return false;
}

void PackageDownloadList::OnConnect() {
  if (state_ != State::kConnecting) return;
  uint8_t request[package_list::kRequestSize];
  const int length = package_list::BuildPackageListRequest(request);
  state_ = State::kAwaitingReply;
  // A failed Send closes the socket without calling a hook, so the failure must be reported here.
  if (!Send(reinterpret_cast<const char*>(request), length)) {
    Fail(ps::kCommunicationError, ps::kFailTransfer);
    return;
  }
  StartReplyTimer();
}

void PackageDownloadList::OnConnectFailed(int error) {
  if (starting_) {
    start_failed_ = true;
    return;
  }
  if (InAttempt()) Fail(ps::kCannotConnect, ps::kFailConnection);
}

void PackageDownloadList::OnDisconnect() {
  if (InAttempt()) Fail(ps::kCommunicationError, ps::kFailConnection);
}

void PackageDownloadList::OnConnectTimeout() {
  if (state_ == State::kConnecting) Fail(ps::kConnectTimedOut, ps::kFailTimeout);
}

void PackageDownloadList::OnReplyTimeout() {
  if (state_ == State::kAwaitingReply) Fail(ps::kCommunicationError, ps::kFailConnection);
}

int PackageDownloadList::OnReceive(const unsigned char* data, int count) {
  if (state_ != State::kAwaitingReply) return count;
  const package_list::PackageListReply reply =
      package_list::ParsePackageListReply(data, count, ReceiveBufferSize());
  switch (reply.action) {
    case package_list::ReplyAction::kIncomplete:
      // Consuming nothing keeps the partial reply in Net's buffer, to be offered again with the
      // bytes that follow.
      return 0;
    case package_list::ReplyAction::kDiscard:
      return reply.consumed;
    case package_list::ReplyAction::kFail:
      Fail(reply.failure.message_id, reply.failure.kind);
      return count;
    case package_list::ReplyAction::kUsePackages:
      break;
  }
  const size_t n = reply.packages.size();
  // An empty list still gets a one-element array, with a count of 0.
  PackageManagement::Package* fresh = new (std::nothrow) PackageManagement::Package[n ? n : 1];
  if (fresh == nullptr) {
    state_ = State::kFailed;
    StopReplyTimer();
    owner_->FailDownload(ps::kOutOfMemory);
    return count;
  }
  for (size_t i = 0; i < n; ++i) {
    fresh[i].SetName(Library::FromAnsi(reply.packages[i].name.c_str()));
  }
  delete[] * packages_;
  *packages_ = fresh;
  *count_ = static_cast<uint32_t>(n);
  state_ = State::kDone;
  StopReplyTimer();
  owner_->ContinueDownload();
  return count;
}

void PackageDownloadList::Fail(int message_id, int kind) {
  failure_kind_ = kind;
  // Set before the owner is called, so a hook running during that call finds no attempt to fail
  // again.
  state_ = State::kFailed;
  StopReplyTimer();
  if (kind == ps::kFailNotFound) {
    owner_->FailDownload(message_id);
    return;
  }
  // The index has already advanced when the owner is told: slot 1 becomes 2, while slot 3 wraps to
  // 0 and yields false.
  owner_->ReportFailure(message_id, NextServerSlot(&server_index_));
}
