// The folder-dialog seam: the wizard's Browse button asks the shell's folder
// browser through BrowseForFolderSeam, which a test replaces so that no dialog
// window blocks it.
#pragma once

#include <shlobj.h>
#include <windows.h>

#include <functional>

// SHBrowseForFolderW unless a test override is installed. The caller frees the
// returned item list with the shell allocator.
LPITEMIDLIST BrowseForFolderSeam(BROWSEINFOW* info);

class ScopedFolderBrowserForTesting {
 public:
  using Handler = std::function<LPITEMIDLIST(BROWSEINFOW*)>;
  explicit ScopedFolderBrowserForTesting(Handler handler);
  ~ScopedFolderBrowserForTesting();
  ScopedFolderBrowserForTesting(const ScopedFolderBrowserForTesting&) = delete;
  ScopedFolderBrowserForTesting& operator=(const ScopedFolderBrowserForTesting&) = delete;

 private:
  Handler previous_;
};
