// The driver's package queue and how it is built from the package list.
#pragma once

#include <cstdint>

#include "library/string.h"
#include "packages/package.h"

// An array of package records (new[]'d) with its count and the index of the
// next entry to transfer. The package-list request replaces `entries` and
// `count` through their addresses.
struct PackageQueue {
  PackageManagement::Package* entries = nullptr;
  uint32_t count = 0;
  uint32_t next = 0;

  PackageQueue() = default;
  ~PackageQueue() { Release(); }
  PackageQueue(const PackageQueue&) = delete;
  PackageQueue& operator=(const PackageQueue&) = delete;

  // Frees the array; count and next become 0.
  void Release();
  // Replaces the queue by `count` empty records; false when memory is short
  // (the queue is then empty).
  bool Allocate(uint32_t count);
  // Replaces the queue by the single entry `name` (size 0).
  bool SetSingle(const Library::String& name);
  // Sum of the entries' sizes.
  uint32_t TotalSize() const;
};

// What BuildPackageQueue reads from package_list.ini.
class PackageListSource {
 public:
  virtual ~PackageListSource() = default;
  // The section number n of "package<n>" naming `name`, 0 when absent.
  virtual int SectionNumber(const Library::String& name) = 0;
  // `total_size` of the package's section, 0 when absent.
  virtual uint32_t PackageSize(const Library::String& name) = 0;
  // `require` of section "package<n>" (at most 1023 characters), empty when absent.
  virtual Library::String Require(int section) = 0;
};

// package_list.ini read through the CDN road's readers (cdn/package_list.h).
class PackageListFile : public PackageListSource {
 public:
  explicit PackageListFile(const Library::String& path) : path_(path) {}
  int SectionNumber(const Library::String& name) override;
  uint32_t PackageSize(const Library::String& name) override;
  Library::String Require(int section) override;

 private:
  Library::String path_;
};

// Builds the queue for the installer's entry `name`:
//   - absent from the list: the single entry "Lobby" (size 0);
//   - else `name` first, then each package of its `require` value in order, each
//     with size and valueB = its `total_size`.
// The queue is sized to the entries found (the list's package_count is not
// trusted to count them). False only when memory is short.
bool BuildPackageQueue(PackageListSource& list, const Library::String& name, PackageQueue* queue);
