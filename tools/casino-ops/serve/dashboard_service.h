// The operator's failure dashboard: one self-contained HTML page (inline CSS
// and SVG, nothing loaded from elsewhere; a Content-Security-Policy says so)
// served by `casino-ops serve` on its own port (--dashboard-port):
//   - failure reports per day (the last 14 days, UTC) and per state, as a
//     stacked bar chart;
//   - the most common failure states with what each means;
//   - the latest reports;
//   - the content network's request counts, the reports received, the
//     package server's sessions, and reports waiting for the database.
//
// Bound to 127.0.0.1 unless told otherwise; bound elsewhere it needs a token
// (refused at start without one), given as "?token=..." or "Authorization:
// Bearer ..."; a request without it gets 401. GET / is the page, GET
// /healthz answers "ok"; anything else 404.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "report_store.h"
#include "serve_stats.h"
#include "service.h"

namespace casino_ops {

// Connections open at once on the dashboard (an operator's browser or two).
constexpr int kDashboardMaxConnections = 16;

struct DashboardOptions {
  int port = -1;  // -1: no dashboard; 0: any free port
  std::string bind_address = "127.0.0.1";
  std::string token;
};

// What the page shows, gathered once per request.
struct DashboardData {
  std::string today;  // "YYYY-MM-DD", UTC
  std::vector<DayStateCount> days;
  std::vector<StateCount> top_states;
  std::vector<FailureReport> latest;
  int64_t total_reports = 0;
  size_t pending = 0;
  size_t dead_letters = 0;       // reports the database refused, set aside
  std::string dead_letter_path;  // where they are
  std::string database_error;    // "" when the database answered
  uint64_t cdn_requests = 0, cdn_ok = 0, cdn_not_modified = 0, cdn_refused = 0, cdn_bytes = 0;
  uint64_t reports_received = 0;
  uint64_t package_sessions_started = 0;
  int64_t package_sessions_active = 0;
};

// The page for `data` (HTML escaped throughout).
std::string RenderDashboard(const DashboardData& data);

// What a failure state (the form's "state") means, for the operator.
std::string StateMeaning(const std::string& state);

// True when `address` is a loopback address (127.0.0.0/8, ::1, "localhost").
bool IsLoopbackAddress(const std::string& address);

// The dashboard service; null with *error when bound off loopback without a token.
std::unique_ptr<Service> MakeDashboardService(ServeContext& context,
                                              const DashboardOptions& options, std::string* error);

}  // namespace casino_ops
