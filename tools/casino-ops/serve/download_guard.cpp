/*
 * Checks the ids of a download URL, meters clients with token buckets and keeps stamped copies by
 * recency of use. The limiter and the cache each pair a hash table with a list, newest first,
 * under one mutex; table entries hold iterators into the list, so the two must change together.
 * Allow reduces the address to its key before locking, then refills that client's bucket and takes
 * a token.
 */
#include "download_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace casino_ops {
namespace {

bool IsIdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool ParseDownloadIds(const std::multimap<std::string, std::string>& params, DownloadIds* ids,
                      std::string* reason) {
  *ids = DownloadIds();
  for (const auto& [name, value] : params) {
    std::string* target = nullptr;
    if (name == "affiliate") target = &ids->affiliate;
    if (name == "ad") target = &ids->ad;
    if (target == nullptr) {
      *reason = "unknown parameter";
      return false;
    }
    // An id may be absent but not repeated or empty. On false *ids can be partly filled, as the
    // map's order puts ad before affiliate.
    if (params.count(name) > 1) {
      *reason = name + " given twice";
      return false;
    }
    if (value.empty() || value.size() > kMaxDownloadIdLength ||
        !std::all_of(value.begin(), value.end(), IsIdCharacter)) {
      *reason = "bad " + name + " id";
      return false;
    }
    *target = value;
  }
  return true;
}

DownloadRateLimiter::DownloadRateLimiter(int per_minute, size_t max_clients)
    : capacity_(std::max(1, per_minute)),
      per_second_(std::max(1, per_minute) / 60.0),
      max_clients_(std::max<size_t>(1, max_clients)) {}

void DownloadRateLimiter::Refill(Bucket* bucket, Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - bucket->last).count();
  // A caller may read the clock and then wait for the lock, so now can lie before last. Moving
  // last back would credit the same time twice. At 30 a minute, two seconds bring one token.
  if (seconds > 0) {
    bucket->tokens = std::min(capacity_, bucket->tokens + seconds * per_second_);
    bucket->last = now;
  }
}

std::string RateLimitKey(const std::string& address) {
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  char text[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr v4{};
    std::memcpy(&v4, &v6.s6_addr[12], sizeof(v4));
    return inet_ntop(AF_INET, &v4, text, sizeof(text)) != nullptr ? text : address;
  }
  std::memset(&v6.s6_addr[8], 0, 8);
  if (inet_ntop(AF_INET6, &v6, text, sizeof(text)) == nullptr) return address;
  return std::string(text) + "/64";
}

size_t DownloadRateLimiter::Clients() {
  std::lock_guard<std::mutex> lock(mutex_);
  return buckets_.size();
}

bool DownloadRateLimiter::Allow(const std::string& client, Clock::time_point now) {
  const std::string key = RateLimitKey(client);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    // The limit is at least 1, so a full table has a last key. It is erased from the table before
    // pop_back destroys the string.
    if (buckets_.size() >= max_clients_) {
      buckets_.erase(order_.back());
      order_.pop_back();
    }
    order_.push_front(key);
    found = buckets_.emplace(key, Bucket{capacity_, now, order_.begin()}).first;
  } else {
    // splice moves the node without invalidating iterators, so the one in the bucket stays good.
    // Refused requests count as seen too.
    order_.splice(order_.begin(), order_, found->second.order);
  }
  Refill(&found->second, now);
  if (found->second.tokens < 1.0) return false;
  found->second.tokens -= 1.0;
  return true;
}

StampCache::StampCache(size_t max_entries) : max_entries_(std::max<size_t>(1, max_entries)) {}

StampCache::Bytes StampCache::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  // The shared pointer keeps the bytes alive for the caller even if the entry is dropped
  // meanwhile.
  return found->second->second;
}

void StampCache::Store(const std::string& key, Bytes bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = index_.find(key);
  if (found != index_.end()) {
    found->second->second = std::move(bytes);
    order_.splice(order_.begin(), order_, found->second);
    return;
  }
  order_.emplace_front(key, std::move(bytes));
  index_[key] = order_.begin();
  // The new copy is at the front and the limit is at least 1, so it is never the one dropped.
  while (order_.size() > max_entries_) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

size_t StampCache::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.size();
}

}  // namespace casino_ops
