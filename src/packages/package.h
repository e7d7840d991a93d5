// The in-memory record of one casino package and of the packages it requires.
//
// The package-list request creates the records, the download driver keeps them
// in an array (`new Package[n]`, released with `delete[]`; every element starts
// empty), the download roads read their names and sizes, and the installed-
// package store reads and writes them. Records are plain values of one thread:
// nothing here locks.
#pragma once

#include <cstdint>

#include "library/string.h"

namespace PackageManagement {

// A required package and the version the requirement names.
struct PackageRequirement {
  Library::String name;
  uint32_t version = 0;
};

class Package {
 public:
  static constexpr uint32_t kInstalledFlag = 1;  // flags bit 0

  Package() = default;
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  const Library::String& Name() const { return name_; }
  // A second text of the installed record; the font package names its font
  // face here. A current-format record read with an empty label is not installed.
  const Library::String& Label() const { return label_; }
  uint32_t Size() const { return size_; }
  uint32_t ValueA() const { return value_a_; }
  uint32_t ValueB() const { return value_b_; }
  // Held in memory only; 0 whenever a record is read.
  uint32_t ValueC() const { return value_c_; }
  uint32_t Flags() const { return flags_; }
  bool IsInstalled() const { return (flags_ & kInstalledFlag) != 0; }

  void SetName(const Library::String& name) { name_.Assign(name); }
  void SetLabel(const Library::String& label) { label_.Assign(label); }
  void SetSize(uint32_t size) { size_ = size; }
  void SetValueA(uint32_t value) { value_a_ = value; }
  void SetValueB(uint32_t value) { value_b_ = value; }
  void SetValueC(uint32_t value) { value_c_ = value; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  void SetInstalled(bool installed);

  // Copies name, label, size, valueB, valueA, valueC and flags; the receiver
  // keeps its own requirements.
  void CopyFrom(const Package& other);

  // True when the name is "Lobby" in any ASCII letter case.
  bool IsLobby() const;

  // Requirements in the order added; Requirements() is null when there are none.
  const PackageRequirement* Requirements() const { return requirements_; }
  uint8_t RequirementCount() const { return requirement_count_; }
  void ClearRequirements();
  // Appends a copy of `requirement`; a null pointer changes nothing. The count
  // is 8 bits: a 256th requirement is refused (returns false) instead of
  // wrapping the count and losing the array.
  bool AddRequirement(const PackageRequirement* requirement);

 private:
  Library::String name_;
  Library::String label_;
  uint32_t size_ = 0;
  uint32_t value_a_ = 0;
  uint32_t value_c_ = 0;
  uint32_t flags_ = 0;
  uint32_t value_b_ = 0;
  PackageRequirement* requirements_ = nullptr;
  uint8_t requirement_count_ = 0;
};

}  // namespace PackageManagement
