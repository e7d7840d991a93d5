// Runs the casino-ops binary ($CASINO_OPS) as `serve` in a child process, with
// bounded waits for its ready file and its exit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace casino_ops {

class ServeProcess {
 public:
  // Standard output and error go to `output` (appended).
  explicit ServeProcess(const std::vector<std::string>& arguments,
                        const std::string& output = "/dev/null") {
    const char* ops = std::getenv("CASINO_OPS");
    if (ops == nullptr) return;
    std::vector<std::string> all = {ops, "serve"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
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
inline std::string WaitForReady(const std::string& path) {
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

inline int PortOf(const std::string& ready, const std::string& kind) {
  const size_t at = ready.find(kind + " ");
  return at == std::string::npos ? 0 : std::atoi(ready.c_str() + at + kind.size() + 1);
}

}  // namespace casino_ops
