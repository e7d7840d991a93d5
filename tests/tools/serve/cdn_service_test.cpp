// The content-network service: target lookup below the root (also through
// symbolic links), and a live server answering GET, HEAD, ranges, conditional
// requests and refusals, with keep-alive.
#include "cdn_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>

#include "serve_test_support.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

class CdnServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/cdn_service_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    base_ = folder;
    root_ = base_ / "cdn";
    fs::create_directories(root_ / "games" / "lobby");
    std::ofstream(root_ / "package_list.ini", std::ios::binary)
        << "[manifest]\r\npackage_count=1\r\n";
    std::ofstream(root_ / "games" / "lobby" / "two words.bin", std::ios::binary)
        << std::string(300000, 'x');
    std::ofstream(root_ / "digits.txt", std::ios::binary) << "0123456789";
    std::ofstream(root_ / "games" / "lobby" / "empty.txt", std::ios::binary);
    std::ofstream(base_ / "secret.txt", std::ios::binary) << "outside";
    fs::create_symlink(base_ / "secret.txt", root_ / "escape.txt");
    fs::create_symlink(base_, root_ / "up");
    fs::create_symlink(root_ / "digits.txt", root_ / "alias.txt");
  }
  void TearDown() override { fs::remove_all(base_); }
  CasinoConfig Casino() const {
    CasinoConfig casino;
    casino.name = "Demo Casino";
    casino.cdn_root = root_.string();
    casino.cdn_port = 0;
    return casino;
  }
  fs::path base_;
  fs::path root_;
};

// Tests which request targets name a served file and which are refused, and with what status.
TEST_F(CdnServiceTest, TargetsMapOnlyToFilesBelowTheRoot) {
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/package_list.ini", 200},
      {"/package_list.ini?x=1", 200},
      {"/games/lobby/two%20words.bin", 200},
      {"/alias.txt", 200},
      {"/games/lobby", 404},
      {"/missing.ini", 404},
      {"/escape.txt", 404},
      {"/up/secret.txt", 404},
      {"/games/../package_list.ini", 400},
      {"/games/%2e%2e/package_list.ini", 400},
      {"/./package_list.ini", 400},
      {"/games//lobby/two%20words.bin", 400},
      {"/games%5clobby", 400},
      {"/bad%zz", 400},
      {"/nul%00", 400},
      {"http://host/package_list.ini", 400},
      {"", 400},
  };
  for (const Case& c : cases) {
    int status = 0;
    const std::string path = CdnFileForTarget(root_.string(), c.target, &status);
    EXPECT_EQ(status, c.status) << c.target;
    EXPECT_EQ(path.empty(), c.status != 200) << c.target;
  }
}

// Tests a live server: GET with Content-Length and body, HEAD without body, 404 and
// 405 with lengths, all on one kept-alive connection, closed after "Connection: close".
TEST_F(CdnServiceTest, LiveServerAnswersOnOneConnection) {
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  Client client(services.port(0));
  ASSERT_TRUE(client.connected());
  client.Send("GET /games/lobby/two%20words.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  const HttpAnswer file = client.ReadAnswer();
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.header("content-type"), "application/octet-stream");
  EXPECT_EQ(file.body, std::string(300000, 'x'));
  client.Send("HEAD /package_list.ini HTTP/1.1\r\nHost: x\r\n\r\n");
  const HttpAnswer head = client.ReadAnswer(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "29");
  EXPECT_EQ(head.header("content-type"), "text/plain");
  client.Send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
  const HttpAnswer missing = client.ReadAnswer();
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found\n");
  client.Send("DELETE /package_list.ini HTTP/1.1\r\nHost: x\r\n\r\n");
  const HttpAnswer refused = client.ReadAnswer();
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.header("allow"), "GET, HEAD");
  client.Send("GET /package_list.ini HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto last = ParseAnswers(client.ReadToClose());
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].status, 200);
  EXPECT_EQ(last[0].header("connection"), "close");
  EXPECT_EQ(last[0].body, "[manifest]\r\npackage_count=1\r\n");
}

// Tests an empty file: GET and HEAD answer 200 with "Content-Length: 0" and end the answer, so
// the same connection serves the next request; many such requests leave the service answering.
TEST_F(CdnServiceTest, EmptyFileIsAWholeAnswer) {
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    client.Send("GET /games/lobby/empty.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpAnswer empty = client.ReadAnswer();
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("content-length"), "0");
    EXPECT_EQ(empty.body, "");
    client.Send("HEAD /games/lobby/empty.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpAnswer head = client.ReadAnswer(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "0");
    client.Send("GET /digits.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto next = ParseAnswers(client.ReadToClose());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].body, "0123456789");
  }
}

// Tests that malformed requests are refused with 400 and the answer tells the client to close.
TEST_F(CdnServiceTest, MalformedRequestsAreRefused) {
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  const char* cases[] = {
      "GET /package_list.ini\r\n\r\n",
      "GET /package_list.ini HTTP/2.0\r\n\r\n",
      "BREW /package_list.ini HTTP/1.1\r\n\r\n",
  };
  for (const char* request : cases) {
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    client.Send(request);
    const HttpAnswer answer = client.ReadAnswer();
    EXPECT_EQ(answer.status, 400) << request;
    EXPECT_EQ(answer.header("connection"), "close") << request;
  }
}

// Tests ranges, conditional requests and refusals as a table: status, a header and the body.
TEST_F(CdnServiceTest, RangesConditionsAndRefusals) {
  struct stat info {};
  ASSERT_EQ(::stat((root_ / "digits.txt").c_str(), &info), 0);
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  // The file's validators, as the server gives them.
  Client probe(services.port(0));
  probe.Send("HEAD /digits.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto head = ParseAnswers(probe.ReadToClose(), {true});
  ASSERT_EQ(head.size(), 1u);
  const std::string tag = head[0].header("etag");
  const std::string modified = head[0].header("last-modified");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(modified, HttpDate(info.st_mtim.tv_sec));
  EXPECT_EQ(head[0].header("accept-ranges"), "bytes");
  struct Case {
    std::string headers;
    std::string target;
    int status;
    const char* header;  // checked when not null
    std::string value;
    std::string body;
  } cases[] = {
      {"Range: bytes=2-5\r\n", "/digits.txt", 206, "content-range", "bytes 2-5/10", "2345"},
      {"Range: bytes=7-\r\n", "/digits.txt", 206, "content-range", "bytes 7-9/10", "789"},
      {"Range: bytes=-3\r\n", "/digits.txt", 206, "content-range", "bytes 7-9/10", "789"},
      {"Range: bytes=20-30\r\n", "/digits.txt", 416, "content-range", "bytes */10", ""},
      {"Range: bytes=2-99999999999\r\n", "/digits.txt", 206, "content-range", "bytes 2-9/10",
       "23456789"},
      {"Range: bytes=4-\r\nIf-Range: " + tag + "\r\n", "/digits.txt", 206, "content-range",
       "bytes 4-9/10", "456789"},
      {"Range: bytes=4-\r\nIf-Range: \"stale\"\r\n", "/digits.txt", 200, nullptr, "",
       "0123456789"},
      {"Range: bytes=0-1,8-9\r\n", "/digits.txt", 200, nullptr, "", "0123456789"},
      {"If-None-Match: " + tag + "\r\n", "/digits.txt", 304, "etag", tag, ""},
      {"If-None-Match: \"other\", " + tag + "\r\n", "/digits.txt", 304, nullptr, "", ""},
      {"If-None-Match: *\r\n", "/digits.txt", 304, nullptr, "", ""},
      {"If-None-Match: \"other\"\r\n", "/digits.txt", 200, nullptr, "", "0123456789"},
      {"If-Modified-Since: " + modified + "\r\n", "/digits.txt", 304, nullptr, "", ""},
      {"If-Modified-Since: " + HttpDate(info.st_mtim.tv_sec - 60) + "\r\n", "/digits.txt", 200,
       nullptr, "", "0123456789"},
      {"", "/escape.txt", 404, nullptr, "", "Not Found\n"},
      {"", "/up/secret.txt", 404, nullptr, "", "Not Found\n"},
      {"", "/games/../digits.txt", 400, nullptr, "", "Bad Request\n"},
      {"", "/games/%2e%2e/digits.txt", 400, nullptr, "", "Bad Request\n"},
      {"X-Filler: " + std::string(9000, 'a') + "\r\n", "/digits.txt", 400, nullptr, "", ""},
      {"", "/" + std::string(9000, 'a'), 414, nullptr, "", ""},
      {"", "/games/lobby/index.html", 404, nullptr, "", "Not Found\n"},
  };
  for (const Case& c : cases) {
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    client.Send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n" + c.headers + "\r\n");
    const std::vector<HttpAnswer> answers = {client.ReadAnswer()};
    EXPECT_EQ(answers[0].status, c.status) << c.headers.substr(0, 80) << c.target.substr(0, 80);
    if (c.header != nullptr) {
      EXPECT_EQ(answers[0].header(c.header), c.value) << c.headers;
    }
    if (!c.body.empty() || c.status == 304) {
      EXPECT_EQ(answers[0].body, c.body) << c.headers;
    }
  }
  // The log (and the byte counters) hold what was sent: a range's bytes, none for HEAD.
  const std::string log = services.log();
  EXPECT_NE(log.find("GET /digits.txt -> 206 8\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /digits.txt -> 206 6\n"), std::string::npos) << log;
  EXPECT_NE(log.find("HEAD /digits.txt -> 200\n"), std::string::npos) << log;
}

// Tests that more clients than the service's connection threads are all served:
// the extra ones wait for a thread rather than being dropped.
TEST_F(CdnServiceTest, ConnectionsBeyondTheThreadsWait) {
  ServeContext* context_seen = nullptr;
  RunningServices services({Casino()}, [&context_seen](ServeContext& context) {
    context_seen = &context;
    HttpLimits limits;
    limits.max_connections = 2;
    limits.max_waiting = 2;
    std::vector<std::unique_ptr<Service>> list;
    auto service = std::make_unique<HttpService>(context, "cdn", 0, limits);
    AddCdnHandlers(service->server(), context.casinos.front().cdn_root, context);
    list.push_back(std::move(service));
    return list;
  });
  ASSERT_TRUE(services.started());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<Client>(services.port(0)));
    ASSERT_TRUE(clients.back()->connected());
  }
  for (auto& client : clients) {
    client->Send("GET /digits.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  for (auto& client : clients) {
    const auto answers = ParseAnswers(client->ReadToClose());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "0123456789");
  }
  EXPECT_EQ(context_seen->stats->cdn_ok.load(), 8u);
}

}  // namespace
}  // namespace casino_ops

namespace casino_ops {
namespace {

// Tests that an HTTP service stopped right after it started stops (the library
// ignores a stop that comes before its loop runs).
TEST(HttpServiceTest, StopRightAfterStart) {
  asio::io_context io;
  std::ostringstream text;
  RequestLog log(text);
  ServeContext context{io, {}, "127.0.0.1", log};
  for (int i = 0; i < 20; ++i) {
    HttpService service(context, "test", 0, HttpLimits());
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    service.Stop();
  }
}

}  // namespace
}  // namespace casino_ops
