// One progress line on a terminal, rewritten in place, for the commands' long
// work (publish of a large tree, check over HTTP). Nothing is written when
// standard error is not a terminal, so logs and pipes see only the results.
#pragma once

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

namespace casino_ops {

class TerminalProgress {
 public:
  // Shows nothing unless `wanted` and standard error is a terminal.
  explicit TerminalProgress(bool wanted) : on_(wanted && isatty(STDERR_FILENO)) {}
  ~TerminalProgress() { Clear(); }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  bool on() const { return on_; }

  // Rewrites the line; at most ten times a second unless `now`.
  void Show(const std::string& line, bool now = false) {
    if (!on_) return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && shown_ && time - last_ < std::chrono::milliseconds(100)) return;
    last_ = time;
    shown_ = true;
    std::cerr << "\r\033[K" << line << std::flush;
  }

  // Takes the line away (before the results are printed).
  void Clear() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
  }

 private:
  const bool on_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace casino_ops
