// The package server's figures, printed after the benchmarks:
//   wire bytes of an update of a 32 MiB file with ~5 % changed      target <= 1.05 x floor
//     (spread edits and clustered edits; the floor is the framing of the checksums and
//      block references plus the compressed literals)
//   encode MB/s of file, cold (no installed copy) and from the cache over loopback
#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "casino-ops/delta/block_matcher.h"
#include "casino-ops/delta/data_messages.h"
#include "casino-ops/delta/lz_encoder.h"
#include "delta/bench_corpus.h"
#include "delta/checksum.h"
#include "delta/delta_protocol.h"
#include "package_server_session.h"
#include "package_service.h"

namespace {

constexpr size_t kFileSize = 32u << 20;
std::map<std::string, double> g_results;

const std::vector<uint8_t>& File() {
  static const std::vector<uint8_t> file = bench_delta::MakeCorpus(kFileSize);
  return file;
}

// ~5 % of the bytes replaced: spread over the file in runs of up to 64 bytes, or clustered
// in runs of 64 KiB.
std::vector<uint8_t> Edited(bool clustered) {
  std::vector<uint8_t> file = File();
  std::mt19937 random(clustered ? 11 : 7);
  const size_t run = clustered ? 65536 : 64;
  const size_t runs = file.size() / 20 / (clustered ? run : run / 2);
  for (size_t r = 0; r < runs; ++r) {
    const size_t at = random() % (file.size() - run);
    const size_t n = clustered ? run : 1 + random() % run;
    for (size_t i = 0; i < n; ++i) file[at + i] = static_cast<uint8_t>(random());
  }
  return file;
}

std::vector<delta_server::ClientBlock> BlocksOf(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> padded(file);
  padded.resize((file.size() + 511) / 512 * 512, 0);
  std::vector<delta_server::ClientBlock> blocks(padded.size() / 512);
  for (size_t i = 0; i < blocks.size(); ++i) {
    CBlock block(padded.data() + 512 * i, 512);
    CRollingChecksum rolling(&block);
    CMD4Checksum md4(&block);
    blocks[i].rolling = rolling.Value();
    md4.Serialize(blocks[i].digest);
  }
  return blocks;
}

void BM_UpdateWireBytes(benchmark::State& state) {
  const bool clustered = state.range(0) != 0;
  const std::string tag = clustered ? "clustered_" : "spread_";
  const std::vector<uint8_t> changed = Edited(clustered);
  casino_ops::EncodeJob job;
  job.blocks = BlocksOf(File());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const casino_ops::EncodeResult result = casino_ops::EncodeFile(changed, job);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const double upstream = static_cast<double>(delta_server::UpstreamBytes(job.blocks.size(), 9));
    // The floor: the checksums' framing, a header per block reference, the literals
    // compressed with no framing at all.
    const auto steps = delta_server::MatchBlocks(job.blocks, changed.data(), changed.size());
    LzEncoder encoder;
    double compressed = 0;
    for (const auto& step : steps) {
      encoder.EncodeRun(changed.data() + step.literal_offset, step.literal_size,
                        [&](const uint8_t*, size_t size, size_t) { compressed += size; });
    }
    g_results[tag + "wire"] = upstream + static_cast<double>(result.messages.size());
    g_results[tag + "floor"] = upstream + delta_protocol::kFileStartSize +
                               delta_protocol::kDataHeader * result.block_references + compressed;
    g_results[tag + "literal"] = static_cast<double>(result.literal_bytes);
    g_results[tag + "refs"] = static_cast<double>(result.block_references);
  }
}
BENCHMARK(BM_UpdateWireBytes)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_EncodeCold(benchmark::State& state) {
  casino_ops::EncodeJob job;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const casino_ops::EncodeResult result = casino_ops::EncodeFile(File(), job);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_results["cold_mbps"] = kFileSize / 1e6 / seconds;
    benchmark::DoNotOptimize(result.messages.data());
  }
}
BENCHMARK(BM_EncodeCold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Fetches the file over loopback from a running package service: the first fetch encodes,
// the next ones are served from the cache.
void BM_ServeFromCache(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() / ("bench_package_server_" + std::to_string(getpid()));
  fs::create_directories(root / "packages/Quorvellfetch");
  fs::create_directories(root / "packages/Lobby");
  std::ofstream(root / "packages/publish.ini")
      << "[casino]\ncasino_name = B\nskin_name = s\ncasino_release = 1\n"
         "[package Quorvellfetch]\nversion = 1\nremote_folder = c\nrequire = Lobby\n"
         "[package Lobby]\nversion = 1\nremote_folder = l\n";
  std::ofstream(root / "packages/Quorvellfetch/casino.exe") << "x";
  {
    std::ofstream out(root / "packages/Lobby/big.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(File().data()), File().size());
  }
  casino_ops::CasinoConfig config;
  config.name = "B";
  config.packages = (root / "packages").string();
  config.package_description = (root / "packages/publish.ini").string();
  config.package_port = 0;
  asio::io_context io;
  std::ostringstream log_text;
  casino_ops::RequestLog log(log_text);
  casino_ops::ServeContext context{io, {config}, "127.0.0.1", log};
  // A short idle time: the warm-up fetch reads until the server closes, to learn the size.
  casino_ops::PackageServerLimits limits;
  limits.idle_seconds = 1;
  auto services = casino_ops::MakePackageServices(context, limits);
  std::string error;
  if (!services[0]->Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string ready = services[0]->ReadyLine();
  const int port = std::stoi(ready.substr(ready.find(' ') + 1));
  std::thread thread([&io] { io.run(); });

  std::vector<uint8_t> request = delta_protocol::BuildPackageRequest("Lobby");
  const auto file = delta_protocol::BuildFileRequest(0, 0, "big.bin");
  request.insert(request.end(), file.begin(), file.end());
  request.insert(request.end(), {3, 'B', 0});
  size_t expected = 0;  // 0: read until the server closes
  auto fetch = [&]() {
    asio::io_context client_io;
    asio::ip::tcp::socket socket(client_io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::write(socket, asio::buffer(request));
    size_t total = 0;
    std::vector<uint8_t> chunk(1 << 16);
    asio::error_code code;
    while (expected == 0 || total < expected) {
      const size_t n = socket.read_some(asio::buffer(chunk), code);
      if (code) break;
      total += n;
    }
    return total;
  };
  expected = fetch();  // encodes and fills the cache
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const size_t bytes = fetch();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_results["cached_mbps"] = kFileSize / 1e6 / seconds;
    benchmark::DoNotOptimize(bytes);
  }
  asio::post(io, [&] {
    services[0]->Stop();
    io.stop();
  });
  thread.join();
  services.clear();
  fs::remove_all(root);
}
BENCHMARK(BM_ServeFromCache)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void Report() {
  auto& r = g_results;
  std::printf("\nPackage server figures (32 MiB file from the corpus)\n");
  for (const char* tag : {"spread", "clustered"}) {
    const std::string t = std::string(tag) + "_";
    const double ratio = r[t + "wire"] / r[t + "floor"];
    std::printf("  update, ~5 %% changed (%s): wire %.0f / floor %.0f = %.3f  target <= 1.05 %s\n",
                tag, r[t + "wire"], r[t + "floor"], ratio, ratio <= 1.05 ? "met" : "MISSED");
    std::printf("    %.0f block references, %.0f literal bytes\n", r[t + "refs"], r[t + "literal"]);
  }
  std::printf("  encode, no installed copy (cold): %.1f MB/s of file\n", r["cold_mbps"]);
  std::printf("  served from the cache over loopback: %.1f MB/s of file\n", r["cached_mbps"]);
  std::printf("  (nginx on the same bytes: not measured here)\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Report();
  return 0;
}
