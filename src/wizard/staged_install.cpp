#include "wizard/staged_install.h"

#include "cdn/cdn_schema.h"
#include "cdn/trace.h"
#include "cdn/package_list.h"
#include "library/os_file.h"
#include "packages/staged_package_check.h"

namespace {

Library::Path Child(const Library::String& folder, const Library::String& name) {
  return Library::Path(folder).Joined(name);
}

// The top-level names in `folder` ("." and ".." left out).
std::vector<Library::String> ListNames(const Library::String& folder) {
  std::vector<Library::String> names;
  Library::Path pattern(folder);
  pattern.Join(Library::String(L"*"));
  Library::Os::FolderListing listing;
  for (bool more = listing.Open(pattern.Text()); more; more = listing.Next()) {
    const Library::String& name = listing.Name();
    if (name.Compare(L".") == 0 || name.Compare(L"..") == 0) continue;
    names.push_back(name);
  }
  return names;
}

// `folder` with every "/" turned into "\\" and no trailing separator, for comparing.
Library::String FolderKey(const Library::String& folder) {
  Library::Path key(folder);
  key.ReplaceChar(L'/', L'\\');
  while (key.EndsWith(L'\\')) key.DropLast(1);
  return key.Str();
}

bool Contains(const std::vector<Library::String>& names, const Library::String& name) {
  for (const Library::String& n : names) {
    if (n.CompareNoCase(name.Text()) == 0) return true;
  }
  return false;
}

}  // namespace

StagedInstall::StagedInstall(const Options& options, PackageManagement::InstallLayout* layout,
                             DownloadObjectFactory* objects)
    : options_(options), layout_(layout), objects_(objects) {
  folder_existed_ = Library::PathExists(Library::Path(layout_->Root()));
  names_present_ = ListNames(layout_->Root());
}

bool StagedInstall::FolderWithin(const Library::String& inner, const Library::String& outer) {
  const Library::String in = FolderKey(inner);
  const Library::String out = FolderKey(outer);
  if (out.IsEmpty() || in.Length() < out.Length()) return false;
  Library::String head;
  head.Assign(in.Text(), static_cast<uint32_t>(out.Length()));
  if (head.CompareNoCase(out.Text()) != 0) return false;
  return in.Length() == out.Length() || in.Text()[out.Length()] == L'\\';
}

// ---- Applying what is staged -----------------------------------------------------------

bool StagedInstall::StagedPackagePasses(const Library::Path& staging,
                                        const Library::String& name) const {
  return PackageManagement::CheckStagedPackage(staging.Str(), layout_->Root(), name,
                                               options_.content_keys) ==
         PackageManagement::PackageCheck::kVerified;
}

StagedInstall::Applied StagedInstall::ApplyStagedFiles(const PackageQueue& queue,
                                                       const Library::String& base_url,
                                                       bool delete_refused) {
  const Library::Path install(layout_->Root());
  const Library::Path staging_root = layout_->StagingRoot();
  Applied result;
  if (options_.cd_mode && options_.verify_content) {
    // One staging folder per CD archive, named like the package it must hold.
    for (const Library::String& name : ListNames(staging_root.Str())) {
      const Library::Path staging = layout_->StagingFolder(name);
      if (!Library::IsDirectory(staging)) continue;
      if (!StagedPackagePasses(staging, name)) {
        ++result.refused;
        if (delete_refused) objects_->RemoveFolderTree(staging.Str());
        continue;
      }
      result.copied = ApplyStagingFolder(staging, install) && result.copied;
    }
    return result;
  }
  if (options_.cd_mode) {
    if (Library::IsDirectory(staging_root))
      result.copied = ApplyStagingFolder(staging_root, install);
    return result;
  }
  for (uint32_t i = 0; i < queue.count; ++i) {
    const Library::String& name = queue.entries[i].Name();
    // Names come from the servers: one that could leave the staging root (".."
    // or a separator) would make this copy and delete outside it.
    if (!URLDownloadTools::IsSafePackageName(name)) continue;
    const Library::Path staging = layout_->StagingFolder(name);
    if (!Library::IsDirectory(staging)) continue;
    if (options_.verify_content && !StagedPackagePasses(staging, name)) {
      ++result.refused;
      if (delete_refused) {
        objects_->RemoveFolderTree(staging.Str());
        // The CDN manifest that described the refused files goes too, and the
        // downloader forgets the package was synchronised: the retry fetches
        // the package afresh rather than trusting either.
        Library::DeletePath(layout_->Manifest(name));
        objects_->ForgetFetchedContent(base_url);
      }
      continue;
    }
    result.copied = ApplyStagingFolder(staging, install) && result.copied;
  }
  return result;
}

bool StagedInstall::ApplyStagingFolder(const Library::Path& staging, const Library::Path& install) {
  uint32_t error = 0;
  // Staging lies inside the install folder: each file is renamed into place
  // rather than copied, which for thousands of files is the difference between
  // a moment and a long wait. A transfer left behind may still hold its private
  // file here (it deletes it itself once the platform lets it go): that file
  // never enters the installation.
  if (!Library::MoveTree(staging, install, &error, CdnSchema::kTransferPartSuffix)) {
    // Kept: what could not be installed is still there for the next attempt,
    // and the run is never recorded as installed without it.
    Trace(1, L"ERROR: could not install the files of %s into %s (error %u)\n", staging.Text(),
          install.Text(), static_cast<unsigned>(error));
    return false;
  }
  objects_->RemoveFolderTree(staging.Str());
  return true;
}

// ---- Recording what is installed -------------------------------------------------------

bool StagedInstall::RecordInstalled(PackageManagement::Package* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    objects_->LoadInstalledPackage(*layout_, &entries[i]);
    entries[i].SetInstalled(true);
  }
  return objects_->SaveInstalledPackages(*layout_, entries, count);
}

bool StagedInstall::ListCdPackages(PackageQueue* found) const {
  std::vector<Library::String> names;
  for (const Library::String& name : ListNames(layout_->InstalledStore().Str())) {
    if (name.CompareNoCase(PackageManagement::InstallLayout::kInstalledListName) != 0) {
      names.push_back(name);
    }
  }
  if (!found->Allocate(static_cast<uint32_t>(names.size()))) return false;
  for (uint32_t i = 0; i < found->count; ++i) found->entries[i].SetName(names[i]);
  return true;
}

// ---- Fonts -----------------------------------------------------------------------------

void StagedInstall::LoadFonts() {
  objects_->AddFonts(layout_->FontsFolder().Str());
  fonts_loaded_ = true;
}

void StagedInstall::UnloadFonts() {
  if (!fonts_loaded_) return;
  objects_->RemoveFonts(layout_->FontsFolder().Str());
  fonts_loaded_ = false;
}

// ---- Moving the install folder ---------------------------------------------------------

bool StagedInstall::MoveInstallFolder(const Library::String& folder) {
  if (folder.Compare(layout_->Root().Text()) == 0) return true;
  const Library::String from = layout_->Root();
  // Moving a folder into one of its own subfolders (the player chose the current
  // folder itself, and the folder name was joined to it) would copy it into
  // itself and then delete what was copied; the other way round, the move would
  // end by deleting the target.
  if (FolderWithin(folder, from) || FolderWithin(from, folder)) return false;
  const Library::Path to(folder);
  const bool existed = Library::PathExists(to);
  if (!Library::EnsureDirectory(to)) return false;
  const std::vector<Library::String> names_before = ListNames(folder);

  if (fonts_loaded_) objects_->RemoveFonts(layout_->FontsFolder().Str());
  // Move what this run put into the old folder: all of it when the run made the
  // folder, else the entries that were not there before the run. Everything is
  // copied first; a source is deleted only once every copy succeeded, so a failed
  // copy loses nothing: the copies go again and the run stays in the old folder.
  std::vector<Library::String> moving;
  for (const Library::String& name : ListNames(from)) {
    if (!Contains(names_present_, name)) moving.push_back(name);
  }
  bool copied = true;
  for (const Library::String& name : moving) {
    const Library::Path source = Child(from, name);
    const Library::Path target = Child(folder, name);
    if (Library::IsDirectory(source)) {
      copied = Library::EnsureDirectory(target) && Library::CopyTree(source, target, nullptr);
    } else {
      copied = Library::Os::CopyFileOver(source.Text(), target.Text(), false);
    }
    if (!copied) break;
  }
  if (!copied) {
    for (const Library::String& name : moving) {
      if (Contains(names_before, name)) continue;
      const Library::Path target = Child(folder, name);
      if (Library::IsDirectory(target)) {
        objects_->RemoveFolderTree(target.Str());
      } else {
        Library::DeletePath(target);
      }
    }
    if (!existed) objects_->RemoveFolderTree(folder);
    if (fonts_loaded_) objects_->AddFonts(layout_->FontsFolder().Str());
    return false;
  }
  for (const Library::String& name : moving) {
    const Library::Path source = Child(from, name);
    if (Library::IsDirectory(source)) {
      objects_->RemoveFolderTree(source.Str());
    } else {
      Library::DeletePath(source);
    }
  }
  if (!folder_existed_) objects_->RemoveFolderTree(from);

  layout_->SetRoot(folder);
  folder_existed_ = existed;
  names_present_ = names_before;
  if (fonts_loaded_) objects_->AddFonts(layout_->FontsFolder().Str());
  return true;
}
