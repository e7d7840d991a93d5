#include "delta/rs_package_download.h"

#include <memory>

#include "net/package_server_errors.h"

namespace ps = package_server;

RSPackageDownload::RSPackageDownload(const uint32_t* server_addresses, const int* server_ports,
                                     PackageManagement::Package* packages, uint32_t count,
                                     DownloadOwner* owner,
                                     const PackageManagement::InstallLayout& layout)
    : Net(server_addresses[0], server_ports[0] + kPortOffset, kLargeReceiveBufferSize),
      owner_(owner),
      server_addresses_(server_addresses),
      server_ports_(server_ports),
      alive_(std::make_shared<bool>(true)),
      worker_(window(), kWorkDoneMessage),
      session_(this, owner, packages, count, layout, &worker_) {}

RSPackageDownload::~RSPackageDownload() { *alive_ = false; }

bool RSPackageDownload::Start() {
  for (int tries = 0; tries < 4; ++tries) {
    session_.Restart();
    state_ = State::kConnecting;
    SetServer(server_addresses_[server_index_], server_ports_[server_index_] + kPortOffset);
    starting_ = true;
    start_failed_ = false;
    const bool started = Connect();
    starting_ = false;
    if (started && !start_failed_) return true;
    server_index_ = server_index_ < 3 ? server_index_ + 1 : 0;
  }
  session_.Fail(ps::kCannotConnect, ps::kFailConnection);
  return false;
}

void RSPackageDownload::OnConnect() {
  if (state_ != State::kConnecting) return;
  state_ = State::kSession;
  session_.OnConnect();
  AfterSession();
}

void RSPackageDownload::OnConnectFailed(int error) {
  if (starting_) {
    start_failed_ = true;
    return;
  }
  if (InAttempt()) session_.Fail(ps::kCannotConnect, ps::kFailConnection);
}

void RSPackageDownload::OnDisconnect() {
  if (InAttempt() && !session_.failed()) {
    session_.Fail(ps::kCommunicationError, ps::kFailConnection);
  }
}

void RSPackageDownload::OnConnectTimeout() {
  if (state_ == State::kConnecting) session_.Fail(ps::kConnectTimedOut, ps::kFailTimeout);
}

void RSPackageDownload::OnReplyTimeout() {
  if (state_ == State::kSession && !session_.failed()) {
    session_.Fail(ps::kCommunicationError, ps::kFailConnection);
  }
}

int RSPackageDownload::OnReceive(const unsigned char* data, int count) {
  if (state_ != State::kSession) return count;
  // The session's own work (digests, checksum lists, writing) is not the server's
  // silence: the wait stops while it runs and starts again when it is done.
  StopReplyTimer();
  const std::shared_ptr<bool> alive = alive_;
  const int used = session_.OnReceive(data, count);
  if (*alive) AfterSession();
  return used;
}

void RSPackageDownload::OnWorkDone() {
  // A closed connection's work is not news; the next Start drops the session's jobs.
  if (!has_socket()) {
    worker_.DiscardDone();
    return;
  }
  const std::shared_ptr<bool> alive = alive_;
  worker_.DeliverDone(alive);
  if (!*alive) return;
  AfterSession();
  if (state_ != State::kSession) return;
  // Bytes that waited for the work are taken now (their read event has passed).
  OfferBuffered();
  if (*alive) AfterSession();
}

void RSPackageDownload::AfterSession() {
  // The pass ended: nothing more is due on this connection.
  if (session_.state() == DeltaSession::kIdle && !session_.failed() && state_ == State::kSession) {
    state_ = State::kIdle;
    return;
  }
  // Not after a failure, a package end (the next connection has its connect timer), a
  // pause, or while the session waits for its own work alone.
  if (state_ == State::kSession && !paused_ && session_.AwaitingServer()) {
    StartReplyTimer();
  } else {
    StopReplyTimer();
  }
}

bool RSPackageDownload::Send(const uint8_t* data, size_t size) {
  return Net::Send(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

void RSPackageDownload::Fail(int message_id, int kind) {
  state_ = State::kFailed;
  StopReplyTimer();
  if (kind == ps::kFailNotFound) {
    owner_->FailDownload(message_id);
    return;
  }
  owner_->ReportFailure(message_id, NextServerSlot(&server_index_));
}

void RSPackageDownload::NextPackage() {
  Close();
  Start();
}

void RSPackageDownload::Pause(bool paused) {
  paused_ = paused;
  SetPaused(paused);
  // No reply can arrive while reading is stopped: the wait starts again on resume.
  if (paused) {
    StopReplyTimer();
  } else {
    AfterSession();
  }
}
