// Tests of the compiled resources of install.exe (the test program carries the same ones):
// string table completeness and branding rules, version block, manifest, icon and skin.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "library/resources.h"
#include "library/string.h"
#include "library/win_handles.h"
#include "resource_ids.h"

namespace Library {
namespace {

HINSTANCE Self() { return ::GetModuleHandleW(nullptr); }

std::wstring Load(UINT id) {
  String text;
  LoadResourceString(Self(), id, text, kResourceTextUnits);
  return text.Text();
}

// Tests that every text the installer shows by number exists: the fixed texts 34 to 83
// and the branding entries the start-up reads.
TEST(StringTableTest, HoldsEveryTextTheInstallerShows) {
  for (UINT id = IDS_I_AGREE; id <= IDS_SHORTCUTS_FAILED; ++id) {
    EXPECT_FALSE(Load(id).empty()) << "string " << id;
  }
  const UINT branding[] = {IDS_LOCATOR_HOSTS, IDS_LOCATOR_PORTS, IDS_DISPLAY_NAME,
                           IDS_HELP_HOST,     IDS_FOLDER_NAME,   IDS_MENU_NAME,
                           IDS_LICENCE_FIRST, IDS_WELCOME,       IDS_LANGUAGE_CODE};
  for (UINT id : branding) EXPECT_FALSE(Load(id).empty()) << "string " << id;
}

// Tests the texts whose line breaks, double blanks and patterns the resource compiler
// must carry over unchanged.
TEST(StringTableTest, KeepsLineBreaksBlanksAndPatterns) {
  const struct {
    UINT id;
    const wchar_t* text;
  } cases[] = {
      {IDS_SHORTCUTS_FAILED, L"Could not create shortcuts. \r\nInstall will continue."},
      {IDS_KEEP_FOLDER_AND_MENU,
       L"Could not delete the install directory \r\nand the Start Menu shortcuts.  These "
       L"\r\nfiles will have to be deleted manually."},
      {IDS_KEEP_FOLDER,
       L"Could not delete the install directory.\r\nThese files will have to be deleted "
       L"manually."},
      {IDS_KEEP_MENU,
       L"Could not delete the Start Menu shortcuts.\r\nThese files will have to be deleted "
       L"manually."},
      {IDS_OUT_OF_MEMORY, L"Out of Memory.  Please reboot and try again."},
      {IDS_UNINSTALL_QUESTION, L"Are you sure you want to uninstall %s?"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::wstring(c.text), Load(c.id)) << "string " << c.id;
}

// Counts the printf conversions of a pattern; `only_text` tells whether each is %s.
int CountConversions(const std::wstring& pattern, bool* only_text) {
  int count = 0;
  *only_text = true;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != L'%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == L'%') {
      ++i;
      continue;
    }
    ++count;
    if (i + 1 >= pattern.size() || pattern[i + 1] != L's') *only_text = false;
  }
  return count;
}

// Tests that every pattern formatted with the display name as its one argument holds at
// most one conversion and that it is %s: any other would read an argument that is not
// there. An operator's branding that breaks this fails here, not in a player's wizard.
TEST(StringTableTest, PatternsTakeOnlyTheDisplayName) {
  std::vector<UINT> patterns = {IDS_UNINSTALL_QUESTION, IDS_UNINSTALL_CAPTION};
  for (UINT id = IDS_TIP_FIRST; id <= IDS_TIP_LAST; ++id) patterns.push_back(id);
  for (UINT id : patterns) {
    bool only_text = false;
    EXPECT_LE(CountConversions(Load(id), &only_text), 1) << "string " << id;
    EXPECT_TRUE(only_text) << "string " << id << ": "
                           << std::string(Load(id).begin(), Load(id).end());
  }
}

// Tests that the branding texts that become file and folder names (the install folder, the
// Start Menu folder and links, the uninstall link named by the formatted caption 51) can be
// such names, and that the display name fits the locator request's one-byte length.
TEST(StringTableTest, BrandingNamesAreValidFileNames) {
  const std::wstring display_name = Load(IDS_DISPLAY_NAME);
  String shortcut;
  shortcut.Format(Load(IDS_UNINSTALL_CAPTION).c_str(), display_name.c_str());
  const std::wstring names[] = {Load(IDS_FOLDER_NAME), Load(IDS_MENU_NAME), shortcut.Text()};
  for (const std::wstring& name : names) {
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(std::wstring::npos, name.find_first_of(L"\\/:*?\"<>|")) << "bad file name";
    EXPECT_NE(L' ', name.back());
    EXPECT_NE(L'.', name.back());
  }
  // The request carries 5 bytes besides the name in a total that is one byte long.
  EXPECT_LE(display_name.size(), 250u);
}

std::wstring QueryVersionText(const std::vector<BYTE>& block, const wchar_t* field) {
  std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + field;
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr) {
    return L"<missing>";
  }
  return std::wstring(static_cast<const wchar_t*>(value),
                      wcsnlen(static_cast<const wchar_t*>(value), length));
}

// Tests that the version block lists US English / UTF-16 first (the start-up reads the
// download fields from the first translation) and holds every download field.
TEST(VersionBlockTest, ListsTheDownloadFieldsUnderTheFirstTranslation) {
  String path;
  ASSERT_GT(GetModuleFileString(nullptr, path, kModulePathUnits), 0);
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.Text(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.Text(), 0, size, block.data()));

  struct Translation {
    WORD language;
    WORD code_page;
  };
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_GE(length, sizeof(Translation));
  EXPECT_EQ(0x0409, static_cast<Translation*>(value)->language);
  EXPECT_EQ(0x04B0, static_cast<Translation*>(value)->code_page);

  std::vector<std::wstring> fields = {L"Download Name", L"Download E-Mail", L"Download ID",
                                      L"Download Affiliate ID"};
  for (int i = 1; i <= 10; ++i) {
    wchar_t name[32];
    swprintf(name, 32, L"Custom Name %02d", i);
    fields.push_back(name);
    swprintf(name, 32, L"Custom Value %02d", i);
    fields.push_back(name);
  }
  for (const std::wstring& field : fields) {
    EXPECT_NE(L"<missing>", QueryVersionText(block, field.c_str()))
        << std::string(field.begin(), field.end());
  }
  EXPECT_EQ(L"install.exe", QueryVersionText(block, L"OriginalFilename"));
}

// Tests that the manifest that asks for administrator rights is embedded.
TEST(ManifestTest, RequestsAdministratorRights) {
  HRSRC found = ::FindResourceW(Self(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(nullptr, found);
  const char* text = static_cast<const char*>(::LockResource(::LoadResource(Self(), found)));
  ASSERT_NE(nullptr, text);
  const std::string manifest(text, ::SizeofResource(Self(), found));
  EXPECT_NE(std::string::npos, manifest.find("level=\"requireAdministrator\""));
}

// The pixels of `bitmap` as 32-bit rows, top down, as GetDIBits gives them.
std::vector<uint32_t> PixelsOf(HBITMAP bitmap, LONG width, LONG height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  const ScopedWindowDc screen(nullptr);
  const int rows = ::GetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(height), pixels.data(),
                               &info, DIB_RGB_COLORS);
  EXPECT_EQ(height, rows) << "GetDIBits error 0x" << std::hex << ::GetLastError();
  return pixels;
}

// Tests that the window icon and every skin bitmap load, the bitmaps at the sizes that the
// wizard's drawing code is laid out for, and that each packed bitmap gives the same
// screen bitmap, pixel for pixel and in format, as LoadBitmap makes of the skin folder's
// file stored unpacked (the test program carries skin/skin.rc as plain bitmaps too).
TEST(SkinTest, IconAndBitmapsLoadAtTheirSizes) {
  HICON icon = ::LoadIconW(Self(), MAKEINTRESOURCEW(IDI_CASINO));
  EXPECT_NE(nullptr, icon);

  const struct {
    int id;
    LONG width;
    LONG height;
  } bitmaps[] = {
      {IDB_BACKGROUND, 442, 233},       {IDB_LOGO, 160, 157},
      {IDB_LOGO_MASK, 160, 157},        {IDB_BACK_NORMAL, 84, 26},
      {IDB_BACK_PRESSED, 84, 26},       {IDB_FORWARD_NORMAL, 84, 26},
      {IDB_FORWARD_PRESSED, 84, 26},    {IDB_CANCEL_NORMAL, 84, 26},
      {IDB_CANCEL_PRESSED, 84, 26},     {IDB_LARGE_DISABLED, 84, 26},
      {IDB_LARGE_MASK, 84, 26},         {IDB_BROWSE_NORMAL, 64, 19},
      {IDB_BROWSE_PRESSED, 64, 19},     {IDB_BROWSE_DISABLED, 64, 19},
      {IDB_SMALL_MASK, 64, 19},         {IDB_CHECK_SQUARE, 16, 16},
      {IDB_CHECK_MARK, 25, 21},         {IDB_CHECK_MARK_MASK, 25, 21},
      {IDB_PROGRESS_LEFT, 8, 19},       {IDB_PROGRESS_LEFT_MASK, 8, 19},
      {IDB_PROGRESS_MIDDLE, 1, 19},     {IDB_PROGRESS_RIGHT, 8, 19},
      {IDB_PROGRESS_RIGHT_MASK, 8, 19}, {IDB_PANEL_FRAME, 278, 158},
      {IDB_PANEL_PICTURE, 276, 156},
  };
  for (const auto& b : bitmaps) {
    SCOPED_TRACE(testing::Message() << "bitmap " << b.id);
    const ScopedBitmap bitmap(LoadSkinBitmap(Self(), b.id));
    ASSERT_NE(nullptr, bitmap.get());
    BITMAP info = {};
    EXPECT_NE(0, ::GetObjectW(bitmap.get(), sizeof info, &info));
    EXPECT_EQ(b.width, info.bmWidth);
    EXPECT_EQ(b.height, info.bmHeight);

    const ScopedBitmap unpacked(::LoadBitmapW(Self(), MAKEINTRESOURCEW(b.id)));
    ASSERT_NE(nullptr, unpacked.get());
    BITMAP unpacked_info = {};
    EXPECT_NE(0, ::GetObjectW(unpacked.get(), sizeof unpacked_info, &unpacked_info));
    EXPECT_EQ(unpacked_info.bmBitsPixel, info.bmBitsPixel);
    EXPECT_EQ(unpacked_info.bmPlanes, info.bmPlanes);
    EXPECT_EQ(unpacked_info.bmWidthBytes, info.bmWidthBytes);
    EXPECT_EQ(PixelsOf(unpacked.get(), b.width, b.height),
              PixelsOf(bitmap.get(), b.width, b.height));
  }
}

// Tests that an id with no packed bitmap, and a resource of another type, give no bitmap.
TEST(SkinTest, MissingSkinBitmapGivesNull) {
  EXPECT_EQ(nullptr, LoadSkinBitmap(Self(), 9999));
  EXPECT_EQ(nullptr, LoadSkinBitmap(Self(), IDI_CASINO));
}

}  // namespace
}  // namespace Library
