// VerifiedPackages: the names of the packages synchronised successfully in this
// run, so that a second job for one of them is skipped.
//
// A hash table of 100 buckets. The key of a name is the ELF hash of its UTF-16
// units lower-cased (ASCII letters, as String::CompareNoCase
// folds them); the bucket
// is the hash modulo 100; a lookup compares the stored hash, then the name
// without regard to case. Adding a name that is present, or the empty name,
// does nothing.
//
// Not locked: the process-wide instance (Verified()) is touched only by a job
// that holds DownloadJobLock (cdn/download_job_lock.h).
#pragma once

#include <cstdint>
#include <vector>

#include "library/string.h"

class VerifiedPackages {
 public:
  static constexpr uint32_t kBuckets = 100;

  VerifiedPackages() : buckets_(kBuckets) {}

  bool Contains(const Library::String& name) const;
  void Add(const Library::String& name);
  void Clear();
  uint32_t Count() const;

  // The ELF hash of name's units lower-cased.
  static uint32_t Hash(const Library::String& name);

  // The set of the running process (see the lock note above).
  static VerifiedPackages& Verified();

  // Any thread, without the lock: the process-wide set is emptied by the next
  // job, under the lock (ClearIfRequested), so that every package is
  // synchronised again (the installer refused what was staged).
  static void RequestClear();
  // A job holding DownloadJobLock: empties the process-wide set when asked to.
  static void ClearIfRequested();

 private:
  struct Item {
    uint32_t hash;
    Library::String name;
  };
  std::vector<std::vector<Item>> buckets_;
};
