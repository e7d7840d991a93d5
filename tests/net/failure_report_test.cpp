// Failure reports under Wine: the bytes on the wire, the report thread's exit
// code, and a report received by the native casino-ops receiver (started by the
// wrapper; port in CASINO_REPORT_PORT, its folder in CASINO_SERVE_DIR).
#include "net/failure_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/win_handles.h"
#include "net/failure_report_request.h"
#include "net_test_support.h"

namespace {

using net_test::PumpFor;
using net_test::PumpUntil;
using net_test::ScriptedPeer;
using Step = ScriptedPeer::Step;

constexpr char kBody[] = "casino=Demo+Casino&state=DOWNLOADING_PACKAGES";

std::string ExpectedRequest(const char* host, const std::string& body) {
  char header[kFailureReportHeaderBufferSize];
  const int length = FormatFailureReportHeader(
      "/downloadfail.asp", host, static_cast<int>(body.size()), header, sizeof(header));
  return std::string(header, length) + body;
}

// Waits (pumping this thread's messages, where the worker's socket events arrive) for the
// report thread (closing its handle) and returns its exit code; -1 when it did not end in time.
int WaitForReport(HANDLE adopted) {
  Library::ScopedHandle thread(adopted);
  const bool ended =
      PumpUntil([&] { return WaitForSingleObject(thread.Get(), 0) == WAIT_OBJECT_0; }, 30000);
  DWORD code = static_cast<DWORD>(-1);
  if (ended) GetExitCodeThread(thread.Get(), &code);
  // The worker asked for its deletion before its thread ended: let that run now, so no
  // report window outlives the test.
  PumpFor(0);
  return ended ? static_cast<int>(code) : -1;
}

class FailureReportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startup_.ok()); }
  net_test::ScopedNetStartup startup_;
};

// Proves that the help host gets exactly the request header (CR LF on every line) and the
// body, and that the thread ends with exit code 1.
TEST_F(FailureReportTest, SendsExactlyTheRequest) {
  ScriptedPeer peer({{Step::kReadToEnd}});
  HANDLE thread = nullptr;
  ASSERT_TRUE(SendFailureReportForTesting("127.0.0.1", peer.port(), "/downloadfail.asp", kBody,
                                          static_cast<int>(sizeof(kBody) - 1), &thread));
  EXPECT_EQ(WaitForReport(thread), 1);
  EXPECT_EQ(peer.received(), ExpectedRequest("127.0.0.1", kBody));
}

// Proves that a host that cannot be resolved still starts a thread, which ends with 0, and
// that the call returns while the report is still under way (the lookup runs on the thread).
TEST_F(FailureReportTest, UnresolvableHostEndsWithZero) {
  HANDLE thread = nullptr;
  ASSERT_TRUE(SendFailureReportForTesting("no-such-host.invalid", 80, "/downloadfail.asp", kBody,
                                          static_cast<int>(sizeof(kBody) - 1), &thread));
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForReport(thread), 0);
}

// Proves that a refused connection ends the thread with 0.
TEST_F(FailureReportTest, RefusedConnectionEndsWithZero) {
  net_test::RefusingPort refusing;
  HANDLE thread = nullptr;
  ASSERT_TRUE(SendFailureReportForTesting("127.0.0.1", refusing.port(), "/downloadfail.asp", kBody,
                                          static_cast<int>(sizeof(kBody) - 1), &thread));
  EXPECT_EQ(WaitForReport(thread), 0);
}

// Proves that an empty path or host starts nothing.
TEST_F(FailureReportTest, EmptyPathOrHostIsRefused) {
  EXPECT_FALSE(SendFailureReport("127.0.0.1", "", kBody, 3));
  EXPECT_FALSE(SendFailureReport("", "/downloadfail.asp", kBody, 3));
  EXPECT_FALSE(SendFailureReport(nullptr, "/downloadfail.asp", kBody, 3));
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A request as its request line, its header lines in name order (line ends dropped) and
// its body: the receiver's dump keeps the headers as its HTTP library read them, not in
// the order they came.
std::string NormalizedRequest(const std::string& request) {
  const size_t head_end = request.find("\n\r\n") != std::string::npos ? request.find("\n\r\n") + 3
                                                                      : request.find("\n\n") + 2;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < head_end) {
    size_t end = request.find('\n', start);
    std::string line = request.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() > 1) std::sort(lines.begin() + 1, lines.end());
  std::string normalized;
  for (const std::string& line : lines) normalized += line + "\n";
  return normalized + "\n" + request.substr(head_end);
}

// Proves that the operator's receiver accepts the report and records casino and state,
// and that it got our request line, headers and body.
TEST_F(FailureReportTest, OperatorReceiverRecordsTheReport) {
  const int port = net_test::EnvInt("CASINO_REPORT_PORT");
  const std::string folder = net_test::EnvString("CASINO_SERVE_DIR");
  ASSERT_NE(port, 0) << "run through tests/net/with_casino_ops";
  HANDLE thread = nullptr;
  ASSERT_TRUE(SendFailureReportForTesting("127.0.0.1", port, "/downloadfail.asp", kBody,
                                          static_cast<int>(sizeof(kBody) - 1), &thread));
  EXPECT_EQ(WaitForReport(thread), 1);
  const std::string log = ReadFile(folder + "\\reports.log");
  EXPECT_NE(log.find("\t127.0.0.1\tDemo Casino\tDOWNLOADING_PACKAGES\n"), std::string::npos) << log;
  EXPECT_EQ(NormalizedRequest(ReadFile(folder + "\\dump\\report-1.http")),
            NormalizedRequest(ExpectedRequest("127.0.0.1", kBody)));
}

}  // namespace
