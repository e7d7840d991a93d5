/*
 * Holds names a server might send against two checks, one for file names and one for package
 * names. A single table drives both, so each row records the two verdicts side by side, and a
 * second test covers a name with a NUL inside its length.
 */
#include "packages/server_names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct NameCase {
  const char* name;
  bool file_ok;
  // In this table a package name must also pass as a file name, but not the reverse:
  // data/cards.bin is accepted as a file and refused as a package because it has a folder part.
  bool package_ok;
};

// Tests which server names may become paths: traversal, absolute, drive, device and odd names.
TEST(ServerNames, TableOfNames) {
  const NameCase cases[] = {
      {"casino.exe", true, true},
      {"data/cards.bin", true, false},
      {"data\\cards.bin", true, false},
      {"Lobby", true, true},
      {"", false, false},
      {"/etc/passwd", false, false},
      {"\\windows\\x", false, false},
      {"C:x", false, false},
      {"c:\\x", false, false},
      {"a:b", false, false},
      {"..", false, false},
      {"../x", false, false},
      {"a/../../x", false, false},
      {"a\\..\\x", false, false},
      {".", false, false},
      {"a//b", false, false},
      {"a/", false, false},
      {"CON", false, false},
      {"nul.txt", false, false},
      {"dir/com1", false, false},
      {"LPT9.log", false, false},
      {"COM0", true, true},
      {"console", true, true},
      {"conin$", false, false},
      {"name.", false, false},
      {"name ", false, false},
      {"a\tb", false, false},
      {"a?b", false, false},
      {"a*b", false, false},
      {"...x", true, true},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(PackageManagement::IsSafeServerFileName(c.name, std::strlen(c.name)), c.file_ok)
        << c.name;
    EXPECT_EQ(PackageManagement::IsSafeServerPackageName(c.name, std::strlen(c.name)), c.package_ok)
        << c.name;
  }
}

// Tests that a NUL inside the given length is refused, not taken as the end.
TEST(ServerNames, EmbeddedNulIsRefused) {
  // The literal holds a, NUL and b, so a length of 3 reaches past the NUL; strlen would give 1 and
  // the b would go unseen.
  EXPECT_FALSE(PackageManagement::IsSafeServerFileName("a\0b", 3));
}

}  // namespace
