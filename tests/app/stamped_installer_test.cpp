// The installer's own start-up reading (ReadDownloadFieldsFromFile: the file's
// version block through GetFileVersionInfoW) of install.exe copies made by
// `casino-ops stamp` (run by stamp_installer.sh before this program): every
// field at its maximum length comes back exactly, and the unstamped build
// gives empty fields.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/install_config.h"
#include "app/install_record.h"
#include "library/version_block.h"

namespace {

std::wstring EnvironmentText(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                        static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(units, L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), units);
  return out;
}

// The InstallConfig text of field `index` (kDownloadFields order).
std::wstring ConfigText(int index) {
  switch (index) {
    case kFieldDownloadName:
      return InstallConfig.DownloadName.Text();
    case kFieldDownloadEmail:
      return InstallConfig.DownloadEmail.Text();
    case kFieldDownloadID:
      return InstallConfig.DownloadID.Text();
    case kFieldDownloadAffiliateID:
      return InstallConfig.DownloadAffiliateID.Text();
    default: {
      const int pair = (index - CustomNameField(1)) / 2;
      return (index - CustomNameField(1)) % 2 == 0 ? InstallConfig.CustomNames[pair].Text()
                                                   : InstallConfig.CustomValues[pair].Text();
    }
  }
}

// Tests that a copy stamped with every field at its maximum length (non-ASCII
// and a character outside the BMP included) reads back exactly.
TEST(StampedInstallerTest, EveryFieldAtItsMaximumReadsBack) {
  std::ifstream fields(std::filesystem::path(EnvironmentText(L"CASINO_STAMP_FIELDS")));
  ASSERT_TRUE(fields) << "no fields file";
  std::map<std::string, std::wstring> expected;
  for (std::string line; std::getline(fields, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos)
      expected[line.substr(0, equals)] = FromUtf8(line.substr(equals + 1));
  }
  ASSERT_EQ(expected.size(), static_cast<size_t>(kDownloadFieldCount));

  ResetInstallConfigForTesting();
  ReadDownloadFieldsFromFile(EnvironmentText(L"CASINO_STAMPED_INSTALLER").c_str());
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    EXPECT_EQ(ConfigText(i), expected[kDownloadFields[i].name]) << kDownloadFields[i].name;
    EXPECT_EQ(ConfigText(i).size(), kDownloadFields[i].max_units) << kDownloadFields[i].name;
  }
}

// Tests that the unstamped build's reserved room reads as empty fields.
TEST(StampedInstallerTest, UnstampedBuildReadsEmptyFields) {
  ResetInstallConfigForTesting();
  InstallConfig.DownloadAffiliateID = L"before";
  ReadDownloadFieldsFromFile(EnvironmentText(L"CASINO_UNSTAMPED_INSTALLER").c_str());
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    EXPECT_EQ(ConfigText(i), L"") << kDownloadFields[i].name;
  }
}

}  // namespace
