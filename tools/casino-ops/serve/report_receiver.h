// The failure-report receiver: an HTTP endpoint (cpp-httplib,
// http_service.h) for the installer's form posts to "/downloadfail.asp".
//
// Installers in players' hands end the Content-Type line of their request
// with a bare line feed; such a request is accepted like any other (the body
// is read as a form whatever the Content-Type says). Each report is:
//   - recorded as one line of the casino's report log (tab-separated;
//     control characters become '?'):
//       <UTC time>  <client address>  <casino>  <state>
//   - handed to the ServeContext's ReportStore (when there is one) as a
//     structured record (report_store.h);
// and answered "200 OK". The body is limited to 64 KiB (413), the header to
// the library's 8 KiB; other paths get 404, other methods on the path 405.
// A report naming no casino of its port is logged in the report log of the
// first casino configured on that port.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http_service.h"
#include "report_store.h"
#include "service.h"

namespace casino_ops {

// Decodes a x-www-form-urlencoded body into its pairs ('+' is a space, %xx a byte).
std::map<std::string, std::string> ParseForm(const std::string& body);

// The record of one report: the form's "casino" and "state", every other pair
// re-encoded into `fields`, control characters as '?'.
FailureReport MakeFailureReport(const std::string& client, const std::string& body);

struct ReportOptions {
  // When not empty, every request received is also stored as
  // <folder>/report-<n>.http: request line, headers as read, empty line, body
  // (diagnostics and tests).
  std::string dump_folder;
};

// Registers the receiver's handlers on `server` for `casinos` (one port).
void AddReportHandlers(httplib::Server& server, std::vector<CasinoConfig> casinos,
                       const ReportOptions& options, ServeContext& context);

// One receiver per distinct help port; each records for all casinos on it.
std::vector<std::unique_ptr<Service>> MakeReportReceivers(ServeContext& context,
                                                          const ReportOptions& options);

}  // namespace casino_ops
