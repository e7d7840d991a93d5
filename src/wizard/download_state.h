// The download driver's states, their report names and the package-queue rules
// that do not need a window. Platform-free.
//
// The transitions are drawn once, in download_driver.h (kDriverStates).
#pragma once

#include "library/string.h"

enum DownloadState : int {
  kStateIdle = 0,             // before the first step
  kStateLocating = 1,         // ask a locator for the package servers
  kStateFontPackageInfo = 2,  // prepare the language font package (queue of one)
  kStateFontPackages = 3,     // download the language font package
  kStatePackageList = 4,      // fetch the package list
  kStatePackageInfo = 5,      // build the package queue
  kStatePackages = 6,         // download the queued packages
  kStateExtracting = 7,       // CD mode: unpack the CD's packages
  kStateFailed = 8,           // the run has stopped; only Cancel remains
  kStateCdnInfo = 9,          // ask a locator for the content-network address
};

// The name a failure report gives the state: "DOWNLOADING_CASINO_INFO" and the
// like, "UNKNOWN STATE: %d" for states without one (read from the transition
// table, download_driver.h).
Library::String StateReportName(int state);

// The language font package and the character set of a language code
// (compared ignoring case): Latin with ANSI_CHARSET unless listed otherwise.
Library::String FontPackageName(const Library::String& language_code);
unsigned char LanguageCharset(const Library::String& language_code);

// Splits a `require` value such as "Lobby(1),Cashier(2)" into package names:
// pieces at commas, each cut at its first "(", not trimmed. Calls `add(name)`
// for each piece in order; empty names (",," or "(1)") are skipped.
template <typename Add>
void ForEachRequiredName(const Library::String& require, Add add) {
  const wchar_t* p = require.Text();
  while (true) {
    const wchar_t* end = p;
    while (*end != 0 && *end != L',') ++end;
    const wchar_t* name_end = p;
    while (name_end < end && *name_end != L'(') ++name_end;
    Library::String name;
    name.Assign(p, static_cast<uint32_t>(name_end - p));
    if (!name.IsEmpty()) add(name);
    if (*end == 0) break;
    p = end + 1;
  }
}

// The content-network address as the downloaders use it: every "<name>"
// replaced by `display_name`, one trailing "/" or "\" dropped.
Library::String PrepareCdnAddress(const Library::String& address,
                                  const Library::String& display_name);

// A tip of the string table with the display name put in: every "%s" becomes
// `display_name` and "%%" becomes "%". Nothing else is expanded, so an operator's
// text with other conversions (or several "%s") cannot read missing arguments.
Library::String ExpandTip(const Library::String& pattern, const Library::String& display_name);
