// The failure-report receiver: an HTTP endpoint (http_service.h) for the
// installer's form posts to "/downloadfail.asp".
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
// HttpLimits' 8 KiB; other paths get 404, other methods on the path 405.
// A report naming no casino of its port is logged in the report log of the
// first casino configured on that port. Behind a proxy (the casinos'
// report_trusted_proxies), the client is the one its X-Forwarded-For names;
// each client may post ReportOptions::rate_per_minute reports a minute (429).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http_service.h"
#include "report_store.h"
#include "service.h"

namespace casino_ops {

// A report body's limit (a report is a few hundred bytes), and the receiver's
// connections open at once, in total and from one client address.
constexpr size_t kMaxReportBodyBytes = 64 * 1024;
constexpr int kReportMaxConnections = 256;
constexpr int kReportMaxPerAddress = 16;

// The limits of a report receiver (http_service.h).
HttpLimits ReportHttpLimits();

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
  // Reports a minute taken from one client (an IPv4 address or an IPv6 /64,
  // RateLimitKey); more get 429 with Retry-After and a log line. An installer
  // posts one report per failed attempt.
  int rate_per_minute = 30;
};

// The client a report is counted for: the peer itself, unless the peer is one
// of `trusted` proxies; then the last address of X-Forwarded-For (`forwarded`,
// comma-separated, the nearest hop last) that is not itself a trusted proxy.
// An entry that is not an address ends the walk at the hop before it (a proxy
// vouches only for what it added). Addresses are compared in their usual form.
std::string ReportClientAddress(const std::string& peer, const std::string& forwarded,
                                const std::vector<std::string>& trusted);

// Routes the receiver's requests on `router` for `casinos` (one port).
void AddReportHandlers(HttpRouter& router, std::vector<CasinoConfig> casinos,
                       const ReportOptions& options, ServeContext& context);

// One receiver per distinct help port; each records for all casinos on it.
std::vector<std::unique_ptr<Service>> MakeReportReceivers(ServeContext& context,
                                                          const ReportOptions& options);

}  // namespace casino_ops
