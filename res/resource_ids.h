/* Resource ids of install.exe: string table, icon, dialog template, bitmaps and
 * the wizard's controls. Shared by the resource scripts (the .rc files of res/, compiled by
 * windres) and the C++ code, so it holds only #define lines.
 *
 * The numbers are fixed: the casino client and the operators' branding files
 * address the same entries. Never renumber an entry; add new ones at free ids.
 *
 * Strings marked "branding" are the operator's (res/branding/<name>.rc); all
 * others are the installer's own texts (res/strings.rc).
 */
#ifndef CASINO_RES_RESOURCE_IDS_H_
#define CASINO_RES_RESOURCE_IDS_H_

/* ---- String table: branding ------------------------------------------------ */
#define IDS_LOCATOR_HOSTS 1        /* up to 4 locator hosts, split at , ; blank */
#define IDS_LOCATOR_PORTS 2        /* their ports, split at . , ; blank ("20000") */
#define IDS_DISPLAY_NAME 3         /* the casino's display name; the "%s" of texts */
#define IDS_HELP_HOST 4            /* host that receives failure reports (HTTP) */
#define IDS_FOLDER_NAME 5          /* install folder name under Program Files */
#define IDS_MENU_NAME 6            /* Start Menu folder and shortcut base name */
#define IDS_SHORTCUT_DESCRIPTION 7 /* description of the casino shortcuts */
#define IDS_LICENCE_FIRST 8        /* licence paragraphs 8..19; "%s" = display name; */
#define IDS_LICENCE_LAST 19        /*   an empty or blank entry ends the licence */
#define IDS_LICENCE_COUNT 12
#define IDS_WELCOME 20   /* welcome text under the logo, after the first page */
#define IDS_TIP_FIRST 21 /* tips 21..24, printf patterns with at most one %s */
#define IDS_TIP_LAST 24  /*   (the display name) */
#define IDS_TIP_COUNT 4
#define IDS_WINDOW_TITLE 31             /* wizard title; empty or one blank: display name */
#define IDS_STARTUP_SHORTCUT_DEFAULT 33 /* "true": startup check box set at first */
#define IDS_CDN_TRANSFERS 25 /* file transfers in flight on the CDN road, 1-16 (default 6) */
#define IDS_LANGUAGE_CODE 84 /* EN, IT, FR, ES, TR, DE, EL, ZH-CN, ZH-TW */

/* ---- String table: the installer's own texts ------------------------------ */
#define IDS_I_AGREE 34
#define IDS_BACK 35
#define IDS_NEXT 36
#define IDS_INSTALL 37
#define IDS_CANCEL 38
#define IDS_BROWSE 39
#define IDS_DESKTOP_SHORTCUT_LABEL 40
#define IDS_START_MENU_SHORTCUT_LABEL 41
#define IDS_STARTUP_SHORTCUT_LABEL 42
#define IDS_PAUSE 43
#define IDS_RESUME 44
#define IDS_RETRY_NOW 45
#define IDS_SELECT_INSTALL_DIRECTORY 46
#define IDS_UNINSTALL_COMPLETED 47
#define IDS_NO_INSTALLATION_PATH 48
#define IDS_UNINSTALL_ERROR 49
#define IDS_UNINSTALL_QUESTION 50 /* pattern, %s = display name */
#define IDS_UNINSTALL_CAPTION 51  /* pattern, %s = display name */
#define IDS_NETWORKING_FAILED 52
#define IDS_NETWORKING_ERROR 53
#define IDS_START_MENU_SHORTCUT_FAILED 54
#define IDS_ERROR 55
#define IDS_RETRY_FAILED 56
#define IDS_EXTRACTING 57
#define IDS_OUT_OF_MEMORY 58
#define IDS_RESUMING 59
#define IDS_LOCATING 60
#define IDS_CONNECTING 61
#define IDS_DOWNLOADING 62
#define IDS_CANNOT_LOCATE_SERVER 63
#define IDS_CANNOT_DOWNLOAD_INFO 64
#define IDS_CANNOT_DOWNLOAD_PACKAGES 65
#define IDS_INSTALL_FILES_FAILED 66
#define IDS_CANNOT_CREATE_FILE 67
#define IDS_COMMUNICATION_ERROR 68
#define IDS_SERVER_UNAVAILABLE 69
#define IDS_UNRECOGNIZED_SERVER_ERROR 70
#define IDS_PACKAGE_NOT_FOUND 71
#define IDS_PACKAGE_TRANSFER_PROBLEM 72
#define IDS_CANNOT_CONNECT 73
#define IDS_INCORRECT_PROTOCOL 74
#define IDS_CANNOT_SAVE_PACKAGE 75
#define IDS_DOWNLOAD_FILES_ERROR 76
#define IDS_CONNECT_TIMEOUT 77
#define IDS_KEEP_FOLDER_AND_MENU 78 /* uninstall: neither folder was created */
#define IDS_KEEP_FOLDER 79          /* uninstall: install folder not created */
#define IDS_KEEP_MENU 80            /* uninstall: Start Menu folder not created */
#define IDS_DELETE_STARTUP_SHORTCUT_FAILED 81
#define IDS_DELETE_DESKTOP_SHORTCUT_FAILED 82
#define IDS_SHORTCUTS_FAILED 83
#define IDS_DOWNLOAD_NOT_VERIFIED 85 /* fetched content failed its signature check */
#define IDS_CONTENT_KEYS 86          /* build setting: trusted content keys (content_keys.rc) */
#define IDS_ALREADY_INSTALLING 87    /* pattern, %s = display name */

/* ---- Icon, dialog template, manifest --------------------------------------- */
#define IDI_CASINO 101 /* window icon of the wizard and of install.exe */
#define IDD_WIZARD 149 /* the wizard's dialog template (res/wizard.rc) */

/* ---- Wizard controls (template IDD_WIZARD) --------------------------------- */
#define IDC_FOLDER 1010           /* read-only edit: installation folder */
#define IDC_LICENCE 1035          /* read-only multi-line edit: licence text */
#define IDC_OPTIONS_BACKDROP 1036 /* read-only multi-line edit: options page backdrop */
#define IDC_TIP 1038              /* owner-drawn button carrying the tip text */
#define IDC_DESKTOP_SHORTCUT 1048 /* owner-drawn check box */
#define IDC_START_MENU_SHORTCUT 1049
#define IDC_STARTUP_SHORTCUT 1055
#define IDC_BACK 1069 /* owner-drawn buttons */
#define IDC_FORWARD 1070
#define IDC_CANCEL 1072
#define IDC_BROWSE 1074
#define IDC_STATUS 1075 /* hidden static: the status line's text, for assistive tools */

/* ---- Skin bitmaps (res/skin/skin.rc); sizes in pixels ---------------------- */
#define IDB_BACKGROUND 105          /* 442x233 window background */
#define IDB_LOGO 108                /* 160x157 logo, top left */
#define IDB_LOGO_MASK 135           /* 160x157 its blend mask */
#define IDB_BACK_NORMAL 136         /* 84x26 Back button */
#define IDB_BACK_PRESSED 137        /* 84x26 Back button pressed or focused */
#define IDB_FORWARD_NORMAL 138      /* 84x26 forward button */
#define IDB_FORWARD_PRESSED 139     /* 84x26 forward button pressed or focused */
#define IDB_SMALL_MASK 140          /* 64x19 mask of the small (Browse) buttons */
#define IDB_BROWSE_DISABLED 141     /* 64x19 */
#define IDB_BROWSE_NORMAL 142       /* 64x19 */
#define IDB_BROWSE_PRESSED 143      /* 64x19 pressed or focused */
#define IDB_LARGE_MASK 144          /* 84x26 mask of all large buttons */
#define IDB_LARGE_DISABLED 145      /* 84x26 disabled large button */
#define IDB_CANCEL_NORMAL 146       /* 84x26 */
#define IDB_CANCEL_PRESSED 147      /* 84x26 pressed or focused */
#define IDB_CHECK_MARK_MASK 151     /* 25x21 */
#define IDB_CHECK_MARK 152          /* 25x21 */
#define IDB_CHECK_SQUARE 154        /* 16x16 */
#define IDB_PROGRESS_RIGHT_MASK 156 /* 8x19 */
#define IDB_PROGRESS_LEFT 157       /* 8x19 */
#define IDB_PROGRESS_LEFT_MASK 158  /* 8x19 */
#define IDB_PROGRESS_MIDDLE 159     /* 1x19, stretched */
#define IDB_PROGRESS_RIGHT 161      /* 8x19 */
#define IDB_PANEL_FRAME 162         /* 278x158 */
#define IDB_PANEL_PICTURE 163       /* 276x156 panel picture of the first page */

#endif /* CASINO_RES_RESOURCE_IDS_H_ */
