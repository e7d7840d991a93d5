// The delta session's file work, as plain functions of paths: they run on the file-work
// runner's thread (file_work.h) and touch nothing of the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "library/string.h"

namespace session_work {

// A listed file to look for on disk: its staging copy, its installed copy and the MD4
// digest the package lists for it.
struct ScanInput {
  Library::String staging;
  Library::String installed;
  uint8_t digest[16];
};

struct ScanOutput {
  bool right = false;         // the staging copy now holds the listed bytes
  bool from_staging = false;  // they were there already (not copied from the installation)
  int64_t size = -1;          // the staging copy's size when right
};

// For each file: a staging copy with the listed digest is right; without a staging copy an
// installed copy with the listed digest is copied into staging (made writable) and is
// right. Stops early when *cancelled turns true (the rest stay not right).
std::vector<ScanOutput> Scan(const std::vector<ScanInput>& inputs,
                             const std::atomic<bool>& cancelled);

// What a file request needs from disk: the checksum pairs of the installed copy and the
// length of the staging copy.
struct RequestInput {
  Library::String installed;
  Library::String staging;
};

struct PreparedRequest {
  std::vector<uint8_t> pairs;  // `blocks` 20-byte pairs (checksum_list.h), none without a copy
  uint32_t blocks = 0;
  int64_t staging_size = -1;  // -1: no staging copy
  uint64_t installed_size = 0;
};

// Prepares the requests of inputs in order until all are done, *cancelled turns true, or
// at least one is done and the installed copies read add up to `byte_budget`.
std::vector<PreparedRequest> PrepareRequests(const std::vector<RequestInput>& inputs,
                                             uint64_t byte_budget,
                                             const std::atomic<bool>& cancelled);

// Called before each file's digest or checksum list is computed (tests slow the work down
// through it); set only while no work runs.
extern void (*g_work_hook)();

}  // namespace session_work
