// soak_installers: simulated installers against a running `casino-ops serve`
// (bench/soak.sh starts the server, samples its memory and prints the figures).
//
//   soak_installers --casino NAME --locator-port N --packages DIR --cdn-root DIR
//                   --work DIR [--installers 50] [--seconds 600] [--wait 30]
//                   [--pause-ms 200]
//
// Each installer runs cycles (simulated_installer.h) until the time is up; a
// cycle that has started is finished, so the run ends within --seconds plus one
// cycle. Prints the counters every 30 s and at the end one line
// `soak: cycles C requests R failures F bytes B`, then the first failures.
// Exit status 0 when nothing failed.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "soak/simulated_installer.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), root).generic_string()] = bytes.str();
  }
  return files;
}

uint64_t Requests(const soak::SoakCounters& c) {
  return c.locator_requests + c.list_requests + c.delta_connections + c.http_requests;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated installers against casino-ops serve"};
  soak::SoakSetup setup;
  std::string packages, cdn_root, work;
  int installers = 50, seconds = 600, pause_ms = 200;
  app.add_option("--casino", setup.casino_name)->required();
  app.add_option("--locator-port", setup.locator_port)->required();
  app.add_option("--packages", packages)->required();
  app.add_option("--cdn-root", cdn_root)->required();
  app.add_option("--work", work)->required();
  app.add_option("--installers", installers)->check(CLI::Range(1, 500));
  app.add_option("--seconds", seconds)->check(CLI::Range(1, 86400));
  app.add_option("--wait", setup.wait_seconds)->check(CLI::Range(1, 600));
  app.add_option("--pause-ms", pause_ms)->check(CLI::Range(0, 60000));
  CLI11_PARSE(app, argc, argv);
  setup.packages = packages;
  setup.cdn_files = ReadTree(cdn_root);

  soak::SoakCounters counters;
  std::mutex failures_lock;
  std::vector<std::string> failures;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < installers; ++i) {
    threads.emplace_back([&, i] {
      soak::SimulatedInstaller installer(setup, &counters,
                                         fs::path(work) / ("installer" + std::to_string(i)));
      while (std::chrono::steady_clock::now() < end) {
        std::string failure;
        if (!installer.RunCycle(&failure)) {
          ++counters.failures;
          std::lock_guard<std::mutex> hold(failures_lock);
          if (failures.size() < 20)
            failures.push_back("installer " + std::to_string(i) + ": " + failure);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      }
    });
  }
  auto report = [&](const char* what) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %s %.0f s: cycles %llu requests %llu failures %llu bytes %llu\n", what,
                elapsed, static_cast<unsigned long long>(counters.cycles.load()),
                static_cast<unsigned long long>(Requests(counters)),
                static_cast<unsigned long long>(counters.failures.load()),
                static_cast<unsigned long long>(counters.bytes_received.load()));
    std::fflush(stdout);
  };
  std::thread progress([&] {
    auto next = start + std::chrono::seconds(30);
    while (next < end) {
      std::this_thread::sleep_until(next);
      report("at");
      next += std::chrono::seconds(30);
    }
  });
  for (auto& thread : threads) thread.join();
  progress.join();
  report("end");
  std::printf(
      "soak: requests by kind: locator %llu, package list %llu, delta connections %llu, "
      "http %llu; installations cancelled mid-transfer and resumed %llu\n",
      static_cast<unsigned long long>(counters.locator_requests.load()),
      static_cast<unsigned long long>(counters.list_requests.load()),
      static_cast<unsigned long long>(counters.delta_connections.load()),
      static_cast<unsigned long long>(counters.http_requests.load()),
      static_cast<unsigned long long>(counters.cancelled.load()));
  for (const std::string& failure : failures) std::printf("soak: failure: %s\n", failure.c_str());
  return counters.failures == 0 ? 0 : 1;
}
