// StagedInstall: what the download driver does to the install folder itself.
// Platform-free.
//
// It applies what a road staged (InstallLayout::StagingRoot) to the installation,
// each package checked first against its signed statement when the build checks
// content (packages/staged_package_check.h); records the installed packages in the
// installed store; lists the packages a CD installed; loads and unloads the font
// package's fonts; and moves the install folder when the player chooses another.
//
// It works on the driver's layout, which only MoveInstallFolder changes, and
// through the driver's download objects (the installed store, the fonts, removing
// folders, forgetting fetched content). Threading: the user-interface thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "library/path.h"
#include "library/string.h"
#include "packages/install_layout.h"
#include "packages/package.h"
#include "packages/package_statement.h"
#include "wizard/download_objects.h"
#include "wizard/package_queue.h"

class StagedInstall {
 public:
  struct Options {
    bool cd_mode = false;  // staging holds what a CD unpacked, not a queue
    // Every staged package must pass its signed statement under one of
    // content_keys before it is installed; false: nothing is checked.
    bool verify_content = false;
    std::vector<PackageManagement::PublicKey> content_keys;
  };

  // The outcome of ApplyStagedFiles.
  struct Applied {
    int refused = 0;     // packages that failed their check
    bool copied = true;  // false when a folder could not be moved whole
  };

  // `layout` and `objects` must outlive this object. Notes what the install
  // folder holds before the run writes anything (see MoveInstallFolder).
  StagedInstall(const Options& options, PackageManagement::InstallLayout* layout,
                DownloadObjectFactory* objects);
  StagedInstall(const StagedInstall&) = delete;
  StagedInstall& operator=(const StagedInstall&) = delete;

  // Moves each queued package's staging folder (CD mode: the whole staging root,
  // or with verify_content one folder per CD archive) into the install folder and
  // removes it; with verify_content only packages that pass their check, and a
  // failing one is deleted when `delete_refused` (else left staged), its CDN
  // manifest with it, and the download objects forget what they fetched from
  // `base_url`. Names that could leave the staging root are skipped. A folder
  // that cannot be moved whole stays, with a trace line naming the reason.
  Applied ApplyStagedFiles(const PackageQueue& queue, const Library::String& base_url,
                           bool delete_refused);
  // Loads each entry's installed record, marks it installed and saves them all
  // into the installed store; false when the store could not be written.
  bool RecordInstalled(PackageManagement::Package* entries, uint32_t count);
  // CD mode: the packages of the installed store (its list left out), by name.
  bool ListCdPackages(PackageQueue* found) const;

  // The font package's fonts folder loaded into the system; unloaded again by
  // UnloadFonts (nothing when none is loaded).
  void LoadFonts();
  void UnloadFonts();

  // The player chose another install folder. What this run put into the old
  // folder moves to `folder` (created when missing) and the layout's root
  // becomes `folder`; the old folder keeps nothing of this run, and loaded fonts
  // are loaded from the new one. False, with the run still in the old folder and
  // nothing of it lost, when `folder` is the old one's subfolder or parent,
  // cannot be created, or something cannot be copied there. The same folder is
  // true and changes nothing.
  bool MoveInstallFolder(const Library::String& folder);
  // The install folder did not exist before this run (it made it).
  bool folder_made_by_run() const { return !folder_existed_; }

  // True when `inner` is `outer` or lies inside it (case and "/" or "\\" ignored).
  static bool FolderWithin(const Library::String& inner, const Library::String& outer);

 private:
  bool StagedPackagePasses(const Library::Path& staging, const Library::String& name) const;
  bool ApplyStagingFolder(const Library::Path& staging, const Library::Path& install);

  Options options_;
  PackageManagement::InstallLayout* layout_;
  DownloadObjectFactory* objects_;
  bool fonts_loaded_ = false;
  // The install folder before the run (or before it last moved): whether it
  // existed, and its entries.
  bool folder_existed_ = false;
  std::vector<Library::String> names_present_;
};
