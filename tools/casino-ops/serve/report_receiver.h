// The failure-report receiver: an HTTP/1.1 endpoint for the installer's form
// posts to "/downloadfail.asp". Each report is recorded as one line of the
// casino's report log (tab-separated; control characters become '?'):
//   <UTC time>  <client address>  <casino>  <state>
// and answered "200 OK"; the connection is then closed. The header must end
// every line in CR LF (a bare LF is answered 400), carry a Content-Length of at
// most 64 KiB and arrive within 10 seconds; other paths get 404, other methods
// 405. A report naming no casino of its port is recorded in the log of the first
// casino configured on that port.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service.h"

namespace casino_ops {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Parses the header block (up to and including the empty line). Returns 0 when
// it is acceptable, else the HTTP status to answer (400 for bad syntax or a
// bare LF, 411 without a Content-Length, 413 above 64 KiB).
int ParseHttpHeader(const std::string& header, HttpRequest* request, size_t* content_length);

// Decodes a x-www-form-urlencoded body into its pairs ('+' is a space, %xx a byte).
std::map<std::string, std::string> ParseForm(const std::string& body);

struct ReportOptions {
  // When not empty, every request received is also stored byte for byte as
  // <folder>/report-<n>.http (diagnostics and tests).
  std::string dump_folder;
};

// One receiver per distinct help port; each records for all casinos on it.
std::vector<std::unique_ptr<Service>> MakeReportReceivers(ServeContext& context,
                                                          const ReportOptions& options);

}  // namespace casino_ops
