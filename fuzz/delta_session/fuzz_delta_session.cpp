// Fuzzes the installer's delta session with a server's bytes: both passes of one
// package "P" over a scratch install folder that has an installed copy of "a.bin".
// The first input byte cuts the rest into the first pass's bytes and the second
// pass's; each part is fed in pieces of 1 to 64 bytes (taken from the input), with
// unconsumed bytes kept as a connection keeps them. Files may be written only
// below the scratch folder (the session refuses names that leave it); ASan and
// UBSan watch every read and write of the session.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delta/delta_session.h"
#include "net/download_owner.h"
#include "packages/package.h"

namespace {

class Sink : public DeltaSession::Transport, public DownloadOwner {
 public:
  bool Send(const uint8_t*, size_t) override { return true; }
  void Fail(int, int) override { ended = true; }
  void NextPackage() override { ended = true; }
  void ContinueDownload() override { ended = true; }
  void ReportFailure(int, bool) override { ended = true; }
  void FailDownload(int) override { ended = true; }
  void AddProgress(uint32_t) override {}
  bool ended = false;
};

const std::filesystem::path& Scratch() {
  static const std::filesystem::path path = [] {
    // In the working folder: scripts/run-fuzzers runs each target in a scratch folder.
    const std::filesystem::path p =
        std::filesystem::current_path() / ("delta_session_install_" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    std::ofstream(p / "a.bin", std::ios::binary) << std::string(1500, 'a');
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Scratch(), ignored);
    });
    return p;
  }();
  return path;
}

void Feed(DeltaSession& session, Sink& sink, const uint8_t* data, size_t size) {
  std::vector<uint8_t> buffer;
  size_t at = 0;
  while (at < size && !sink.ended) {
    const size_t piece = 1 + data[at] % 64;
    ++at;
    const size_t n = std::min(piece, size - at);
    buffer.insert(buffer.end(), data + at, data + at + n);
    at += n;
    if (buffer.size() > 1024) return;  // the connection would drop it
    const int used = session.OnReceive(buffer.data(), static_cast<int>(buffer.size()));
    if (used < 0 || static_cast<size_t>(used) > buffer.size()) std::abort();
    if (sink.ended) return;
    buffer.erase(buffer.begin(), buffer.begin() + used);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = 1 + std::min<size_t>(data[0] * 4, size - 1);
  std::error_code ignored;
  std::filesystem::remove_all(Scratch() / "_patch", ignored);
  PackageManagement::Package package;
  package.SetName(L"P");
  Sink sink;
  const std::wstring folder = Scratch().wstring();
  DeltaSession session(&sink, &sink, &package, 1,
                       PackageManagement::InstallLayout(Library::String(folder.c_str())));
  session.Restart();
  session.OnConnect();
  Feed(session, sink, data + 1, cut - 1);
  if (!session.second_pass()) return 0;
  sink.ended = false;
  session.Restart();
  session.OnConnect();
  Feed(session, sink, data + cut, size - cut);
  // Nothing but the scratch folder's own files and _patch may exist there.
  for (const auto& entry : std::filesystem::directory_iterator(Scratch())) {
    const std::string name = entry.path().filename().string();
    if (name != "a.bin" && name != "_patch") std::abort();
  }
  return 0;
}
