// The package server's figures, printed after the benchmarks:
//   wire bytes of an update of a 32 MiB file with ~5 % changed      target <= 1.05 x floor
//     (spread edits and clustered edits; the floor is the framing of the checksums and
//      block references plus the compressed literals)
//     and the same pair through rsync --block-size=512 with and without -z (rsync's own
//     "Total bytes sent/received", over a local remote-shell transport)
//   encode MB/s of file, cold (no installed copy); MB/s of file a client with no copy gets
//     over loopback when the server encodes it, and when it sends publish's precomputed
//     encoding (<packages>/-encodings/<package>/<file>.fresh) straight from disk, against
//     nginx serving the same file over loopback             target precomputed >= 0.5 x nginx
//   the matcher's CPU for a hostile checksum list (2^21 blocks, one weak checksum) against
//     the honest list of the file's previous version                target <= 2 x
#include <benchmark/benchmark.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_figures.h"
#include "delta/block_matcher.h"
#include "delta/data_messages.h"
#include "delta/fresh_encoding.h"
#include "delta/lz_encoder.h"
#include "delta/bench_corpus.h"
#include "delta/checksum.h"
#include "delta/delta_protocol.h"
#include "delta/md4.h"
#include "package_server_session.h"
#include "package_service.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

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

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

fs::path ScratchFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

// rsync's own count of the bytes both ways ("Total bytes sent" + "Total bytes received")
// for one delta transfer of `new_file` onto `old_file`, with the receiver started through a
// remote-shell program that runs it locally: the two sides talk over pipes exactly as over
// ssh. `extra` adds options (-z). -1 when rsync is missing or failed.
double RsyncWireBytes(const std::vector<uint8_t>& old_file, const std::vector<uint8_t>& new_file,
                      const std::string& extra) {
  const fs::path dir = ScratchFolder("bench_package_server_rsync");
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "dst");
  WriteFile(dir / "src/file", new_file);
  WriteFile(dir / "dst/file", old_file);
  std::ofstream(dir / "rsh") << "#!/bin/sh\n# <host> <command...>: runs the command here\n"
                                "shift\nexec \"$@\"\n";
  fs::permissions(dir / "rsh", fs::perms::owner_all);
  const std::string command = "rsync -e '" + (dir / "rsh").string() +
                              "' --no-whole-file -I --block-size=512 --stats " + extra + " '" +
                              (dir / "src/file").string() +
                              "' 'localhost:" + (dir / "dst/file").string() + "' 2>&1";
  double sent = -1, received = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
      std::string text(line);
      text.erase(std::remove(text.begin(), text.end(), ','), text.end());
      if (std::sscanf(text.c_str(), "Total bytes sent: %lf", &sent) == 1) continue;
      std::sscanf(text.c_str(), "Total bytes received: %lf", &received);
    }
    if (pclose(pipe) != 0) sent = -1;
  }
  const bool same = [&] {
    std::ifstream in(dir / "dst/file", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == new_file;
  }();
  fs::remove_all(dir);
  return sent < 0 || received < 0 || !same ? -1 : sent + received;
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
  g_results[tag + "rsync"] = RsyncWireBytes(File(), changed, "");
  g_results[tag + "rsync_z"] = RsyncWireBytes(File(), changed, "-z");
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

// CPU seconds this thread spends in `work`.
template <typename Work>
double CpuSeconds(Work work) {
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) +
         static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// The weak checksum most windows of the file's first `span` bytes share: the value a
// hostile client would pick to make the matcher check MD4 as often as it can.
uint32_t MostFrequentRolling(const std::vector<uint8_t>& file, size_t span) {
  std::unordered_map<uint32_t, uint32_t> counts;
  uint32_t s1 = 0, s2 = 0;
  for (size_t i = 0; i < 512; ++i) {
    s1 += file[i];
    s2 += s1;
  }
  for (size_t i = 0; i + 512 < std::min(span, file.size()); ++i) {
    ++counts[(s1 & 0xFFFF) | (s2 << 16)];
    s1 = s1 - file[i] + file[i + 512];
    s2 = s2 - 512 * file[i] + s1;
  }
  uint32_t best = 0, best_count = 0;
  for (const auto& [value, count] : counts) {
    if (count > best_count) best = value, best_count = count;
  }
  return best;
}

// The matcher's CPU (index and matching) for one served file against three lists: the
// client's honest list of the previous version (~5 % changed), an honest list of an
// unrelated copy of the same size (nothing matches: every offset is looked up), and a
// hostile list of 2^21 blocks sharing the weak checksum most frequent in the file, with
// random digests. Best of three runs each.
void BM_HostileMatcher(benchmark::State& state) {
  const std::vector<uint8_t> served = Edited(false);
  const std::vector<delta_server::ClientBlock> honest = BlocksOf(File());
  std::vector<uint8_t> unrelated(File().size());
  std::mt19937 random(13);
  for (uint8_t& byte : unrelated) byte = static_cast<uint8_t>(random());
  const std::vector<delta_server::ClientBlock> other = BlocksOf(unrelated);
  std::vector<delta_server::ClientBlock> hostile(size_t{1} << 21);
  const uint32_t common = MostFrequentRolling(served, 4u << 20);
  for (auto& block : hostile) {
    block.rolling = common;
    for (uint8_t& byte : block.digest) byte = static_cast<uint8_t>(random());
  }
  for (auto _ : state) {
    const std::pair<const char*, const std::vector<delta_server::ClientBlock>*> lists[] = {
        {"matcher_honest", &honest}, {"matcher_unrelated", &other}, {"matcher_hostile", &hostile}};
    for (const auto& [name, list] : lists) {
      double best = 1e9;
      for (int run = 0; run < 3; ++run) {
        best = std::min(
            best, CpuSeconds([&] {
              delta_server::BlockMatcher matcher(*list, served.size());
              std::vector<delta_server::DeltaStep> steps;
              matcher.Advance(served.data(), 0, served.size(), served.size(), &steps);
              g_results[std::string(name) + "_refs"] = static_cast<double>(std::count_if(
                  steps.begin(), steps.end(), [](const auto& s) { return s.block >= 0; }));
              g_results[std::string(name) + "_alarms"] = static_cast<double>(matcher.FalseAlarms());
            }));
      }
      g_results[std::string(name) + "_s"] = best;
    }
    state.SetIterationTime(g_results["matcher_hostile_s"]);
  }
}
BENCHMARK(BM_HostileMatcher)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Fetches the file over loopback from a running package service as a client with no copy
// does, best MB/s of file of three fetches after a warm-up. Arg 0: the server encodes the
// file for every fetch (its answer is too large for its cache). Arg 1: publish's
// precomputed encoding lies beside the packages and the server sends it from disk; the
// request log must say so for every fetch, or the figure is not recorded.
void BM_ServeNoCopy(benchmark::State& state) {
  const bool precomputed = state.range(0) != 0;
  const std::string tag = precomputed ? "precomputed" : "encoded";
  const fs::path root =
      fs::temp_directory_path() / ("bench_package_server_" + std::to_string(getpid()));
  fs::create_directories(root / "packages/Quorvellfetch");
  fs::create_directories(root / "packages/Lobby");
  std::ofstream(root / "packages/publish.ini")
      << "[casino]\ncasino_name = B\nskin_name = s\ncasino_release = 1\n"
         "[package Quorvellfetch]\nversion = 1\nremote_folder = c\nrequire = Lobby\n"
         "[package Lobby]\nversion = 1\nremote_folder = l\n";
  std::ofstream(root / "packages/Quorvellfetch/casino.exe") << "x";
  WriteFile(root / "packages/Lobby/big.bin", File());
  if (precomputed) {
    // What publish writes for the file (fresh_encoding.h), with its thorough preset.
    uint32_t words[4];
    Md4::Digest(File().data(), File().size(), words);
    uint8_t digest[16];
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    const fs::path encoding =
        delta_server::FreshEncodingPath(root / "packages", "Lobby", "big.bin");
    fs::create_directories(encoding.parent_path());
    std::string error;
    if (!delta_server::WriteFreshEncoding(encoding, File().data(), File().size(), digest,
                                          delta_server::LiteralCoding::Thorough(),
                                          delta_server::kCodingThorough, &error)) {
      state.SkipWithError(("cannot write the encoding: " + error).c_str());
      fs::remove_all(root);
      return;
    }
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
    fs::remove_all(root);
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
    boost::system::error_code code;
    while (expected == 0 || total < expected) {
      const size_t n = socket.read_some(asio::buffer(chunk), code);
      if (code) break;
      total += n;
    }
    return total;
  };
  expected = fetch();
  int fetches = 1;
  g_results[tag + "_mbps"] = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const size_t bytes = fetch();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++fetches;
    state.SetIterationTime(seconds);
    g_results[tag + "_mbps"] = std::max(g_results[tag + "_mbps"], kFileSize / 1e6 / seconds);
    g_results[tag + "_wire_mbps"] = std::max(g_results[tag + "_wire_mbps"], bytes / 1e6 / seconds);
    benchmark::DoNotOptimize(bytes);
  }
  asio::post(io, [&] {
    services[0]->Stop();
    io.stop();
  });
  thread.join();
  services.clear();
  fs::remove_all(root);
  // Every answer the log shows for the file must have been sent as this row says (the
  // last fetch's line may still be unwritten when the service stops).
  const std::string text = log_text.str();
  auto occurrences = [&text](const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const int answers = occurrences("file \"Lobby/big.bin\"");
  const int sent_precomputed = occurrences(", precomputed");
  if (answers < fetches - 1 || sent_precomputed != (precomputed ? answers : 0)) {
    g_results[tag + "_mbps"] = 0;
    state.SkipWithError(("the request log shows " + std::to_string(sent_precomputed) +
                         " precomputed answers of " + std::to_string(answers) + " for " +
                         std::to_string(fetches) + " fetches")
                            .c_str());
  }
}

BENCHMARK(BM_ServeNoCopy)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// nginx serving the same file over loopback, fetched with the same client loop: best MB/s
// of file of three fetches. Skipped (0) when nginx is missing or does not answer.
void BM_NginxSameFile(benchmark::State& state) {
  const fs::path dir = ScratchFolder("bench_package_server_nginx");
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "tmp");
  WriteFile(dir / "root/big.bin", File());
  int port = 0;
  {
    asio::io_context probe;
    asio::ip::tcp::acceptor acceptor(probe, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  const passwd* user = getpwuid(getuid());
  const group* group_entry = getgrgid(getgid());
  {
    std::ofstream conf(dir / "nginx.conf");
    conf << "daemon off;\nworker_processes 1;\npid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << ";\n";
    if (user != nullptr && group_entry != nullptr) {
      conf << "user " << user->pw_name << " " << group_entry->gr_name << ";\n";
    }
    conf << "events { worker_connections 64; }\nhttp {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << temp << "_temp_path " << (dir / "tmp").string() << ";\n";
    }
    conf << "  default_type application/octet-stream;\n  sendfile on;\n"
         << "  server { listen 127.0.0.1:" << port << "; root " << (dir / "root").string()
         << "; }\n}\n";
  }
  std::vector<std::string> arguments = {"nginx", "-c", (dir / "nginx.conf").string(), "-p",
                                        dir.string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0 &&
      posix_spawn(&pid, "/usr/sbin/nginx", nullptr, nullptr, argv.data(), environ) != 0) {
    pid = -1;
  }
  const std::string request =
      "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto fetch = [&]() -> size_t {
    asio::io_context client_io;
    asio::ip::tcp::socket socket(client_io);
    boost::system::error_code code;
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, code);
    if (code) return 0;
    asio::write(socket, asio::buffer(request), code);
    size_t total = 0;
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
      const size_t n = socket.read_some(asio::buffer(chunk), code);
      if (code) break;
      total += n;
    }
    return total;
  };
  // Up to 10 s for nginx to listen.
  bool up = false;
  for (int i = 0; pid > 0 && i < 100 && !up; ++i) {
    up = fetch() > kFileSize;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  g_results["nginx_mbps"] = 0;
  for (auto _ : state) {
    if (!up) {
      state.SkipWithError("nginx did not start");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const size_t bytes = fetch();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (bytes > kFileSize) {
      g_results["nginx_mbps"] = std::max(g_results["nginx_mbps"], kFileSize / 1e6 / seconds);
    }
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_NginxSameFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void Report() {
  using bench_figures::Number;
  using bench_figures::Record;
  auto& r = g_results;
  std::printf("\nPackage server figures (32 MiB file from the corpus)\n");
  for (const char* tag : {"spread", "clustered"}) {
    const std::string t = std::string(tag) + "_";
    const double ratio = r[t + "wire"] / r[t + "floor"];
    const char* verdict = ratio <= 1.05 ? "met" : "MISSED";
    std::printf("  update, ~5 %% changed (%s): wire %.0f / floor %.0f = %.3f  target <= 1.05 %s\n",
                tag, r[t + "wire"], r[t + "floor"], ratio, verdict);
    std::printf("    %.0f block references, %.0f literal bytes\n", r[t + "refs"], r[t + "literal"]);
    Record(std::string("package server: update wire bytes / floor (") + tag + ")",
           Number(r[t + "wire"], 0) + " / " + Number(r[t + "floor"], 0) + " = " + Number(ratio, 3),
           "<= 1.05", verdict);
    for (const char* z : {"", "_z"}) {
      const std::string name = std::string("rsync --block-size=512") + (*z ? " -z" : "");
      const double rsync = r[t + "rsync" + z];
      if (rsync <= 0) {
        std::printf("    %s: unavailable (rsync missing or failed)\n", name.c_str());
        Record("package server: " + name + " wire bytes (" + tag + ")", "unavailable");
        continue;
      }
      std::printf("    %s: %.0f bytes; ours / rsync = %.3f\n", name.c_str(), rsync,
                  r[t + "wire"] / rsync);
      Record("package server: " + name + " wire bytes (" + tag + ")",
             Number(rsync, 0) + " (ours / rsync = " + Number(r[t + "wire"] / rsync, 3) + ")");
    }
  }
  {
    // Judged against the usual update (the honest list of the previous version); the list of
    // an unrelated copy, which matches nothing, is the dearer honest case and is shown too.
    const double hostile_ratio = r["matcher_hostile_s"] / r["matcher_honest_s"];
    const char* hostile_verdict = hostile_ratio <= 2 ? "met" : "MISSED";
    std::printf(
        "  matcher CPU: honest list of the previous version %.3f s (%.0f references), of an "
        "unrelated copy %.3f s, hostile list of 2^21 equal weak checksums %.3f s (%.0f false "
        "alarms)\n    hostile / honest = %.2f  target <= 2 %s; hostile / unrelated copy = "
        "%.2f\n",
        r["matcher_honest_s"], r["matcher_honest_refs"], r["matcher_unrelated_s"],
        r["matcher_hostile_s"], r["matcher_hostile_alarms"], hostile_ratio, hostile_verdict,
        r["matcher_hostile_s"] / r["matcher_unrelated_s"]);
    Record("package server: hostile matcher CPU / honest list (32 MiB, ~5 % changed)",
           Number(r["matcher_hostile_s"], 3) + " s / " + Number(r["matcher_honest_s"], 3) +
               " s = " + Number(hostile_ratio, 2),
           "<= 2", hostile_verdict);
    Record("package server: hostile matcher CPU / honest list of an unrelated copy",
           Number(r["matcher_hostile_s"] / r["matcher_unrelated_s"], 2));
  }
  const double ratio = r["nginx_mbps"] > 0 ? r["precomputed_mbps"] / r["nginx_mbps"] : 0;
  const char* verdict = ratio >= 0.5 ? "met" : "MISSED";
  std::printf("  encode, no installed copy (cold): %.1f MB/s of file\n", r["cold_mbps"]);
  std::printf(
      "  no copy, encoded by the server, over loopback: %.1f MB/s of file (%.1f MB/s on the "
      "wire)\n",
      r["encoded_mbps"], r["encoded_wire_mbps"]);
  std::printf(
      "  no copy, publish's precomputed encoding sent from disk, over loopback: %.1f MB/s of "
      "file (%.1f MB/s on the wire)\n",
      r["precomputed_mbps"], r["precomputed_wire_mbps"]);
  if (r["nginx_mbps"] > 0) {
    std::printf(
        "  nginx, the same file over loopback: %.1f MB/s; precomputed / nginx = %.3f  "
        "target >= 0.5 %s\n",
        r["nginx_mbps"], ratio, verdict);
  } else {
    std::printf("  nginx, the same file over loopback: unavailable (nginx missing or silent)\n");
  }
  Record("package server: encode cold", Number(r["cold_mbps"], 1) + " MB/s");
  Record("package server: no copy, encoded by the server",
         Number(r["encoded_mbps"], 1) + " MB/s of file, " + Number(r["encoded_wire_mbps"], 1) +
             " MB/s on the wire");
  Record("package server: no copy, from publish's precomputed encoding",
         Number(r["precomputed_mbps"], 1) + " MB/s of file, " +
             Number(r["precomputed_wire_mbps"], 1) + " MB/s on the wire");
  Record("package server: nginx, same file", Number(r["nginx_mbps"], 1) + " MB/s");
  Record("package server: precomputed encoding / nginx", Number(ratio, 3), ">= 0.5", verdict);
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
