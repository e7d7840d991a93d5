// The failure-report receiver: form decoding, the record of a report, and a live
// receiver that accepts the installer's bare line feed and stores what it logs.
#include "report_receiver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

// The request exactly as installers send it (the Content-Type line ends in LF alone).
std::string InstallerPost(const std::string& body) {
  return "POST /downloadfail.asp HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us;q=0.5\r\n"
         "Content-Type: application/x-www-form-urlencoded\nUser-Agent: Mozilla/4.0 (compatible; "
         "MSIE 6.0; Windows NT 5.1; .NET CLR 1.1.4322)\r\nHost: 127.0.0.1\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n" + body;
}

// Proves the form decoding of the installer's encoding.
TEST(ReportReceiverTest, FormDecoding) {
  const auto form = ParseForm("casino=Caf%c3%a9+Royal&state=UNKNOWN+STATE%3a+3&&bare&x=%zz");
  EXPECT_EQ(form.at("casino"), "Caf\xc3\xa9 Royal");
  EXPECT_EQ(form.at("state"), "UNKNOWN STATE: 3");
  EXPECT_EQ(form.at("bare"), "");
  EXPECT_EQ(form.at("x"), "%zz");
}

// Proves that a record takes casino and state, keeps the other pairs encoded, and
// makes control characters harmless.
TEST(ReportReceiverTest, RecordOfAReport) {
  const FailureReport report =
      MakeFailureReport("10.0.0.7", "casino=Demo+Casino&state=tab%09here&lang=en&note=a%26b");
  EXPECT_EQ(report.casino, "Demo Casino");
  EXPECT_EQ(report.state, "tab?here");
  EXPECT_EQ(report.client, "10.0.0.7");
  EXPECT_EQ(report.fields, "lang=en&note=a%26b");
  EXPECT_EQ(report.id.size(), 32u);
  EXPECT_NE(report.id, MakeFailureReport("x", "").id);
  EXPECT_EQ(report.received_at.size(), 20u);
}

// Proves that what a peer sends is kept as valid UTF-8: valid sequences stay, every byte
// outside one is written \xHH, control characters become '?'; and that a quoted log
// field cannot be ended early.
TEST(ReportReceiverTest, PeerBytesAreKeptAsValidUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xff", "\\xFF"},                             // never valid
      {"Caf\xc3\xa9", "Caf\xc3\xa9"},                // two bytes
      {"\xe2\x82\xac", "\xe2\x82\xac"},              // three bytes
      {"\xf0\x9f\x8e\xb2", "\xf0\x9f\x8e\xb2"},      // four bytes
      {"\xc0\x80", "\\xC0\\x80"},                    // overlong
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
      {"ab\xe2\x82", "ab\\xE2\\x82"},                // cut short at the end
      {"\xc3(", "\\xC3("},                           // a lead without its tail
      {"tab\there\x7f", "tab?here?"},                // controls
  };
  for (const Case& test : cases) EXPECT_EQ(Printable(test.in), test.out) << test.in;
  EXPECT_EQ(Quoted("a\"b\\c\n\xff"), "\"a\\\"b\\\\c?\\\\xFF\"");
  const FailureReport report = MakeFailureReport("10.0.0.7", "casino=Demo&state=%FF%22");
  EXPECT_EQ(report.state, "\\xFF\"");
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Proves that the live receiver records reports (also the installer's bare line feed)
// in the log and the database and answers 200, and refuses other paths, methods and
// oversized bodies without recording.
TEST(ReportReceiverTest, LiveReceiverLogsAndStores) {
  char folder_template[] = "/tmp/report-test.XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  CasinoConfig casino;
  casino.name = "Demo Casino";
  casino.help_port = 0;
  casino.report_log = folder + "/reports.log";
  {
    ReportStore store(MakeSqliteDatabase(folder + "/reports.sqlite"), folder + "/spool", 50);
    std::string error;
    ASSERT_TRUE(store.Start(&error)) << error;
    RunningServices running({casino}, [&store](ServeContext& c) {
      c.reports = &store;
      return MakeReportReceivers(c, ReportOptions());
    });
    ASSERT_TRUE(running.started());
    const struct {
      std::string request;
      int status;
    } cases[] = {
        {Post("/downloadfail.asp", "casino=Demo+Casino&state=DOWNLOADING_PACKAGES"), 200},
        {InstallerPost("casino=Demo+Casino&state=DOWNLOADING_PACKAGE_LIST"), 200},
        {Post("/downloadfail.asp", "casino=Demo+Casino&state=BARE_LF", "\n"), 200},
        {Post("/other", "casino=x&state=OTHER_PATH"), 404},
        {"GET /downloadfail.asp HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {Post("/downloadfail.asp", "casino=x&state=BIG" + std::string(70000, 'a')), 413},
        {Post("/downloadfail.asp", "casino=Elsewhere&state=tab%09here"), 200},
    };
    for (const auto& c : cases) {
      Client client(running.port(0));
      ASSERT_TRUE(client.connected());
      client.Send(c.request);
      // The receiver keeps the connection open (the installer asks for keep-alive):
      // read one answer.
      std::string all;
      std::vector<HttpAnswer> answers;
      char chunk[4096];
      while (answers.empty()) {
        const ssize_t n = recv(client.fd(), chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        all.append(chunk, static_cast<size_t>(n));
        answers = ParseAnswers(all);
      }
      ASSERT_EQ(answers.size(), 1u) << c.request.substr(0, 120);
      EXPECT_EQ(answers[0].status, c.status) << c.request.substr(0, 120);
    }
    for (int i = 0; i < 200 && store.Pending() > 0; ++i) usleep(10000);
    EXPECT_EQ(store.Pending(), 0u);
    std::vector<FailureReport> latest;
    ASSERT_TRUE(store.Latest(10, &latest, &error)) << error;
    std::string states;
    for (const FailureReport& report : latest) states += report.state + ",";
    EXPECT_EQ(latest.size(), 4u) << states;
    for (const char* state :
         {"DOWNLOADING_PACKAGES", "DOWNLOADING_PACKAGE_LIST", "BARE_LF", "tab?here"}) {
      EXPECT_NE(states.find(state), std::string::npos) << state << " in " << states;
    }
  }
  const std::string log = ReadFile(folder + "/reports.log");
  EXPECT_NE(log.find("\t127.0.0.1\tDemo Casino\tDOWNLOADING_PACKAGES\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t127.0.0.1\tDemo Casino\tDOWNLOADING_PACKAGE_LIST\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("\t127.0.0.1\tDemo Casino\tBARE_LF\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t127.0.0.1\tElsewhere\ttab?here\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("OTHER_PATH"), std::string::npos) << log;
  EXPECT_EQ(log.find("BIG"), std::string::npos) << log;
  std::filesystem::remove_all(folder);
}

// Proves which client a report counts for: the peer, unless a trusted proxy sent it; then
// the nearest hop of X-Forwarded-For that is not a trusted proxy, never beyond a bad entry.
TEST(ReportReceiverTest, ClientBehindTrustedProxies) {
  const std::vector<std::string> trusted = {"127.0.0.1", "10.0.0.2", "::1"};
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* client;
  } cases[] = {
      {"198.51.100.7", "", "198.51.100.7"},
      {"198.51.100.7", "203.0.113.1", "198.51.100.7"},  // not a proxy: its header is ignored
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "203.0.113.1", "203.0.113.1"},
      {"127.0.0.1", " 203.0.113.1 ", "203.0.113.1"},
      {"127.0.0.1", "6.6.6.6, 203.0.113.1", "203.0.113.1"},   // a client's own entry
      {"127.0.0.1", "203.0.113.1, 10.0.0.2", "203.0.113.1"},  // two proxies
      {"127.0.0.1", "10.0.0.2", "10.0.0.2"},                  // only proxies
      {"127.0.0.1", "203.0.113.1, junk", "127.0.0.1"},        // the proxy wrote no address
      {"127.0.0.1", "junk, 10.0.0.2", "10.0.0.2"},
      {"::1", "2001:DB8::1", "2001:db8::1"},
      {"::1", "::ffff:203.0.113.9", "203.0.113.9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportClientAddress(c.peer, c.forwarded, trusted), c.client)
        << c.peer << " / " << c.forwarded;
  }
}

// Proves that behind a trusted proxy the report is logged and counted for the forwarded
// client, that each client gets its rate of reports a minute and then 429 with a log line,
// and that another client is still taken.
TEST(ReportReceiverTest, RateLimitPerClientBehindAProxy) {
  char folder_template[] = "/tmp/report-rate.XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  CasinoConfig casino;
  casino.name = "Demo Casino";
  casino.help_port = 0;
  casino.report_log = folder + "/reports.log";
  casino.report_trusted_proxies = {"127.0.0.1"};
  {
    RunningServices running({casino}, [](ServeContext& c) {
      ReportOptions options;
      options.rate_per_minute = 2;
      return MakeReportReceivers(c, options);
    });
    ASSERT_TRUE(running.started());
    const std::string body = "casino=Demo+Casino&state=X";
    auto post = [&](const char* source, const std::string& forwarded) {
      std::string request = Post("/downloadfail.asp", body);
      if (!forwarded.empty()) {
        request.insert(request.find("\r\n") + 2, "X-Forwarded-For: " + forwarded + "\r\n");
      }
      Client client(running.port(0), source);
      client.Send(request);
      return client.ReadAnswer().status;
    };
    const struct {
      const char* source;
      std::string forwarded;
      int status;
    } cases[] = {
        {"127.0.0.1", "203.0.113.1", 200}, {"127.0.0.1", "203.0.113.1", 200},
        {"127.0.0.1", "203.0.113.1", 429}, {"127.0.0.1", "203.0.113.2", 200},
        {"127.0.0.2", "203.0.113.3", 200},  // not a proxy: counted for 127.0.0.2
        {"127.0.0.2", "203.0.113.4", 200}, {"127.0.0.2", "", 429},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(post(c.source, c.forwarded), c.status) << c.source << " " << c.forwarded;
    }
    const std::string log = running.LogNow();
    EXPECT_NE(log.find("report 203.0.113.1 (via 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("over 2 reports a minute -> 429"), std::string::npos) << log;
  }
  const std::string log = ReadFile(folder + "/reports.log");
  EXPECT_NE(log.find("\t203.0.113.1\tDemo Casino\tX\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t203.0.113.2\tDemo Casino\tX\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t127.0.0.2\tDemo Casino\tX\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("203.0.113.3"), std::string::npos) << log;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace casino_ops
