// Captures the trace log of the CDN code under test: level 2 configured in a
// temporary folder, fixed date, time and thread id, so a test can read back the
// exact level-1 lines written.
#pragma once

#include <string>

#include "cdn/trace.h"
#include "cdn_test_files.h"

namespace cdn_test {

class TraceCapture {
 public:
  explicit TraceCapture(const TempFolder& folder)
      : folder_(folder), seams_(&FixedTime, &FixedThread) {
    ResetTraceForTesting();
    WriteBytes(folder_.File(L"DownloadTrace.ini"), "[DownloadTrace]\nLogLevel=2\n");
    SetTraceFolder(folder_.Str());
  }
  ~TraceCapture() { ResetTraceForTesting(); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // The messages written so far, each without its prefix, with LF line ends.
  std::string Messages() const {
    std::string log = ReadBytes(folder_.File(L"DownloadTrace_2000-01-02.log"));
    if (log == "<missing>") return "";
    std::string text;
    for (char c : log) {
      if (c != '\r') text.push_back(c);
    }
    const std::string prefix = "0001-03:04:05: ";
    const size_t first = text.find(prefix);
    if (first == std::string::npos) return "";
    std::string messages;
    size_t position = first;
    while (position < text.size()) {
      position += prefix.size();
      const size_t next = text.find(prefix, position);
      messages +=
          text.substr(position, next == std::string::npos ? std::string::npos : next - position);
      position = next;
    }
    return messages;
  }

 private:
  static TraceLocalTime FixedTime() { return {2000, 1, 2, 3, 4, 5}; }
  static uint32_t FixedThread() { return 1; }

  const TempFolder& folder_;
  ScopedTraceSeamsForTesting seams_;
};

}  // namespace cdn_test
