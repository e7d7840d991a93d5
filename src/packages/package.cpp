/*
 * Keeps a package's values and owns the heap array of its requirements. AddRequirement replaces
 * that array with a longer one, and ClearRequirements frees it, also for the destructor. Pointer
 * and count change together, so a null array goes with a count of zero.
 */
#include "packages/package.h"

#include <new>

namespace PackageManagement {

Package::~Package() { ClearRequirements(); }

void Package::SetInstalled(bool installed) {
  if (installed) {
    flags_ |= kInstalledFlag;
  } else {
    flags_ &= ~kInstalledFlag;
  }
}

void Package::CopyFrom(const Package& other) {
  if (&other == this) return;
  name_.Assign(other.name_);
  label_.Assign(other.label_);
  size_ = other.size_;
  value_b_ = other.value_b_;
  value_a_ = other.value_a_;
  value_c_ = other.value_c_;
  flags_ = other.flags_;
}

bool Package::IsLobby() const { return name_.CompareNoCase(L"Lobby") == 0; }

void Package::ClearRequirements() {
  delete[] requirements_;
  requirements_ = nullptr;
  requirement_count_ = 0;
}

bool Package::AddRequirement(const PackageRequirement* requirement) {
  if (requirement == nullptr) return true;
  if (requirement_count_ == 255) return false;
  // Grow by one: the array stays exactly the count long, as the store expects.
  PackageRequirement* grown = new (std::nothrow) PackageRequirement[requirement_count_ + 1];
  // Nothing has been changed yet, so a failed allocation keeps the old list.
  if (grown == nullptr) return false;
  for (unsigned i = 0; i < requirement_count_; ++i) {
    grown[i].name.Assign(requirements_[i].name);
    grown[i].version = requirements_[i].version;
  }
  // Copied before the old array is freed, so `requirement` may point into this package's own
  // array.
  grown[requirement_count_].name.Assign(requirement->name);
  grown[requirement_count_].version = requirement->version;
  delete[] requirements_;
  requirements_ = grown;
  ++requirement_count_;
  return true;
}

}  // namespace PackageManagement
