// The URL download tools and the transfer callback as units, with the values
// Windows' URL moniker gives: the failure mapping, the callback's methods and
// progress, and DownloadFile / DownloadPackage over a fake transfer that writes
// chosen bytes.
#include "cdn/url_download_tools.h"

#include <gtest/gtest.h>
#include <urlmon.h>
#include <windows.h>

#include <string>
#include <vector>

#include "cdn/download_errors.h"
#include "cdn/url_download_callback.h"
#include "cdn_download_support.h"
#include "library/path.h"

namespace {

using cdn_test::TraceLog;

Library::String Wide(const std::string& text) { return Library::String(text.c_str()); }

// The fake transfer: writes g_served to the local path and returns g_result;
// with g_cancel_handler it first reports one chunk, through which a cancelled
// handler can abort.
std::string g_served;
HRESULT g_result = S_OK;
int g_calls = 0;

HRESULT FakeUrlDownload(const wchar_t*, const wchar_t* path, DWORD flags,
                        IBindStatusCallback* callback) {
  ++g_calls;
  EXPECT_EQ(flags, 0x10u);
  if (callback->OnProgress(0, 0, BINDSTATUS_CONNECTING, L"127.0.0.1") == E_ABORT) return E_ABORT;
  cdn_test::WriteBytes(path, g_served);
  const ULONG size = static_cast<ULONG>(g_served.size());
  if (callback->OnProgress(size, size, BINDSTATUS_DOWNLOADINGDATA, L"x") == E_ABORT) {
    return E_ABORT;
  }
  return g_result;
}

// The fake transfer of a server whose certificate fails: like the URL moniker, it
// asks the callback's IHttpSecurity service about g_problem, then ends with
// g_result (writing g_served when that is a success, as a platform that went on
// regardless would). Without the service it ends as the platform does without one.
DWORD g_problem = 0;

HRESULT FakeSecurityProblem(const wchar_t*, const wchar_t* path, DWORD,
                            IBindStatusCallback* callback) {
  ++g_calls;
  IServiceProvider* services = nullptr;
  if (FAILED(callback->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services)))) {
    return INET_E_INVALID_CERTIFICATE;
  }
  IHttpSecurity* security = nullptr;
  const HRESULT found = services->QueryService(IID_IHttpSecurity, IID_IHttpSecurity,
                                               reinterpret_cast<void**>(&security));
  services->Release();
  if (FAILED(found)) return INET_E_INVALID_CERTIFICATE;
  security->OnSecurityProblem(g_problem);
  security->Release();
  if (SUCCEEDED(g_result)) cdn_test::WriteBytes(path, g_served);
  return g_result;
}

// Counts what the callback passes on and cancels when told.
class RecordingHandler : public URLDownloadProgressEventHandler {
 public:
  bool IsCancelled() override { return cancelled; }
  void OnProgress(uint32_t delta, uint32_t so_far, uint32_t expected) override {
    calls.push_back({delta, so_far, expected});
  }

  struct Call {
    uint32_t delta, so_far, expected;
    bool operator==(const Call& other) const {
      return delta == other.delta && so_far == other.so_far && expected == other.expected;
    }
  };
  bool cancelled = false;
  std::vector<Call> calls;
};

class UrlDownloadToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_served.clear();
    g_result = S_OK;
    g_calls = 0;
  }

  cdn_test::TempFolder folder_{L"url_tools"};
  URLDownloadTools::ScopedUrlDownloadForTesting use_fake_{&FakeUrlDownload};
};

struct MappingRow {
  uint32_t result;
  uint32_t code;
  const char* line;
};

// Tests every row of the failure mapping through DownloadUrlToFile: the code,
// the failure line with the result in hex, and the mapping line.
TEST_F(UrlDownloadToolsTest, MapsPlatformFailures) {
  const MappingRow rows[] = {
      {0x800C0002, 2, "INET_E_INVALID_URL --> DWNLDERR_DOWN_FOR_MAINT\n"},
      {0x800C0003, 2, "INET_E_NO_SESSION --> DWNLDERR_DOWN_FOR_MAINT\n"},
      {0x800C0004, 2, "INET_E_CANNOT_CONNECT --> DWNLDERR_DOWN_FOR_MAINT\n"},
      {0x800C0005, 2, "INET_E_RESOURCE_NOT_FOUND --> DWNLDERR_DOWN_FOR_MAINT\n"},
      {0x800C0006, 3, "INET_E_OBJECT_NOT_FOUND --> DWNLDERR_FILE_NOT_FOUND\n"},
      {0x800C0007, 3, "INET_E_DATA_NOT_AVAILABLE --> DWNLDERR_FILE_NOT_FOUND\n"},
      {0x800C0008, 4, "INET_E_DOWNLOAD_FAILURE --> DWNLDERR_COMMUNICATION_ERROR\n"},
      {0x800C000B, 4, "INET_E_CONNECTION_TIMEOUT --> DWNLDERR_COMMUNICATION_ERROR\n"},
      {0x800C0100, 4, "INET_E_CODE_DOWNLOAD_DECLINED --> DWNLDERR_COMMUNICATION_ERROR\n"},
      {0x800C0300, 6, "INET_E_CANNOT_REPLACE_SFP_FILE --> DWNLDERR_WRITE_FAILED"},
      // Certificate failures the platform reports without asking the callback.
      {0x800C000E, 4, "INET_E_SECURITY_PROBLEM --> DWNLDERR_COMMUNICATION_ERROR\n"},
      {0x800C0019, 4, "INET_E_INVALID_CERTIFICATE --> DWNLDERR_COMMUNICATION_ERROR\n"},
      // The abort result without a cancel is outside the table.
      {0x80004004, 4, "Unknown Error --> DWNLDERR_COMMUNICATION_ERROR\n"},
      {0x80004005, 4, "Unknown Error --> DWNLDERR_COMMUNICATION_ERROR\n"},
  };
  const Library::String path = folder_.File(L"file.dat");
  for (const MappingRow& row : rows) {
    SCOPED_TRACE(row.line);
    cdn_test::TempFolder logs(L"url_tools_log");
    TraceLog trace(logs.Str(), 2);
    g_result = static_cast<HRESULT>(row.result);
    URLDownloadCallback callback(nullptr);
    EXPECT_EQ(URLDownloadTools::DownloadUrlToFile(L"http://cdn.test/file.dat", path, &callback),
              row.code);
    char hex[16];
    snprintf(hex, sizeof(hex), "0x%08X", row.result);
    const std::string failed = "ERROR: URLDownloadToFile(http://cdn.test/file.dat," +
                               std::string(Library::ToAnsi(path.Text())) + ") failed (hr=" + hex +
                               ")\n";
    EXPECT_EQ(trace.Messages(), failed + row.line);
  }
}

// Tests that a cancel seen by the callback gives 1 and the cancel line with the
// local path, even though the platform also reports a failure.
TEST_F(UrlDownloadToolsTest, CancelWinsOverThePlatformResult) {
  TraceLog trace(folder_.Str(), 2);
  RecordingHandler handler;
  handler.cancelled = true;
  URLDownloadCallback callback(&handler);
  const Library::String path = folder_.File(L"file.dat");
  EXPECT_EQ(URLDownloadTools::DownloadUrlToFile(L"http://cdn.test/file.dat", path, &callback), 1u);
  EXPECT_TRUE(callback.IsCancelled());
  EXPECT_EQ(trace.Messages(),
            "URLDownloadCallback::IBindStatusCallback::OnProgress -- DOWNLOAD CANCELLED\n"
            "Download cancelled for " +
                std::string(Library::ToAnsi(path.Text())));
  EXPECT_TRUE(handler.calls.empty());
}

// Tests the callback's COM methods: the two interfaces it answers, counting
// without deleting, and the level-4 line of each call.
TEST(UrlDownloadCallbackTest, AnswersItsInterfacesAndCounts) {
  cdn_test::TempFolder folder(L"callback_com");
  TraceLog trace(folder.Str(), 4);
  URLDownloadCallback callback(nullptr);
  void* out = nullptr;
  EXPECT_EQ(callback.QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IBindStatusCallback*>(&callback));
  EXPECT_EQ(callback.QueryInterface(IID_IBindStatusCallback, &out), S_OK);
  out = &folder;
  EXPECT_EQ(callback.QueryInterface(IID_IStream, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(callback.ReferenceCount(), 3u);
  EXPECT_EQ(callback.Release(), 2u);
  EXPECT_EQ(callback.Release(), 1u);
  EXPECT_EQ(callback.Release(), 0u);  // still alive: it lives in this frame
  LONG priority = 0;
  EXPECT_EQ(callback.GetPriority(&priority), E_NOTIMPL);
  EXPECT_EQ(callback.OnStartBinding(0, nullptr), S_OK);
  EXPECT_EQ(callback.OnLowResource(0), S_OK);
  EXPECT_EQ(callback.OnStopBinding(S_OK, nullptr), S_OK);
  DWORD flags = 0;
  EXPECT_EQ(callback.GetBindInfo(&flags, nullptr), S_OK);
  EXPECT_EQ(callback.OnDataAvailable(0, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(callback.OnObjectAvailable(IID_IUnknown, nullptr), S_OK);
  EXPECT_EQ(trace.Messages(),
            "URLDownloadCallback::IUnknown::QueryInterface(IUnknown)\n"
            "URLDownloadCallback::IUnknown::AddRef\n"
            "URLDownloadCallback::IUnknown::QueryInterface(IBindStatusCallback)\n"
            "URLDownloadCallback::IUnknown::AddRef\n"
            "URLDownloadCallback::IUnknown::QueryInterface(??]\n"
            "URLDownloadCallback::IUnknown::Release\n"
            "URLDownloadCallback::IUnknown::Release\n"
            "URLDownloadCallback::IUnknown::Release\n"
            "URLDownloadCallback::IBindStatusCallback::GetPriority\n"
            "URLDownloadCallback::IBindStatusCallback::OnStartBinding\n"
            "URLDownloadCallback::IBindStatusCallback::OnLowResource\n"
            "URLDownloadCallback::IBindStatusCallback::OnStopBinding\n"
            "URLDownloadCallback::IBindStatusCallback::GetBindInfo\n"
            "URLDownloadCallback::IBindStatusCallback::OnDataAvailable\n"
            "URLDownloadCallback::IBindStatusCallback::OnObjectAvailable\n");
}

// Tests OnProgress as Windows drives it: the progress line (status index, its
// name, the truncated percentage), and the bytes since the last call passed on.
TEST(UrlDownloadCallbackTest, PassesProgressOn) {
  cdn_test::TempFolder folder(L"callback_progress");
  TraceLog trace(folder.Str(), 3);
  RecordingHandler handler;
  URLDownloadCallback callback(&handler);
  EXPECT_EQ(callback.OnProgress(0, 0, BINDSTATUS_CONNECTING, L"127.0.0.1"), S_OK);
  EXPECT_EQ(callback.OnProgress(1000, 3000, BINDSTATUS_DOWNLOADINGDATA, L"u"), S_OK);
  EXPECT_EQ(callback.OnProgress(3000, 3000, BINDSTATUS_ENDDOWNLOADDATA, nullptr), S_OK);
  EXPECT_EQ(callback.OnProgress(3000, 3000, 99, L"odd"), S_OK);
  const std::vector<RecordingHandler::Call> expected = {
      {0, 0, 0}, {1000, 1000, 3000}, {2000, 3000, 3000}, {0, 3000, 3000}};
  EXPECT_EQ(handler.calls, expected);
  EXPECT_EQ(callback.LastProgress(), 3000u);
  const std::string head = "URLDownloadCallback::IBindStatusCallback::OnProgress\n";
  EXPECT_EQ(trace.Messages(),
            head + "    ulProgress: 0, ulProgressMax: 0, Percent: 0 \n" +
                "    ulStatusCode: 2 (BINDSTATUS_CONNECTING), szStatusText: 127.0.0.1\n" + head +
                "    ulProgress: 1000, ulProgressMax: 3000, Percent: 33 \n" +
                "    ulStatusCode: 5 (BINDSTATUS_DOWNLOADINGDATA), szStatusText: u\n" + head +
                "    ulProgress: 3000, ulProgressMax: 3000, Percent: 100 \n" +
                "    ulStatusCode: 6 (BINDSTATUS_ENDDOWNLOADDATA), szStatusText: (null)\n" + head +
                "    ulProgress: 3000, ulProgressMax: 3000, Percent: 100 \n" +
                "    ulStatusCode: 25 (\?\?\?), szStatusText: odd\n");
  EXPECT_STREQ(URLDownloadCallback::StatusName(24), L"BINDSTATUS_DECODING");
  EXPECT_STREQ(URLDownloadCallback::StatusName(0), L"???");
}

struct ProblemRow {
  DWORD problem;
  const char* name;
};

// WinINet's security problems (wininet.h) as the trace names them.
const ProblemRow kProblems[] = {
    {12037, "ERROR_INTERNET_SEC_CERT_DATE_INVALID"},
    {12038, "ERROR_INTERNET_SEC_CERT_CN_INVALID"},
    {12039, "ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR"},
    {12040, "ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR"},
    {12044, "ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED"},
    {12045, "ERROR_INTERNET_INVALID_CA"},
    {12055, "ERROR_INTERNET_SEC_CERT_ERRORS"},
    {12056, "ERROR_INTERNET_SEC_CERT_NO_REV"},
    {12057, "ERROR_INTERNET_SEC_CERT_REV_FAILED"},
    {12169, "ERROR_INTERNET_SEC_INVALID_CERT"},
    {12170, "ERROR_INTERNET_SEC_CERT_REVOKED"},
    {4242, "UNKNOWN_SECURITY_PROBLEM"},
};

// Tests that the callback offers the platform its IHttpSecurity service (and no
// other), refuses every security problem with E_ABORT without counting it as a
// cancel, remembers the problem, names it in a level-1 line, and never hands the
// platform a window for a dialog.
TEST(UrlDownloadCallbackTest, RefusesEverySecurityProblem) {
  for (const ProblemRow& row : kProblems) {
    SCOPED_TRACE(row.name);
    cdn_test::TempFolder folder(L"callback_security");
    TraceLog trace(folder.Str(), 2);
    RecordingHandler handler;
    URLDownloadCallback callback(&handler);
    IServiceProvider* services = nullptr;
    ASSERT_EQ(callback.QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services)),
              S_OK);
    void* other = &folder;
    EXPECT_EQ(services->QueryService(IID_IWindowForBindingUI, IID_IWindowForBindingUI, &other),
              E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(services->QueryService(IID_IAuthenticate, IID_IAuthenticate, &other), E_NOINTERFACE);
    IHttpSecurity* security = nullptr;
    ASSERT_EQ(services->QueryService(IID_IHttpSecurity, IID_IHttpSecurity,
                                     reinterpret_cast<void**>(&security)),
              S_OK);
    HWND window = reinterpret_cast<HWND>(1);
    EXPECT_EQ(security->GetWindow(IID_IHttpSecurity, &window), S_FALSE);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(security->OnSecurityProblem(row.problem), E_ABORT);
    security->Release();
    services->Release();
    EXPECT_EQ(callback.ReferenceCount(), 1u);
    EXPECT_EQ(callback.SecurityProblem(), row.problem);
    EXPECT_FALSE(callback.IsCancelled());
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_STREQ(Library::ToAnsi(URLDownloadCallback::SecurityProblemName(row.problem)).c_str(),
                 row.name);
    EXPECT_EQ(trace.Messages(),
              "URLDownloadCallback::IHttpSecurity::OnSecurityProblem -- REFUSED " +
                  std::string(row.name) + " (" + std::to_string(row.problem) + ")\n");
  }
}

class SecurityProblemTest : public UrlDownloadToolsTest {
 protected:
  URLDownloadTools::ScopedUrlDownloadForTesting use_security_fake_{&FakeSecurityProblem};
};

// Tests that a transfer whose certificate the callback refused fails with 4 and
// a trace that names the refused problem, and fails even when the platform
// then reports success: a refused certificate never yields a file.
TEST_F(SecurityProblemTest, RefusedCertificateFailsTheTransfer) {
  const Library::String path = folder_.File(L"file.dat");
  for (const HRESULT platform : {E_ABORT, S_OK}) {
    cdn_test::TempFolder logs(L"url_tools_log");
    TraceLog trace(logs.Str(), 2);
    g_problem = 12038;
    g_result = platform;
    g_served = "served anyway";
    URLDownloadCallback callback(nullptr);
    EXPECT_EQ(URLDownloadTools::DownloadUrlToFile(L"https://cdn.test/file.dat", path, &callback),
              4u);
    EXPECT_FALSE(callback.IsCancelled());
    char hex[16];
    snprintf(hex, sizeof(hex), "0x%08X", static_cast<uint32_t>(platform));
    EXPECT_EQ(trace.Messages(),
              "URLDownloadCallback::IHttpSecurity::OnSecurityProblem -- REFUSED "
              "ERROR_INTERNET_SEC_CERT_CN_INVALID (12038)\n"
              "ERROR: URLDownloadToFile(https://cdn.test/file.dat," +
                  std::string(Library::ToAnsi(path.Text())) + ") failed (hr=" + hex +
                  ")\n"
                  "HTTPS SECURITY PROBLEM: ERROR_INTERNET_SEC_CERT_CN_INVALID --> "
                  "DWNLDERR_COMMUNICATION_ERROR\n");
    EXPECT_EQ(cdn_test::ReadBytes(path), "<missing>");
  }
  // DownloadFile passes the failure on and keeps no file.
  g_result = E_ABORT;
  EXPECT_EQ(URLDownloadTools::DownloadFile(L"https://cdn.test", L"https://cdn.test/file.dat", path,
                                           0, nullptr, true),
            4u);
  EXPECT_EQ(cdn_test::ReadBytes(path), "<missing>");
}

struct FileCase {
  const char* name;
  const char* url;     // below http://cdn.test/
  std::string served;  // what the transfer writes
  bool unpack;
  bool right_crc;  // expected CRC: the wanted content's, else another
  bool check_crc;  // false: expected CRC 0
  uint32_t code;
  std::string local;         // the local file afterwards ("<missing>": none)
  std::string archive_left;  // local + ".zip" afterwards
  const char* line;          // a trace line that must appear ("" none)
};

const std::string kContent = "chips=5,10,25,100\r\n";

const FileCase kFileCases[] = {
    {"zip_any_case", "a/chips.cfg.ZiP", cdn_test::StoredZip("chips.cfg", kContent), true, true,
     true, 0, kContent, "<missing>", ""},
    {"crc_file_stored", "package_list.ini.crc", kContent, true, true, false, 0, kContent,
     "<missing>", ""},
    {"zip_not_unpacked", "a/chips.cfg.zip", cdn_test::StoredZip("chips.cfg", kContent), false, true,
     false, 0, cdn_test::StoredZip("chips.cfg", kContent), "<missing>", ""},
    // A failed unpack leaves neither the archive nor anything out of it.
    {"other_name_in_zip", "a/chips.cfg.zip", cdn_test::StoredZip("other.cfg", kContent), true, true,
     true, 5, "<missing>", "<missing>",
     "URLDownloadTools::DownloadFile -- file not found after unzipping "},
    {"not_an_archive", "a/chips.cfg.zip", "<html>404</html>", true, true, true, 5, "<missing>",
     "<missing>", "URLDownloadTools::DownloadFile -- Error unzipping "},
    {"zipped_wrong_crc", "a/chips.cfg.zip", cdn_test::StoredZip("chips.cfg", kContent), true, false,
     true, 7, "<missing>", "<missing>", "URLDownloadTools::DownloadFile -- CRC incorrect for "},
    // A plain file is checked too: an error page saved as the file fails.
    {"plain_wrong_crc", "a/chips.cfg", "<html>404</html>", true, true, true, 7, "<missing>",
     "<missing>", "URLDownloadTools::DownloadFile -- CRC incorrect for "},
    {"plain_right_crc", "a/chips.cfg", kContent, true, true, true, 0, kContent, "<missing>", ""},
    {"crc_zero_never_checked", "a/chips.cfg", "anything", true, false, false, 0, "anything",
     "<missing>", ""},
};

class DownloadFileTest : public UrlDownloadToolsTest,
                         public ::testing::WithParamInterface<FileCase> {};

// Tests DownloadFile's unpacking and CRC rules on each case's local files,
// result and trace.
TEST_P(DownloadFileTest, UnpacksAndChecks) {
  const FileCase& c = GetParam();
  TraceLog trace(folder_.Str(), 2);
  g_served = c.served;
  const Library::String path = folder_.File(L"chips.cfg");
  const uint32_t crc = c.check_crc ? cdn_test::Crc32(c.right_crc ? kContent : kContent + "x") : 0;
  RecordingHandler handler;
  EXPECT_EQ(URLDownloadTools::DownloadFile(L"http://cdn.test",
                                           Wide(std::string("http://cdn.test/") + c.url), path, crc,
                                           &handler, c.unpack),
            c.code);
  EXPECT_EQ(cdn_test::ReadBytes(path), c.local);
  EXPECT_EQ(cdn_test::ReadBytes(folder_.File(L"chips.cfg.zip")), c.archive_left);
  EXPECT_FALSE(Library::PathExists(Library::Path(folder_.File(L"chips.cfg.unpacking"))));
  EXPECT_FALSE(Library::PathExists(Library::Path(folder_.File(L"other.cfg"))));
  if (*c.line != 0) {
    EXPECT_TRUE(trace.Contains(c.line)) << trace.Messages();
  }
  if (std::string(c.name) == "zip_any_case") {
    // After unpacking, the handler's last call names the unpacked size.
    ASSERT_FALSE(handler.calls.empty());
    EXPECT_EQ(handler.calls.back().so_far, kContent.size());
    EXPECT_EQ(handler.calls.back().expected, kContent.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadFileTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                           return std::string(info.param.name);
                         });

// Tests that a per-file archive whose entry unpacks to more than the manifest's size (the
// cap) is refused, and that nothing of it stays: neither the archive, the partly written
// file nor its unpack folder; at the manifest's size the same archive unpacks.
TEST_F(UrlDownloadToolsTest, EntryLargerThanTheManifestSizeIsRefused) {
  TraceLog trace(folder_.Str(), 2);
  g_served = cdn_test::StoredZip("chips.cfg", kContent);
  const Library::String path = folder_.File(L"chips.cfg");
  const Library::String url(L"http://cdn.test/a/chips.cfg.zip");
  EXPECT_EQ(URLDownloadTools::DownloadFile(L"b", url, path, cdn_test::Crc32(kContent), nullptr,
                                           true, kContent.size() - 1),
            6u);
  EXPECT_EQ(cdn_test::ReadBytes(path), "<missing>");
  EXPECT_EQ(cdn_test::ReadBytes(folder_.File(L"chips.cfg.zip")), "<missing>");
  EXPECT_FALSE(Library::PathExists(Library::Path(folder_.File(L"chips.cfg.unpacking"))));
  EXPECT_TRUE(trace.Contains("URLDownloadTools::DownloadFile -- Error unzipping "))
      << trace.Messages();

  EXPECT_EQ(URLDownloadTools::DownloadFile(L"b", url, path, cdn_test::Crc32(kContent), nullptr,
                                           true, kContent.size()),
            0u);
  EXPECT_EQ(cdn_test::ReadBytes(path), kContent);
  EXPECT_FALSE(Library::PathExists(Library::Path(folder_.File(L"chips.cfg.unpacking"))));
}

// Tests that a local path longer than the platform takes (a deep staging folder,
// a long file name from a manifest) is refused before any transfer, with the
// reason in the trace and nothing written, instead of being cut or failing
// without a word; a path just inside the limit is downloaded.
TEST_F(UrlDownloadToolsTest, PathBeyondThePlatformLimitIsRefusedWithTheReason) {
  TraceLog trace(folder_.Str(), 2);
  g_served = kContent;
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  const Library::String full = Library::Path(Library::String(current)).Joined(folder_.Str()).Str();
  const struct {
    const char* name;
    int32_t total_units;  // the whole path's length
    bool zipped;
    uint32_t code;
  } cases[] = {
      {"314 characters, plain", 314, false, 6},
      {"314 characters, zipped", 314, true, 6},
      {"at the limit with the working names", 259 - 16, false, 0},
      {"zipped, the unpacked name beyond the limit", 200, true, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls = 0;
    const int32_t name_units = c.total_units - full.Length() - 1;
    ASSERT_GT(name_units, 4);
    const Library::String path =
        Library::Path(full)
            .Joined(Library::String(std::wstring(static_cast<size_t>(name_units), L'n').c_str()))
            .Str();
    ASSERT_EQ(path.Length(), c.total_units);
    g_served =
        c.zipped ? cdn_test::StoredZip(std::string(static_cast<size_t>(name_units), 'n'), kContent)
                 : kContent;
    const Library::String url(c.zipped ? L"http://cdn.test/long.zip" : L"http://cdn.test/long");
    EXPECT_EQ(
        URLDownloadTools::DownloadFile(L"b", url, path, cdn_test::Crc32(kContent), nullptr, true),
        c.code);
    if (c.code == 0) {
      EXPECT_EQ(g_calls, 1);
      EXPECT_EQ(cdn_test::ReadBytes(path), kContent);
      continue;
    }
    EXPECT_EQ(g_calls, 0);
    EXPECT_TRUE(trace.Contains("URLDownloadTools::DownloadFile -- local path too long ("))
        << trace.Messages();
  }
}

// Tests that DownloadPackage checks the archive's own CRC (deleting a wrong
// one) and unpacks a right one into path less ".zip", then deletes it.
TEST_F(UrlDownloadToolsTest, DownloadPackageChecksTheArchive) {
  TraceLog trace(folder_.Str(), 2);
  const std::string archive = cdn_test::StoredZip("sub/chips.cfg", kContent);
  g_served = archive;
  const Library::String path = folder_.File(L"Games.zip");
  EXPECT_EQ(URLDownloadTools::DownloadPackage(L"b", L"http://cdn.test/Games.zip", path,
                                              cdn_test::Crc32(archive) ^ 1, nullptr, true),
            7u);
  EXPECT_EQ(cdn_test::ReadBytes(path), "<missing>");
  EXPECT_TRUE(trace.Contains("URLDownloadTools::DownloadPackage -- CRC incorrect for "));

  EXPECT_EQ(URLDownloadTools::DownloadPackage(L"b", L"http://cdn.test/Games.zip", path,
                                              cdn_test::Crc32(archive), nullptr, true),
            0u);
  EXPECT_EQ(cdn_test::ReadBytes(folder_.File(L"Games\\sub\\chips.cfg")), kContent);
  EXPECT_EQ(cdn_test::ReadBytes(path), "<missing>");
}

}  // namespace
