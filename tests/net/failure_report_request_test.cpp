#include "net/failure_report_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Proves the exact request header, with CR LF after every line (the Content-Type line too).
TEST(FailureReportRequestTest, HeaderBytes) {
  char out[kFailureReportHeaderBufferSize];
  const int length =
      FormatFailureReportHeader("/downloadfail.asp", "help.example", 42, out, sizeof(out));
  const std::string expected =
      "POST /downloadfail.asp HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Accept-Language: en-us;q=0.5\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.1.4322)\r\n"
      "Host: help.example\r\n"
      "Content-Length: 42\r\n"
      "Connection: Keep-Alive\r\n"
      "Cache-Control: no-cache\r\n"
      "\r\n";
  ASSERT_EQ(length, static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(out, length), expected);
}

// Proves that a header too long for the buffer is refused rather than sent cut.
TEST(FailureReportRequestTest, TooLongIsRefused) {
  char out[kFailureReportHeaderBufferSize];
  const std::string host(900, 'h');
  EXPECT_EQ(FormatFailureReportHeader("/downloadfail.asp", host.c_str(), 1, out, sizeof(out)), -1);
  EXPECT_STREQ(out, "");
}

}  // namespace
