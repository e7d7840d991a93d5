#include "wizard/download_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wizard/locator_tables.h"

namespace {

// Tests the report names, including the pattern for states without one.
TEST(DownloadStateTest, ReportNames) {
  EXPECT_STREQ(StateReportName(kStateLocating).Text(), L"DOWNLOADING_CASINO_INFO");
  EXPECT_STREQ(StateReportName(kStateCdnInfo).Text(), L"DOWNLOADING_CASINO_CDNINFO");
  EXPECT_STREQ(StateReportName(kStatePackageList).Text(), L"DOWNLOADING_PACKAGE_LIST");
  EXPECT_STREQ(StateReportName(kStatePackageInfo).Text(), L"DOWNLOADING_PACKAGE_INFO");
  EXPECT_STREQ(StateReportName(kStatePackages).Text(), L"DOWNLOADING_PACKAGES");
  EXPECT_STREQ(StateReportName(kStateFontPackages).Text(), L"UNKNOWN STATE: 3");
}

// Tests the language table, compared without regard to case.
TEST(DownloadStateTest, LanguageTable) {
  struct Case {
    const wchar_t* code;
    const wchar_t* package;
    unsigned char charset;
  } cases[] = {
      {L"EN", L"Fonts - Latin", 0},
      {L"de", L"Fonts - Latin", 0},
      {L"EL", L"Fonts - Latin", 161},
      {L"zh-cn", L"Fonts - Chinese (Simplified)", 134},
      {L"ZH-TW", L"Fonts - Chinese (Traditional)", 136},
      {L"XX", L"Fonts - Latin", 0},
      {L"", L"Fonts - Latin", 0},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FontPackageName(Library::String(c.code)).Text(), c.package);
    EXPECT_EQ(LanguageCharset(Library::String(c.code)), c.charset);
  }
}

// Tests the content-network address preparation: name substitution and one trailing slash.
TEST(DownloadStateTest, PrepareCdnAddress) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"http://cdn.example/<name>/", L"http://cdn.example/Royal"},
      {L"http://cdn.example/x\\", L"http://cdn.example/x"},
      {L"http://cdn.example//", L"http://cdn.example/"},
      {L"http://<name>.cdn/<name>", L"http://Royal.cdn/Royal"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(PrepareCdnAddress(Library::String(c.in), Library::String(L"Royal")).Text(), c.out);
  }
}

uint32_t FakeResolve(const char* host) {
  if (std::strcmp(host, "bad.example") == 0) return 0;
  if (std::strcmp(host, "one.example") == 0) return 0x01010101;
  if (std::strcmp(host, "three.example") == 0) return 0x03030303;
  return 0x7F000001;
}

// Tests that an unresolvable host uses no slot while the ports keep their written order.
TEST(DownloadStateTest, LocatorTablesSkipUnresolvedHostsButNotPorts) {
  uint32_t addresses[4] = {};
  int ports[4] = {};
  ParseLocatorTables(Library::String(L"one.example, bad.example;three.example"),
                     Library::String(L"20000.20001,20002"), FakeResolve, addresses, ports);
  EXPECT_EQ(addresses[0], 0x01010101u);
  EXPECT_EQ(addresses[1], 0x03030303u);
  EXPECT_EQ(addresses[2], 0u);
  EXPECT_EQ(ports[0], 20000);
  EXPECT_EQ(ports[1], 20001);
  EXPECT_EQ(ports[2], 20002);
  EXPECT_EQ(ports[3], 0);
}

// Tests that pieces beyond the fourth are ignored.
TEST(DownloadStateTest, LocatorTablesHoldFourEntries) {
  uint32_t addresses[4] = {};
  int ports[4] = {};
  ParseLocatorTables(Library::String(L"a b c d e"), Library::String(L"1 2 3 4 5"), FakeResolve,
                     addresses, ports);
  EXPECT_EQ(addresses[3], 0x7F000001u);
  EXPECT_EQ(ports[3], 4);
}

// Tests the require splitting: names cut at "(", kept untrimmed, empty pieces skipped.
TEST(DownloadStateTest, RequireSplitting) {
  std::vector<std::wstring> names;
  ForEachRequiredName(Library::String(L"Lobby(1),Cashier(2),,(3), Slots"),
                      [&](const Library::String& n) { names.push_back(n.Text()); });
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Lobby", L"Cashier", L" Slots"}));
}

// Tests the tip expansion: "%s" and "%%" only, so stray conversions read no arguments.
TEST(DownloadStateTest, ExpandTip) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* out;
  } cases[] = {
      {L"Thank you for choosing %s.", L"Thank you for choosing Royal."},
      {L"%s and %s", L"Royal and Royal"},
      {L"100%% sure, %d %n %", L"100% sure, %d %n %"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ExpandTip(Library::String(c.pattern), Library::String(L"Royal")).Text(), c.out);
  }
}

}  // namespace
