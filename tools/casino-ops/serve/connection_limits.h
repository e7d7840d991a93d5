// Caps on the simultaneous connections of one TCP service, in total and per
// client address, and a throttle for log lines that a flood would repeat.
//
// A service takes a ConnectionSlot for every connection it accepts and keeps
// it for as long as the connection lives; a connection that gets no slot is
// closed at once. Slots may be released on any thread.
#pragma once

#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace casino_ops {

// serve's services run on Boost.Asio (Beast needs it); `asio::` names it here.
namespace asio = boost::asio;

struct ConnectionLimits {
  int max_connections = 512;  // open at once on the service
  int max_per_address = 64;   // open at once from one client address (ClientKey)
};

// The address a per-address cap counts under: an IPv4 address as written (an
// IPv4-mapped IPv6 address as its IPv4 form); an IPv6 address by its /64
// network, since one host may use any address of its /64.
std::string ClientKey(const asio::ip::address& address);

class ConnectionCounter;

// One connection's place under the caps: released when destroyed. Movable,
// not copyable; an empty slot (default-constructed or moved from) holds nothing.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

  bool held() const { return counter_ != nullptr; }

 private:
  friend class ConnectionCounter;
  ConnectionSlot(std::shared_ptr<ConnectionCounter> counter, std::string key)
      : counter_(std::move(counter)), key_(std::move(key)) {}
  void Release();

  std::shared_ptr<ConnectionCounter> counter_;
  std::string key_;
};

// Counts a service's open connections against its limits. Thread-safe. Made
// with std::make_shared: every slot keeps its counter alive.
class ConnectionCounter : public std::enable_shared_from_this<ConnectionCounter> {
 public:
  enum class Admission {
    kAdmitted,     // the slot is held
    kServiceFull,  // max_connections open already
    kAddressFull,  // max_per_address open already from this key
  };

  explicit ConnectionCounter(ConnectionLimits limits) : limits_(limits) {}

  // A slot for a connection from `key`, or an empty slot and the cap that refused it.
  ConnectionSlot Take(const std::string& key, Admission* admission);

  int open() const;
  int open_from(const std::string& key) const;
  const ConnectionLimits& limits() const { return limits_; }

 private:
  friend class ConnectionSlot;
  void Release(const std::string& key);

  const ConnectionLimits limits_;
  mutable std::mutex mutex_;
  int open_ = 0;
  std::unordered_map<std::string, int> by_key_;  // keys with at least one connection
};

// Lets one log line through per interval and counts the events held back, so
// a flood of refusals or failed accepts writes a line a second, not one each.
// Time is passed in (no clock inside), so tests need no waiting.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogThrottle(Clock::duration interval) : interval_(interval) {}

  // An event at `now`. True when its line may be written; `*held_back` is then
  // the number of events since the last written line that got none (to be
  // told in this line). False: the event is counted and no line is written.
  bool Pass(Clock::time_point now, uint64_t* held_back);
  // The events held back so far; when there are any, a line telling their
  // number counts as written at `now`.
  uint64_t Flush(Clock::time_point now);
  uint64_t held_back() const { return held_back_; }
  // When the next line may be written.
  Clock::time_point next_line() const { return last_ + interval_; }

 private:
  Clock::duration interval_;
  bool written_ = false;
  Clock::time_point last_;
  uint64_t held_back_ = 0;
};

}  // namespace casino_ops
