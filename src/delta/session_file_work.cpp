/*
 * Does the slow file work of a download session: Scan finds which files already have the expected
 * digest, and PrepareRequests builds block checksums for files to be requested. Both take the
 * cancel flag and look at it between files, so a digest or list already begun runs to its end.
 */
#include "delta/session_file_work.h"

#include <cstring>
#include <memory>

#include "delta/block_file.h"
#include "delta/checksum_list.h"
#include "delta/file_digest.h"
#include "library/os_file.h"
#include "library/path.h"

namespace Os = Library::Os;

namespace session_work {

void (*g_work_hook)() = nullptr;

namespace {

void RunWorkHook() {
  if (g_work_hook != nullptr) g_work_hook();
}

// Returns false both for a file that can't be read and for a wrong digest; opened tells the two
// apart, and Scan depends on that.
bool FileMatches(const Library::String& path, const uint8_t expected[16], bool* opened) {
  RunWorkHook();
  uint32_t words[4];
  *opened = FileDigest(path, words);
  if (!*opened) return false;
  uint8_t bytes[16];
  // The expected digest is in standard byte order, so each word is written out low byte first
  // before the comparison.
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  return std::memcmp(bytes, expected, 16) == 0;
}

// The file's length, or -1 when it can't be opened for reading (as the session opens it).
int64_t FileSize(const Library::String& path) {
  const Os::FileHandle handle =
      Os::OpenFile(path.Text(), Os::kAccessRead, Os::Creation::kOpenExisting, Os::Sharing::kRead);
  if (handle == Os::kInvalidHandle) return -1;
  int64_t end = -1;
  if (!Os::SeekFile(handle, 0, Os::SeekFrom::kEnd, &end)) end = -1;
  Os::CloseFile(handle);
  return end;
}

}  // namespace

std::vector<ScanOutput> Scan(const std::vector<ScanInput>& inputs,
                             const std::atomic<bool>& cancelled) {
  // Sized in advance, so outputs match inputs by index even when a cancel leaves the later ones at
  // their initial values.
  std::vector<ScanOutput> outputs(inputs.size());
  for (size_t i = 0; i < inputs.size() && !cancelled.load(); ++i) {
    const ScanInput& input = inputs[i];
    ScanOutput& output = outputs[i];
    bool opened = false;
    bool right = FileMatches(input.staging, input.digest, &opened);
    output.from_staging = opened;
    // The installed file counts only when no staging file could be read. A staging file with a
    // wrong digest is not replaced from here.
    if (!opened) right = FileMatches(input.installed, input.digest, &opened);
    if (!right || cancelled.load()) continue;
    if (!output.from_staging) {
      Library::CreateDirectoryTree(Library::Path(input.staging), true);
      Os::CopyFileOver(input.installed.Text(), input.staging.Text(), false);
      Os::SetReadOnly(input.staging.Text(), false);
    }
    output.size = FileSize(input.staging);
    output.right = output.size >= 0;
  }
  return outputs;
}

std::vector<PreparedRequest> PrepareRequests(const std::vector<RequestInput>& inputs,
                                             uint64_t byte_budget,
                                             const std::atomic<bool>& cancelled) {
  std::vector<PreparedRequest> prepared;
  uint64_t read = 0;
  for (const RequestInput& input : inputs) {
    // The budget is tested before each file but not before the first, so one request is prepared
    // even with a budget of 0, and the last may overshoot it. The result can therefore be shorter
    // than inputs.
    if (cancelled.load() || (!prepared.empty() && read >= byte_budget)) break;
    RunWorkHook();
    PreparedRequest request;
    std::unique_ptr<CChecksumList> list(CClientFile(input.installed).BuildChecksumList());
    if (list) {
      // The first Serialize call only measures; the second fills the buffer.
      std::vector<uint8_t> serialized(static_cast<size_t>(list->Serialize(nullptr)));
      list->Serialize(serialized.data());
      request.blocks = list->Count();
      // The wire form's node count is not part of the pairs.
      request.pairs.assign(serialized.begin() + 4, serialized.end());
      request.installed_size = static_cast<uint64_t>(request.blocks) * CClientFile::kBlockSize;
    }
    request.staging_size = FileSize(input.staging);
    read += request.installed_size;
    prepared.push_back(std::move(request));
  }
  return prepared;
}

}  // namespace session_work
