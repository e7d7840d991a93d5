/*
 * Builds the failure-report page and the service that answers for it. A page request passes the
 * token check, then Gather copies the counters and runs the report queries into a DashboardData,
 * and RenderDashboard turns that into one HTML string without touching the database. A failed
 * query doesn't fail the request: its text travels in database_error and becomes a warning above
 * whatever was gathered. Gather and Chart each read the clock to work out the same span of UTC
 * days.
 */
#include "dashboard_service.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "http_service.h"

namespace casino_ops {
namespace {

constexpr int kDays = 14;
constexpr int kTopStates = 8;
constexpr int kLatest = 25;

// One colour per state in order of first appearance in the legend.
const char* const kPalette[] = {"#d1495b", "#edae49", "#00798c", "#30638e", "#003d5b",
                                "#8e7dbe", "#66a182", "#c36f09", "#7d8491", "#4f345a"};

// Both quote signs are replaced too, so the result may stand in a quoted attribute as well as
// between tags. Text must pass through exactly once, or the ampersands of the first pass are
// escaped again.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// gmtime_r fills a local buffer instead of a shared static one, which matters because pages are
// built on worker threads.
std::string Day(std::time_t time) {
  std::tm utc;
  gmtime_r(&time, &utc);
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &utc);
  return text;
}

// Takes the largest unit that leaves at least 1: 1023 gives 1023 B and 1536 gives 1.5 KiB.
// Rounding comes after that choice, so one byte short of a MiB reads 1024.0 KiB.
std::string Bytes(uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30)) {
    std::snprintf(text, sizeof(text), "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
  } else if (bytes >= (1ull << 20)) {
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
  } else if (bytes >= (1ull << 10)) {
    std::snprintf(text, sizeof(text), "%.1f KiB", static_cast<double>(bytes) / (1ull << 10));
  } else {
    std::snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
  }
  return text;
}

// Stacked bars: one per day, one segment per state; y axis from 0 to the
// largest day, with a legend.
std::string Chart(const DashboardData& data) {
  std::vector<std::string> days;
  std::time_t now = std::time(nullptr);
  // Oldest day first, so today stands at the right end. The axis follows the clock and not the
  // rows, which keeps a place for days without reports.
  for (int i = kDays - 1; i >= 0; --i)
    days.push_back(Day(now - static_cast<std::time_t>(i) * 86400));
  std::map<std::string, std::map<std::string, int64_t>> counts;  // day -> state -> n
  std::vector<std::string> states;
  for (const DayStateCount& row : data.days) {
    // Rows of the same day and state add up. A state's place in the list fixes its colour and its
    // order in each stack; a row for a day off the axis still brings its state into the legend.
    counts[row.day][row.state] += row.count;
    if (std::find(states.begin(), states.end(), row.state) == states.end()) {
      states.push_back(row.state);
    }
  }
  // Starts at 1 because bar heights are divided by it, even when there are no reports.
  int64_t top = 1;
  for (const std::string& day : days) {
    int64_t sum = 0;
    for (const auto& entry : counts[day]) sum += entry.second;
    top = std::max(top, sum);
  }
  const int width = 760, height = 240, left = 40, bottom = 40, bar_gap = 8;
  const int plot_height = height - bottom - 10;
  // (760 - 40) / 14 rounds down to 51 pixels a day: 43 for the bar and 8 for the gap. The plot is
  // 190 pixels high, with 10 left free above it.
  const int slot = (width - left) / kDays;
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"Failure "
      "reports per day and state\" width=\"" +
      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
      std::to_string(width) + " " + std::to_string(height) + "\">";
  svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"10\" x2=\"" + std::to_string(left) +
         "\" y2=\"" + std::to_string(height - bottom) + "\" class=\"axis\"/>";
  svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(height - bottom) +
         "\" x2=\"" + std::to_string(width) + "\" y2=\"" + std::to_string(height - bottom) +
         "\" class=\"axis\"/>";
  svg += "<text x=\"" + std::to_string(left - 6) + "\" y=\"16\" text-anchor=\"end\">" +
         std::to_string(top) + "</text><text x=\"" + std::to_string(left - 6) + "\" y=\"" +
         std::to_string(height - bottom) + "\" text-anchor=\"end\">0</text>";
  for (size_t d = 0; d < days.size(); ++d) {
    const int x = left + static_cast<int>(d) * slot + bar_gap / 2;
    // In SVG y grows downwards: the stack starts at the baseline, 200, and y moves up by a
    // segment's height before that segment is drawn.
    int y = height - bottom;
    for (size_t s = 0; s < states.size(); ++s) {
      const auto found = counts[days[d]].find(states[s]);
      if (found == counts[days[d]].end()) continue;
      // The largest day fills the plot: 3 reports with top = 12 give 3 * 190 / 12 = 47. Rounding
      // down keeps the segments of a day within 190 pixels together.
      const int h = static_cast<int>(found->second * plot_height / top);
      y -= h;
      svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
             std::to_string(slot - bar_gap) + "\" height=\"" + std::to_string(h) + "\" fill=\"" +
             kPalette[s % 10] + "\"><title>" + Escape(days[d]) + " " + Escape(states[s]) + ": " +
             std::to_string(found->second) + "</title></rect>";
    }
    svg += "<text x=\"" + std::to_string(x + (slot - bar_gap) / 2) + "\" y=\"" +
           std::to_string(height - bottom + 16) + "\" text-anchor=\"middle\">" +
           Escape(days[d].substr(5)) + "</text>";
  }
  svg += "</svg>";
  std::string legend = "<ul class=\"legend\">";
  for (size_t s = 0; s < states.size(); ++s) {
    legend += std::string("<li><span class=\"swatch\" style=\"background:") + kPalette[s % 10] +
              "\"></span>" + Escape(states[s]) + "</li>";
  }
  if (states.empty()) legend += "<li>No failure reports in the last 14 days.</li>";
  return svg + legend + "</ul>";
}

std::string Card(const std::string& label, const std::string& value, const std::string& note) {
  return "<div class=\"card\"><div class=\"value\">" + Escape(value) +
         "</div><div class=\"label\">" + Escape(label) + "</div><div class=\"note\">" +
         Escape(note) + "</div></div>";
}

// Constant-time comparison of two secrets.
bool SameSecret(const std::string& a, const std::string& b) {
  // The length is compared separately, since a prefix of b would otherwise match byte for byte.
  // The loop collects differences without stopping at the first, so its number of rounds follows
  // the length of a, the text from the request, and not the place where the two part.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return difference == 0;
}

DashboardData Gather(ServeContext& context) {
  DashboardData data;
  const std::time_t now = std::time(nullptr);
  data.today = Day(now);
  const ServeStats& stats = *context.stats;
  data.cdn_requests = stats.cdn_requests;
  data.cdn_ok = stats.cdn_ok;
  data.cdn_not_modified = stats.cdn_not_modified;
  data.cdn_refused = stats.cdn_refused;
  data.cdn_bytes = stats.cdn_bytes;
  data.reports_received = stats.reports_received;
  data.package_sessions_started = stats.package_sessions_started;
  data.package_sessions_active = stats.package_sessions_active;
  // Without a store the counters are still shown, and the report fields keep their defaults.
  if (context.reports == nullptr) {
    data.database_error = "no report database (serve runs without the report receiver)";
    return data;
  }
  ReportStore& store = *context.reports;
  data.pending = store.Pending();
  data.dead_letters = store.DeadLetters();
  data.dead_letter_path = store.DeadLetterPath();
  std::string error;
  // Thirteen days back, because today is the fourteenth: on the 20th this is the 7th, the oldest
  // day Chart draws.
  const std::string first_day = Day(now - static_cast<std::time_t>(kDays - 1) * 86400);
  // The || stops at the first query that fails, so error belongs to that one and the later ones
  // don't run. What was fetched before it stays in data and is shown.
  if (!store.CountByDay(first_day, &data.days, &error) ||
      !store.TopStates(kTopStates, &data.top_states, &error) ||
      !store.Latest(kLatest, &data.latest, &error) || !store.Count(&data.total_reports, &error)) {
    data.database_error = error;
  }
  return data;
}

}  // namespace

// The table is built on the first call and only read afterwards; C++ makes that first call
// exclusive, so workers may call this at the same time.
std::string StateMeaning(const std::string& state) {
  static const std::map<std::string, std::string> kMeanings = {
      {"DOWNLOADING_CASINO_INFO",
       "Locating: no locator answered with the casino's package servers (locator down, "
       "blocked port or unknown casino name)."},
      {"DOWNLOADING_CASINO_CDNINFO", "Asking a locator for the content-network address failed."},
      {"DOWNLOADING_PACKAGE_LIST",
       "Fetching the package list failed (package_list.ini from the CDN or the package "
       "server)."},
      {"DOWNLOADING_PACKAGE_INFO",
       "Working out the packages to install failed (package information or manifests)."},
      {"DOWNLOADING_PACKAGES",
       "Downloading the packages failed (a file missing on the CDN, a CRC mismatch, a broken "
       "connection or a full disk)."},
  };
  const auto it = kMeanings.find(state);
  if (it != kMeanings.end()) return it->second;
  // rfind with position 0 matches only at the start. The prefix has 15 characters, so "UNKNOWN
  // STATE: 9" leaves "9" as the step number.
  if (state.rfind("UNKNOWN STATE: ", 0) == 0) {
    return "A step without a report name of its own (step number " + state.substr(15) + ").";
  }
  return "Not a state the installer sends.";
}

// Compares text and resolves nothing, so a longhand spelling of ::1 counts as not loopback, and
// MakeDashboardService then asks for a token.
bool IsLoopbackAddress(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

// Appends the page from top to bottom. The refresh tag names no target, so the browser reloads the
// URL it is on, including a token in its query, and each reload gathers the data again.
std::string RenderDashboard(const DashboardData& data) {
  std::string html =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"30\">"
      "<title>Casino failure reports</title><style>"
      "body{font-family:'DejaVu Sans',sans-serif;margin:24px;color:#1d2731;background:#f6f7f9}"
      "h1{font-size:22px;margin:0 0 4px}h2{font-size:16px;margin:24px 0 8px}"
      ".sub{color:#5b6770;font-size:13px}.cards{display:flex;flex-wrap:wrap;gap:12px}"
      ".card{background:#fff;border:1px solid #dde2e6;border-radius:6px;padding:10px 14px;"
      "min-width:130px}.value{font-size:22px;font-weight:bold}.label{font-size:13px}"
      ".note{font-size:11px;color:#5b6770}table{border-collapse:collapse;background:#fff;"
      "font-size:13px}th,td{border:1px solid #dde2e6;padding:4px 8px;text-align:left;"
      "vertical-align:top}th{background:#eef1f4}svg text{font-size:11px;fill:#1d2731}"
      ".axis{stroke:#5b6770}.legend{list-style:none;padding:0;display:flex;flex-wrap:wrap;"
      "gap:14px;font-size:12px}.swatch{display:inline-block;width:11px;height:11px;"
      "margin-right:5px;vertical-align:middle}.warn{background:#fff3cd;border:1px solid "
      "#e0c36a;padding:8px;border-radius:4px}.chart{background:#fff;border:1px solid #dde2e6;"
      "border-radius:6px;padding:10px;display:inline-block}"
      "</style></head><body><h1>Casino failure reports</h1><div class=\"sub\">Today " +
      Escape(data.today) + " (UTC); the page refreshes every 30 seconds.</div>";
  if (!data.database_error.empty()) {
    html += "<p class=\"warn\" id=\"database-error\">Report database unavailable: " +
            Escape(data.database_error) +
            ". Reports keep arriving and wait in the spool until it is back.</p>";
  }
  if (data.dead_letters > 0) {
    html += "<p class=\"warn\" id=\"dead-letters\">" + std::to_string(data.dead_letters) +
            " report(s) refused by the database for their content are set aside in " +
            Escape(data.dead_letter_path) +
            " (one spool line each); the reports behind them were stored.</p>";
  }
  html += "<h2>Services</h2><div class=\"cards\" id=\"counters\">";
  html += Card("reports stored", std::to_string(data.total_reports), "all time, in the database");
  html += Card("reports received", std::to_string(data.reports_received), "since serve started");
  html += Card("waiting for the database", std::to_string(data.pending), "spooled reports");
  html += Card("CDN requests", std::to_string(data.cdn_requests),
               std::to_string(data.cdn_ok) + " served, " + std::to_string(data.cdn_not_modified) +
                   " not modified, " + std::to_string(data.cdn_refused) + " refused");
  html += Card("CDN bytes", Bytes(data.cdn_bytes), "in answers served");
  html += Card("package-server sessions", std::to_string(data.package_sessions_started),
               std::to_string(data.package_sessions_active) + " active now");
  html +=
      "</div><h2>Reports per day and state (last 14 days)</h2><div class=\"chart\" "
      "id=\"chart\">" +
      Chart(data) + "</div>";
  html +=
      "<h2>Most common failure states</h2><table id=\"top-states\"><tr><th>State</th>"
      "<th>Reports</th><th>What it means</th></tr>";
  // StateMeaning gets the raw state and its answer is escaped afterwards, since for a numbered
  // step it repeats text from the report.
  for (const StateCount& row : data.top_states) {
    html += "<tr><td>" + Escape(row.state) + "</td><td>" + std::to_string(row.count) + "</td><td>" +
            Escape(StateMeaning(row.state)) + "</td></tr>";
  }
  if (data.top_states.empty()) html += "<tr><td colspan=\"3\">No reports yet.</td></tr>";
  html +=
      "</table><h2>Latest reports</h2><table id=\"latest\"><tr><th>Received (UTC)</th>"
      "<th>Client</th><th>Casino</th><th>State</th><th>Other fields</th><th>Receiver</th>"
      "</tr>";
  for (const FailureReport& report : data.latest) {
    html += "<tr><td>" + Escape(report.received_at) + "</td><td>" + Escape(report.client) +
            "</td><td>" + Escape(report.casino) + "</td><td>" + Escape(report.state) + "</td><td>" +
            Escape(report.fields) + "</td><td>" + Escape(report.receiver) + "</td></tr>";
  }
  if (data.latest.empty()) html += "<tr><td colspan=\"6\">No reports yet.</td></tr>";
  html += "</table></body></html>\n";
  return html;
}

std::unique_ptr<Service> MakeDashboardService(ServeContext& context,
                                              const DashboardOptions& options, std::string* error) {
  // Checked before anything is created. On a loopback address an empty token is accepted, and it
  // switches off the check in allowed below.
  if (!IsLoopbackAddress(options.bind_address) && options.token.empty()) {
    *error = "the dashboard on " + options.bind_address +
             " needs --dashboard-token (it is open to anyone who can reach it)";
    return nullptr;
  }
  HttpLimits limits;
  limits.connections = {kDashboardMaxConnections, kDashboardMaxConnections};
  auto service = std::make_unique<HttpService>(context, "dashboard", options.port, limits);
  service->set_bind_address(options.bind_address);
  // The handlers run after this function has returned, so they hold their own copy of the token.
  // context is captured by reference and must outlive the service.
  const std::string token = options.token;
  auto allowed = [token](const HttpRequest& request) {
    if (token.empty()) return true;
    // The scheme's name is case-insensitive (RFC 9110 11.1); blanks may follow it.
    const std::string header = request.header("Authorization");
    // Seven is the length of "Bearer" and its blank. With two more blanks the credentials start at
    // index 9; blanks alone give npos and count as no credentials.
    if (header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0) {
      const size_t credentials = header.find_first_not_of(' ', 7);
      if (credentials != std::string::npos && SameSecret(header.substr(credentials), token)) {
        return true;
      }
    }
    // Also reached after a header that didn't match, so the right token in the query still lets
    // the request in.
    return request.has_param("token") && SameSecret(request.param("token"), token);
  };
  // The page queries the report database: on the workers, never on the loop.
  service->router().Add(
      "GET", "/",
      [&context, allowed](const HttpRequest& request, HttpResponse* response) {
        // Refusing before Gather spares the database a query. The log line names only the path,
        // which keeps a token given in the query out of the log.
        if (!allowed(request)) {
          context.log.Line("dashboard", request.client(), "GET / without the token -> 401");
          response->status = 401;
          response->SetHeader("WWW-Authenticate", "Bearer");
          response->SetContent("The dashboard needs its token.\n", "text/plain");
          return;
        }
        context.log.Line("dashboard", request.client(), "GET / -> 200");
        // The page needs inline styles for its style block and the legend's swatches; default-src
        // 'none' blocks scripts.
        response->SetHeader("Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
        response->SetHeader("Cache-Control", "no-store");
        response->SetHeader("X-Content-Type-Options", "nosniff");
        response->SetContent(RenderDashboard(Gather(context)), "text/html; charset=utf-8");
      },
      HttpRun::kOnWorker);
  // Asks for no token and reads no report data, so it answers even while the database is down.
  service->router().Add("GET", "/healthz", [](const HttpRequest&, HttpResponse* response) {
    response->SetContent("ok\n", "text/plain");
  });
  return service;
}

}  // namespace casino_ops
