// The content-network service: target lookup below the root, and a live server
// answering GET, HEAD, 404, 405 and keep-alive requests over one connection.
#include "cdn_service.h"

#include <gtest/gtest.h>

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
    root_ = fs::temp_directory_path() / ("cdn_service_test_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "games" / "lobby");
    std::ofstream(root_ / "package_list.ini", std::ios::binary)
        << "[manifest]\r\npackage_count=1\r\n";
    std::ofstream(root_ / "games" / "lobby" / "two words.bin", std::ios::binary)
        << std::string(300000, 'x');
  }
  void TearDown() override { fs::remove_all(root_); }
  CasinoConfig Casino() const {
    CasinoConfig casino;
    casino.name = "Demo Casino";
    casino.cdn_root = root_.string();
    casino.cdn_port = 0;
    return casino;
  }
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
      {"/games/lobby", 404},
      {"/missing.ini", 404},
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
  client.Send(
      "GET /games/lobby/two%20words.bin HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /package_list.ini HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
      "DELETE /package_list.ini HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /package_list.ini HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string all = client.ReadToClose();
  const std::string first =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 300000\r\n\r\n";
  ASSERT_EQ(all.compare(0, first.size(), first), 0) << all.substr(0, 200);
  ASSERT_EQ(all.compare(first.size(), 300000, std::string(300000, 'x')), 0);
  const std::string rest = all.substr(first.size() + 300000);
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 29\r\n\r\n"
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nNot Found\n"
      "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: 19\r\n"
      "Allow: GET, HEAD\r\n\r\nMethod Not Allowed\n"
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 29\r\nConnection: close\r\n"
      "\r\n[manifest]\r\npackage_count=1\r\n";
  EXPECT_EQ(rest, expected);
}

// Tests that malformed requests get 400 and a closed connection, and HTTP/2 gets 505.
TEST_F(CdnServiceTest, MalformedRequestsAreRefusedAndClosed) {
  RunningServices services({Casino()}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  struct Case {
    const char* request;
    const char* status_line;
  } cases[] = {
      {"GET /package_list.ini\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /package_list.ini HTTP/2.0\r\n\r\n", "HTTP/1.1 505 "},
      {"GET /package_list.ini HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400 "},
      {"GET /package_list.ini HTTP/1.1\r\nbroken header\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const Case& c : cases) {
    Client client(services.port(0));
    ASSERT_TRUE(client.connected());
    client.Send(c.request);
    const std::string answer = client.ReadToClose();
    EXPECT_EQ(answer.compare(0, std::strlen(c.status_line), c.status_line), 0) << c.request;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.request;
  }
}

}  // namespace
}  // namespace casino_ops
