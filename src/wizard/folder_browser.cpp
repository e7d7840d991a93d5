/*
 * Sends a folder-dialog request to the installed handler, or to the shell when that is empty.
 * Overrides nest: each restores the handler it replaced, so they must end in reverse order.
 */
#include "wizard/folder_browser.h"

#include <utility>

namespace {
ScopedFolderBrowserForTesting::Handler& Override() {
  static ScopedFolderBrowserForTesting::Handler handler;
  return handler;
}
}  // namespace

LPITEMIDLIST BrowseForFolderSeam(BROWSEINFOW* info) {
  if (Override()) return Override()(info);
  return SHBrowseForFolderW(info);
}

ScopedFolderBrowserForTesting::ScopedFolderBrowserForTesting(Handler handler)
    : previous_(std::move(Override())) {
  Override() = std::move(handler);
}

ScopedFolderBrowserForTesting::~ScopedFolderBrowserForTesting() {
  Override() = std::move(previous_);
}
