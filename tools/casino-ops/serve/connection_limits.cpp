/*
 * Keeps the total and per-key counts of open connections under one mutex and gives each admitted
 * connection a slot that returns its place on destruction. Take checks both caps and raises both
 * counts under a single lock, so two threads can't share the last place. A slot's Release goes
 * back through the counter, which takes the same lock. LogThrottle has no lock, so its caller must
 * keep calls from overlapping.
 */
#include "connection_limits.h"

#include <cstdio>

namespace casino_ops {

std::string ClientKey(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  // A host is handed a whole /64 and may pick any address in it: count the network.
  const asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  char key[48];
  std::snprintf(key, sizeof(key), "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  return key;
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    // The place held so far goes back first; overwriting counter_ alone would leave it counted for
    // good.
    Release();
    counter_ = std::move(other.counter_);
    key_ = std::move(other.key_);
    other.counter_.reset();
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { Release(); }

void ConnectionSlot::Release() {
  if (counter_ == nullptr) return;
  counter_->Release(key_);
  counter_.reset();
}

ConnectionSlot ConnectionCounter::Take(const std::string& key, Admission* admission) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested first, so a full service reports kServiceFull even if the key is at its cap too.
  if (open_ >= limits_.max_connections) {
    *admission = Admission::kServiceFull;
    return ConnectionSlot();
  }
  auto found = by_key_.find(key);
  if (found != by_key_.end() && found->second >= limits_.max_per_address) {
    *admission = Admission::kAddressFull;
    return ConnectionSlot();
  }
  ++open_;
  ++by_key_[key];
  *admission = Admission::kAdmitted;
  return ConnectionSlot(shared_from_this(), key);
}

void ConnectionCounter::Release(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  --open_;
  auto found = by_key_.find(key);
  // Keys leave with their last connection, so the map is as large as the open set.
  if (found != by_key_.end() && --found->second <= 0) by_key_.erase(found);
}

int ConnectionCounter::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

int ConnectionCounter::open_from(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = by_key_.find(key);
  return found == by_key_.end() ? 0 : found->second;
}

bool LogThrottle::Pass(Clock::time_point now, uint64_t* held_back) {
  // With a one-second interval and a line at 10.0 s, events at 10.2 and 10.9 are held back; one at
  // 11.0 passes with *held_back = 2.
  if (written_ && now < last_ + interval_) {
    ++held_back_;
    return false;
  }
  *held_back = held_back_;
  held_back_ = 0;
  written_ = true;
  last_ = now;
  return true;
}

uint64_t LogThrottle::Flush(Clock::time_point now) {
  const uint64_t held = held_back_;
  if (held == 0) return 0;
  held_back_ = 0;
  written_ = true;
  last_ = now;
  return held;
}

}  // namespace casino_ops
