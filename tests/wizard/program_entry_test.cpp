// The start-up's outcomes, run through RunProgram with the wizard, the network start
// and the casino's start replaced, against the test prefix's own registry.
#include "wizard/program_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/install_config.h"
#include "app/install_folder.h"
#include "app/install_record.h"
#include "app/installer_lock.h"
#include "library/message_box.h"
#include "library/win_handles.h"

namespace {

class ProgramEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInstallConfigForTesting();
    InstallConfig.Instance = GetModuleHandleW(nullptr);
    LoadInstallConfigTexts(InstallConfig.Instance);
    DeleteInstallRecord();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"entry_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
              std::to_wstring(counter_++);
    hooks_.run_wizard = [this](bool resume) {
      wizard_runs_.push_back(resume);
      return wizard_result_;
    };
    hooks_.start_network = [this] {
      ++network_starts_;
      return network_ok_;
    };
    hooks_.start_casino = [this](const wchar_t* path) { casino_starts_.push_back(path); };
  }
  void TearDown() override {
    DeleteInstallRecord();
    RemoveFolderTree(folder_.c_str());
  }
  static void WriteText(const std::wstring& path, const char* text) {
    Library::ScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(file.Get(), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  }

  // Writes a record for folder_ (with casino.exe when asked) as an earlier run would.
  void Record(bool installed, bool with_casino) {
    CreateDirectoryW(folder_.c_str(), nullptr);
    if (with_casino) {
      Library::ScopedHandle file(CreateFileW((folder_ + L"\\casino.exe").c_str(), GENERIC_WRITE, 0,
                                             nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    InstallConfig.InstallPath = folder_.c_str();
    ASSERT_TRUE(WriteInstallRecord(installed));
    ResetInstallConfigForTesting();
  }
  bool RecordExists() {
    bool installed = false;
    return ReadInstallRecord(&installed);
  }
  static bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  ScopedProgramEntryForTesting hooks_;
  Library::ScopedMessageBoxForTesting boxes_{IDNO};
  std::vector<bool> wizard_runs_;
  std::vector<std::wstring> casino_starts_;
  int network_starts_ = 0;
  bool network_ok_ = true;
  int wizard_result_ = 1;
  std::wstring folder_;
  static inline int counter_ = 0;
};

// Tests the uninstall test of the command line: its last two characters only.
TEST_F(ProgramEntryTest, UninstallCommandLine) {
  struct Case {
    const char* line;
    bool uninstall;
  } cases[] = {{"-u", true},   {"x -u", true}, {"\"c:\\a b\" -u", true},
               {"-u ", false}, {"-U", false},  {"u", false},
               {"", false},    {"-", false}};
  for (const Case& c : cases) EXPECT_EQ(IsUninstallCommand(c.line), c.uninstall) << c.line;
}

// Tests that "-u" runs the uninstaller (its question is asked) and nothing else.
TEST_F(ProgramEntryTest, MinusUUninstalls) {
  EXPECT_EQ(RunProgram(GetModuleHandleW(nullptr), "x -u"), 0);
  ASSERT_EQ(boxes_.Requests().size(), 1u);
  EXPECT_NE(boxes_.Requests()[0].flags & MB_YESNO, 0u);
  EXPECT_TRUE(wizard_runs_.empty());
  EXPECT_EQ(network_starts_, 0);
}

// Tests that "-U" is no uninstall: the wizard runs from its first page.
TEST_F(ProgramEntryTest, UpperCaseUIsNoUninstall) {
  RunProgram(GetModuleHandleW(nullptr), "-U");
  EXPECT_TRUE(boxes_.Requests().empty());
  EXPECT_EQ(wizard_runs_, std::vector<bool>{false});
}

// Tests that a complete record with casino.exe starts it with no network and no wizard.
TEST_F(ProgramEntryTest, CompleteInstallationStartsCasino) {
  Record(true, true);
  network_ok_ = false;
  RunProgram(GetModuleHandleW(nullptr), "");
  ASSERT_EQ(casino_starts_.size(), 1u);
  EXPECT_EQ(casino_starts_[0], folder_ + L"\\casino.exe");
  EXPECT_EQ(network_starts_, 0);
  EXPECT_TRUE(wizard_runs_.empty());
  EXPECT_TRUE(boxes_.Requests().empty());
}

// Tests that a complete record whose casino.exe is gone installs again into the recorded folder.
TEST_F(ProgramEntryTest, CompleteRecordWithoutCasinoRunsWizard) {
  Record(true, false);
  std::wstring seen;
  hooks_.run_wizard = [&](bool resume) {
    wizard_runs_.push_back(resume);
    seen = InstallConfig.InstallPath.Text();
    return 2;
  };
  RunProgram(GetModuleHandleW(nullptr), "");
  EXPECT_EQ(wizard_runs_, std::vector<bool>{false});
  EXPECT_EQ(seen, folder_);
}

// Tests that an unfinished record opens the wizard on its download page in the recorded folder,
// and that result 2 records the run as unfinished again.
TEST_F(ProgramEntryTest, UnfinishedRecordResumes) {
  Record(false, false);
  wizard_result_ = 2;
  RunProgram(GetModuleHandleW(nullptr), "");
  EXPECT_EQ(wizard_runs_, std::vector<bool>{true});
  bool installed = true;
  ASSERT_TRUE(ReadInstallRecord(&installed));
  EXPECT_FALSE(installed);
  EXPECT_STREQ(InstallConfig.InstallPath.Text(), folder_.c_str());
}

// Tests that results 1 and -1 remove a folder this run created and delete the record.
TEST_F(ProgramEntryTest, CancelRemovesCreatedFolderAndRecord) {
  for (int result : {1, -1}) {
    SCOPED_TRACE(result);
    Record(false, false);
    RemoveDirectoryW(folder_.c_str());  // the wizard creates it in this run
    hooks_.run_wizard = [&](bool) {
      EXPECT_TRUE(CreateInstallFolder());
      return result;
    };
    RunProgram(GetModuleHandleW(nullptr), "");
    EXPECT_FALSE(Exists(folder_));
    EXPECT_FALSE(RecordExists());
  }
}

// Tests that cancelling a repair run (the record says installed, casino.exe is gone) keeps the
// earlier installation with its data, its record and its uninstall entry, although the record
// says an installer made the folder.
TEST_F(ProgramEntryTest, CancelledRepairKeepsTheEarlierInstallation) {
  for (int result : {1, -1}) {
    SCOPED_TRACE(result);
    CreateDirectoryW(folder_.c_str(), nullptr);
    CreateDirectoryW((folder_ + L"\\installed").c_str(), nullptr);
    WriteText(folder_ + L"\\installed\\packages", "records");
    WriteText(folder_ + L"\\player.dat", "the player's data");
    InstallConfig.InstallPath = folder_.c_str();
    InstallConfig.InstallDirCreated = true;
    ASSERT_TRUE(WriteInstallRecord(true));
    ResetInstallConfigForTesting();
    wizard_result_ = result;
    RunProgram(GetModuleHandleW(nullptr), "");
    EXPECT_EQ(wizard_runs_.back(), false);
    EXPECT_TRUE(Exists(folder_ + L"\\player.dat"));
    EXPECT_TRUE(Exists(folder_ + L"\\installed\\packages"));
    bool installed = false;
    ASSERT_TRUE(ReadInstallRecord(&installed));
    EXPECT_TRUE(installed);
    EXPECT_TRUE(InstallConfig.InstallDirCreated);
  }
}

// Tests that a run ended before the download page (killed: no record written) leaves its folder
// marked as an installer's: the next run takes it as its own, removes it when cancelled, and a
// run that ends records that an installer made it (so the uninstaller may remove it).
TEST_F(ProgramEntryTest, FolderOfAnEndedRunIsNeverThePlayers) {
  for (int result : {1, 2}) {
    SCOPED_TRACE(result);
    InstallConfig.InstallPath = folder_.c_str();
    ASSERT_TRUE(CreateInstallFolder());  // the first run, killed after its font package came
    CreateDirectoryW((folder_ + L"\\fonts").c_str(), nullptr);
    WriteText(folder_ + L"\\fonts\\face.ttf", "font");
    ResetInstallConfigForTesting();
    hooks_.run_wizard = [&](bool) {
      InstallConfig.InstallPath = folder_.c_str();
      EXPECT_TRUE(CreateInstallFolder());
      return result;
    };
    RunProgram(GetModuleHandleW(nullptr), "");
    if (result == 1) {
      EXPECT_FALSE(Exists(folder_));
    } else {
      ResetInstallConfigForTesting();
      LoadInstallConfigTexts(GetModuleHandleW(nullptr));
      bool installed = true;
      ASSERT_TRUE(ReadInstallRecord(&installed));
      EXPECT_TRUE(InstallConfig.InstallDirCreated);
      EXPECT_FALSE(Exists(folder_ + L"\\" + kRunFolderMarker));
      DeleteInstallRecord();
      RemoveFolderTree(folder_.c_str());
    }
  }
}

// Tests that a cancelled run keeps a folder it did not create.
TEST_F(ProgramEntryTest, CancelKeepsFolderItDidNotCreate) {
  Record(false, false);
  wizard_result_ = 1;
  RunProgram(GetModuleHandleW(nullptr), "");
  EXPECT_TRUE(Exists(folder_));
  EXPECT_FALSE(RecordExists());
}

// Tests that a failed network start shows IDS_NETWORKING_FAILED / IDS_NETWORKING_ERROR as an
// error box and runs no wizard.
TEST_F(ProgramEntryTest, NetworkFailureShowsMessage) {
  network_ok_ = false;
  RunProgram(GetModuleHandleW(nullptr), "");
  ASSERT_EQ(boxes_.Requests().size(), 1u);
  EXPECT_EQ(boxes_.Requests()[0].text, L"Could not initialize networking.");
  EXPECT_EQ(boxes_.Requests()[0].caption, L"Networking Error");
  EXPECT_EQ(boxes_.Requests()[0].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
  EXPECT_EQ(boxes_.Requests()[0].owner, nullptr);
  EXPECT_TRUE(wizard_runs_.empty());
}

// Tests that while another installer of the casino runs, a start (install or
// uninstall) says so and touches nothing: no wizard, no record, no casino.
TEST_F(ProgramEntryTest, SecondInstallerSaysSoAndChangesNothing) {
  Record(false, true);
  LoadInstallConfigTexts(GetModuleHandleW(nullptr));
  InstallerLock other;
  ASSERT_TRUE(other.Acquire(InstallConfig.DisplayName.Text()));
  for (const char* command_line : {"", "-u"}) {
    RunProgram(GetModuleHandleW(nullptr), command_line);
  }
  ASSERT_EQ(boxes_.Requests().size(), 2u);
  for (const auto& request : boxes_.Requests()) {
    EXPECT_EQ(request.text,
              InstallConfig.DisplayName.Text() + std::wstring(L" is already being installed."));
    EXPECT_EQ(request.caption, InstallConfig.DisplayName.Text());
  }
  EXPECT_TRUE(wizard_runs_.empty());
  EXPECT_EQ(network_starts_, 0);
  EXPECT_TRUE(casino_starts_.empty());
  EXPECT_TRUE(RecordExists());
  EXPECT_TRUE(Exists(folder_ + L"\\casino.exe"));
}

// Tests that a completed wizard records the installation and starts the casino.
TEST_F(ProgramEntryTest, CompletedWizardRegistersAndStarts) {
  wizard_result_ = 0;
  hooks_.run_wizard = [&](bool) {
    InstallConfig.InstallPath = folder_.c_str();
    InstallConfig.CreateDesktopShortcut = false;
    InstallConfig.CreateStartMenuShortcut = false;
    CreateDirectoryW(folder_.c_str(), nullptr);
    return 0;
  };
  RunProgram(GetModuleHandleW(nullptr), "");
  bool installed = false;
  ASSERT_TRUE(ReadInstallRecord(&installed));
  EXPECT_TRUE(installed);
  ASSERT_EQ(casino_starts_.size(), 1u);
  EXPECT_EQ(casino_starts_[0], folder_ + L"\\casino.exe");
  DeleteFileW((folder_ + L"\\Install.exe").c_str());
}

}  // namespace
