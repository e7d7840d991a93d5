// The download trace log of the CDN road.
//
// Trace(level, pattern, ...) writes one message to the log when the configured
// level asks for it. Configuration: install folder \ DownloadTrace.ini,
// [DownloadTrace] LogLevel (default 0; below 1 counts as 0, above 4 as 4), read
// once per process, on the first Trace call made after SetTraceFolder. A message
// of level L is written when L <= configured level and the configured level is
// at least 2 (so 0 and 1 write nothing, 2 the level-1 messages, 3 adds level 3,
// 4 everything). Messages use levels 1 (operational), 3 (transfer progress and
// rate) and 4 (transfer callback calls).
//
// Log file: install folder \ "DownloadTrace_YYYY-MM-DD.log", local date of the
// first message that passed the level test; the name stays for the rest of the
// process. Appended to, never truncated; opened and closed for every message.
// Layout, in the ANSI code page with the platform's line ends (CR LF on
// Windows, LF natively):
//   once per process, before its first message:
//     3 empty lines, 75 '=', 75 '=', 1 empty line
//   per message:
//     "%04X-%02d:%02d:%02d: "   thread id (upper-case hex, at least 4 digits),
//                                local hours, minutes, seconds
//     the message as formatted, cut to 8191 units; it carries its own line
//     feeds (a message without one is continued by the next message's prefix)
//
// Threads: Trace may be called from any thread. One process-wide lock
// serialises taking the time, choosing the file and writing, so lines never
// interleave and the separator is written once. The level is read once even
// when threads make their first calls together.
//
// Patterns are the library's wide printf patterns (String::Format): %s takes
// const wchar_t* (pass String::Text()), %d %lu %X %08X 32-bit integers.
#pragma once

#include <cstdint>
#include <type_traits>

#include "library/string.h"

// The folder that holds DownloadTrace.ini and receives the log: the install
// folder. Called on the user-interface thread when the install folder is known
// or changes (workers never read the installation settings). Until it is called
// Trace writes nothing and the level stays unread.
void SetTraceFolder(const Library::String& install_folder);

// Steps 1-2 of Trace: true when a message of `level` is to be formatted.
bool TraceWanted(int level);
// Steps 3-7 of Trace for a formatted message.
void TraceWrite(const Library::String& message);

template <typename... Args>
void Trace(int level, const wchar_t* pattern, Args... args) {
  static_assert((!std::is_class<Args>::value && ...),
                "pass texts to Trace as const wchar_t* (String::Text())");
  if (!TraceWanted(level)) return;
  Library::String message;
  if (message.Format(pattern, args...) < 0) return;
  TraceWrite(message);
}

// --- Seams for tests ---

struct TraceLocalTime {
  int year;
  int month;  // 1-12
  int day;
  int hour;  // 0-23
  int minute;
  int second;
};

// Replaces the clock (local time) and the thread id source while alive; a null
// function keeps the real one. Install while no other thread traces.
class ScopedTraceSeamsForTesting {
 public:
  ScopedTraceSeamsForTesting(TraceLocalTime (*local_time)(), uint32_t (*thread_id)());
  ~ScopedTraceSeamsForTesting();
  ScopedTraceSeamsForTesting(const ScopedTraceSeamsForTesting&) = delete;
  ScopedTraceSeamsForTesting& operator=(const ScopedTraceSeamsForTesting&) = delete;

 private:
  TraceLocalTime (*previous_local_time_)();
  uint32_t (*previous_thread_id_)();
};

// Back to the state of a fresh process: no folder, level unread, no log path.
void ResetTraceForTesting();
