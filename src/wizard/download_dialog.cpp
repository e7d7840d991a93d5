// The wizard's window: construction, pages, commands, the folder choice, fonts,
// and the DownloadView the driver talks to. Painting is download_dialog_paint.cpp.
#include "wizard/download_dialog.h"

#include <commctrl.h>
#include <shlobj.h>

#include "app/access_rights.h"
#include "app/install_config.h"
#include "app/install_folder.h"
#include "library/path.h"
#include "library/resources.h"
#include "library/worker_messages.h"
#include "net/resolve_host_address.h"
#include "wizard/folder_browser.h"
#include "wizard/locator_tables.h"

namespace {

constexpr int kPageCount = 4;  // pages 0, 2, 3 and 4 in table order
int PageColumn(int page) { return page == kPageFirst ? 0 : page - 1; }

// Per page: 1 show / enable, 0 hide / disable, -1 leave as it is.
struct ControlRow {
  int id;
  signed char show[kPageCount];
  signed char enable[kPageCount];
};

// clang-format off
constexpr ControlRow kPageTable[] = {
    //  id                      show: page 0  2  3  4   enable: page 0  2  3  4
    {IDC_LICENCE,                     {0, 1, 0, 0},           {0, 1, 0, 0}},
    {IDC_OPTIONS_BACKDROP,            {0, 0, 1, 0},           {0, 0, 0, 0}},
    {IDC_TIP,                         {0, -1, -1, 0},         {0, -1, -1, 0}},
    {IDC_BACK,                        {1, 1, 1, 1},           {0, 0, 1, 0}},
    {IDC_FORWARD,                     {1, 1, 1, 1},           {0, 1, 1, 0}},
    {IDC_CANCEL,                      {1, 1, 1, 1},           {1, 1, 1, 1}},
    {IDC_BROWSE,                      {0, 0, 1, 0},           {0, 0, 1, 0}},
    {IDC_FOLDER,                      {0, 0, 1, 0},           {-1, -1, -1, -1}},
    {IDC_DESKTOP_SHORTCUT,            {0, 0, 1, 0},           {0, 0, 1, 0}},
    {IDC_START_MENU_SHORTCUT,         {0, 0, 1, 0},           {0, 0, 1, 0}},
    {IDC_STARTUP_SHORTCUT,            {0, 0, 1, 0},           {0, 0, 1, 0}},
};
// clang-format on

// Forward button caption per page: "Pause", "I Agree", "Install", "Pause".
constexpr int kForwardText[kPageCount] = {IDS_PAUSE, IDS_I_AGREE, IDS_INSTALL, IDS_PAUSE};

// The shortcut flag a check box shows.
bool* ShortcutFlag(int id) {
  switch (id) {
    case IDC_DESKTOP_SHORTCUT:
      return &InstallConfig.CreateDesktopShortcut;
    case IDC_START_MENU_SHORTCUT:
      return &InstallConfig.CreateStartMenuShortcut;
    case IDC_STARTUP_SHORTCUT:
      return &InstallConfig.StartupShortcut;
    default:
      return nullptr;
  }
}

}  // namespace

DownloadDialog::DownloadDialog(HWND parent, HINSTANCE instance, bool resume)
    : Dialog(parent, instance, true), resume_(resume) {
  for (int i = 0; i < kSkinBitmapCount; ++i) {
    bitmaps_[i].reset(Library::LoadSkinBitmap(instance, kSkinBitmapIds[i]));
  }
  set_skin(Bitmap(IDB_BACKGROUND));
  for (int i = 0; i < IDS_TIP_COUNT; ++i) {
    tips_[i] = ExpandTip(LoadText(IDS_TIP_FIRST + i), InstallConfig.DisplayName);
  }
  DownloadDriver::Settings settings;
  settings.install_folder = InstallConfig.InstallPath;
  settings.display_name = InstallConfig.DisplayName;
  settings.language_code = InstallConfig.LanguageCode;
  settings.resume = resume;
  settings.cd_mode = IsRunningFromCd();
  // A build with a key setting checks everything it installs; a setting that is
  // not a valid key list leaves no trusted key, so nothing passes.
  settings.verify_content = !InstallConfig.ContentKeys.IsEmpty();
  PackageManagement::ParsePublicKeys(Library::ToUtf8(InstallConfig.ContentKeys.Text()),
                                     &settings.content_keys);
  driver_ = std::make_unique<DownloadDriver>(settings, this, &DownloadObjects());
  LoadLocatorTables();
}

DownloadDialog::~DownloadDialog() {
  // A window still open (the modeless form) goes first, while this object can
  // still answer its last messages (OnDestroy frees the fonts and the timer).
  if (window() != nullptr) DestroyWindow(window());
  for (Library::ScopedBitmap& bitmap : bitmaps_) bitmap.reset();
  set_skin(nullptr);
  // Stops every download object and unloads the fonts the font package added.
  driver_.reset();
}

HBITMAP DownloadDialog::Bitmap(int id) const {
  for (int i = 0; i < kSkinBitmapCount; ++i) {
    if (kSkinBitmapIds[i] == id) return bitmaps_[i].get();
  }
  return nullptr;
}

int DownloadDialog::Run() { return RunModal(IDD_WIZARD); }

HWND DownloadDialog::CreateForTesting() { return CreateModeless(IDD_WIZARD); }

Library::String DownloadDialog::LoadText(int id, int units) const {
  Library::String text;
  Library::LoadResourceString(instance(), id, text, units);
  return text;
}

void DownloadDialog::SetControlText(int id, const Library::String& text) {
  SetDlgItemTextW(window(), id, text.Text());
}

void DownloadDialog::LoadLocatorTables() {
  ParseLocatorTables(LoadText(IDS_LOCATOR_HOSTS, 255), LoadText(IDS_LOCATOR_PORTS, 255),
                     ResolveHostAddress, driver_->locator_addresses(), driver_->locator_ports());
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
  for (int id : {IDC_OPTIONS_BACKDROP, IDC_LICENCE}) {
    SetWindowPos(GetDlgItem(window(), id), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  BITMAP background = {};
  if (Bitmap(IDB_BACKGROUND) == nullptr ||
      GetObjectW(Bitmap(IDB_BACKGROUND), sizeof(background), &background) == 0) {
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
  welcome_text_ = LoadText(IDS_WELCOME);

  licence_text_.Clear();
  for (int i = 0; i < IDS_LICENCE_COUNT; ++i) {
    Library::String paragraph = LoadText(IDS_LICENCE_FIRST + i);
    paragraph.Replace(Library::String(L"%s"), InstallConfig.DisplayName);
    if (i > 0) licence_text_.Append(Library::String(L"\r\n\r\n"));
    licence_text_.Append(paragraph);
    Library::String trimmed(paragraph);
    trimmed.Trim();
    if (trimmed.IsEmpty()) break;
  }

  SetControlText(IDC_FOLDER, InstallConfig.InstallPath);

  HICON icon = LoadIconW(instance(), MAKEINTRESOURCEW(IDI_CASINO));
  SendMessageW(window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  SendMessageW(window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));

  Library::String title = LoadText(IDS_WINDOW_TITLE, 255);
  if (title.IsEmpty() || (title.Length() == 1 && title.Text()[0] == L' ')) {
    title = InstallConfig.DisplayName;
  }
  Library::String current;
  Library::GetWindowString(window(), current, 64);
  title.Append(Library::String(L" "));
  title.Append(current);
  SetWindowTextW(window(), title.Text());

  CreateFonts();
  ShowPage(resume_ ? kPageDownload : kPageFirst);
}

void DownloadDialog::OnDestroy() {
  DeleteFonts();
  KillTimer(window(), kRetryTimer);
  Dialog::OnDestroy();
}

void DownloadDialog::ShowPage(int page) {
  page_ = page;
  if (page == 1) return;
  HWND w = window();
  const int column = PageColumn(page);

  SetControlText(IDC_BACK, LoadText(IDS_BACK));
  SetControlText(IDC_CANCEL, LoadText(IDS_CANCEL));
  SetControlText(IDC_BROWSE, LoadText(IDS_BROWSE));
  SetControlText(IDC_DESKTOP_SHORTCUT, LoadText(IDS_DESKTOP_SHORTCUT_LABEL));
  SetControlText(IDC_START_MENU_SHORTCUT, LoadText(IDS_START_MENU_SHORTCUT_LABEL));
  SetControlText(IDC_STARTUP_SHORTCUT, LoadText(IDS_STARTUP_SHORTCUT_LABEL));
  SetControlText(IDC_FORWARD, LoadText(kForwardText[column]));
  if (page == kPageLicence) SetControlText(IDC_LICENCE, licence_text_);
  if (page == kPageOptions) SetControlText(IDC_LICENCE, Library::String());
  if (page == kPageDownload) SetControlText(IDC_TIP, tips_[tip_index_]);

  for (const ControlRow& row : kPageTable) {
    HWND control = GetDlgItem(w, row.id);
    if (control == nullptr) continue;
    if (row.show[column] >= 0) ShowWindow(control, row.show[column] ? SW_SHOW : SW_HIDE);
    if (row.enable[column] >= 0) EnableWindow(control, row.enable[column] != 0);
  }

  switch (page) {
    case kPageFirst:
      if (!CreateInstallFolder()) {
        driver_->FailDownload(ToInt(StatusCode::kInstallFilesFailed));
        return;
      }
      GrantFolderAccess(InstallConfig.InstallPath.Text());
      if (IsRunningFromCd()) {
        ShowPage(kPageLicence);
      } else {
        driver_->StartLocate();
      }
      break;
    case kPageLicence:
      InvalidateRect(w, nullptr, FALSE);
      break;
    case kPageDownload:
      SetTimer(w, kTipTimer, kTipPeriodMs, nullptr);
      if (!resume_ && on_download_page_) {
        // Once: Back never leads out of the download page.
        auto on_download_page = std::move(on_download_page_);
        on_download_page_ = nullptr;
        on_download_page();
      }
      if (IsRunningFromCd()) {
        driver_->StartExtraction();
      } else {
        driver_->StartLocate();
      }
      InvalidateRect(w, &WizardLayout::kTipPanelRect, FALSE);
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
      DrawBitmap(reinterpret_cast<HDC>(wparam), 0, 0, WizardLayout::kWidth, WizardLayout::kHeight,
                 skin(), 0, 0);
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
      if (wparam == kTipTimer) {
        tip_index_ = (tip_index_ + 1) % IDS_TIP_COUNT;
        SetControlText(IDC_TIP, tips_[tip_index_]);
      } else if (wparam == kRetryTimer) {
        driver_->Tick();
      }
      return 0;
    case WM_COMMAND:
      // Only clicks: an owner-drawn button also reports double clicks, which
      // would toggle a check box twice.
      if (HIWORD(wparam) != BN_CLICKED) return 0;
      OnCommand(LOWORD(wparam));
      return 1;
    case WorkerMessage::AddProgress:
    case WorkerMessage::Fail:
    case WorkerMessage::SetTotal:
    case WorkerMessage::StepDone:
    case WorkerMessage::Progress:
    case WorkerMessage::ServerError:
      driver_->OnWorkerMessage(message, WorkerMessage::JobOf(wparam),
                               WorkerMessage::ValueOf(wparam), static_cast<uint32_t>(lparam));
      return 0;
    default:
      return Dialog::HandleMessage(w, message, wparam, lparam);
  }
}

void DownloadDialog::OnCommand(int id) {
  switch (id) {
    case IDCANCEL:
    case IDC_CANCEL:
      End(page_ >= kPageDownload ? kResultUnfinished : kResultCancelled);
      break;
    case IDC_DESKTOP_SHORTCUT:
    case IDC_START_MENU_SHORTCUT:
    case IDC_STARTUP_SHORTCUT:
      *ShortcutFlag(id) = !*ShortcutFlag(id);
      InvalidateRect(GetDlgItem(window(), id), nullptr, FALSE);
      break;
    case IDC_BACK:
      if (page_ == kPageFirst) {
        End(kResultCancelled);
      } else {
        ShowPage(page_ - 1);
      }
      break;
    case IDC_FORWARD:
      if (page_ >= 1 && page_ <= kPageOptions) {
        ShowPage(page_ + 1);
      } else {
        driver_->PressForward();
      }
      break;
    case IDC_BROWSE:
      BrowseForFolder();
      break;
    default:
      break;
  }
}

void DownloadDialog::BrowseForFolder() {
  Library::String title = LoadText(IDS_SELECT_INSTALL_DIRECTORY);
  BROWSEINFOW info = {};
  info.hwndOwner = window();
  info.lpszTitle = title.Text();
  // The shell allocates the chosen item list with the COM task allocator.
  Library::CoTaskMemory<ITEMIDLIST> chosen(BrowseForFolderSeam(&info));
  if (chosen) {
    Library::String folder;
    wchar_t* buffer = folder.LockBuffer(MAX_PATH + 1);
    bool read = buffer != nullptr && SHGetPathFromIDListW(chosen.Get(), buffer);
    folder.UnlockBuffer();
    Library::Path path(folder);
    path.Join(InstallConfig.FolderName);
    // What this run put into the old folder moves along; the old folder keeps
    // nothing of this run. The driver's layout owns the folder: the record that
    // the installation writes at the end takes it from there.
    if (read && driver_->ChangeInstallFolder(path.Str())) {
      InstallConfig.InstallPath = driver_->layout().Root();
      InstallConfig.InstallDirCreated = driver_->folder_made_by_run();
      InstallConfig.CreatedFolder =
          InstallConfig.InstallDirCreated ? InstallConfig.InstallPath : Library::String();
      GrantFolderAccess(InstallConfig.InstallPath.Text());
      SetControlText(IDC_FOLDER, InstallConfig.InstallPath);
    }
  }
}
