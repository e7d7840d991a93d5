#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/install_folder.h"

namespace {

// Run twice by run_from_cdrom.sh: from a Wine drive configured as a CD-ROM
// (CASINO_EXPECT_DRIVE=cdrom) and from the hard disk (=fixed).
std::string ExpectedDrive() {
  const char* expected = std::getenv("CASINO_EXPECT_DRIVE");
  return expected ? expected : "";
}

// Tests that the answer follows the drive type of the program's own drive, and
// that it is kept for later calls.
TEST(RunningFromCdTest, FollowsTheProgramsDrive) {
  const std::string expected = ExpectedDrive();
  ASSERT_TRUE(expected == "cdrom" || expected == "fixed")
      << "run through tests/app/run_from_cdrom.sh";
  wchar_t self[MAX_PATH];
  ASSERT_TRUE(::GetModuleFileNameW(nullptr, self, MAX_PATH));
  const std::wstring root = std::wstring(self).substr(0, 3);
  ASSERT_EQ(::GetDriveTypeW(root.c_str()),
            static_cast<UINT>(expected == "cdrom" ? DRIVE_CDROM : DRIVE_FIXED));

  ResetRunningFromCdForTesting();
  EXPECT_EQ(IsRunningFromCd(), expected == "cdrom");
  EXPECT_EQ(IsRunningFromCd(), expected == "cdrom");
}

}  // namespace
