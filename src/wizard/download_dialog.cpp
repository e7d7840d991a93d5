// The wizard's user-interface half: construction, pages, commands, fonts and the
// folder choice. The driver half is download_driver.cpp, painting
// download_dialog_paint.cpp.
#include "wizard/download_dialog.h"

#include <commctrl.h>
#include <shlobj.h>

#include "app/access_rights.h"
#include "app/install_config.h"
#include "app/install_folder.h"
#include "library/path.h"
#include "library/resources.h"
#include "net/resolve_host_address.h"
#include "wizard/folder_browser.h"
#include "wizard/locator_tables.h"
#include "wizard/worker_messages.h"

namespace {

constexpr int kPageCount = 4;  // pages 0, 2, 3 and 4 in table order
int PageColumn(int page) { return page == 0 ? 0 : page - 1; }

// Per page: 1 show / enable, 0 hide / disable, -1 leave as it is.
struct ControlRow {
  int id;
  signed char show[kPageCount];
  signed char enable[kPageCount];
};

constexpr ControlRow kPageTable[] = {
    //  id         page 0  2  3  4       page 0  2  3  4
    {1035 /*licence*/, {0, 1, 0, 0}, {0, 1, 0, 0}},
    {1036 /*options backdrop*/, {0, 0, 1, 0}, {0, 0, 0, 0}},
    {1038 /*tip*/, {0, -1, -1, 0}, {0, -1, -1, 0}},
    {1069 /*Back*/, {1, 1, 1, 1}, {0, 0, 1, 0}},
    {1070 /*forward*/, {1, 1, 1, 1}, {0, 1, 1, 0}},
    {1072 /*Cancel*/, {1, 1, 1, 1}, {1, 1, 1, 1}},
    {1074 /*Browse*/, {0, 0, 1, 0}, {0, 0, 1, 0}},
    {1010 /*folder*/, {0, 0, 1, 0}, {-1, -1, -1, -1}},
    {1048 /*desktop*/, {0, 0, 1, 0}, {0, 0, 1, 0}},
    {1049 /*start menu*/, {0, 0, 1, 0}, {0, 0, 1, 0}},
    {1055 /*startup*/, {0, 0, 1, 0}, {0, 0, 1, 0}},
};

// Forward button caption per page: "Pause", "I Agree", "Install", "Pause".
constexpr int kForwardText[kPageCount] = {43, 34, 37, 43};

constexpr RECT kTipFrameRect = {158, 6, 438, 193};

}  // namespace

DownloadDialog::DownloadDialog(HWND parent, HINSTANCE instance, bool resume)
    : Dialog(parent, instance, true), resume_(resume) {
  for (int i = 0; i < kBitmapCount; ++i) {
    bitmaps_[i] = LoadBitmapW(instance, MAKEINTRESOURCEW(kBitmapIds[i]));
  }
  set_skin(bitmaps_[kBackground]);
  for (int i = 0; i < 4; ++i) tips_[i] = ExpandTip(LoadText(21 + i), InstallConfig.DisplayName);
  LoadLocatorTables();
}

DownloadDialog::~DownloadDialog() {
  // A window still open (the modeless form) goes first, while this object can
  // still answer its last messages (OnDestroy frees the fonts and the timer).
  if (window() != nullptr) DestroyWindow(window());
  for (HBITMAP& bitmap : bitmaps_) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    bitmap = nullptr;
  }
  set_skin(nullptr);
  if (locator_) locator_->Close();
  locator_.reset();
  if (cdn_locator_) cdn_locator_->Close();
  cdn_locator_.reset();
  DropDeltaSession();
  if (content_) content_->Cancel();
  content_.reset();
  if (package_list_) package_list_->Close();
  package_list_.reset();
  if (extractor_) extractor_->RequestStop();
  extractor_.reset();
  queue_.Release();
  RemoveFonts();
}

int DownloadDialog::Run() { return RunModal(kTemplateId); }

HWND DownloadDialog::CreateForTesting() { return CreateModeless(kTemplateId); }

Library::String DownloadDialog::LoadText(int id, int units) const {
  Library::String text;
  Library::LoadResourceString(instance(), id, text, units);
  return text;
}

void DownloadDialog::SetControlText(int id, const Library::String& text) {
  SetDlgItemTextW(window(), id, text.Text());
}

void DownloadDialog::LoadLocatorTables() {
  ParseLocatorTables(LoadText(1, 255), LoadText(2, 255), ResolveHostAddress, locator_addresses_,
                     locator_ports_);
}

void DownloadDialog::ApplyPixelLayout() {
  // The template's dialog units follow the dialog font's metrics, which differ
  // between systems (Windows' MS Sans Serif 8 gives 6 x 13 base units; other
  // systems substitute wider faces). The skin is drawn in pixels, so every
  // control is placed at its template position in 6 x 13 base units and the
  // window takes the background's size.
  RECT unit = {0, 0, 4, 8};
  MapDialogRect(window(), &unit);
  const int base_x = unit.right > 0 ? unit.right : 6;
  const int base_y = unit.bottom > 0 ? unit.bottom : 13;
  for (const ControlRow& row : kPageTable) {
    HWND control = GetDlgItem(window(), row.id);
    if (control == nullptr) continue;
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window(), reinterpret_cast<POINT*>(&r), 2);
    auto x = [&](LONG v) { return MulDiv(MulDiv(v, 4, base_x), 6, 4); };
    auto y = [&](LONG v) { return MulDiv(MulDiv(v, 8, base_y), 13, 8); };
    SetWindowPos(control, nullptr, x(r.left), y(r.top), x(r.right) - x(r.left),
                 y(r.bottom) - y(r.top), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The two large edits lie under the check boxes and the tip: put them at the
  // bottom of the order, where (clipping their siblings) they never paint over
  // the owner-drawn controls.
  for (int id : {1036, 1035}) {
    SetWindowPos(GetDlgItem(window(), id), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  BITMAP background = {};
  if (bitmaps_[kBackground] == nullptr ||
      GetObjectW(bitmaps_[kBackground], sizeof(background), &background) == 0) {
    return;
  }
  SetWindowPos(window(), nullptr, 0, 0, background.bmWidth, background.bmHeight,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Centre();
}

void DownloadDialog::OnInitDialog() {
  // Before the base form: the back buffer takes the window's final size.
  ApplyPixelLayout();
  Dialog::OnInitDialog();
  welcome_text_ = LoadText(20);

  licence_text_.Clear();
  for (int i = 0; i < 12; ++i) {
    Library::String paragraph = LoadText(8 + i);
    paragraph.Replace(Library::String(L"%s"), InstallConfig.DisplayName);
    if (i > 0) licence_text_.Append(Library::String(L"\r\n\r\n"));
    licence_text_.Append(paragraph);
    Library::String trimmed(paragraph);
    trimmed.Trim();
    if (trimmed.IsEmpty()) break;
  }

  SetControlText(1010, InstallConfig.InstallPath);

  HICON icon = LoadIconW(instance(), MAKEINTRESOURCEW(101));
  SendMessageW(window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  SendMessageW(window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));

  Library::String title = LoadText(31, 255);
  if (title.IsEmpty() || (title.Length() == 1 && title.Text()[0] == L' ')) {
    title = InstallConfig.DisplayName;
  }
  Library::String current;
  Library::GetWindowString(window(), current, 64);
  title.Append(Library::String(L" "));
  title.Append(current);
  SetWindowTextW(window(), title.Text());

  CreateFonts();
  ShowPage(resume_ ? 4 : 0);
}

void DownloadDialog::OnDestroy() {
  DeleteFonts();
  KillTimer(window(), 1);
  Dialog::OnDestroy();
}

void DownloadDialog::ShowPage(int page) {
  page_ = page;
  if (page == 1) return;
  HWND w = window();
  const int column = PageColumn(page);

  SetControlText(1069, LoadText(35));
  SetControlText(1072, LoadText(38));
  SetControlText(1074, LoadText(39));
  SetControlText(1048, LoadText(40));
  SetControlText(1049, LoadText(41));
  SetControlText(1055, LoadText(42));
  SetControlText(1070, LoadText(kForwardText[column]));
  if (page == 2) SetControlText(1035, licence_text_);
  if (page == 3) SetControlText(1035, Library::String());
  if (page == 4) SetControlText(1038, tips_[tip_index_]);

  for (const ControlRow& row : kPageTable) {
    HWND control = GetDlgItem(w, row.id);
    if (control == nullptr) continue;
    if (row.show[column] >= 0) ShowWindow(control, row.show[column] ? SW_SHOW : SW_HIDE);
    if (row.enable[column] >= 0) EnableWindow(control, row.enable[column] != 0);
  }

  switch (page) {
    case 0:
      if (!CreateInstallFolder()) {
        FailDownload(66);
        return;
      }
      GrantFolderAccess(InstallConfig.InstallPath.Text());
      if (IsRunningFromCd()) {
        ShowPage(2);
      } else {
        StartLocate();
      }
      break;
    case 2:
      InvalidateRect(w, nullptr, FALSE);
      break;
    case 4:
      SetTimer(w, 0, 30000, nullptr);
      if (IsRunningFromCd()) {
        StartExtraction();
      } else {
        StartLocate();
      }
      InvalidateRect(w, &kTipFrameRect, FALSE);
      break;
    default:
      break;
  }
}

INT_PTR DownloadDialog::HandleMessage(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 1;
    case WM_ERASEBKGND:
      if (skin() == nullptr) return 0;
      DrawBitmap(reinterpret_cast<HDC>(wparam), 0, 0, 442, 233, skin(), 0, 0);
      return 1;
    case WM_DRAWITEM:
      DrawButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return 1;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkColor(dc, RGB(0, 0, 0));
      return reinterpret_cast<INT_PTR>(GetStockObject(BLACK_BRUSH));
    }
    case WM_TIMER:
      if (wparam == 0) {
        tip_index_ = (tip_index_ + 1) % 4;
        SetControlText(1038, tips_[tip_index_]);
      } else if (wparam == 1) {
        OnTimerRetry();
      }
      return 0;
    case WM_COMMAND:
      // Only clicks: an owner-drawn button also reports double clicks, which
      // would toggle a check box twice.
      if (HIWORD(wparam) != BN_CLICKED) return 0;
      OnCommand(LOWORD(wparam));
      return 1;
    default:
      if (HandleWorkerMessage(message, wparam, lparam)) return 0;
      return Dialog::HandleMessage(w, message, wparam, lparam);
  }
}

void DownloadDialog::OnCommand(int id) {
  switch (id) {
    case IDCANCEL:
    case 1072:
      End(page_ >= 4 ? 2 : 1);
      break;
    case 1048:
    case 1049:
    case 1055: {
      bool& flag = id == 1048   ? InstallConfig.CreateDesktopShortcut
                   : id == 1049 ? InstallConfig.CreateStartMenuShortcut
                                : InstallConfig.StartupShortcut;
      flag = !flag;
      InvalidateRect(GetDlgItem(window(), id), nullptr, FALSE);
      break;
    }
    case 1069:
      if (page_ == 0) {
        End(1);
      } else {
        ShowPage(page_ - 1);
      }
      break;
    case 1070:
      if (page_ >= 1 && page_ <= 3) {
        ShowPage(page_ + 1);
      } else if (retry_countdown_ > 0) {
        RetryNow();
      } else {
        TogglePause();
      }
      break;
    case 1074:
      BrowseForFolder();
      break;
    default:
      break;
  }
}

void DownloadDialog::BrowseForFolder() {
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return;
  Library::String title = LoadText(46);
  BROWSEINFOW info = {};
  info.hwndOwner = window();
  info.lpszTitle = title.Text();
  LPITEMIDLIST chosen = BrowseForFolderSeam(&info);
  if (chosen != nullptr) {
    Library::String folder;
    wchar_t* buffer = folder.LockBuffer(MAX_PATH + 1);
    bool read = buffer != nullptr && SHGetPathFromIDListW(chosen, buffer);
    folder.UnlockBuffer();
    if (read) {
      Library::Path path(folder);
      path.Join(InstallConfig.FolderName);
      InstallConfig.InstallPath = path.Str();
      SetControlText(1010, InstallConfig.InstallPath);
    }
    allocator->Free(chosen);
  }
  allocator->Release();
}

void DownloadDialog::CreateFonts() {
  DeleteFonts();
  LOGFONTW font = {};
  font.lfCharSet = LanguageCharset(InstallConfig.LanguageCode);
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = PROOF_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_ROMAN;
  lstrcpynW(font.lfFaceName, InstallConfig.FontFace.Text(), LF_FACESIZE);
  // The 96 is fixed, not the screen's resolution: the skin is laid out in pixels.
  auto make = [&](int points, int weight) {
    font.lfHeight = -MulDiv(points, 96, 72);
    font.lfWeight = weight;
    return CreateFontIndirectW(&font);
  };
  small_font_ = make(8, FW_NORMAL);
  normal_font_ = make(10, FW_NORMAL);
  bold_font_ = make(10, FW_BOLD);
  for (int id : {1035, 1036, 1038, 1010}) {
    SendDlgItemMessageW(window(), id, WM_SETFONT, reinterpret_cast<WPARAM>(small_font_), FALSE);
  }
}

void DownloadDialog::DeleteFonts() {
  for (HFONT* font : {&small_font_, &normal_font_, &bold_font_}) {
    if (*font != nullptr) DeleteObject(*font);
    *font = nullptr;
  }
}

bool DownloadDialog::AddFonts() { return ForEachFont(true); }
bool DownloadDialog::RemoveFonts() { return ForEachFont(false); }

bool DownloadDialog::ForEachFont(bool add) {
  Library::Path folder(InstallConfig.InstallPath);
  folder.Join(Library::String(L"fonts"));
  if (!Library::IsDirectory(folder)) return true;
  Library::Path pattern(folder);
  if (!pattern.EndsWith(L'\\')) pattern.Join(Library::String(L"\\"), false);
  pattern.Join(Library::String(L"*.*"), false);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern.Text(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool all = true;
  do {
    if (lstrcmpW(found.cFileName, L".") == 0 || lstrcmpW(found.cFileName, L"..") == 0) continue;
    Library::Path font(folder);
    font.Join(Library::String(found.cFileName));
    bool taken = add ? AddFontResourceW(font.Text()) != 0 : RemoveFontResourceW(font.Text()) != 0;
    if (!taken) all = false;
  } while (FindNextFileW(find, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) all = false;
  FindClose(find);
  return all;
}
