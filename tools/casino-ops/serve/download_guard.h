// The parts of the installer download service that decide before and around the
// stamping: what a download URL's query asks for, how often one client may ask,
// and the bounded cache of stamped copies. No I/O; all thread-safe where noted.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace casino_ops {

// The ids a download URL names: "?affiliate=1234&ad=77". Both are optional.
struct DownloadIds {
  std::string affiliate;
  std::string ad;
  std::string CacheKey() const { return affiliate + "&" + ad; }
};

// Longest id accepted (the installer's Download Affiliate ID room, and kept the
// same for the ad id).
constexpr size_t kMaxDownloadIdLength = 32;

// Checks decoded query parameters: only "affiliate" and "ad", each at most once,
// each 1..kMaxDownloadIdLength characters of A-Z a-z 0-9 . _ - (the characters the
// installer's id fields allow). False with a reason for the 400 answer otherwise.
bool ParseDownloadIds(const std::multimap<std::string, std::string>& params, DownloadIds* ids,
                      std::string* reason);

// The key a client is limited by: an IPv4 address as it is (an IPv4-mapped IPv6
// address as its IPv4 form), an IPv6 address by its /64 network, since one
// subscriber commonly holds a whole /64. Anything else unchanged.
std::string RateLimitKey(const std::string& address);

// Per-client token bucket: `per_minute` downloads a minute, bursts up to that
// many. Clients are told apart by RateLimitKey. The table of clients is bounded:
// when it is full, the client seen least recently is forgotten, so that a flood
// of addresses can never lock new clients out (a forgotten client starts again
// with a full bucket). Thread-safe.
class DownloadRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  DownloadRateLimiter(int per_minute, size_t max_clients = 10000);
  // True when `client` (an address) may download now (and takes one token).
  bool Allow(const std::string& client, Clock::time_point now);
  size_t Clients();

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
    std::list<std::string>::iterator order;  // its place in order_
  };
  void Refill(Bucket* bucket, Clock::time_point now) const;

  const double capacity_;
  const double per_second_;
  const size_t max_clients_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::list<std::string> order_;  // keys, most recently seen first
};

// Least-recently-used cache of stamped installers, at most `max_entries` copies.
// Thread-safe; the bytes are shared and never change once stored.
class StampCache {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  explicit StampCache(size_t max_entries);
  // The copy stored under `key` (and marks it recently used), or null.
  Bytes Find(const std::string& key);
  // Stores `bytes` under `key`, dropping the least recently used copy when full.
  void Store(const std::string& key, Bytes bytes);
  size_t size();

 private:
  using Order = std::list<std::pair<std::string, Bytes>>;
  const size_t max_entries_;
  std::mutex mutex_;
  Order order_;  // most recently used first
  std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace casino_ops
