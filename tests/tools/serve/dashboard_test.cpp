// The failure dashboard: escaping, the token off loopback, and the page as headless
// Chromium renders it after an installer's report (bare line feed) was posted.
#include "dashboard_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "serve_process.h"
#include "serve_test_support.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

// Proves that report text from players' machines cannot inject markup into the page.
TEST(DashboardTest, ReportTextIsEscaped) {
  DashboardData data;
  data.today = "2026-12-15";
  data.top_states = {{"<script>alert(1)</script>", 2}};
  data.latest = {
      {"id", "2026-12-15T08:00:00Z", "10.0.0.1", "A&B \"Casino\"", "<b>x</b>", "k=<v>", "host:1"}};
  const std::string page = RenderDashboard(data);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<b>x</b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("A&amp;B &quot;Casino&quot;"), std::string::npos);
  EXPECT_NE(page.find("k=&lt;v&gt;"), std::string::npos);
}

// Proves which bind addresses count as loopback, and that off loopback a token is required.
TEST(DashboardTest, TokenOffLoopback) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {{"127.0.0.1", true}, {"127.1.2.3", true}, {"::1", true}, {"localhost", true},
               {"0.0.0.0", false},  {"10.0.0.1", false}, {"::", false}};
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
  asio::io_context io;
  std::ostringstream text;
  RequestLog log(text);
  ServeContext context{io, {}, "127.0.0.1", log};
  DashboardOptions options;
  options.port = 0;
  options.bind_address = "0.0.0.0";
  std::string error;
  EXPECT_EQ(MakeDashboardService(context, options, &error), nullptr);
  EXPECT_NE(error.find("--dashboard-token"), std::string::npos) << error;
}

// Proves that with a token the page is refused without it and served with it.
TEST(DashboardTest, TokenIsAsked) {
  RunningServices services({}, [](ServeContext& context) {
    DashboardOptions options;
    options.port = 0;
    options.token = "s3cret";
    std::string error;
    std::vector<std::unique_ptr<Service>> list;
    list.push_back(MakeDashboardService(context, options, &error));
    return list;
  });
  ASSERT_TRUE(services.started());
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 401},
      {"GET /?token=wrong HTTP/1.1\r\nHost: x\r\n\r\n", 401},
      {"GET /?token=s3cret HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer s3cret\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: bearer s3cret\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: BEARER  s3cret\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer wrong\r\n\r\n", 401},
      {"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic s3cret\r\n\r\n", 401},
      {"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    Client client(services.port(0));
    client.Send(c.request);
    EXPECT_EQ(client.ReadAnswer().status, c.status) << c.request;
  }
}

std::string Chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// Runs headless Chromium on `url` with a new empty profile, bounded to 60 s; `what` is
// "--dump-dom" or "--screenshot=<file>". Returns its standard output.
std::string RunChromium(const std::string& chromium, const std::string& profile,
                        const std::string& what, const std::string& url) {
  const std::string command =
      "timeout 60 " + chromium +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --window-size=1000,1100 --user-data-dir=" +
      profile + " " + what + " '" + url + "' 2>/dev/null";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// Proves, in headless Chromium, that a report posted as installers post it (Content-Type
// line ending in a bare line feed) shows in the page's chart, state table and latest
// reports; the page is also captured as an image.
TEST(DashboardTest, ChromiumShowsAPostedReport) {
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  char folder_template[] = "/tmp/dashboard-test.XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  std::ofstream(folder + "/casino.conf") << "name = Demo Casino\nhelp_port = 0\n";
  {
    ServeProcess serve({"--config", folder + "/casino.conf", "--no-locator", "--no-cdn",
                        "--dashboard-port", "0", "--ready-file", folder + "/ready"},
                       folder + "/serve.log");
    const std::string ready = WaitForReady(folder + "/ready");
    const int report = PortOf(ready, "report");
    const int dashboard = PortOf(ready, "dashboard");
    ASSERT_NE(report, 0) << ready;
    ASSERT_NE(dashboard, 0) << ready;
    const std::string body = "casino=Demo+Casino&state=DOWNLOADING_PACKAGE_LIST";
    Client client(report);
    client.Send(
        "POST /downloadfail.asp HTTP/1.1\r\nAccept: */*\r\n"
        "Content-Type: application/x-www-form-urlencoded\nHost: 127.0.0.1\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n\r\n" + body);
    ASSERT_EQ(client.ReadAnswer().status, 200);
    const std::string url = "http://127.0.0.1:" + std::to_string(dashboard) + "/";
    std::string dom;
    // The report reaches the database on the store's thread: give it a moment.
    for (int attempt = 0; attempt < 10; ++attempt) {
      dom = RunChromium(chromium, folder + "/profile", "--dump-dom", url);
      if (dom.find("<td>DOWNLOADING_PACKAGE_LIST</td>") != std::string::npos) break;
      usleep(200000);
    }
    ASSERT_NE(dom.find("id=\"latest\""), std::string::npos) << dom.substr(0, 400);
    const size_t latest = dom.find("id=\"latest\"");
    EXPECT_NE(dom.find("<td>Demo Casino</td><td>DOWNLOADING_PACKAGE_LIST</td>", latest),
              std::string::npos);
    EXPECT_NE(dom.find("Fetching the package list failed"), std::string::npos);
    EXPECT_NE(dom.find("DOWNLOADING_PACKAGE_LIST: 1</title></rect>"), std::string::npos);
    RunChromium(chromium, folder + "/profile", "--screenshot=" + folder + "/page.png", url);
    std::ifstream png(folder + "/page.png", std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.WaitForExit(), 0);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace casino_ops
