/*
 * Runs tables of good and bad names through the publish name checks, where an empty result means
 * accepted and any other text means refused, then checks the percent-encoding of remote paths.
 * Each check has its own rules: "a..b" passes as a local path but not as a package name.
 */
#include "publish_names.h"

#include <gtest/gtest.h>

namespace casino_ops {
namespace {

// Tests which file paths a package may hold: what Windows, URLs and the
// installer's zip reader all take.
TEST(PublishNamesTest, LocalPaths) {
  // Device names are matched whole: "console.txt" and "COM10" merely begin like CON and COM1.
  for (const char* good : {"casino.exe", "data/img/logo.bmp", "my file.txt", "a..b", "x.zip",
                           "console.txt", "COM10", "%", "~a"}) {
    EXPECT_EQ(CheckLocalPath(good), "") << good;
  }
  // An extension does not free a device name, so "con.txt" fails, and "d/-x" fails because later
  // path segments are checked too.
  for (const char* bad :
       {"",   "/etc/passwd", "\\x",  "a/../b",  "..",          "./a",       "a//b",
        "a/", "C:x",         "c:/x", "a\\b",    "a:b",         "-x",        "d/-x",
        "a.", "a ",          "CON",  "con.txt", "d/LPT1.log",  "nul",       "a?b",
        "a*", "a\"b",        "a<b",  "a|b",     "caf\xC3\xA9", "tab\there", "d/conin$.txt"}) {
    EXPECT_NE(CheckLocalPath(bad), "") << bad;
  }
}

// Tests package names, versions and remote folders.
TEST(PublishNamesTest, NamesVersionsFolders) {
  for (const char* good : {"Lobby", "Fonts_EN", "Quorvellfetch", "a-b.c", "7z", "Fonts - Latin"}) {
    EXPECT_EQ(CheckPackageName(good), "") << good;
  }
  // The name package_list.ini is refused in upper case as well.
  for (const char* bad : {"", ".hidden", "-x", "a/b", "a\\b", "..", "a..b", "C:x", "a  b", "a ",
                          "package_list.ini", "PACKAGE_LIST.INI", "CON", "aux.dat", "Lpt3"}) {
    EXPECT_NE(CheckPackageName(bad), "") << bad;
  }
  for (const char* good : {"1", "3.0.1", "1+r2", "2026-12-15"}) {
    EXPECT_EQ(CheckVersion(good), "") << good;
  }
  for (const char* bad : {"", "1 0", "1,2", "1(2)", "a=b", "x;", "[1]"}) {
    EXPECT_NE(CheckVersion(bad), "") << bad;
  }
  for (const char* good : {"games", "games/lobby", "a.b/c_d-e"}) {
    EXPECT_EQ(CheckRemoteFolder(good), "") << good;
  }
  for (const char* bad :
       {"", "/games", "games/", "a//b", "a/../b", "..", ".", "C:/x", "a\\b", "a b", "a?b"}) {
    EXPECT_NE(CheckRemoteFolder(bad), "") << bad;
  }
}

// Tests the URL spelling of remote names.
TEST(PublishNamesTest, PercentEncoding) {
  // The slash stays a separator, while "%" itself becomes "%25".
  EXPECT_EQ(PercentEncodePath("data/my file+1%.txt"), "data/my%20file%2B1%25.txt");
  EXPECT_EQ(PercentEncodePath("a-b_c.d~e/F9"), "a-b_c.d~e/F9");
}

}  // namespace
}  // namespace casino_ops
