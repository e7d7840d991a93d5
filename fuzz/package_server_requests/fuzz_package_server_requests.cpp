// Fuzzes the package server's side of a connection with a client's bytes: the
// package-list request, package requests, file requests and their checksum lists,
// fed in pieces of 1 to 64 bytes (sizes taken from the input) with unconsumed
// bytes kept as the connection keeps them. Every file request the session accepts
// is encoded as the server would encode it, against the client's checksums.
//
// Checked besides ASan and UBSan: the session never consumes more than it was
// given; everything it sends is whole server messages; an encoding starts with the
// file's start, then data messages whose literal bytes are the file's own bytes at
// their place, whose block references name blocks the client sent, and which
// together rebuild exactly the rest of the file behind the resume offset.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "delta/delta_protocol.h"
#include "delta/lz_decoder.h"
#include "net/package_list_protocol.h"
#include "package_repository.h"
#include "package_server_session.h"

namespace {

namespace dp = delta_protocol;
using casino_ops::EncodeJob;
using casino_ops::EncodeResult;
using casino_ops::PackageRepository;
using casino_ops::PackageServerLimits;
using casino_ops::PackageServerSession;
using casino_ops::ServedFile;
using casino_ops::ServedPackage;

ServedFile File(const std::string& name, const std::string& bytes) {
  ServedFile file;
  file.name = name;
  file.bytes = bytes;
  file.size = bytes.size();
  return file;
}

// Text with repeats (compresses) followed by bytes that do not compress, so both
// the compressed and the raw encodings are reached.
std::string MixedContent() {
  std::string text;
  while (text.size() < 2000) text += "the lobby of the casino, table ";
  uint32_t state = 12345;
  for (int i = 0; i < 1100; ++i) {
    state = state * 1103515245u + 12345u;
    text.push_back(static_cast<char>(state >> 24));
  }
  return text;
}

const PackageRepository& Repository() {
  static const PackageRepository* repository = [] {
    auto* r = new PackageRepository();
    ServedPackage lobby;
    lobby.name = "Lobby";
    lobby.files = {File("empty.txt", ""), File("data/big.bin", MixedContent()),
                   File("lobby.txt", "lobby text")};
    ServedPackage client;
    client.name = "Quorvellfetch";
    client.files = {File("casino.exe", std::string(600, 'c'))};
    for (ServedPackage* p : {&lobby, &client}) {
      for (const ServedFile& f : p->files) p->total_size += f.size;
    }
    r->Assign({lobby, client}, {{"Lobby", 2}, {"Quorvellfetch", 1}});
    return r;
  }();
  return *repository;
}

// Small limits, so the fuzzer reaches them.
PackageServerLimits Limits() {
  PackageServerLimits limits;
  limits.max_checksums = 64;
  limits.max_messages = 200;
  return limits;
}

// The server's non-encoding output: whole messages, the package-list reply framed.
void CheckServerBytes(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const uint8_t* p = bytes.data() + at;
    const int left = static_cast<int>(bytes.size() - at);
    if (p[0] == 0) {
      package_list::Frame frame;
      if (package_list::ReadFrame(p, left, &frame) != package_list::FrameStatus::kComplete ||
          frame.message_size > left || p[frame.header_size] != package_list::kTypeList) {
        std::abort();
      }
      at += static_cast<size_t>(frame.message_size);
      continue;
    }
    dp::ServerMessage message;
    if (dp::ReadServerMessage(p, left, &message) != dp::ReadStatus::kComplete) std::abort();
    // An 'E' reads as the rest of the buffer: it must be the last 3 bytes.
    if (message.type == dp::kTypeError && left != 3) std::abort();
    at += static_cast<size_t>(message.size);
  }
}

// Reads the encoding as the installer reads it and checks it against the file.
void CheckEncoding(const std::vector<uint8_t>& content, const EncodeJob& job,
                   const EncodeResult& result) {
  const std::vector<uint8_t>& bytes = result.messages;
  dp::ServerMessage start;
  if (dp::ReadServerMessage(bytes.data(), static_cast<int>(bytes.size()), &start) !=
          dp::ReadStatus::kComplete ||
      start.type != dp::kTypeFileStart || start.file_size != content.size()) {
    std::abort();
  }
  LzDecoder* decoder = LzDecoderCreate();
  if (decoder == nullptr) return;
  std::vector<uint8_t> pending;
  std::vector<uint8_t> out(LzBound(1024));
  uint64_t position = job.resume;
  size_t at = static_cast<size_t>(start.size);
  while (at < bytes.size()) {
    dp::ServerMessage m;
    if (dp::ReadServerMessage(bytes.data() + at, static_cast<int>(bytes.size() - at), &m) !=
            dp::ReadStatus::kComplete ||
        m.type != dp::kTypeData) {
      std::abort();
    }
    at += static_cast<size_t>(m.size);
    if (m.sub_type == dp::kDataSplit) {
      pending.assign(m.payload, m.payload + m.payload_size);
      continue;
    }
    std::vector<uint8_t> produced;
    if (m.sub_type == dp::kDataCompressed) {
      std::vector<uint8_t> input = pending;
      pending.clear();
      input.insert(input.end(), m.payload, m.payload + m.payload_size);
      const uint8_t* in = input.data();
      uint32_t in_left = static_cast<uint32_t>(input.size());
      while (in_left > 0) {
        uint32_t out_left = static_cast<uint32_t>(out.size());
        const uint32_t before = in_left;
        if (!LzDecode(decoder, out.data(), out_left, in, in_left)) std::abort();
        produced.insert(produced.end(), out.data(), out.data() + (out.size() - out_left));
        in += before - in_left;
      }
    } else {
      produced.assign(m.payload, m.payload + m.payload_size);
    }
    if (produced.size() > content.size() - position ||
        !std::equal(produced.begin(), produced.end(), content.begin() + position)) {
      std::abort();
    }
    position += produced.size();
    if (m.block_index >= 0) {
      if (static_cast<size_t>(m.block_index) >= job.blocks.size()) std::abort();
      position += std::min<uint64_t>(dp::kBlockSize, content.size() - position);
    }
  }
  LzDecoderFree(decoder);
  if (position != content.size() || !pending.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PackageServerSession session(Repository(), Limits());
  std::vector<uint8_t> buffer;
  size_t at = 0;
  while (at < size && session.state() != PackageServerSession::kClosed) {
    const size_t piece = 1 + data[at] % 64;
    ++at;
    const size_t n = std::min(piece, size - at);
    buffer.insert(buffer.end(), data + at, data + at + n);
    at += n;
    for (;;) {
      PackageServerSession::Output out;
      const size_t used = session.Feed(buffer.data(), buffer.size(), &out);
      if (used > buffer.size()) std::abort();
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
      CheckServerBytes(out.bytes);
      if (!out.encode) break;
      if (out.job.file == nullptr || out.job.package == nullptr ||
          out.job.resume > out.job.file->size) {
        std::abort();
      }
      std::vector<uint8_t> content;
      if (!casino_ops::ReadServedFile(*out.job.file, &content)) std::abort();
      CheckEncoding(content, out.job, casino_ops::EncodeFile(content, out.job));
      session.EncodeDone();
      if (buffer.empty()) break;
    }
  }
  return 0;
}
