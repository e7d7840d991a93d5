#include "packages/installed_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace PackageManagement {
namespace {

namespace fs = std::filesystem;

void Put32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(value >> shift));
}

std::string Header(uint32_t version, uint32_t header_size, uint32_t record_size, uint32_t sub_size,
                   uint32_t count, const std::string& magic = "PkgM") {
  std::string out = magic;
  for (uint32_t v : {version, header_size, record_size, sub_size, count, 0u, 0u}) Put32(&out, v);
  return out;
}

// A current-format record: name, label, size, valueA, flags, requirements, valueB.
std::string CurrentRecord(const std::string& name, const std::string& label, uint32_t size,
                          uint32_t value_a, uint32_t flags, uint32_t value_b) {
  std::string out;
  out.push_back(static_cast<char>(name.size()));
  out.push_back(static_cast<char>(label.size()));
  Put32(&out, size);
  Put32(&out, value_a);
  Put32(&out, flags);
  out.push_back('\0');
  Put32(&out, value_b);
  return out + name + label;
}

// An old-format record of 20 bytes with one sub-record of 4 bytes ("ab", "c").
std::string OldRecord(const std::string& name, uint32_t lobby_version, uint32_t flags) {
  std::string out;
  out.push_back(static_cast<char>(name.size()));
  out.push_back(3);
  out.push_back(1);  // one sub-record
  out.push_back(0);
  Put32(&out, 700);  // size
  Put32(&out, 5);    // valueA
  Put32(&out, lobby_version);
  Put32(&out, flags);
  out += name + "old";
  out += std::string("\x02\x01xx", 4) + "abc";  // lengths 2 and 1, two pad bytes, texts
  return out;
}

class InstalledStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("installed_store_test_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "installed");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Library::String Folder() const { return Library::String(folder_.wstring().c_str()); }
  void WriteRecordFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / "installed" / name, std::ios::binary) << bytes;
  }
  std::string ReadPackagesFile() {
    std::ifstream in(folder_ / "installed" / "packages", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A package with values the loads must leave alone when they fail.
  static void Prefill(Package* p, const wchar_t* name) {
    p->SetName(Library::String(name));
    p->SetLabel(Library::String(L"before"));
    p->SetSize(1);
    p->SetValueA(2);
    p->SetValueB(3);
  }
  static void ExpectPrefilled(const Package& p) {
    EXPECT_STREQ(p.Label().Text(), L"before");
    EXPECT_EQ(p.Size(), 1u);
    EXPECT_EQ(p.ValueA(), 2u);
    EXPECT_EQ(p.ValueB(), 3u);
  }

  fs::path folder_;
};

// Tests that foreign, too old, truncated and missing files are refused and leave the package as it
// was.
TEST_F(InstalledStoreTest, RefusedFilesLeaveThePackageUnchanged) {
  const std::string good_record = CurrentRecord("Lobby", "1.0", 10, 0, 1, 10);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"other magic", Header(0x00010003, 32, 19, 0, 1, "PkgX") + good_record},
      {"version 0x0000FFFF", Header(0x0000FFFF, 32, 19, 0, 1) + good_record},
      {"short header", Header(0x00010003, 32, 19, 0, 1).substr(0, 31)},
      {"header longer than the file", Header(0x00010003, 200, 19, 0, 1) + good_record},
      {"record cut short", (Header(0x00010003, 32, 19, 0, 1) + good_record).substr(0, 55)},
      {"old record size below 20", Header(0x00010002, 32, 19, 4, 1) + OldRecord("Lobby", 1, 1)},
  };
  for (const Case& c : cases) {
    WriteRecordFile("Lobby", c.bytes);
    Package p;
    Prefill(&p, L"Lobby");
    EXPECT_FALSE(LoadInstalledPackage(InstallLayout(Folder()), &p)) << c.what;
    ExpectPrefilled(p);
  }
  Package missing;
  Prefill(&missing, L"Cashier");
  EXPECT_FALSE(LoadInstalledPackage(InstallLayout(Folder()), &missing));
  ExpectPrefilled(missing);
}

// Tests that a header declaring 40 bytes is read with its 8 extra bytes skipped.
TEST_F(InstalledStoreTest, LongerHeaderIsSkipped) {
  WriteRecordFile("Lobby", Header(0x00010003, 40, 19, 0, 1) + "12345678" +
                               CurrentRecord("Lobby", "Arial", 4096, 7, 1, 4096));
  Package p;
  p.SetName(Library::String(L"Lobby"));
  ASSERT_TRUE(LoadInstalledPackage(InstallLayout(Folder()), &p));
  EXPECT_STREQ(p.Label().Text(), L"Arial");
  EXPECT_EQ(p.Size(), 4096u);
  EXPECT_EQ(p.ValueA(), 7u);
  EXPECT_TRUE(p.IsInstalled());
}

// Tests that an old-format record implies a 'Lobby' requirement for any package but Lobby itself.
TEST_F(InstalledStoreTest, OldFormatImpliesLobby) {
  struct Case {
    const char* name;
    bool lobby_required;
  } cases[] = {{"Tables", true}, {"Lobby", false}, {"LOBBY", false}};
  for (const Case& c : cases) {
    const std::string file = Header(0x00010002, 32, 20, 4, 1) + OldRecord(c.name, 42, 1);
    fs::path path = folder_ / "old";
    std::ofstream(path, std::ios::binary) << file;
    Library::ScopedFileRecord record(
        Library::FileOpen(Library::String(path.wstring().c_str()).Text(), Library::kFileRead));
    ASSERT_TRUE(record);
    StoreHeader header;
    ASSERT_TRUE(ReadStoreHeader(record.get(), &header)) << c.name;
    Package p;
    p.SetValueB(9);
    p.SetValueC(9);
    ASSERT_TRUE(ReadPackageRecord(record.get(), header, &p)) << c.name;
    EXPECT_STREQ(p.Label().Text(), L"old");
    EXPECT_EQ(p.Size(), 700u);
    EXPECT_EQ(p.ValueA(), 5u);
    EXPECT_EQ(p.ValueB(), 0u);
    EXPECT_EQ(p.ValueC(), 0u);
    EXPECT_TRUE(p.IsInstalled());
    if (c.lobby_required) {
      ASSERT_EQ(p.RequirementCount(), 1) << c.name;
      EXPECT_STREQ(p.Requirements()[0].name.Text(), L"Lobby");
      EXPECT_EQ(p.Requirements()[0].version, 42u);
    } else {
      EXPECT_EQ(p.RequirementCount(), 0) << c.name;
    }
    // The sub-record was consumed exactly: nothing is left.
    char rest;
    EXPECT_EQ(Library::FileRead(record.get(), &rest, 1), -1) << c.name;
  }
}

// Tests that a current-format record with an empty label loads as not installed although bit 0 is
// set.
TEST_F(InstalledStoreTest, EmptyLabelClearsInstalled) {
  WriteRecordFile("Lobby", Header(0x00010003, 32, 19, 0, 1) +
                               CurrentRecord("Lobby", "", 10, 0, 0xFFFFFFFF, 10));
  Package p;
  p.SetName(Library::String(L"Lobby"));
  p.SetInstalled(true);
  p.SetValueC(5);
  ASSERT_TRUE(LoadInstalledPackage(InstallLayout(Folder()), &p));
  EXPECT_FALSE(p.IsInstalled());
  EXPECT_EQ(p.Flags(), 0u);
  EXPECT_EQ(p.ValueC(), 0u);
}

// Tests the bytes of a saved two-package store: header with 2 at offset 20, then both records.
TEST_F(InstalledStoreTest, SavingTwoPackagesWritesHeaderAndRecords) {
  Package packages[2];
  packages[0].SetName(Library::String(L"Fonts - Latin"));
  packages[0].SetLabel(Library::String(L"DejaVu Sans"));
  packages[0].SetSize(300);
  packages[0].SetValueB(300);
  packages[0].SetFlags(0x80000001);  // only the installed bit is stored
  packages[1].SetName(Library::String(L"Lobby"));
  packages[1].SetLabel(Library::String(L"1.0"));
  PackageRequirement fonts{Library::String(L"Fonts - Latin"), 3};
  packages[1].AddRequirement(&fonts);
  ASSERT_TRUE(SaveInstalledPackages(InstallLayout(Folder()), packages, 2));
  const std::string expected = Header(0x00010003, 32, 19, 0, 2) +
                               CurrentRecord("Fonts - Latin", "DejaVu Sans", 300, 0, 1, 300) + [] {
                                 std::string r = CurrentRecord("Lobby", "1.0", 0, 0, 0, 0);
                                 r[14] = 1;  // one requirement
                                 r += std::string("\x0d\x03\x00\x00\x00", 5) + "Fonts - Latin";
                                 return r;
                               }();
  const std::string bytes = ReadPackagesFile();
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[20]), 2);
  EXPECT_EQ(bytes, expected);
}

// Tests that a record written for one package loads back with every stored value and requirement.
TEST_F(InstalledStoreTest, RecordRoundTrip) {
  Package written;
  written.SetName(Library::String(L"Quorvellfetch"));
  written.SetLabel(Library::String(L"1.0"));
  written.SetSize(123456);
  written.SetValueA(77);
  written.SetValueB(123456);
  written.SetInstalled(true);
  PackageRequirement lobby{Library::String(L"Lobby"), 2};
  written.AddRequirement(&lobby);
  ASSERT_TRUE(SaveInstalledRecord(
      Library::String((folder_ / "installed" / "Quorvellfetch").wstring().c_str()), written));
  Package loaded;
  loaded.SetName(Library::String(L"Quorvellfetch"));
  ASSERT_TRUE(LoadInstalledPackage(InstallLayout(Folder()), &loaded));
  EXPECT_STREQ(loaded.Label().Text(), L"1.0");
  EXPECT_EQ(loaded.Size(), 123456u);
  EXPECT_EQ(loaded.ValueA(), 77u);
  EXPECT_EQ(loaded.ValueB(), 123456u);
  EXPECT_TRUE(loaded.IsInstalled());
  // LoadInstalledPackage copies values only; requirements stay the receiver's.
  EXPECT_EQ(loaded.RequirementCount(), 0);
}

// Tests that saving fails when the folder "installed" is missing (it is not created here).
TEST_F(InstalledStoreTest, SaveNeedsTheInstalledFolder) {
  fs::remove_all(folder_ / "installed");
  Package p;
  p.SetName(Library::String(L"Lobby"));
  EXPECT_FALSE(SaveInstalledPackages(InstallLayout(Folder()), &p, 1));
  EXPECT_FALSE(fs::exists(folder_ / "installed"));
}

}  // namespace
}  // namespace PackageManagement
