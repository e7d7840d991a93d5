// The HTTP request of a failure report: a form post to the operator's help host.
// Portable, so the request's bytes are checked on both builds.
//
// Every header line ends in CR LF, the header in an empty line:
//   POST <path> HTTP/1.1
//   Accept: */*
//   Accept-Language: en-us;q=0.5
//   Content-Type: application/x-www-form-urlencoded
//   User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.1.4322)
//   Host: <host>
//   Content-Length: <body length in decimal>
//   Connection: Keep-Alive
//   Cache-Control: no-cache
// followed by the body (the encoded form).
#pragma once

constexpr int kFailureReportHeaderBufferSize = 1024;
constexpr char kFailureReportPath[] = "/downloadfail.asp";
constexpr int kFailureReportPort = 80;

// Writes the request header for `path`, `host` and `body_length` into `out`
// (room for `out_size` bytes, terminated). Returns its length without the
// terminator, or -1 when it does not fit (nothing usable is written then).
int FormatFailureReportHeader(const char* path, const char* host, int body_length, char* out,
                              int out_size);
