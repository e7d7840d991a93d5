// The CD road end to end (run by run_cd_install.sh, which mounts the CD image
// as the CD-ROM drive D:): install.exe started from D:\setup finds the
// packages folder beside its folder, and with no network service at all
// installs the packages, records them and starts casino.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "library/win_handles.h"
#include "resource_ids.h"
#include "wizard_remote.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kPatienceMs = 120000;

bool WaitFor(const std::function<bool()>& done) {
  return wizard_remote::WaitFor(done, kPatienceMs);
}

void Forward(HWND wizard) {
  PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(IDC_FORWARD, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(wizard, IDC_FORWARD)));
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The package names of an installed-package store file, in record order.
std::set<std::string> StoredNames(const std::string& bytes) {
  std::set<std::string> names;
  if (bytes.size() < 32 || bytes.compare(0, 4, "PkgM") != 0) return names;
  size_t at = Get32(bytes, 8);
  for (uint32_t i = 0; i < Get32(bytes, 20) && at + 19 <= bytes.size(); ++i) {
    const size_t name_length = static_cast<uint8_t>(bytes[at]);
    const size_t label_length = static_cast<uint8_t>(bytes[at + 1]);
    size_t requirements = static_cast<uint8_t>(bytes[at + 14]);
    names.insert(bytes.substr(at + 19, name_length));
    at += 19 + name_length + label_length;
    while (requirements-- > 0 && at + 5 <= bytes.size()) {
      at += 5 + static_cast<uint8_t>(bytes[at]);
    }
  }
  return names;
}

// Tests the whole CD installation: the wizard goes from its first page to
// the licence, the options and the download page, the CD's archives land in
// the install folder, the packages are recorded and casino.exe is started.
TEST(CdInstallTest, InstallsFromTheCdWithoutNetwork) {
  if (std::getenv("CASINO_CD_ATTACK") != nullptr)
    GTEST_SKIP() << "the CD carries a modified package";
  ASSERT_EQ(GetDriveTypeW(L"D:\\"), static_cast<UINT>(DRIVE_CDROM))
      << "run through tests/unzip/run_cd_install.sh";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  wchar_t command[] = L"D:\\setup\\install.exe";
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, L"D:\\setup",
                             &startup, &process))
      << GetLastError();
  Library::ScopedHandle thread(process.hThread);
  Library::ScopedHandle child(process.hProcess);

  HWND wizard = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] { return (wizard = wizard_remote::FindWizard(process.dwProcessId)) != nullptr; }));
  // From a CD the first page leads straight to the licence.
  ASSERT_TRUE(WaitFor([&] { return wizard_remote::ControlVisible(wizard, IDC_LICENCE); }));
  Forward(wizard);
  ASSERT_TRUE(WaitFor([&] { return wizard_remote::ControlVisible(wizard, IDC_FOLDER); }));
  wchar_t folder[MAX_PATH] = {};
  // Another process's control: its text has to be asked for with WM_GETTEXT.
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(GetDlgItem(wizard, IDC_FOLDER), WM_GETTEXT, MAX_PATH,
                      reinterpret_cast<LPARAM>(folder), SMTO_ABORTIFHUNG, 10000, &copied);
  ASSERT_NE(folder[0], L'\0');
  Forward(wizard);

  const fs::path install(folder);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(install / "casino_started.txt"); }))
      << "casino.exe was not started in " << install.string();
  const DWORD waited = WaitForSingleObject(child.Get(), kPatienceMs);
  DWORD exit_code = 1;
  GetExitCodeProcess(child.Get(), &exit_code);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "install.exe did not end";
  EXPECT_EQ(exit_code, 0u);

  const fs::path expected("expected");
  EXPECT_EQ(ReadAll(install / "casino.exe"), ReadAll(expected / "Quorvellfetch" / "casino.exe"));
  for (const char* file : {"tables/poker/deck.dat", "lobby.cfg", "sounds/chime.wav"}) {
    EXPECT_EQ(ReadAll(install / file), ReadAll(expected / "Lobby" / file)) << file;
  }
  EXPECT_EQ(StoredNames(ReadAll(install / "installed" / "packages")),
            (std::set<std::string>{"Lobby", "Quorvellfetch"}));
  // The stand-in casino wrote its own path first (UTF-16): the installed copy ran.
  const std::string started = ReadAll(install / "casino_started.txt");
  const std::wstring record(reinterpret_cast<const wchar_t*>(started.data()),
                            started.size() / sizeof(wchar_t));
  const std::wstring self = (install / "casino.exe").wstring();
  ASSERT_GE(record.size(), self.size());
  EXPECT_EQ(CompareStringOrdinal(record.c_str(), static_cast<int>(self.size()), self.c_str(),
                                 static_cast<int>(self.size()), TRUE),
            CSTR_EQUAL);
}

// Tests a CD whose casino.exe was modified after the packages were signed, installed by an
// installer built with the signing key's public half: the run stops with the not-verified text,
// nothing of the client is installed or recorded, and no casino is started.
TEST(CdInstallTest, RefusesAModifiedPackage) {
  if (std::getenv("CASINO_CD_ATTACK") == nullptr) GTEST_SKIP() << "the CD is as published";
  ASSERT_EQ(GetDriveTypeW(L"D:\\"), static_cast<UINT>(DRIVE_CDROM));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  wchar_t command[] = L"D:\\setup\\install.exe";
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, L"D:\\setup",
                             &startup, &process))
      << GetLastError();
  Library::ScopedHandle thread(process.hThread);
  Library::ScopedHandle child(process.hProcess);
  HWND wizard = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] { return (wizard = wizard_remote::FindWizard(process.dwProcessId)) != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return wizard_remote::ControlVisible(wizard, IDC_LICENCE); }));
  Forward(wizard);
  ASSERT_TRUE(WaitFor([&] { return wizard_remote::ControlVisible(wizard, IDC_FOLDER); }));
  wchar_t folder[MAX_PATH] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(GetDlgItem(wizard, IDC_FOLDER), WM_GETTEXT, MAX_PATH,
                      reinterpret_cast<LPARAM>(folder), SMTO_ABORTIFHUNG, 10000, &copied);
  ASSERT_NE(folder[0], L'\0');
  Forward(wizard);
  std::wstring status;
  ASSERT_TRUE(WaitFor([&] {
    status = wizard_remote::ControlText(wizard, IDC_STATUS);
    return status == L"The download could not be verified.";
  })) << "last status: "
      << std::string(status.begin(), status.end());
  const fs::path install(folder);
  EXPECT_FALSE(fs::exists(install / "casino.exe"));
  EXPECT_FALSE(fs::exists(install / "_patch" / "Quorvellfetch"));
  EXPECT_FALSE(fs::exists(install / "casino_started.txt"));
  EXPECT_EQ(StoredNames(ReadAll(install / "installed" / "packages")).count("Quorvellfetch"), 0u);
  PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(IDC_CANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(wizard, IDC_CANCEL)));
  EXPECT_EQ(WaitForSingleObject(child.Get(), kPatienceMs), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_FALSE(fs::exists(install / "casino_started.txt"));
}

}  // namespace
