// Folder operations around the installation folder.
#ifndef CASINO_APP_INSTALL_FOLDER_H_
#define CASINO_APP_INSTALL_FOLDER_H_

#include <windows.h>

// Deletes `folder` with everything in it, depth first. What cannot be deleted now
// (a file in use) is scheduled for deletion at the next reboot, and so is the
// folder itself when it is not empty then. A link (junction or symbolic link) is
// removed as a link: the walk never follows it. Nothing is reported.
void RemoveFolderTree(const wchar_t* folder);

// The file that marks an install folder as made by an installer run that has not
// yet recorded it: written when the folder is created, removed once the record
// (which carries InstallDirCreated) is written. A run that ended before that (killed
// before the download page) leaves it, so the next run still knows the folder as an
// installer's and not the player's.
constexpr wchar_t kRunFolderMarker[] = L"~installing.run";

// Creates InstallConfig.InstallPath when it does not exist (one level) and marks it
// (kRunFolderMarker). On creation, or when the folder exists with the mark of an
// earlier run, sets InstallDirCreated and CreatedFolder (the proof, for
// IsTrustedInstallFolder, that the folder is this run's). True when the folder
// exists afterwards.
bool CreateInstallFolder();

// Removes kRunFolderMarker from InstallConfig.InstallPath (the record now says who
// made the folder).
void ForgetRunFolderMarker();

// Takes back the deletions at the next reboot that an earlier removal scheduled
// for `folder` and everything in it (the system's PendingFileRenameOperations:
// pairs of "\??\<source>" and an empty target), so that a new installation in
// the same folder is not deleted by that reboot. Renames (a non-empty target)
// and entries of other paths stay, in their order. Nothing is reported.
void CancelPendingDeletes(const wchar_t* folder);

// RemoveFolderTree(InstallConfig.InstallPath) when IsTrustedInstallFolder says so;
// otherwise nothing. Returns whether the removal was attempted. Callers test
// InstallDirCreated first, as before.
bool RemoveInstallFolder();

// True when the running program lives on a CD-ROM drive. Asked once; the answer is
// kept for the process.
bool IsRunningFromCd();
// Forgets the kept answer (tests only).
void ResetRunningFromCdForTesting();

#endif  // CASINO_APP_INSTALL_FOLDER_H_
