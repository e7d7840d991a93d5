/*
 * Keeps a case-insensitive set of names in hash buckets, where a lookup walks a single bucket and
 * compares stored hashes before any text. Emptying the shared instance takes two steps:
 * RequestClear only raises an atomic flag, and ClearIfRequested later does the clearing on a
 * thread that may touch the buckets.
 */
#include "cdn/verified_packages.h"

#include <atomic>

uint32_t VerifiedPackages::Hash(const Library::String& name) {
  // Lower-cased as String::CompareNoCase folds, so names it finds equal hash
  // alike.
  Library::String lower = name;
  lower.ToLower();
  uint32_t hash = 0;
  const wchar_t* text = lower.Text();
  for (int32_t i = 0; i < lower.Length(); ++i) {
    hash = (hash << 4) + (static_cast<uint32_t>(text[i]) & 0xFFFF);
    const uint32_t high = hash & 0xF0000000u;
    // Folds the top four bits into bits 4 to 7 before they are masked off, so the hash stays below
    // 2^28. "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
    if (high != 0) hash ^= high >> 24;
    hash &= ~high;
  }
  return hash;
}

bool VerifiedPackages::Contains(const Library::String& name) const {
  const uint32_t hash = Hash(name);
  for (const Item& item : buckets_[hash % kBuckets]) {
    if (item.hash == hash && item.name.CompareNoCase(name) == 0) return true;
  }
  return false;
}

void VerifiedPackages::Add(const Library::String& name) {
  if (name.IsEmpty() || Contains(name)) return;
  const uint32_t hash = Hash(name);
  buckets_[hash % kBuckets].push_back(Item{hash, name});
}

void VerifiedPackages::Clear() {
  for (std::vector<Item>& bucket : buckets_) bucket.clear();
}

uint32_t VerifiedPackages::Count() const {
  uint32_t count = 0;
  for (const std::vector<Item>& bucket : buckets_) count += static_cast<uint32_t>(bucket.size());
  return count;
}

VerifiedPackages& VerifiedPackages::Verified() {
  static VerifiedPackages verified;
  return verified;
}

namespace {
std::atomic<bool> g_clear_requested{false};
}  // namespace

void VerifiedPackages::RequestClear() { g_clear_requested.store(true); }

void VerifiedPackages::ClearIfRequested() {
  // The exchange reads and resets the flag in one step, so a request arriving during Clear stays
  // set for the next call.
  if (g_clear_requested.exchange(false)) Verified().Clear();
}
