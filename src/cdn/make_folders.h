// MakeFolders: the folders a file path needs, created left to right.
#pragma once

#include "library/string.h"

// For every '\' or '/' in path, left to right, creates the folder named by the
// text before it; a failure (an existing folder, a drive "C:") is ignored. The
// last component, the file, is not created. Paths of more than 259 units are
// cut to 259 first.
void MakeFolders(const Library::String& path);
