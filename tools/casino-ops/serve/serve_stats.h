// Counters of `casino-ops serve`, shown on the dashboard. Every service adds to
// them from whichever thread it runs on; all members are atomic.
//
// The package server reports its sessions through PackageSessionStarted and
// PackageSessionEnded (one pair per delta session it serves).
#pragma once

#include <atomic>
#include <cstdint>

namespace casino_ops {

struct ServeStats {
  // Content network: every answered request, and by outcome.
  std::atomic<uint64_t> cdn_requests{0};
  std::atomic<uint64_t> cdn_ok{0};            // 200 and 206
  std::atomic<uint64_t> cdn_not_modified{0};  // 304
  std::atomic<uint64_t> cdn_refused{0};       // 4xx and 5xx
  std::atomic<uint64_t> cdn_bytes{0};         // body bytes promised by 200/206 answers
  // Failure-report receiver: reports accepted.
  std::atomic<uint64_t> reports_received{0};
  // Package server.
  std::atomic<uint64_t> package_sessions_started{0};
  std::atomic<int64_t> package_sessions_active{0};

  void PackageSessionStarted() {
    ++package_sessions_started;
    ++package_sessions_active;
  }
  void PackageSessionEnded() { --package_sessions_active; }
};

}  // namespace casino_ops
