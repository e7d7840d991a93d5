// The casino-ops binary ($CASINO_OPS): `serve` starts, answers, and stops cleanly on
// SIGTERM and SIGINT; a bad config stops it before it listens.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "serve_test_support.h"

extern char** environ;

namespace casino_ops {
namespace {

class ServeProcess {
 public:
  explicit ServeProcess(const std::vector<std::string>& arguments) {
    const char* ops = std::getenv("CASINO_OPS");
    if (ops == nullptr) return;
    std::vector<std::string> all = {ops, "serve"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, ops, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServeProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void Signal(int number) { kill(pid_, number); }
  // Exit status, or -1 when the process has not ended within 5 seconds.
  int WaitForExit() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Waits up to 10 s for the ready file and returns its text (empty when it never came).
std::string WaitForReady(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream file(path);
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      return text.str();
    }
    usleep(10000);
  }
  return std::string();
}

int PortOf(const std::string& ready, const std::string& kind) {
  const size_t at = ready.find(kind + " ");
  return at == std::string::npos ? 0 : std::atoi(ready.c_str() + at + kind.size() + 1);
}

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
  void TearDown() override {
    for (const char* file : {"casino.conf", "bad.conf", "ready", "downloadfail.log"}) {
      std::remove((folder_ + "/" + file).c_str());
    }
    rmdir(folder_.c_str());
  }
  std::string folder_;
};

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
    Client client(PortOf(ready, "locator"));
    ASSERT_TRUE(client.connected());
    client.Send(std::string("\x09"
                            "C\x01\x00\x04"
                            "Demo",
                            9) +
                " Casino");
    // The name length says 4: "Demo" is not a casino, so the answer is error 1.
    EXPECT_EQ(client.ReadToClose(), std::string("\x03"
                                                "E\x01",
                                                3));
    serve.Signal(number);
    EXPECT_EQ(serve.WaitForExit(), 0) << "signal " << number;
  }
}

// Proves that an invalid config ends serve with an error before anything listens.
TEST_F(ServeCommandTest, BadConfigFails) {
  ServeProcess serve({"--config", folder_ + "/bad.conf", "--ready-file", folder_ + "/ready"});
  ASSERT_TRUE(serve.started());
  const int status = serve.WaitForExit();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_FALSE(std::ifstream(folder_ + "/ready").good());
}

}  // namespace
}  // namespace casino_ops
