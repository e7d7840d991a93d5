/*
 * Decides whether a trace message is wanted and appends it to a dated log file. TraceWanted reads
 * the level from the ini file on the first call after SetTraceFolder and caches it in g_level;
 * TraceWrite then picks the file name once and writes under TraceLock. Folder, log path and
 * g_folder_set are shared under that lock, while the level and the two replaceable sources are
 * atomics. TraceWrite relies on TraceWanted having run first, since an unread level writes
 * nothing.
 */
#include "cdn/trace.h"

#include <atomic>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

#include "cdn/ini_reader.h"
#include "library/critical_section.h"
#include "library/path.h"
#include "library/stream.h"

namespace {

// Lies outside the 0 to 4 range that TraceWanted stores, so it cannot be mistaken for a configured
// level.
constexpr int kLevelUnread = -1;
constexpr uint32_t kMessageUnits = 8192;  // terminator included

TraceLocalTime RealLocalTime() {
#ifdef _WIN32
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
#else
  const time_t seconds = time(nullptr);
  struct tm parts;
  localtime_r(&seconds, &parts);
  // struct tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
#endif
}

uint32_t RealThreadId() {
#ifdef _WIN32
  return GetCurrentThreadId();
#else
  return static_cast<uint32_t>(syscall(SYS_gettid));
#endif
}

std::atomic<TraceLocalTime (*)()> g_local_time{&RealLocalTime};
std::atomic<uint32_t (*)()> g_thread_id{&RealThreadId};

// The configured level: kLevelUnread until the first call after the folder is set.
std::atomic<int> g_level{kLevelUnread};

// A function-local static is built on first use, so the lock also exists for callers that run
// during static initialisation.
Library::CriticalSection& TraceLock() {
  static Library::RecursiveLock lock;
  return lock;
}

// Guarded by TraceLock.
Library::String& Folder() {
  static Library::String folder;
  return folder;
}
Library::String& LogPath() {
  static Library::String path;
  return path;
}
bool g_folder_set = false;

void WriteAll(Library::FileRecord* file, const std::string& bytes) {
  if (!bytes.empty()) Library::FileWrite(file, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// LF becomes the platform's line end.
std::string PlatformLineEnds(const std::string& text) {
#ifdef _WIN32
  std::string result;
  result.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') result.push_back('\r');
    result.push_back(c);
  }
  return result;
#else
  return text;
#endif
}

}  // namespace

// Neither the cached level nor a chosen log path is reset. A folder set after those are fixed
// changes neither of them.
void SetTraceFolder(const Library::String& install_folder) {
  Library::ScopedLock hold(TraceLock());
  Folder() = install_folder;
  g_folder_set = true;
}

bool TraceWanted(int level) {
  int configured = g_level.load();
  if (configured == kLevelUnread) {
    Library::String ini_path;
    {
      Library::ScopedLock hold(TraceLock());
      // Returns without storing a level, so a call made too early does not fix it at 0.
      if (!g_folder_set) return false;
      ini_path = Library::Path(Folder()).Joined(L"DownloadTrace.ini").Str();
    }
    // The file is read after the lock is released, so other threads' tracing does not wait for it.
    int read = IniReadInt(ini_path, L"DownloadTrace", L"LogLevel", 0);
    if (read < 1) read = 0;
    if (read > 4) read = 4;
    // Two first calls may both read; whichever stores first wins, and both read
    // the same file, so the result is the same.
    int expected = kLevelUnread;
    g_level.compare_exchange_strong(expected, read);
    configured = g_level.load();
  }
  return level <= configured;
}

void TraceWrite(const Library::String& message) {
  Library::ScopedLock hold(TraceLock());
  // Taking the time under the lock keeps the order of the stamps in line with the order of the
  // messages.
  const TraceLocalTime now = g_local_time.load()();
  bool first_message = false;
  // The date is taken only once, so a process running past midnight keeps writing to the file of
  // its first day.
  if (LogPath().IsEmpty()) {
    Library::String name;
    name.Format(L"DownloadTrace_%04d-%02d-%02d.log", now.year, now.month, now.day);
    LogPath() = Library::Path(Folder()).Joined(name).Str();
    first_message = true;
  }
  if (g_level.load() < 2) return;
  Library::ScopedFileRecord file(Library::FileOpen(LogPath().Text(), Library::kFileAppend));
  if (!file) return;  // the message is lost
  if (first_message) {
    const std::string equals(75, '=');
    WriteAll(file.get(), PlatformLineEnds("\n\n\n" + equals + "\n" + equals + "\n\n"));
  }
  Library::String prefix;
  prefix.Format(L"%04X-%02d:%02d:%02d: ", g_thread_id.load()(), now.hour, now.minute, now.second);
  WriteAll(file.get(), Library::ToAnsi(prefix.Text()));
  Library::String cut = message;
  // Puts a terminator at index 8191 of a copy, since message is const; conversion from the bare
  // pointer then stops after 8191 units.
  cut.SetAt(kMessageUnits - 1, 0);
  WriteAll(file.get(), PlatformLineEnds(Library::ToAnsi(cut.Text())));
}

// Saves the current sources before replacing them, so nested instances restore correctly when
// destroyed in reverse order.
ScopedTraceSeamsForTesting::ScopedTraceSeamsForTesting(TraceLocalTime (*local_time)(),
                                                       uint32_t (*thread_id)())
    : previous_local_time_(g_local_time.load()), previous_thread_id_(g_thread_id.load()) {
  if (local_time != nullptr) g_local_time.store(local_time);
  if (thread_id != nullptr) g_thread_id.store(thread_id);
}

ScopedTraceSeamsForTesting::~ScopedTraceSeamsForTesting() {
  g_local_time.store(previous_local_time_);
  g_thread_id.store(previous_thread_id_);
}

// Clearing the log path makes the next written message choose a file name and write the separator
// again.
void ResetTraceForTesting() {
  Library::ScopedLock hold(TraceLock());
  Folder().Clear();
  LogPath().Clear();
  g_folder_set = false;
  g_level.store(kLevelUnread);
}
