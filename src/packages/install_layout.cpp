/*
 * Builds each path on request from the root folder. Anything nested takes two steps: first the
 * staging or installed folder, then the name joined to it. Nothing is cached, so the next call
 * after SetRoot already uses the new root.
 */
#include "packages/install_layout.h"

namespace PackageManagement {

namespace {

Library::Path Below(const Library::String& root, const wchar_t* name) {
  return Library::Path(root).Joined(Library::String(name));
}

}  // namespace

Library::Path InstallLayout::StagingRoot() const { return Below(root_, kStagingFolderName); }

Library::Path InstallLayout::StagingFolder(const Library::String& package) const {
  return StagingRoot().Joined(package);
}

Library::Path InstallLayout::PackageList() const {
  return StagingRoot().Joined(Library::String(kPackageListName));
}

Library::Path InstallLayout::InstalledStore() const { return Below(root_, kInstalledFolderName); }

Library::Path InstallLayout::InstalledRecord(const Library::String& package) const {
  return InstalledStore().Joined(package);
}

Library::Path InstallLayout::InstalledList() const {
  return InstalledStore().Joined(Library::String(kInstalledListName));
}

// The suffix is added to the name before joining, so package "Lobby" gives installed\Lobby.ini,
// beside its record installed\Lobby.
Library::Path InstallLayout::Manifest(const Library::String& package) const {
  return InstalledStore().Joined(package + Library::String(kManifestSuffix));
}

Library::Path InstallLayout::FontsFolder() const { return Below(root_, kFontsFolderName); }

Library::Path InstallLayout::CasinoProgram() const { return Below(root_, kCasinoProgramName); }

}  // namespace PackageManagement
