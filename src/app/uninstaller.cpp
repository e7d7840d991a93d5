/*
 * Takes an installation off the machine after the user agrees. ReadInstallRecord must come first,
 * because it fills InstallConfig with the path and flags by which the folder and the shortcuts are
 * then removed. The record is deleted last, so a run that breaks off earlier still leaves the
 * values the next one needs.
 */
#include "app/uninstaller.h"

#include <windows.h>

#include "app/access_rights.h"
#include "app/install_config.h"
#include "app/install_folder.h"
#include "app/install_record.h"
#include "app/shortcuts.h"
#include "library/message_box.h"
#include "library/resources.h"
#include "library/string.h"
#include "resource_ids.h"

namespace {

// String `id` used as a printf pattern with the display name as its one argument.
Library::String FormatWithDisplayName(UINT id) {
  Library::String pattern;
  Library::LoadResourceString(InstallConfig.Instance, id, pattern, Library::kResourceTextUnits);
  Library::String text;
  // The pattern may hold one %s and no other conversion, as only the display name is passed.
  text.Format(pattern.Text(), InstallConfig.DisplayName.Text());
  return text;
}

void ShowUninstallError(UINT text_id) {
  Library::ShowMessage(nullptr, InstallConfig.Instance, text_id, IDS_UNINSTALL_ERROR,
                       MB_ICONERROR | MB_OK, Library::kMessageBoxTextUnits);
}

}  // namespace

void Uninstall() {
  const Library::String question = FormatWithDisplayName(IDS_UNINSTALL_QUESTION);
  const Library::String caption = FormatWithDisplayName(IDS_UNINSTALL_CAPTION);
  if (Library::ShowMessageBox(nullptr, question.Text(), caption.Text(),
                              MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return;
  }

  bool installed = false;
  // The value of installed is not tested, so an unfinished installation can be removed too.
  if (!ReadInstallRecord(&installed)) {
    ShowUninstallError(IDS_NO_INSTALLATION_PATH);
    return;
  }

  // The folder goes only when this program created it and, the record being
  // writable by users, when it still holds this installation; the message says
  // what will stay.
  const bool remove_folder =
      InstallConfig.InstallDirCreated && IsTrustedInstallFolder(InstallConfig.InstallPath.Text());
  // This chooses the message only; DeleteShortcuts tests the flag again itself.
  const bool remove_menu = InstallConfig.ShortcutDirCreated;
  if (!remove_folder && !remove_menu) {
    ShowUninstallError(IDS_KEEP_FOLDER_AND_MENU);
  } else if (!remove_folder) {
    ShowUninstallError(IDS_KEEP_FOLDER);
  } else if (!remove_menu) {
    ShowUninstallError(IDS_KEEP_MENU);
  }

  if (remove_folder) RemoveInstallFolder();

  Library::String programs;
  Library::String startup;
  Library::String desktop;
  // The result can be ignored: on failure the three texts are empty and DeleteShortcuts returns at
  // once.
  GetShortcutFolders(&programs, &startup, &desktop);
  DeleteShortcuts(programs, startup, desktop);

  DeleteInstallRecord();

  Library::String completed;
  Library::LoadResourceString(InstallConfig.Instance, IDS_UNINSTALL_COMPLETED, completed,
                              Library::kMessageBoxTextUnits);
  Library::ShowMessageBox(nullptr, completed.Text(), caption.Text(), MB_ICONEXCLAMATION | MB_OK);
}
