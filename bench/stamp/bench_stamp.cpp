// Stamping the built install.exe per download: stamps a second without signing
// (the target is at least 50), the signing alone, and both together, as the
// download service does them on a cache miss. The installer is CASINO_INSTALL_EXE
// or the Windows build's (`make windows`); the certificate is made by OpenSSL at
// start and thrown away.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "code_signer.h"
#include "installer_stamp.h"

namespace {

namespace fs = std::filesystem;

// Operations a second of each benchmark's last run, for the summary.
std::map<std::string, double> g_rates;

// Times a benchmark by scope: the clock starts at construction and the destructor stores
// iterations divided by wall-clock seconds in g_rates. Declare it after all preparation and just
// before the loop, so that making the certificate or a first stamp is not counted.
class RateOf {
 public:
  RateOf(const char* name, benchmark::State& state)
      : name_(name), state_(state), start_(std::chrono::steady_clock::now()) {}
  ~RateOf() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The library may call a benchmark several times with different iteration counts, and each
    // call overwrites the last figure; 120 iterations in 2 s store 60. A skipped run stores
    // nothing, so main prints no figure from it.
    if (seconds > 0 && !state_.error_occurred()) g_rates[name_] = state_.iterations() / seconds;
  }

 private:
  const char* name_;
  // Read in the destructor, once the loop has ended, so the state must outlive this object.
  benchmark::State& state_;
  std::chrono::steady_clock::time_point start_;
};

// `ok` turns true only when the installer was read and openssl exited with 0. `folder` stays empty
// if the installer could not be read, which main relies on when cleaning up.
struct Setup {
  std::vector<uint8_t> installer;
  casino_ops::SignOptions sign;
  std::string folder;
  bool ok = false;
};

// The static initialiser runs once, on the first call, and a failure is kept too: later callers
// see the same `ok` and don't try again.
Setup& Shared() {
  static Setup setup = [] {
    Setup s;
    const char* path = std::getenv("CASINO_INSTALL_EXE");
    const std::string installer = path ? path : CASINO_DEFAULT_INSTALL_EXE;
    std::string error;
    if (!casino_ops::ReadWholeFile(installer, &s.installer, &error)) {
      std::fprintf(stderr, "bench_stamp: %s (build it with `make windows`)\n", error.c_str());
      return s;
    }
    // The process id keeps two runs at the same time from sharing key files.
    s.folder = (fs::temp_directory_path() / ("bench-stamp-" + std::to_string(getpid()))).string();
    fs::create_directories(s.folder);
    s.sign.certificate = s.folder + "/cert.pem";
    s.sign.key = s.folder + "/key.pem";
    // -nodes leaves the key unencrypted, so nothing waits for a passphrase.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Bench Operator' "
        "-addext extendedKeyUsage=codeSigning -keyout '" +
        s.sign.key + "' -out '" + s.sign.certificate + "' >/dev/null 2>&1";
    s.ok = std::system(command.c_str()) == 0;
    return s;
  }();
  return setup;
}

// Varies the fields with n so that successive copies differ: n = 1234 gives "AFF-1234" and "234".
std::vector<casino_ops::FieldSetting> Settings(int64_t n) {
  return {{"DownloadAffiliateID", "AFF-" + std::to_string(n)},
          {"CustomName10", "Ad ID"},
          {"CustomValue10", std::to_string(n % 1000)}};
}

// One stamped copy in memory: copy, fields, checksum.
void BM_StampWithoutSigning(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.ok) return state.SkipWithError("no install.exe or no certificate");
  std::vector<uint8_t> out;
  int64_t n = 0;
  RateOf rate("stamp", state);
  for (auto _ : state) {
    if (!casino_ops::StampInstaller(setup.installer, Settings(n++), &out).ok) {
      return state.SkipWithError("stamp failed");
    }
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["target_per_second"] = 50;
}
BENCHMARK(BM_StampWithoutSigning)->Unit(benchmark::kMillisecond)->UseRealTime();

// Signing one stamped copy through osslsigncode (files in a temporary folder).
void BM_SigningOnly(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.ok) return state.SkipWithError("no install.exe or no certificate");
  std::vector<uint8_t> stamped, signed_copy;
  // Stamped once, before the timer starts, so the loop signs the same bytes each time and measures
  // signing alone.
  casino_ops::StampInstaller(setup.installer, Settings(1), &stamped);
  std::string error;
  RateOf rate("sign", state);
  for (auto _ : state) {
    if (!casino_ops::SignBytes(stamped, &signed_copy, setup.sign, setup.folder, &error)) {
      return state.SkipWithError(error.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time, because the work of a separate signing program would not show in this process's CPU
// time.
BENCHMARK(BM_SigningOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// A cache miss of the download service with a certificate: stamp, then sign.
void BM_StampAndSign(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.ok) return state.SkipWithError("no install.exe or no certificate");
  std::vector<uint8_t> stamped, signed_copy;
  std::string error;
  int64_t n = 0;
  RateOf rate("stamp_and_sign", state);
  for (auto _ : state) {
    casino_ops::StampInstaller(setup.installer, Settings(n++), &stamped);
    if (!casino_ops::SignBytes(stamped, &signed_copy, setup.sign, setup.folder, &error)) {
      return state.SkipWithError(error.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StampAndSign)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using bench_figures::Number;
  // count() comes before each lookup because operator[] would insert a rate of 0 for a benchmark
  // that was filtered out or skipped.
  if (g_rates.count("stamp")) {
    const double stamps = g_rates["stamp"];
    bench_figures::Record("stamp: stamps a second, no signing", Number(stamps, 0), ">= 50",
                          stamps >= 50 ? "met" : "MISSED");
  }
  if (g_rates.count("sign")) {
    // Turns a rate into milliseconds for one operation: 8 a second gives 125 ms.
    bench_figures::Record("stamp: signing alone", Number(1000 / g_rates["sign"], 1) + " ms");
  }
  if (g_rates.count("stamp_and_sign")) {
    bench_figures::Record("stamp: stamp and sign (cache miss)",
                          Number(1000 / g_rates["stamp_and_sign"], 1) + " ms");
  }
  // With an error code, a failed removal neither throws nor changes the exit status.
  std::error_code ignored;
  if (!Shared().folder.empty()) fs::remove_all(Shared().folder, ignored);
  // Reflects the setup only: a missed target still exits with 0.
  return Shared().ok ? 0 : 1;
}
