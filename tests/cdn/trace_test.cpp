#include "cdn/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "cdn_test_files.h"

namespace {

using cdn_test::PlatformLines;

TraceLocalTime g_now = {2026, 12, 15, 7, 8, 9};
TraceLocalTime FixedTime() { return g_now; }
uint32_t FixedThread() { return 0xAB; }

const std::string kSeparator =
    "\n\n\n" + std::string(75, '=') + "\n" + std::string(75, '=') + "\n\n";

class TraceTest : public testing::Test {
 protected:
  TraceTest() : folder_(L"trace_test.tmp"), seams_(&FixedTime, &FixedThread) {
    g_now = {2026, 12, 15, 7, 8, 9};
    ResetTraceForTesting();
  }
  ~TraceTest() override { ResetTraceForTesting(); }

  void Configure(const std::string& ini) {
    ASSERT_TRUE(cdn_test::WriteBytes(folder_.File(L"DownloadTrace.ini"), ini));
  }
  std::string Log() const {
    return cdn_test::ReadBytes(folder_.File(L"DownloadTrace_2026-12-15.log"));
  }

  cdn_test::TempFolder folder_;
  ScopedTraceSeamsForTesting seams_;
};

}  // namespace

// Tests which message levels each configured level writes, and that levels 0
// and 1 (or no file) create no log at all.
TEST_F(TraceTest, LevelTable) {
  struct Case {
    const char* ini;  // null: no DownloadTrace.ini
    bool level1;
    bool level3;
    bool level4;
  };
  const Case cases[] = {
      {nullptr, false, false, false},
      {"[DownloadTrace]\nLogLevel=0\n", false, false, false},
      {"[DownloadTrace]\nLogLevel=1\n", false, false, false},
      {"[DownloadTrace]\nLogLevel=-3\n", false, false, false},
      {"[DownloadTrace]\nLogLevel=2\n", true, false, false},
      {"[DownloadTrace]\nLogLevel=3\n", true, true, false},
      {"[DownloadTrace]\nLogLevel=4\n", true, true, true},
      {"[downloadtrace]\nloglevel=7\n", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "no file");
    ResetTraceForTesting();
    cdn_test::DeleteFileIfAny(folder_.File(L"DownloadTrace.ini"));
    cdn_test::DeleteFileIfAny(folder_.File(L"DownloadTrace_2026-12-15.log"));
    if (c.ini) Configure(c.ini);
    SetTraceFolder(folder_.Str());
    Trace(1, L"one %d\n", 1);
    Trace(3, L"three %s\n", L"x");
    Trace(4, L"four\n");
    const std::string log = Log();
    if (!c.level1) {
      EXPECT_EQ(log, "<missing>");
      continue;
    }
    EXPECT_EQ(log.find("one 1") != std::string::npos, c.level1);
    EXPECT_EQ(log.find("three x") != std::string::npos, c.level3);
    EXPECT_EQ(log.find("four") != std::string::npos, c.level4);
  }
}

// Tests the exact file layout: separator once, the "%04X-hh:mm:ss: " prefix, and
// a message without line feed continued by the next prefix on the same line.
TEST_F(TraceTest, FileLayout) {
  Configure("[DownloadTrace]\r\nLogLevel=2\r\n");
  SetTraceFolder(folder_.Str());
  Trace(1, L"Download cancelled for %s", L"C:\\x");
  Trace(1, L"count %d of %lu 0x%08X\n\n", -1, 4000000000u, 0xBEEFu);
  EXPECT_EQ(Log(), PlatformLines(kSeparator + "00AB-07:08:09: Download cancelled for C:\\x" +
                                 "00AB-07:08:09: count -1 of 4000000000 0x0000BEEF\n\n"));
}

// Tests that a second process run appends to the same day's file with its own
// separator, and that the name chosen at the first message stays after midnight.
TEST_F(TraceTest, RunsAppendAndNameStays) {
  Configure("[DownloadTrace]\nLogLevel=2\n");
  SetTraceFolder(folder_.Str());
  Trace(1, L"run one\n");
  g_now = {2026, 12, 16, 0, 0, 1};
  Trace(1, L"after midnight\n");

  ResetTraceForTesting();  // a new process
  g_now = {2026, 12, 15, 23, 59, 59};
  SetTraceFolder(folder_.Str());
  Trace(1, L"run two\n");

  EXPECT_EQ(Log(), PlatformLines(kSeparator + "00AB-07:08:09: run one\n" +
                                 "00AB-00:00:01: after midnight\n" + kSeparator +
                                 "00AB-23:59:59: run two\n"));
  EXPECT_EQ(cdn_test::ReadBytes(folder_.File(L"DownloadTrace_2026-12-16.log")), "<missing>");
}

// Tests that a message is cut to 8191 units (the 8192-unit buffer with its
// terminator).
TEST_F(TraceTest, LongMessageIsCut) {
  Configure("[DownloadTrace]\nLogLevel=2\n");
  SetTraceFolder(folder_.Str());
  const std::wstring long_text(10000, L'x');
  Trace(1, L"%s", long_text.c_str());
  EXPECT_EQ(Log(), PlatformLines(kSeparator) + "00AB-07:08:09: " + std::string(8191, 'x'));
}

// Tests that the level is read once per process: a later change of the file has
// no effect, and nothing is read or written before the folder is known.
TEST_F(TraceTest, LevelReadOnceAfterFolderIsSet) {
  Configure("[DownloadTrace]\nLogLevel=2\n");
  Trace(1, L"before folder\n");  // no folder yet: not written, level not latched
  SetTraceFolder(folder_.Str());
  Trace(1, L"first\n");
  Configure("[DownloadTrace]\nLogLevel=0\n");
  Trace(1, L"second\n");
  EXPECT_EQ(Log(),
            PlatformLines(kSeparator + "00AB-07:08:09: first\n" + "00AB-07:08:09: second\n"));
}

// Tests that lines of two threads tracing at once never interleave and that the
// separator is written once, with both threads making their first call together.
TEST(TraceThreadsTest, LinesNeverInterleave) {
  cdn_test::TempFolder folder(L"trace_threads_test.tmp");
  g_now = {2026, 12, 15, 7, 8, 9};
  ScopedTraceSeamsForTesting fixed_date(&FixedTime, nullptr);  // real thread ids
  ResetTraceForTesting();
  ASSERT_TRUE(
      cdn_test::WriteBytes(folder.File(L"DownloadTrace.ini"), "[DownloadTrace]\nLogLevel=4\n"));
  SetTraceFolder(folder.Str());
  constexpr int kLines = 200;
  const std::wstring a(300, L'a');
  const std::wstring b(300, L'b');
  std::atomic<int> ready{0};
  auto writer = [&ready](const std::wstring* text) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();  // both threads are started
    for (int i = 0; i < kLines; ++i) Trace(1, L"%s\n", text->c_str());
  };
  std::thread first(writer, &a);
  std::thread second(writer, &b);
  first.join();
  second.join();
  ResetTraceForTesting();

  const std::string log = cdn_test::ReadBytes(folder.File(L"DownloadTrace_2026-12-15.log"));

  const std::string separator = PlatformLines(kSeparator);
  ASSERT_EQ(log.compare(0, separator.size(), separator), 0);
  EXPECT_EQ(log.find(std::string(75, '='), separator.size()), std::string::npos);
  const std::string line_end = PlatformLines("\n");
  size_t position = separator.size();
  int count_a = 0, count_b = 0;
  while (position < log.size()) {
    const size_t end = log.find(line_end, position);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(position, end - position);
    const size_t body = line.find(": ");
    ASSERT_NE(body, std::string::npos) << line;
    const std::string text = line.substr(body + 2);
    if (text == std::string(300, 'a')) {
      ++count_a;
    } else if (text == std::string(300, 'b')) {
      ++count_b;
    } else {
      ADD_FAILURE() << "mixed line: " << line.substr(0, 80);
    }
    position = end + line_end.size();
  }
  EXPECT_EQ(count_a, kLines);
  EXPECT_EQ(count_b, kLines);
}
