// The casino-ops binary ($CASINO_OPS): `serve` starts, answers, and stops cleanly on
// SIGTERM and SIGINT; a bad config stops it before it listens.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "serve_process.h"
#include "serve_test_support.h"

namespace casino_ops {
namespace {

class ServeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder_template[] = "/tmp/serve-command-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    folder_ = folder_template;
    std::ofstream(folder_ + "/casino.conf") << "name = Demo Casino\nlocator_port = 0\n"
                                               "help_port = 0\nserver = 127.0.0.1\n";
    std::ofstream(folder_ + "/bad.conf") << "name = Demo Casino\nlocator_port = 99999\n";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

// Asks the locator at `port` for a casino whose name length says 4: "Demo" is not a casino, so
// the answer is error 1.
void ExpectLocatorAnswers(int port) {
  Client client(port);
  ASSERT_TRUE(client.connected());
  client.Send(std::string("\x09"
                          "C\x01\x00\x04"
                          "Demo",
                          9) +
              " Casino");
  EXPECT_EQ(client.ReadToClose(), std::string("\x03"
                                              "E\x01",
                                              3));
}

// Proves that serve listens on the ports it reports, answers the locator, and exits with 0
// on SIGTERM and on SIGINT.
TEST_F(ServeCommandTest, StartsAnswersAndStopsOnSignals) {
  for (int number : {SIGTERM, SIGINT}) {
    std::remove((folder_ + "/ready").c_str());
    ServeProcess serve({"--config", folder_ + "/casino.conf", "--ready-file", folder_ + "/ready"});
    ASSERT_TRUE(serve.started());
    const std::string ready = WaitForReady(folder_ + "/ready");
    ASSERT_NE(PortOf(ready, "locator"), 0) << ready;
    ASSERT_NE(PortOf(ready, "report"), 0) << ready;
    ExpectLocatorAnswers(PortOf(ready, "locator"));
    serve.Signal(number);
    EXPECT_EQ(serve.WaitForExit(), 0) << "signal " << number;
  }
}

// Proves that SIGHUP reloads instead of ending serve: it says so and still answers.
TEST_F(ServeCommandTest, ReloadsOnSighupAndKeepsRunning) {
  const std::string output = folder_ + "/output";
  ServeProcess serve({"--config", folder_ + "/casino.conf", "--ready-file", folder_ + "/ready"},
                     output);
  ASSERT_TRUE(serve.started());
  const std::string ready = WaitForReady(folder_ + "/ready");
  ASSERT_NE(PortOf(ready, "locator"), 0) << ready;
  serve.Signal(SIGHUP);
  bool said = false;
  for (int i = 0; i < 500 && !said; ++i) {
    std::ifstream file(output);
    std::ostringstream text;
    text << file.rdbuf();
    said = text.str().find("serve reloading on SIGHUP") != std::string::npos;
    if (!said) usleep(10000);
  }
  EXPECT_TRUE(said);
  ExpectLocatorAnswers(PortOf(ready, "locator"));
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.WaitForExit(), 0);
}

// Proves that an invalid config ends serve with an error before anything listens.
TEST_F(ServeCommandTest, BadConfigFails) {
  // A content network whose folder is not there would answer 404 to everything.
  std::ofstream(folder_ + "/no-cdn-root.conf")
      << "name = Demo Casino\nlocator_port = 0\nhelp_port = 0\ncdn_port = 0\n"
         "cdn_root = missing-folder\n";
  for (const char* config : {"/bad.conf", "/no-cdn-root.conf"}) {
    SCOPED_TRACE(config);
    ServeProcess serve({"--config", folder_ + config, "--ready-file", folder_ + "/ready"});
    ASSERT_TRUE(serve.started());
    const int status = serve.WaitForExit();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_FALSE(std::ifstream(folder_ + "/ready").good());
  }
}

}  // namespace
}  // namespace casino_ops
