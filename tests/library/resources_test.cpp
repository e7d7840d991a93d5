// Tests of the resource, window-text, module-path, message and special-folder calls. The
// test program carries the installer's resources, so its own string table is the one read.
#include "library/resources.h"

#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "library/message_box.h"
#include "resource_ids.h"

namespace Library {
namespace {

HINSTANCE Self() { return ::GetModuleHandleW(nullptr); }

std::wstring Str(const String& text) { return text.Text(); }

std::string Hex(DWORD error) {
  char text[16];
  wsprintfA(text, "0x%08lX", error);
  return text;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// An id whose 16-entry block of the string table holds other entries, and one whose block
// is missing altogether: LoadStringW fails differently for the two.
constexpr UINT kUnusedIdInPresentBlock = 26;
constexpr UINT kIdWithoutBlock = 4000;

struct LoadCase {
  UINT id;
  int max_units;
  const wchar_t* text;
  int loaded;
};

// Tests that a string-table text is cut to max - 1 units, and that a missing entry, a zero
// or negative size all leave the string empty whatever it held before.
TEST(LoadResourceStringTest, CutsToOneUnitBelowTheBufferSize) {
  const LoadCase cases[] = {
      {IDS_ERROR, kResourceTextUnits, L"Error", 5},
      {IDS_ERROR, 6, L"Error", 5},
      {IDS_ERROR, 5, L"Erro", 4},
      {IDS_ERROR, 2, L"E", 1},
      {IDS_ERROR, 1, L"", 0},
      {IDS_ERROR, 0, L"", 0},
      {IDS_ERROR, -4, L"", 0},
      {kUnusedIdInPresentBlock, kResourceTextUnits, L"", 0},
      {kIdWithoutBlock, kResourceTextUnits, L"", 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << ", max " << c.max_units);
    String text(L"previous text that is longer than the result");
    EXPECT_EQ(c.loaded, LoadResourceString(Self(), c.id, text, c.max_units));
    EXPECT_EQ(std::wstring(c.text), Str(text));
    EXPECT_EQ(c.loaded, text.Length());
  }
}

// Tests that a string that is lent to another writer is neither read nor changed.
TEST(LoadResourceStringTest, LeavesALockedStringAlone) {
  String text(L"abc");
  wchar_t* lent = text.LockBuffer(16);
  ASSERT_NE(nullptr, lent);
  EXPECT_EQ(0, LoadResourceString(Self(), IDS_ERROR, text, kResourceTextUnits));
  text.UnlockBuffer();
  EXPECT_EQ(L"abc", Str(text));
}

// The test program's own file: the reference for the module-path cases.
std::wstring OwnPath() {
  wchar_t path[MAX_PATH * 4] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  EXPECT_GT(length, 0u) << Hex(::GetLastError());
  return path;
}

// Tests that the program's own path is read whole, names this test program, and exists.
TEST(GetModuleFileStringTest, ReadsTheProgramsOwnPath) {
  String path(L"previous");
  const int length = GetModuleFileString(nullptr, path, kModulePathUnits);
  ASSERT_GT(length, 0) << Hex(::GetLastError());
  EXPECT_EQ(length, path.Length());
  EXPECT_EQ(OwnPath(), Str(path));
  const std::wstring name = L"\\library_resources_tests.exe";
  ASSERT_GT(Str(path).size(), name.size());
  EXPECT_EQ(0, _wcsicmp(name.c_str(), path.Text() + path.Length() - name.size()));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path.Text()));
}

// Tests the cut of a path that does not fit: max - 1 units, terminated, and the result
// max, so that the caller can tell it from a path that fits exactly.
TEST(GetModuleFileStringTest, CutsAPathThatDoesNotFit) {
  const std::wstring full = OwnPath();
  const int n = static_cast<int>(full.size());
  struct {
    int max_units;
    int result;
    std::wstring text;
  } const cases[] = {
      {n + 1, n, full}, {n, n, full.substr(0, n - 1)}, {10, 10, full.substr(0, 9)}, {1, 1, L""},
      {0, 0, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "max " << c.max_units);
    String path(L"previous");
    EXPECT_EQ(c.result, GetModuleFileString(nullptr, path, c.max_units));
    EXPECT_EQ(c.text, Str(path));
  }
}

// Tests that a loaded library's module handle gives that library's file, and a handle
// that names no module gives nothing.
TEST(GetModuleFileStringTest, ReadsOtherModulesAndRejectsUnknownHandles) {
  String path;
  ASSERT_GT(GetModuleFileString(::GetModuleHandleW(L"kernel32.dll"), path, kModulePathUnits), 0);
  const std::wstring text = Str(path);
  ASSERT_GE(text.size(), 13u);
  EXPECT_EQ(0, _wcsicmp(L"\\kernel32.dll", text.c_str() + text.size() - 13));

  String unknown(L"previous");
  EXPECT_EQ(0, GetModuleFileString(reinterpret_cast<HMODULE>(0x10), unknown, kModulePathUnits));
  EXPECT_EQ(L"", Str(unknown));
}

// Tests that GetModulePath gives the same text and result as GetModuleFileString.
TEST(GetModulePathTest, HoldsTheModuleFileString) {
  String text;
  Path path(L"previous");
  const int expected = GetModuleFileString(nullptr, text, kModulePathUnits);
  EXPECT_EQ(expected, GetModulePath(nullptr, path, kModulePathUnits));
  EXPECT_EQ(Str(text), Str(path.Str()));

  EXPECT_EQ(10, GetModulePath(nullptr, path, 10));
  EXPECT_EQ(9, path.Length());
}

// A plain static control with a known text, destroyed with the test.
class TextWindow {
 public:
  explicit TextWindow(const wchar_t* text)
      : window_(::CreateWindowExW(0, L"STATIC", text, WS_POPUP, 0, 0, 100, 20, nullptr, nullptr,
                                  Self(), nullptr)) {}
  ~TextWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;
  HWND Get() const { return window_; }

 private:
  HWND window_;
};

// Tests that a window's text is read and cut to max - 1 units, and that an invalid handle
// gives an empty string.
TEST(GetWindowStringTest, ReadsAndCutsTheWindowText) {
  TextWindow window(L"Hello window");
  ASSERT_NE(nullptr, window.Get()) << Hex(::GetLastError());
  struct {
    int max_units;
    int result;
    const wchar_t* text;
  } const cases[] = {
      {64, 12, L"Hello window"},
      {13, 12, L"Hello window"},
      {6, 5, L"Hello"},
      {1, 0, L""},
      {0, 0, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "max " << c.max_units);
    String text(L"previous");
    EXPECT_EQ(c.result, GetWindowString(window.Get(), text, c.max_units));
    EXPECT_EQ(std::wstring(c.text), Str(text));
  }

  String text(L"previous");
  EXPECT_EQ(0, GetWindowString(reinterpret_cast<HWND>(0x1234), text, 64));
  EXPECT_EQ(L"", Str(text));
}

// Tests that ShowMessage shows the string-table texts with the given flags and owner
// through the seam and returns the chosen button.
TEST(ShowMessageTest, ShowsTheTableTextsThroughTheSeam) {
  String expected_text;
  ASSERT_GT(LoadResourceString(Self(), IDS_SHORTCUTS_FAILED, expected_text, kResourceTextUnits), 0);
  ScopedMessageBoxForTesting box(IDYES);
  const HWND owner = reinterpret_cast<HWND>(0x40);

  EXPECT_EQ(IDYES, ShowMessage(owner, Self(), IDS_SHORTCUTS_FAILED, IDS_ERROR, MB_OK | MB_ICONERROR,
                               kMessageBoxTextUnits));

  const auto requests = box.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(owner, requests[0].owner);
  EXPECT_EQ(Str(expected_text), requests[0].text);
  EXPECT_EQ(L"Error", requests[0].caption);
  EXPECT_EQ(16u, requests[0].flags);
}

// Tests that both texts are cut to max - 1 units and a missing entry shows an empty text.
TEST(ShowMessageTest, CutsBothTextsAndShowsMissingOnesEmpty) {
  ScopedMessageBoxForTesting box(IDOK);
  EXPECT_EQ(IDOK, ShowMessage(nullptr, Self(), IDS_ERROR, IDS_UNINSTALL_ERROR, MB_OK, 5));
  EXPECT_EQ(IDOK, ShowMessage(nullptr, Self(), kIdWithoutBlock, IDS_ERROR, MB_YESNO, 255));

  const auto requests = box.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(L"Erro", requests[0].text);
  EXPECT_EQ(L"Unin", requests[0].caption);
  EXPECT_EQ(L"", requests[1].text);
  EXPECT_EQ(L"Error", requests[1].caption);
  EXPECT_EQ(static_cast<UINT>(MB_YESNO), requests[1].flags);
}

// The Unix path behind a Windows path when running under Wine; empty elsewhere.
std::string WineUnixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return std::string();
  char* unix_path = to_unix(path.c_str());
  if (unix_path == nullptr) return std::string();
  std::string result(unix_path);
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  return result;
}

// Tests that the folders the installer asks for exist and, under Wine, lie inside the
// test's own prefix (never in the user's home).
TEST(GetSpecialFolderTest, FindsTheInstallersFoldersInsideThePrefix) {
  const int folders[] = {CSIDL_DESKTOP, CSIDL_PROGRAMS, CSIDL_STARTUP, CSIDL_PROGRAM_FILES};
  char prefix[MAX_PATH * 4] = {};
  const DWORD prefix_length = ::GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  for (int folder : folders) {
    SCOPED_TRACE(testing::Message() << "CSIDL " << folder);
    String path(L"previous");
    ASSERT_TRUE(GetSpecialFolder(folder, path));
    EXPECT_FALSE(path.IsEmpty());
    EXPECT_TRUE(IsDirectory(Str(path))) << Hex(::GetLastError());
    const std::string unix_path = WineUnixPath(Str(path));
    if (prefix_length > 0 && !unix_path.empty()) {
      EXPECT_EQ(0u, unix_path.rfind(prefix, 0)) << unix_path << " is outside " << prefix;
    }
  }
}

// Tests the two failures: a folder id the shell does not know keeps the previous text; a
// virtual folder without a file-system path empties the string.
TEST(GetSpecialFolderTest, ReportsUnknownAndVirtualFoldersAsNotFound) {
  String unknown(L"previous");
  EXPECT_FALSE(GetSpecialFolder(0x7E, unknown));
  EXPECT_EQ(L"previous", Str(unknown));

  String virtual_folder(L"previous");
  EXPECT_FALSE(GetSpecialFolder(CSIDL_DRIVES, virtual_folder));
  EXPECT_EQ(L"", Str(virtual_folder));
}

}  // namespace
}  // namespace Library
