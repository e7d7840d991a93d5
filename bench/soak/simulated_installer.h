// One simulated installer for the soak of `casino-ops serve`: the installer's
// portable protocol code (locator, package-list request, delta session) over
// blocking loopback sockets, and plain HTTP GETs of the content network.
//
// A cycle, as a player's installer meets the servers:
//   1. locator: a server request ('C') and a text request ('U'), one
//      connection each; the reply must name the package server and the CDN;
//   2. package list from the package server (its port + 2052);
//   3. a fresh installation by the delta session (both passes, one connection
//      per package), staged files checked byte for byte against the package
//      folders and moved into the install folder; every fourth cycle the
//      player first cancels it: the connection is dropped in the middle of the
//      second pass, with the server's data still coming, and the installation
//      then resumes from the partial staging copies;
//   4. an update: a few bytes of the largest installed file changed, the
//      delta session again (block references and literals), checked and moved;
//   5. every file of the published CDN tree over one kept-alive HTTP connection
//      (a new one whenever the server closes), each body checked;
//   6. the install folder emptied.
// Every socket wait ends after `wait_seconds`; a cycle never blocks for ever.
#ifndef BENCH_SOAK_SIMULATED_INSTALLER_H_
#define BENCH_SOAK_SIMULATED_INSTALLER_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace soak {

// What every installer shares, read-only once the soak starts.
struct SoakSetup {
  std::string casino_name;
  int locator_port = 0;
  std::filesystem::path packages;  // the package folders the package server serves
  // The published CDN tree's files: URL path -> bytes.
  std::map<std::string, std::string> cdn_files;
  int wait_seconds = 30;
};

// Counts shared by all installers (thread-safe).
struct SoakCounters {
  std::atomic<uint64_t> locator_requests{0};
  std::atomic<uint64_t> list_requests{0};
  std::atomic<uint64_t> delta_connections{0};
  std::atomic<uint64_t> http_requests{0};
  std::atomic<uint64_t> cycles{0};
  std::atomic<uint64_t> cancelled{0};
  std::atomic<uint64_t> failures{0};
  std::atomic<uint64_t> bytes_received{0};
};

class SimulatedInstaller {
 public:
  // `folder` is this installer's own install folder (created, emptied per cycle).
  SimulatedInstaller(const SoakSetup& setup, SoakCounters* counters, std::filesystem::path folder);

  // Runs one cycle. False when a step failed; `failure` then says which and why
  // (the cycle stops at the first failure).
  bool RunCycle(std::string* failure);

 private:
  bool Locate(int* package_port, std::string* cdn, std::string* failure);
  bool ListPackages(int package_port, std::vector<std::string>* names, std::string* failure);
  // Both passes of a delta session into the install folder. With `cancel_after`
  // above 0, drops the connection once the second pass has received that many
  // bytes and returns true at once.
  bool InstallByDelta(int package_port, const std::vector<std::string>& names,
                      uint64_t cancel_after, std::string* failure);
  bool CheckAndMoveStaged(const std::vector<std::string>& names, std::string* failure);
  bool FetchCdn(const std::string& cdn, std::string* failure);

  const SoakSetup& setup_;
  SoakCounters* counters_;
  std::filesystem::path folder_;
  uint64_t cycle_number_ = 0;
};

}  // namespace soak

#endif  // BENCH_SOAK_SIMULATED_INSTALLER_H_
