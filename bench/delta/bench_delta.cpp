// Delta download benchmarks. Each figure is printed as a ratio against its reference
// measured in the same run:
//   decoder output MB/s vs zlib inflate            target >= 1.0
//   encoder output size vs zlib level 9 (and 6)    target <= 1.10
//   server encode, cold (fast preset, raw slices): MB/s of file, beside zlib -6 on the same
//     data: incompressible >= 150 MB/s; mixed corpus >= 40 MB/s with wire bytes <= 1.10 x
//     zlib -6's size
//   MD4 MB/s vs OpenSSL MD4                        target >= 0.95
//   rolling checksum of 512-byte blocks vs MD4     target > 1.0
//   block matcher wire bytes vs rsync -B512        target <= 1.0 (also shown against rsync -z)
#include <benchmark/benchmark.h>
#include <zlib.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "bench_figures.h"
#include "delta/block_matcher.h"
#include "delta/data_messages.h"
#include "delta/lz_encoder.h"
#include "delta/checksum.h"
#include "delta/lz_decoder.h"
#include "delta/md4.h"

namespace {

constexpr size_t kCorpusSize = 100u << 20;
constexpr size_t kMatcherFileSize = 32u << 20;

// Built on the first call and kept for the whole run. main makes that call before the benchmarks
// start, so reading the files is in no timed section.
const std::vector<uint8_t>& Corpus() {
  static const std::vector<uint8_t> corpus = bench_delta::MakeCorpus(kCorpusSize);
  return corpus;
}

// Figures shared by the benchmarks, which write them, and Report, which reads them by the same key
// strings. Asking for a key nobody wrote adds it with the value 0, so a benchmark that was
// filtered out shows up as 0 rather than as an error.
std::map<std::string, double>& Results() {
  static std::map<std::string, double> results;
  return results;
}

// Decimal megabytes: the 104857600-byte corpus handled in 0.5 s gives 209.7 MB/s.
double MegabytesPerSecond(size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

// CPU time of this (single-threaded) process: the machine is shared, so wall time would
// measure the other loads too.
double CpuNow() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Runs `f` once and returns the CPU seconds it took. The benchmarks pass the result to
// SetIterationTime, so setup placed outside `f` is not counted.
template <typename F>
double Seconds(F&& f) {
  const double start = CpuNow();
  f();
  return CpuNow() - start;
}

// Keeps the best throughput of the iterations.
void RecordBest(const std::string& key, double mbps) {
  double& best = Results()[key];
  if (mbps > best) best = mbps;
}

// ---- Codec ---------------------------------------------------------------------------

struct Encoded {
  std::vector<uint8_t> stream;
  // The size of each encoder output block, in stream order. The decoder benchmark needs them to
  // cut the stream back into one call per block.
  std::vector<uint32_t> block_sizes;
  size_t framed = 0;  // bytes as data messages: 7 per message, blocks over 248 bytes in two
};

// Empty until BM_LzEncode runs with Arg 0, which fills it through a const_cast; BM_LzDecode only
// reads it.
const Encoded& OurStream() {
  static Encoded encoded;
  return encoded;
}

// Arg 0: the thorough preset (publish), whose stream the decoder benchmark reads; 1: fast.
void BM_LzEncode(benchmark::State& state) {
  const bool thorough = state.range(0) == 0;
  const std::string tag = thorough ? "" : "fast_";
  const std::vector<uint8_t>& corpus = Corpus();
  Encoded fast_stream;
  // The thorough run writes into the shared stream and the fast run into a local one, so the fast
  // run, which comes second, does not replace the decoder benchmark's input.
  Encoded& encoded = thorough ? const_cast<Encoded&>(OurStream()) : fast_stream;
  for (auto _ : state) {
    // Starts each iteration from nothing; otherwise the callback would append a second copy and
    // the sizes below would count both.
    encoded = Encoded();
    LzEncoder encoder(thorough ? LzEncoderOptions::Thorough() : LzEncoderOptions::Fast());
    const double s = Seconds([&] {
      encoder.EncodeRun(corpus.data(), corpus.size(), [&](const uint8_t* b, size_t n, size_t) {
        encoded.stream.insert(encoded.stream.end(), b, b + n);
        encoded.block_sizes.push_back(static_cast<uint32_t>(n));
        // A message's length byte counts its 7-byte header too, so 248 payload bytes make the
        // largest message, 255. A 248-byte block therefore costs 255 bytes framed, and a 300-byte
        // block, split in two, costs 314.
        encoded.framed += n + (n > 248 ? 14 : 7);
      });
    });
    state.SetIterationTime(s);
    RecordBest(tag + "encode_mbps", MegabytesPerSecond(corpus.size(), s));
  }
  Results()[tag + "ours_size"] = static_cast<double>(encoded.stream.size());
  Results()[tag + "ours_framed"] = static_cast<double>(encoded.framed);
  state.counters["ratio"] = static_cast<double>(corpus.size()) / encoded.stream.size();
  state.SetBytesProcessed(static_cast<int64_t>(corpus.size() * state.iterations()));
}

// ---- Server encode, cold ------------------------------------------------------------

// Incompressible data: what a package of already compressed media gives.
const std::vector<uint8_t>& RandomData() {
  // The fixed seed gives the same bytes on every run. The size is a multiple of 8, so the loop of
  // 8-byte words leaves no unfilled tail.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(64u << 20);
    std::mt19937_64 random(150);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
  }();
  return data;
}

// 0 selects the mixed corpus and 1 the random data. ServerDataName follows the same numbering, and
// its names become part of the result keys that Report puts together again.
const std::vector<uint8_t>& ServerData(int which) { return which == 0 ? Corpus() : RandomData(); }

const char* ServerDataName(int which) { return which == 0 ? "mixed" : "incompressible"; }

// Replays data messages through the installer's decoder; true when they rebuild `data`.
bool MessagesRebuild(const std::vector<uint8_t>& messages, const std::vector<uint8_t>& data) {
  // One decoder takes all the compressed blocks in message order, as they were produced by one
  // writer. If it cannot be created, `ok` starts false and the loop is skipped.
  LzDecoder* decoder = LzDecoderCreate();
  std::vector<uint8_t> out;
  out.reserve(data.size());
  std::vector<uint8_t> pending;
  std::vector<uint8_t> buffer(LzBound(1024));
  bool ok = decoder != nullptr;
  for (size_t at = 0; ok && at < messages.size();) {
    const uint8_t* m = messages.data() + at;
    // Byte 0 holds the length of the whole message, header included, so it is also the step to the
    // next message; the payload starts at byte 7. Byte 2 holds the kind.
    const size_t length = m[0];
    at += length;
    std::vector<uint8_t> payload(m + 7, m + length);
    // An 'S' message carries the first part of a compressed block too long for one message. It is
    // only kept here; the 'C' message that follows completes the block and starts the decoding.
    if (m[2] == 'S') {
      pending = payload;
      continue;
    }
    // Any other kind is raw data, which goes to the output as it is, without passing through the
    // decoder.
    if (m[2] != 'C') {
      out.insert(out.end(), payload.begin(), payload.end());
      continue;
    }
    pending.insert(pending.end(), payload.begin(), payload.end());
    uint32_t in_left = static_cast<uint32_t>(pending.size());
    const uint8_t* in = pending.data();
    // LzDecode lowers `room` by the bytes it wrote and `in_left` by the bytes it read. The output
    // is thus the front of the buffer without the last `room` bytes, and the loop repeats while
    // input of this block remains.
    while (ok && in_left > 0) {
      uint32_t room = static_cast<uint32_t>(buffer.size());
      const uint32_t before = in_left;
      ok = LzDecode(decoder, buffer.data(), room, in, in_left);
      out.insert(out.end(), buffer.begin(), buffer.end() - room);
      in += before - in_left;
    }
    pending.clear();
  }
  LzDecoderFree(decoder);
  // Decoding without an error is not enough: the rebuilt bytes must also match the source in
  // length and content.
  return ok && out == data;
}

// What the server does for a client with no copy: match against an empty checksum list,
// then write the data messages (fast preset, incompressible slices raw).
void BM_ServerEncode(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string tag = std::string("server_") + ServerDataName(which) + "_";
  const std::vector<uint8_t>& data = ServerData(which);
  std::vector<uint8_t> messages;
  uint64_t raw = 0;
  for (auto _ : state) {
    messages.clear();
    // Reserved before the clock starts, to keep reallocation out of the timing. The extra 1/32 is
    // 3.1 %, a little above the 2.8 % that a 7-byte header adds to 248 bytes of raw payload.
    messages.reserve(data.size() + data.size() / 32);
    const double s = Seconds([&] {
      // Matching and message writing are timed together, since the figure stands for the whole
      // cost of a cold request.
      const std::vector<delta_server::DeltaStep> steps =
          delta_server::MatchBlocks({}, data.data(), data.size());
      delta_server::DataMessageWriter writer(
          delta_server::LiteralCoding::Server(),
          [&](const uint8_t* m, size_t n) { messages.insert(messages.end(), m, m + n); });
      for (const auto& step : steps) writer.Write(data.data(), step);
      // Read after the last step, so it covers the whole file; Report shows it as a share of the
      // file size.
      raw = writer.RawBytes();
    });
    state.SetIterationTime(s);
    RecordBest(tag + "mbps", MegabytesPerSecond(data.size(), s));
  }
  Results()[tag + "wire"] = static_cast<double>(messages.size());
  Results()[tag + "raw_share"] = static_cast<double>(raw) / data.size();
  // Checks the last iteration's messages outside the timed part. On a mismatch the recorded speed
  // is set to 0, so that Report shows the speed target as missed instead of praising output that
  // cannot be decoded.
  if (!MessagesRebuild(messages, data)) {
    Results()[tag + "mbps"] = 0;
    state.SkipWithError("the decoder does not rebuild the file from the messages");
  }
  state.SetBytesProcessed(static_cast<int64_t>(data.size() * state.iterations()));
}

// zlib -6 on the same data, timed the same way.
void BM_ZlibServerReference(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string tag = std::string("zlib6_") + ServerDataName(which) + "_";
  const std::vector<uint8_t>& data = ServerData(which);
  std::vector<uint8_t> out(compressBound(data.size()));
  uLongf size = 0;
  for (auto _ : state) {
    // compress2 takes the buffer's capacity in `size` and replaces it with the compressed length,
    // so the capacity must be set again before each call.
    size = out.size();
    const double s = Seconds([&] { compress2(out.data(), &size, data.data(), data.size(), 6); });
    state.SetIterationTime(s);
    RecordBest(tag + "mbps", MegabytesPerSecond(data.size(), s));
  }
  Results()[tag + "size"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(data.size() * state.iterations()));
}

// One stream per compression level, created empty when first asked for. References into a std::map
// survive later insertions, so the level 9 stream stays valid when level 6 is added.
std::vector<uint8_t>& ZlibStream(int level) {
  static std::map<int, std::vector<uint8_t>> streams;
  return streams[level];
}

void BM_ZlibCompress(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& corpus = Corpus();
  std::vector<uint8_t>& out = ZlibStream(level);
  for (auto _ : state) {
    uLongf size = compressBound(corpus.size());
    // Grown to the worst-case size before the call and cut to the real length after it, both
    // outside the timing. BM_ZlibInflate relies on the vector's size being the exact stream
    // length.
    out.resize(size);
    const double s =
        Seconds([&] { compress2(out.data(), &size, corpus.data(), corpus.size(), level); });
    out.resize(size);
    state.SetIterationTime(s);
  }
  Results()["zlib" + std::to_string(level) + "_size"] = static_cast<double>(out.size());
  state.counters["ratio"] = static_cast<double>(corpus.size()) / out.size();
  state.SetBytesProcessed(static_cast<int64_t>(corpus.size() * state.iterations()));
}

void BM_LzDecode(benchmark::State& state) {
  const std::vector<uint8_t>& corpus = Corpus();
  const Encoded& encoded = OurStream();
  // Happens when a filter leaves out the thorough encode; without a stream there is nothing to
  // time.
  if (encoded.stream.empty()) {
    state.SkipWithError("encode first");
    return;
  }
  std::vector<uint8_t> out(corpus.size());
  bool ok = true;
  for (auto _ : state) {
    // A new decoder for each iteration, because the stream begins again from its first block and
    // must not meet state left from the previous pass. Creating and freeing it is not timed.
    LzDecoder* decoder = LzDecoderCreate();
    const double s = Seconds([&] {
      const uint8_t* in = encoded.stream.data();
      uint32_t out_left = static_cast<uint32_t>(out.size());
      for (uint32_t size : encoded.block_sizes) {
        uint32_t in_left = size;
        // One call per block, as the session makes them, each with a message's output room.
        uint32_t room = std::min<uint32_t>(out_left, LzBound(1024));
        const uint32_t before = room;
        // The write position is the output size less what is still free. `ok` gathers the results
        // of all the calls, so one failed block is still seen after the loop.
        ok &= LzDecode(decoder, out.data() + (out.size() - out_left), room, in, in_left);
        // LzDecode leaves the unused room in `room`, so the difference is what this block
        // produced.
        out_left -= before - room;
        in += size;
      }
    });
    LzDecoderFree(decoder);
    state.SetIterationTime(s);
    RecordBest("decode_mbps", MegabytesPerSecond(corpus.size(), s));
  }
  // Compared once after the loop, so the check costs no measured time; it sees the output of the
  // last iteration.
  if (!ok || out != corpus) state.SkipWithError("decoded output differs");
  state.SetBytesProcessed(static_cast<int64_t>(corpus.size() * state.iterations()));
}

void BM_ZlibInflate(benchmark::State& state) {
  const std::vector<uint8_t>& corpus = Corpus();
  const std::vector<uint8_t>& stream = ZlibStream(9);
  std::vector<uint8_t> out(corpus.size());
  for (auto _ : state) {
    // Input and output parameter of uncompress: capacity before the call, decoded length after it.
    // Hence it is set again in each iteration.
    uLongf size = out.size();
    const double s = Seconds([&] { uncompress(out.data(), &size, stream.data(), stream.size()); });
    state.SetIterationTime(s);
    RecordBest("inflate_mbps", MegabytesPerSecond(corpus.size(), s));
  }
  if (out != corpus) state.SkipWithError("inflate differs");
  state.SetBytesProcessed(static_cast<int64_t>(corpus.size() * state.iterations()));
}

// ---- Checksums -------------------------------------------------------------------------

// Ours and OpenSSL's alternate within each iteration, so a change in the machine's load
// touches both; the best of each is kept.
void BM_Md4(benchmark::State& state) {
  const std::vector<uint8_t>& corpus = Corpus();
  uint32_t digest[4];
  uint8_t theirs[16];
  int round = 0;
  for (auto _ : state) {
    double ours_seconds = 0, theirs_seconds = 0;
    auto ours = [&] {
      ours_seconds = Seconds([&] { Md4::Digest(corpus.data(), corpus.size(), digest); });
    };
    auto openssl = [&] {
      theirs_seconds = Seconds([&] { MD4(corpus.data(), corpus.size(), theirs); });
    };
    // Even rounds run ours first and odd rounds OpenSSL first, so neither always gains from a
    // cache the other has just filled.
    if (round++ % 2 == 0) {
      ours();
      openssl();
    } else {
      openssl();
      ours();
    }
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(theirs);
    // The benchmark's own time is ours alone; OpenSSL's time reaches only the results map.
    state.SetIterationTime(ours_seconds);
    RecordBest("md4_mbps", MegabytesPerSecond(corpus.size(), ours_seconds));
    RecordBest("openssl_md4_mbps", MegabytesPerSecond(corpus.size(), theirs_seconds));
  }
  // Compares four 32-bit words with 16 bytes. MD4 writes its words low byte first, so the two
  // forms agree on a little-endian machine.
  if (std::memcmp(theirs, digest, 16) != 0) state.SkipWithError("digest differs from OpenSSL");
  state.counters["vs_openssl"] = Results()["md4_mbps"] / Results()["openssl_md4_mbps"];
  state.SetBytesProcessed(static_cast<int64_t>(corpus.size() * state.iterations()));
}

void BM_BlockChecksums(benchmark::State& state) {
  const bool rolling = state.range(0) == 0;
  const std::vector<uint8_t>& corpus = Corpus();
  // Whole blocks only: 104857600 / 512 gives 204800, and a shorter tail would be left out of both
  // the work and the byte count.
  const size_t blocks = corpus.size() / 512;
  // Adding every checksum into one value that is handed to DoNotOptimize keeps the compiler from
  // dropping the calls as unused.
  uint32_t sink = 0;
  for (auto _ : state) {
    const double s = Seconds([&] {
      for (size_t i = 0; i < blocks; ++i) {
        CBlock block(corpus.data() + 512 * i, 512);
        if (rolling) {
          sink += CRollingChecksum(&block).Value();
        } else {
          sink += CMD4Checksum(&block).Digest()[0];
        }
      }
    });
    benchmark::DoNotOptimize(sink);
    state.SetIterationTime(s);
    RecordBest(rolling ? "rolling_blocks_mbps" : "md4_blocks_mbps",
               MegabytesPerSecond(blocks * 512, s));
  }
  state.SetBytesProcessed(static_cast<int64_t>(blocks * 512 * state.iterations()));
}

// ---- Block matcher against rsync --------------------------------------------------------

// A 32 MiB file from the corpus (libraries and text) and a copy with scattered edits, each
// replacing, inserting or deleting 1 to `max_edit` bytes at a random place. Scenario "blocks":
// one edit of up to 64 random bytes per 20 blocks on average (~5 % of the blocks touched,
// 0.3 % of the bytes). Scenario "bytes": edits of up to 4 KiB, ~5 % of the bytes changed,
// new content taken from elsewhere in the corpus (as a new version of a file brings).
// Scenario "dense": ~5 % of the bytes changed in edits of up to 64 random bytes, so that
// nearly every block is touched.
struct Scenario {
  const char* name;
  size_t edits;
  size_t max_edit;
  bool random_content;
};
// The edit counts divide the wanted number of changed bytes by the mean edit size, about half of
// `max_edit`. "bytes": 33554432 / 20 / 2048 = 819 edits; "dense": 33554432 / 20 / 32 = 52428.
// "blocks" counts blocks instead: 65536 / 20 = 3276. BM_BlockMatcher takes its argument as an
// index into this array.
constexpr Scenario kScenarios[] = {
    {"blocks", kMatcherFileSize / 512 / 20, 64, true},
    {"bytes", kMatcherFileSize / 20 / 2048, 4096, false},
    {"dense", kMatcherFileSize / 20 / 32, 64, true},
};

// Returns the old and the new file. The new one is built in a single forward pass over the old
// one, copying the stretches between edits; the fixed seed makes the pair repeatable for a given
// corpus.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> EditedPair(const Scenario& scenario) {
  const std::vector<uint8_t>& corpus = Corpus();
  // Takes the slice from the middle, where libraries give way to text. With the full 100 MiB
  // corpus it starts at 34 MiB and ends at 66 MiB, with the change at 50 MiB.
  const size_t start = corpus.size() / 2 - kMatcherFileSize / 2;
  std::vector<uint8_t> old_file(corpus.begin() + start, corpus.begin() + start + kMatcherFileSize);
  std::mt19937 random(2024);
  std::vector<size_t> places(scenario.edits);
  for (size_t& p : places) p = random() % kMatcherFileSize;
  // The pass below only moves forward, so the places must be in rising order.
  std::sort(places.begin(), places.end());
  std::vector<uint8_t> new_file;
  new_file.reserve(old_file.size() + 65536);
  // The first byte of the old file that is neither copied nor dropped yet.
  size_t from = 0;
  auto content = [&](size_t n) {
    if (scenario.random_content) {
      for (size_t i = 0; i < n; ++i) new_file.push_back(static_cast<uint8_t>(random()));
    } else {
      // Leaves at least `n` bytes after the chosen offset, so the copied range stays inside the
      // corpus.
      const size_t at = random() % (corpus.size() - n);
      new_file.insert(new_file.end(), corpus.begin() + at, corpus.begin() + at + n);
    }
  };
  for (size_t e = 0; e < scenario.edits; ++e) {
    // An earlier edit may have used up bytes beyond this place. If a delete at 100 removes 50
    // bytes, `from` is 150, and an edit planned for 120 moves to 150; the copy below would
    // otherwise get a reversed range.
    const size_t at = std::max(places[e], from);
    new_file.insert(new_file.end(), old_file.begin() + from, old_file.begin() + at);
    const size_t n = 1 + random() % scenario.max_edit;
    from = at;
    switch (random() % 3) {
      case 0:  // replace
        content(n);
        from = std::min(old_file.size(), at + n);
        break;
      // An insert leaves `from` at the edit, so the old bytes there still follow the new ones.
      // Replace and delete move it past `n` old bytes, but not past the end of the file.
      case 1:  // insert
        content(n);
        break;
      default:  // delete
        from = std::min(old_file.size(), at + n);
    }
  }
  new_file.insert(new_file.end(), old_file.begin() + from, old_file.end());
  return {old_file, new_file};
}

std::vector<delta_server::ClientBlock> ClientBlocksOf(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> padded(file);
  // Rounds up to whole 512-byte blocks and fills with zeros: 1000 bytes become 1024, two blocks.
  // The 32 MiB files here are already a multiple of 512 and stay as they are.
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

// rsync's own count of the bytes both ways for one local delta transfer.
double RsyncWireBytes(const std::filesystem::path& dir, const std::vector<uint8_t>& old_file,
                      const std::vector<uint8_t>& new_file, const std::string& extra) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "dst");
  // The stream is a temporary that closes at the end of the statement, so both files are complete
  // on disk before rsync starts.
  auto write = [](const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  // Both files are written on every call: rsync brings the destination up to date, so a second run
  // needs the old content put back.
  write(dir / "src" / "file", new_file);
  write(dir / "dst" / "file", old_file);
  // For local paths rsync copies whole files by default, and --no-whole-file makes it send a
  // delta. -I stops it from skipping the file when size and time match, as two files just written
  // may do.
  const std::string command = "rsync --no-whole-file -I --block-size=512 --stats " + extra + " '" +
                              (dir / "src" / "file").string() + "' '" +
                              (dir / "dst" / "file").string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double sent = -1, received = -1;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::string text(line);
    // rsync may group digits with commas. Without this, "1,234" would be read as 1.
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    if (std::sscanf(text.c_str(), "Total bytes sent: %lf", &sent) == 1) continue;
    std::sscanf(text.c_str(), "Total bytes received: %lf", &received);
  }
  pclose(pipe);
  // -1 when either total was not found, for instance because rsync is not installed. Report then
  // prints that the figures are unavailable.
  return sent < 0 || received < 0 ? -1 : sent + received;
}

void BM_BlockMatcher(benchmark::State& state) {
  const Scenario& scenario = kScenarios[state.range(0)];
  const std::string tag = std::string(scenario.name) + "_";
  const auto pair = EditedPair(scenario);
  // The old file's checksums are made before the timing, which covers only the matching on the
  // server's side.
  const std::vector<delta_server::ClientBlock> blocks = ClientBlocksOf(pair.first);
  std::vector<delta_server::DeltaStep> steps;
  for (auto _ : state) {
    const double s = Seconds(
        [&] { steps = delta_server::MatchBlocks(blocks, pair.second.data(), pair.second.size()); });
    state.SetIterationTime(s);
    RecordBest(tag + "matcher_mbps", MegabytesPerSecond(pair.second.size(), s));
  }
  uint64_t literal = 0;
  for (const auto& step : steps) literal += step.literal_size;
  // Added to both wire figures below, because the rsync figure they are compared with also counts
  // the bytes in both directions.
  const double upstream = static_cast<double>(delta_server::UpstreamBytes(blocks.size(), 5));
  // Writes the same steps once with compressed and once with raw literals. The callback discards
  // the messages, since only the writer's byte count is wanted.
  for (bool compress : {true, false}) {
    delta_server::DataMessageWriter writer(compress, [](const uint8_t*, size_t) {});
    for (const auto& step : steps) writer.Write(pair.second.data(), step);
    Results()[tag + (compress ? "wire_compressed" : "wire_raw")] = upstream + writer.MessageBytes();
  }
  Results()[tag + "wire_upstream"] = upstream;
  Results()[tag + "matcher_literal"] = static_cast<double>(literal);
  // The process id in the name keeps two runs at the same time from sharing a directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_delta_rsync_" + std::to_string(getpid()));
  Results()[tag + "rsync"] = RsyncWireBytes(dir, pair.first, pair.second, "");
  Results()[tag + "rsync_z"] = RsyncWireBytes(dir, pair.first, pair.second, "-z");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  state.counters["literal_MB"] = literal / 1e6;
}

// Benchmarks run in the order they are registered, and this one must come before BM_LzDecode, just
// as BM_ZlibCompress must come before BM_ZlibInflate. UseManualTime makes the framework use the
// CPU seconds given to SetIterationTime.
BENCHMARK(BM_LzEncode)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerEncode)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibServerReference)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)
    ->Arg(9)
    ->Arg(6)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecode)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
// An even number of iterations, so each of the two goes first four times.
BENCHMARK(BM_Md4)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockChecksums)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockMatcher)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Turns the collected figures into ratios. Lines with a target go through `line`, which also
// records them for the summary table; the plain printf lines are for information only.
void Report() {
  auto& r = Results();
  auto line = [](const std::string& what, double value, const char* target, bool met) {
    std::printf("  %-58s %8.3f  target %-7s %s\n", what.c_str(), value, target,
                met ? "met" : "MISSED");
    std::string name = what;
    // Drops the spaces that indent some labels on the screen, so the recorded name starts with its
    // first word.
    name.erase(0, name.find_first_not_of(' '));
    bench_figures::Record("delta: " + name, bench_figures::Number(value, 3), target,
                          met ? "met" : "MISSED");
  };
  std::printf("\nDelta ratios (corpus %.1f MB: half shared libraries, half text documentation)\n",
              Corpus().size() / 1e6);
  // If a filter left out both benchmarks this is 0 / 0, a NaN; the comparison is then false and
  // the line reads MISSED.
  const double decode = r["decode_mbps"] / r["inflate_mbps"];
  line("decoder output MB/s / zlib inflate MB/s", decode, ">= 1.0", decode >= 1.0);
  const double size9 = r["ours_size"] / r["zlib9_size"];
  line("encoder output size / zlib level 9", size9, "<= 1.10", size9 <= 1.10);
  std::printf("  %-58s %8.3f\n", "encoder output size / zlib level 6",
              r["ours_size"] / r["zlib6_size"]);
  std::printf("  %-58s %8.3f\n", "  as data messages (7-byte headers) / zlib level 9",
              r["ours_framed"] / r["zlib9_size"]);
  std::printf("  %-58s %8.3f\n", "fast preset: encoder output size / zlib level 6",
              r["fast_ours_size"] / r["zlib6_size"]);
  for (int which : {1, 0}) {
    const std::string name = ServerDataName(which);
    const std::string t = "server_" + name + "_";
    const std::string z = "zlib6_" + name + "_";
    const double mbps = r[t + "mbps"];
    const double target = which == 1 ? 150 : 40;
    line("server encode, cold, " + name + ": MB/s of file", mbps, which == 1 ? ">= 150" : ">= 40",
         mbps >= target);
    std::printf("  %-58s %8.3f\n", ("  / zlib -6 MB/s on the same data (" + name + ")").c_str(),
                mbps / r[z + "mbps"]);
    const double size = r[t + "wire"] / r[z + "size"];
    // Only the mixed data has a size target. For incompressible data the size ratio is printed
    // without a verdict.
    if (which == 0) {
      line("server encode, mixed: wire bytes / zlib -6 size", size, "<= 1.10", size <= 1.10);
    } else {
      std::printf("  %-58s %8.3f\n", "  wire bytes / zlib -6 size (incompressible)", size);
    }
    std::printf("    %s: %.1f MB/s, zlib -6 %.1f MB/s; wire %.0f, zlib -6 %.0f; raw share %.3f\n",
                name.c_str(), mbps, r[z + "mbps"], r[t + "wire"], r[z + "size"],
                r[t + "raw_share"]);
  }
  const double md4 = r["md4_mbps"] / r["openssl_md4_mbps"];
  line("MD4 MB/s / OpenSSL MD4 MB/s", md4, ">= 0.95", md4 >= 0.95);
  const double rolling = r["rolling_blocks_mbps"] / r["md4_blocks_mbps"];
  line("rolling checksum MB/s / MD4 MB/s (512-byte blocks)", rolling, "> 1.0", rolling > 1.0);
  for (const Scenario& scenario : kScenarios) {
    const std::string t = std::string(scenario.name) + "_";
    std::printf("  block matcher, 32 MiB file, scenario \"%s\" (%zu edits of up to %zu bytes):\n",
                scenario.name, scenario.edits, scenario.max_edit);
    // Covers both the -1 of a failed rsync run and the 0 of a scenario that did not run, and keeps
    // either from being used as a divisor.
    if (r[t + "rsync"] <= 0) {
      std::printf("    rsync figures unavailable (rsync not found or failed)\n");
      continue;
    }
    const double wire = r[t + "wire_compressed"] / r[t + "rsync"];
    line(std::string("  wire bytes (compressed literals) / rsync -B512 (") + scenario.name + ")",
         wire, "<= 1.0", wire <= 1.0);
    std::printf("  %-58s %8.3f\n", "  wire bytes (raw literals) / rsync -B512",
                r[t + "wire_raw"] / r[t + "rsync"]);
    std::printf("  %-58s %8.3f\n", "  wire bytes (compressed literals) / rsync -B512 -z",
                r[t + "wire_compressed"] / r[t + "rsync_z"]);
    std::printf(
        "    upstream %.0f, total compressed %.0f, raw %.0f, literal %.0f; rsync %.0f,"
        " rsync -z %.0f; matcher %.1f MB/s\n",
        r[t + "wire_upstream"], r[t + "wire_compressed"], r[t + "wire_raw"],
        r[t + "matcher_literal"], r[t + "rsync"], r[t + "rsync_z"], r[t + "matcher_mbps"]);
  }
  std::printf(
      "  figures (thread CPU time): decode %.0f MB/s, inflate %.0f MB/s, encode %.1f MB/s"
      " (fast preset %.1f MB/s),\n"
      "    MD4 %.0f / OpenSSL %.0f MB/s, 512-byte blocks: rolling %.0f / MD4 %.0f MB/s;\n"
      "    sizes: ours %.0f, zlib -9 %.0f, zlib -6 %.0f\n",
      r["decode_mbps"], r["inflate_mbps"], r["encode_mbps"], r["fast_encode_mbps"], r["md4_mbps"],
      r["openssl_md4_mbps"], r["rolling_blocks_mbps"], r["md4_blocks_mbps"], r["ours_size"],
      r["zlib9_size"], r["zlib6_size"]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the options it knows; anything left stops the program before the slow
  // corpus build.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("making the corpus...\n");
  // Demands at least 50 MiB, which also leaves room for the 32 MiB slice that EditedPair cuts from
  // the middle.
  if (Corpus().size() < kCorpusSize / 2) {
    std::printf("corpus too small (%zu bytes)\n", Corpus().size());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Must come after the benchmarks, since it only reads what they stored.
  Report();
  return 0;
}
