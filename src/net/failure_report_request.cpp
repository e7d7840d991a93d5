/*
 * Formats the header in one bounded pass and turns a result that does not fit into an empty text
 * and -1.
 */
#include "net/failure_report_request.h"

#include <cstdio>

int FormatFailureReportHeader(const char* path, const char* host, int body_length, char* out,
                              int out_size) {
  if (out == nullptr || out_size <= 0) return -1;
  const int length = std::snprintf(
      out, static_cast<size_t>(out_size),
      "POST %s HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Accept-Language: en-us;q=0.5\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.1.4322)\r\n"
      "Host: %s\r\n"
      "Content-Length: %d\r\n"
      "Connection: Keep-Alive\r\n"
      "Cache-Control: no-cache\r\n"
      "\r\n",
      path, host, body_length);
  // snprintf returns the length it needed, without the terminator, so a length equal to out_size
  // is already one byte too long.
  if (length < 0 || length >= out_size) {
    out[0] = '\0';
    return -1;
  }
  return length;
}
