/*
 * Runs the accept loop of a listening TCP service. Start opens the port and issues the first
 * Accept; its handler passes a new socket to Admit, which either gives it to OnAccept with a slot
 * or closes it, and then accepts again. Errors go through AcceptFailed, which accepts at once or
 * after a growing wait. The handlers share the backoff, the failure count and the log throttles
 * without a lock, so they rely on running on the io_context's single thread.
 */
#include "service.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>

namespace casino_ops {
namespace {

constexpr std::chrono::seconds kLogInterval{1};
constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kLongestBackoff{1000};

// Failures that belong to one connection the peer gave up (or a signal): the
// next connection in the queue may be fine, so accept it at once. Linux's
// accept(2) asks for the network errors to be handled like EAGAIN.
bool IsConnectionFailure(const boost::system::error_code& error) {
  // Error values mean errno numbers only in the system category; an error of another category
  // takes the backoff path.
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Tail of a throttled log line: 12 and "refused since the last line" give "; 12 more refused since
// the last line", and 0 gives nothing.
std::string HeldBack(uint64_t count, const char* what) {
  return count == 0 ? std::string() : "; " + std::to_string(count) + " more " + what;
}

}  // namespace

TcpService::TcpService(ServeContext& context, std::string kind, int port, ConnectionLimits limits)
    : context_(context),
      kind_(std::move(kind)),
      port_(port),
      acceptor_(context.io),
      counter_(std::make_shared<ConnectionCounter>(limits)),
      refusal_log_(kLogInterval),
      failure_log_(kLogInterval),
      retry_timer_(context.io),
      summary_timer_(context.io) {}

int ListenBacklog(const char* somaxconn_file) {
  std::ifstream file(somaxconn_file);
  long value = 0;
  // A missing file, text that is no number, zero or a negative value falls through to SOMAXCONN; a
  // value beyond int is cut to INT_MAX.
  if (file >> value && value > 0) return static_cast<int>(std::min<long>(value, INT_MAX));
  return SOMAXCONN;
}

bool TcpService::Start(std::string* error) {
  boost::system::error_code code;
  const std::string& address = bind_address_.empty() ? context_.bind_address : bind_address_;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address, code),
                                         static_cast<unsigned short>(port_));
  // Each step runs only while `code` is clear, so the message below reports the first failure.
  // reuse_address has to come between open and bind: without it a restart could fail on
  // connections still in TIME_WAIT.
  if (!code) acceptor_.open(endpoint.protocol(), code);
  if (!code) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), code);
  if (!code) acceptor_.bind(endpoint, code);
  if (!code) acceptor_.listen(ListenBacklog(), code);
  if (code) {
    *error = kind_ + " on " + address + ":" + std::to_string(port_) + ": " + code.message();
    return false;
  }
  // Port 0 lets the system choose; the chosen port is read back so that port() and ReadyLine()
  // report the real one.
  port_ = acceptor_.local_endpoint().port();
  Accept();
  return true;
}

void TcpService::Stop() {
  boost::system::error_code ignored;
  // Closing ends the pending accept with operation_aborted, which its handler takes as the end of
  // the loop.
  acceptor_.close(ignored);
  retry_timer_.cancel();
  summary_timer_.cancel();
}

void TcpService::Accept() {
  acceptor_.async_accept(
      [this](const boost::system::error_code& error, asio::ip::tcp::socket socket) {
        // The is_open test catches a completion that was already queued when Stop closed the
        // acceptor; without it the loop would carry on.
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;  // Stop
        if (error) {
          AcceptFailed(error);
          return;
        }
        if (failed_accepts_ > 0) {
          context_.log.Line(
              kind_, "-",
              "accepting again after " + std::to_string(failed_accepts_) + " failed accepts");
          failed_accepts_ = 0;
        }
        backoff_ = std::chrono::milliseconds(0);
        // Only one accept is pending at a time, and the next is issued after OnAccept returns, so
        // an OnAccept that blocks holds up new connections.
        Admit(std::move(socket));
        Accept();
      });
}

void TcpService::Admit(asio::ip::tcp::socket socket) {
  boost::system::error_code code;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(code);
  if (code) {  // gone already
    socket.close(code);
    return;
  }
  const std::string key = ClientKey(peer.address());
  ConnectionCounter::Admission admission = ConnectionCounter::Admission::kAdmitted;
  ConnectionSlot slot = counter_->Take(key, &admission);
  if (slot.held()) {
    OnAccept(std::move(socket), std::move(slot));
    return;
  }
  // Closed before a byte is read: a flood costs a descriptor for a moment only.
  socket.close(code);
  uint64_t held_back = 0;
  // A refusal the throttle holds back still has to be reported if no later one comes, hence the
  // timer.
  if (!refusal_log_.Pass(LogThrottle::Clock::now(), &held_back)) {
    ScheduleRefusalSummary();
    return;
  }
  const ConnectionLimits& limits = counter_->limits();
  const std::string why =
      admission == ConnectionCounter::Admission::kServiceFull
          ? std::to_string(limits.max_connections) + " connections open (the limit)"
          : std::to_string(limits.max_per_address) + " connections open from " + key +
                " (the limit per address)";
  context_.log.Line(kind_, peer.address().to_string() + ":" + std::to_string(peer.port()),
                    "refused: " + why + HeldBack(held_back, "refused since the last line"));
}

void TcpService::ScheduleRefusalSummary() {
  // One wait covers all refusals held back until it fires, so a flood arms a single timer.
  if (summary_pending_) return;
  summary_pending_ = true;
  summary_timer_.expires_at(refusal_log_.next_line());
  summary_timer_.async_wait([this](const boost::system::error_code& error) {
    if (error) return;  // stopped: `this` may be gone
    summary_pending_ = false;
    const uint64_t held_back = refusal_log_.Flush(LogThrottle::Clock::now());
    // Zero means there is nothing left to report, so no line is written.
    if (held_back > 0) {
      context_.log.Line(kind_, "-",
                        std::to_string(held_back) + " more connections refused (over the caps)");
    }
  });
}

void TcpService::AcceptFailed(const boost::system::error_code& error) {
  if (IsConnectionFailure(error)) {
    Accept();
    return;
  }
  ++failed_accepts_;
  // Consecutive failures wait 50, 100, 200, 400, 800 and then 1000 ms each; a successful accept
  // sets the wait back to 0.
  backoff_ = backoff_.count() == 0 ? kFirstBackoff : std::min(backoff_ * 2, kLongestBackoff);
  uint64_t held_back = 0;
  if (failure_log_.Pass(LogThrottle::Clock::now(), &held_back)) {
    context_.log.Line(kind_, "-",
                      "accept failed: " + error.message() + "; accepting again in " +
                          std::to_string(backoff_.count()) + " ms" +
                          HeldBack(held_back, "failed since the last line"));
  }
  retry_timer_.expires_after(backoff_);
  retry_timer_.async_wait([this](const boost::system::error_code& wait_error) {
    if (wait_error || !acceptor_.is_open()) return;  // Stop
    Accept();
  });
}

}  // namespace casino_ops
