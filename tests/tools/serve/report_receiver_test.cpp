#include "report_receiver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "serve_test_support.h"

namespace casino_ops {
namespace {

// A form post; `content_type_end` ends the Content-Type line.
std::string Post(const std::string& path, const std::string& body,
                 const char* content_type_end = "\r\n") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         "Content-Type: application/x-www-form-urlencoded" + content_type_end +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Proves the header rules: strict CR LF, the request line, Content-Length.
TEST(ReportReceiverTest, HeaderRules) {
  const struct {
    std::string header;
    int status;
  } cases[] = {
      {"POST /downloadfail.asp HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 0},
      {"POST /downloadfail.asp HTTP/1.1\r\nContent-Type: x\nContent-Length: 5\r\n\r\n", 400},
      {"POST /downloadfail.asp HTTP/1.1\r\n\r\n", 411},
      {"POST /downloadfail.asp HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 413},
      {"POST /downloadfail.asp HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST /downloadfail.asp\r\nContent-Length: 5\r\n\r\n", 400},
      {"POST /downloadfail.asp HTTP/2\r\nContent-Length: 5\r\n\r\n", 400},
      {"POST /downloadfail.asp HTTP/1.1\r\nno colon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    size_t length = 0;
    EXPECT_EQ(ParseHttpHeader(c.header, &request, &length), c.status) << c.header;
  }
}

// Proves the form decoding of the installer's encoding.
TEST(ReportReceiverTest, FormDecoding) {
  const auto form = ParseForm("casino=Caf%c3%a9+Royal&state=UNKNOWN+STATE%3a+3&&bare&x=%zz");
  EXPECT_EQ(form.at("casino"), "Caf\xc3\xa9 Royal");
  EXPECT_EQ(form.at("state"), "UNKNOWN STATE: 3");
  EXPECT_EQ(form.at("bare"), "");
  EXPECT_EQ(form.at("x"), "%zz");
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Proves that the live receiver records a report (casino, state, client) and answers 200,
// refuses a bare line feed with 400 without recording, and answers other paths 404.
TEST(ReportReceiverTest, LiveReceiver) {
  char folder_template[] = "/tmp/report-test.XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  CasinoConfig casino;
  casino.name = "Demo Casino";
  casino.help_port = 0;
  casino.report_log = folder + "/reports.log";
  {
    RunningServices running(
        {casino}, [](ServeContext& c) { return MakeReportReceivers(c, ReportOptions()); });
    ASSERT_TRUE(running.started());
    const struct {
      std::string request;
      const char* status_line;
    } cases[] = {
        {Post("/downloadfail.asp", "casino=Demo+Casino&state=DOWNLOADING_PACKAGES"),
         "HTTP/1.1 200 OK\r\n"},
        {Post("/downloadfail.asp", "casino=Demo+Casino&state=BARE_LF", "\n"),
         "HTTP/1.1 400 Bad Request\r\n"},
        {Post("/other", "casino=x"), "HTTP/1.1 404 Not Found\r\n"},
        {Post("/downloadfail.asp", "casino=Elsewhere&state=tab%09here"), "HTTP/1.1 200 OK\r\n"},
    };
    for (const auto& c : cases) {
      Client client(running.port(0));
      ASSERT_TRUE(client.connected());
      client.Send(c.request);
      EXPECT_EQ(client.ReadToClose().rfind(c.status_line, 0), 0u) << c.request;
    }
  }
  const std::string log = ReadFile(folder + "/reports.log");
  EXPECT_NE(log.find("\t127.0.0.1\tDemo Casino\tDOWNLOADING_PACKAGES\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t127.0.0.1\tElsewhere\ttab?here\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("BARE_LF"), std::string::npos) << log;
  std::remove((folder + "/reports.log").c_str());
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace casino_ops
