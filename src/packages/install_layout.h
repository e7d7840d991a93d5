// InstallLayout: the install folder and everything the installer keeps inside it.
// Platform-free.
//
// One object owns the root (the install folder); every folder and file below it is
// derived here and nowhere else. With R the root and P a package name:
//
//   R\_patch                    staging root: what a road fetched, before it is installed
//   R\_patch\P                  P's staging folder (a CD archive unpacks into R\_patch\<P>)
//   R\_patch\package_list.ini   the CDN's package list as last fetched (cdn/cdn_schema.h)
//   R\installed                 the installed-package store (packages/installed_store.h)
//   R\installed\P               P's installed record
//   R\installed\packages        the store's list of every installed package
//   R\installed\P.ini           P's CDN manifest
//   R\fonts                     the font package's fonts
//   R\casino.exe                the casino's program
//
// A path is the root with the names joined by Library::Path::Join: one backslash
// between them, none added after a root that ends in one, nothing normalised or cut
// (a path longer than the platform allows stays whole and fails where it is used).
// Package names are joined as given: whoever takes them from a server checks them
// first (PackageManagement::IsSafePackageName).
#pragma once

#include "library/path.h"
#include "library/string.h"

namespace PackageManagement {

class InstallLayout {
 public:
  // The names below the root, spelled once.
  static constexpr wchar_t kStagingFolderName[] = L"_patch";
  static constexpr wchar_t kPackageListName[] = L"package_list.ini";
  static constexpr wchar_t kInstalledFolderName[] = L"installed";
  static constexpr wchar_t kInstalledListName[] = L"packages";
  static constexpr wchar_t kManifestSuffix[] = L".ini";
  static constexpr wchar_t kFontsFolderName[] = L"fonts";
  static constexpr wchar_t kCasinoProgramName[] = L"casino.exe";

  InstallLayout() = default;
  explicit InstallLayout(const Library::String& root) : root_(root) {}

  // The install folder as it was given.
  const Library::String& Root() const { return root_; }
  // Moves the whole layout to another install folder (nothing on disk changes).
  void SetRoot(const Library::String& root) { root_ = root; }

  Library::Path StagingRoot() const;
  Library::Path StagingFolder(const Library::String& package) const;
  Library::Path PackageList() const;
  Library::Path InstalledStore() const;
  Library::Path InstalledRecord(const Library::String& package) const;
  Library::Path InstalledList() const;
  Library::Path Manifest(const Library::String& package) const;
  Library::Path FontsFolder() const;
  Library::Path CasinoProgram() const;

 private:
  Library::String root_;
};

}  // namespace PackageManagement
