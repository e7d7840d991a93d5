// Helpers of the Windows download tests: a trace log read back from a test's
// folder at a chosen level, a hidden window that records the messages a CDN job
// posts, and the CDN the wrapper with_nginx_cdn serves.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdn/trace.h"
#include "cdn_test_files.h"
#include "library/worker_messages.h"

namespace cdn_test {

// The trace log of `folder` at `level`, with fixed date, time and thread id so
// that messages can be read back without their prefixes.
class TraceLog {
 public:
  TraceLog(const Library::String& folder, int level)
      : folder_(folder), seams_(&FixedTime, &FixedThread) {
    ResetTraceForTesting();
    WriteBytes(Library::Path(folder_).Joined(L"DownloadTrace.ini").Str(),
               "[DownloadTrace]\nLogLevel=" + std::to_string(level) + "\n");
    SetTraceFolder(folder_);
  }
  ~TraceLog() { ResetTraceForTesting(); }
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Everything written so far, prefixes removed, LF line ends.
  std::string Messages() const {
    const std::string log =
        ReadBytes(Library::Path(folder_).Joined(L"DownloadTrace_2000-01-02.log").Str());
    if (log == "<missing>") return "";
    std::string text;
    for (char c : log) {
      if (c != '\r') text.push_back(c);
    }
    const std::string prefix = "0001-03:04:05: ";
    std::string messages;
    size_t position = text.find(prefix);
    while (position != std::string::npos) {
      position += prefix.size();
      const size_t next = text.find(prefix, position);
      messages += text.substr(position, next == std::string::npos ? next : next - position);
      position = next;
    }
    return messages;
  }

  bool Contains(const std::string& text) const {
    return Messages().find(text) != std::string::npos;
  }
  size_t Count(const std::string& text) const {
    const std::string messages = Messages();
    size_t count = 0;
    for (size_t at = messages.find(text); at != std::string::npos;
         at = messages.find(text, at + text.size())) {
      ++count;
    }
    return count;
  }

 private:
  static TraceLocalTime FixedTime() { return {2000, 1, 2, 3, 4, 5}; }
  static uint32_t FixedThread() { return 1; }

  Library::String folder_;
  ScopedTraceSeamsForTesting seams_;
};

struct Posted {
  UINT message;
  uint32_t w;
  uint32_t l;
};

// A hidden window on the test thread that records the worker messages it gets.
class RecordingWindow {
 public:
  RecordingWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &RecordingWindow::Procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"CdnDownloadTestRecorder";
    RegisterClassW(&window_class);  // a second registration fails harmlessly
    window_ = CreateWindowExW(0, L"CdnDownloadTestRecorder", L"", WS_OVERLAPPED, 0, 0, 10, 10,
                              nullptr, nullptr, GetModuleHandleW(nullptr), this);
    report_ = std::make_unique<WindowWorkerReport>(window_, 0);
  }
  ~RecordingWindow() { DestroyWindow(window_); }
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  HWND Handle() const { return window_; }
  // Reports of job 0 as messages to this window.
  WorkerReport* Report() const { return report_.get(); }
  const std::vector<Posted>& Messages() const { return messages_; }

  // Handles messages until done() holds; false when it doesn't within limit_ms.
  bool PumpUntil(const std::function<bool()>& done, DWORD limit_ms = 60000) {
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > limit_ms) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      Drain();
    }
    return true;
  }
  // Handles messages until one more StepDone than now has arrived.
  bool PumpUntilStepDone() {
    const size_t before = Count(WorkerMessage::StepDone);
    return PumpUntil([this, before] { return Count(WorkerMessage::StepDone) > before; });
  }
  // Handles what is queued now.
  void Drain() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  size_t Count(UINT message) const {
    size_t count = 0;
    for (const Posted& posted : messages_) count += posted.message == message ? 1 : 0;
    return count;
  }
  // The messages other than Progress, in order ("ServerError(7) StepDone").
  std::string Outcome() const {
    std::string text;
    for (const Posted& posted : messages_) {
      if (posted.message == WorkerMessage::Progress) continue;
      if (!text.empty()) text += " ";
      if (posted.message == WorkerMessage::StepDone) {
        text += "StepDone";
      } else if (posted.message == WorkerMessage::ServerError) {
        text += "ServerError(" + std::to_string(posted.w) + ")";
      } else {
        text += "message " + std::to_string(posted.message);
      }
    }
    return text;
  }
  std::vector<Posted> ProgressMessages() const {
    std::vector<Posted> progress;
    for (const Posted& posted : messages_) {
      if (posted.message == WorkerMessage::Progress) progress.push_back(posted);
    }
    return progress;
  }
  uint64_t ProgressSum() const {
    uint64_t sum = 0;
    for (const Posted& posted : ProgressMessages()) sum += posted.w;
    return sum;
  }
  void Clear() { messages_.clear(); }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    }
    auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message >= WorkerMessage::AddProgress &&
        message <= WorkerMessage::ServerError) {
      self->messages_.push_back({message, static_cast<uint32_t>(w), static_cast<uint32_t>(l)});
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  HWND window_ = nullptr;
  std::unique_ptr<WindowWorkerReport> report_;
  std::vector<Posted> messages_;
};

inline uint32_t Crc32(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                     reinterpret_cast<const Bytef*>(bytes.data()),
                                     static_cast<uInt>(bytes.size())));
}

// A zip archive holding `content` stored (not compressed) under `name`:
// local header, data, central directory entry, end record (little-endian).
inline std::string StoredZip(const std::string& name, const std::string& content) {
  std::string zip;
  auto u16 = [&zip](uint32_t v) {
    zip.push_back(static_cast<char>(v & 0xFF));
    zip.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&u16](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const uint32_t crc = Crc32(content);
  const uint32_t size = static_cast<uint32_t>(content.size());
  const uint32_t name_size = static_cast<uint32_t>(name.size());
  u32(0x04034b50);  // local header
  u16(20);
  u16(0);
  u16(0);  // stored
  u16(0);
  u16(0x21);  // 1980-01-01
  u32(crc);
  u32(size);
  u32(size);
  u16(name_size);
  u16(0);
  zip += name;
  zip += content;
  const uint32_t directory = static_cast<uint32_t>(zip.size());
  u32(0x02014b50);  // central directory entry
  u16(20);
  u16(20);
  u16(0);
  u16(0);
  u16(0);
  u16(0x21);
  u32(crc);
  u32(size);
  u32(size);
  u16(name_size);
  u16(0);
  u16(0);
  u16(0);
  u16(0);
  u32(0);
  u32(0);  // local header offset
  zip += name;
  const uint32_t directory_size = static_cast<uint32_t>(zip.size()) - directory;
  u32(0x06054b50);  // end record
  u16(0);
  u16(0);
  u16(1);
  u16(1);
  u32(directory_size);
  u32(directory);
  u16(0);
  return zip;
}

// An environment variable set by the test wrapper; empty when missing.
inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace cdn_test
