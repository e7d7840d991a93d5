// The language fonts of the install folder as font resources of the system.
#pragma once

#include "library/string.h"

// Loads (AddFontResourceW) or unloads (RemoveFontResourceW) every file of
// `fonts_folder`. True when the folder is missing, or when every font was taken
// and the listing ended normally; a refused file makes the result false while the
// listing goes on.
bool AddFontsFrom(const Library::String& fonts_folder);
bool RemoveFontsFrom(const Library::String& fonts_folder);
