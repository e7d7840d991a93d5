/*
 * Accepts failure reports posted as web forms, turns each into a FailureReport, and writes it to a
 * casino's log file and, when one is configured, to the report store. A request passes the
 * optional dump, the search for the client's address and the rate limit before its body is parsed;
 * other paths and methods get a 404 or 405. Casinos with the same nonzero help port share one HTTP
 * service, and the report's casino field then picks the log. Handlers run on worker threads, so
 * the state of a service sits in one shared object whose mutex guards the files and the dump
 * counter.
 */
#include "report_receiver.h"
#include "download_guard.h"
#include "library/ascii.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>

namespace casino_ops {
namespace {

constexpr char kReportPath[] = "/downloadfail.asp";

// Malformed escapes are kept as they stand: "100%" and "%zz" come out unchanged. "%41" gives 4 *
// 16 + 1 = 65, the letter A.
std::string FormDecode(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      result.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && Library::HexDigitValue(text[i + 1]) >= 0 &&
               Library::HexDigitValue(text[i + 2]) >= 0) {
      result.push_back(static_cast<char>(Library::HexDigitValue(text[i + 1]) * 16 +
                                         Library::HexDigitValue(text[i + 2])));
      // Skips the two digits; the loop's own increment steps over the percent sign.
      i += 2;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

std::string FormEncode(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string result;
  for (const char c : text) {
    // Where char is signed, a byte above 127 would be negative and its shifted value would index
    // outside kHex. An ampersand, 0x26, becomes "%26".
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '_' || u == '.' || u == '~') {
      result.push_back(c);
    } else {
      result.push_back('%');
      result.push_back(kHex[u >> 4]);
      result.push_back(kHex[u & 15]);
    }
  }
  return result;
}

// The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
// terminated even when it was cut short.
std::string ReceiverName() {
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  return std::string(host) + ":" + std::to_string(getpid());
}

struct ReceiverShared {
  ReceiverShared(std::vector<CasinoConfig> casinos, const ReportOptions& options,
                 ServeContext& context)
      : casinos(std::move(casinos)),
        options(options),
        context(context),
        limiter(std::max(1, options.rate_per_minute)) {
    // The parameter of the same name has been moved from by now, so the loop must go through
    // this-> to see the casinos.
    for (const CasinoConfig& casino : this->casinos) {
      trusted.insert(trusted.end(), casino.report_trusted_proxies.begin(),
                     casino.report_trusted_proxies.end());
    }
  }
  std::vector<CasinoConfig> casinos;
  ReportOptions options;
  ServeContext& context;
  std::vector<std::string> trusted;  // the proxies of every casino on the port
  DownloadRateLimiter limiter;       // thread-safe
  std::mutex log_mutex;              // the report log files and the dump counter
  int dump_count = 0;
};

// Writes the request as rebuilt from its parsed parts, one numbered file each, starting at
// report-1.http; an empty dump folder turns this off. The lock covers both the counter and the
// write.
void Dump(ReceiverShared& shared, const HttpRequest& request) {
  if (shared.options.dump_folder.empty()) return;
  std::string text = request.method + " " + request.target + " " + request.version + "\r\n";
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  text += "\r\n" + request.body;
  std::lock_guard<std::mutex> lock(shared.log_mutex);
  const std::string path =
      shared.options.dump_folder + "/report-" + std::to_string(++shared.dump_count) + ".http";
  std::ofstream(path, std::ios::binary) << text;
}

void Receive(ReceiverShared& shared, const HttpRequest& request, HttpResponse* response) {
  Dump(shared, request);
  // The limit below counts this address, not the peer's, because clients behind one trusted proxy
  // would otherwise use up a single allowance together.
  const std::string address = ReportClientAddress(
      request.client_address, request.header("X-Forwarded-For"), shared.trusted);
  const std::string client = address == request.client_address
                                 ? request.client()
                                 : address + " (via " + request.client() + ")";
  if (!shared.limiter.Allow(address, DownloadRateLimiter::Clock::now())) {
    // Seconds per permitted report, rounded up to a whole number: 7 a minute gives 8.57, so 9; 120
    // a minute gives 0.5, so 1.
    const int wait =
        static_cast<int>(std::ceil(60.0 / std::max(1, shared.options.rate_per_minute)));
    shared.context.log.Line(
        "report", client,
        "over " + std::to_string(shared.options.rate_per_minute) + " reports a minute -> 429");
    response->status = 429;
    response->SetHeader("Retry-After", std::to_string(wait));
    response->SetContent("Too Many Requests", "text/plain");
    return;
  }
  FailureReport report = MakeFailureReport(address, request.body);
  // An unknown or absent casino name falls back to the first casino, so the report is still
  // logged. The list must not be empty; MakeReportReceivers puts at least one casino in each.
  const CasinoConfig* target = &shared.casinos.front();
  for (const CasinoConfig& candidate : shared.casinos) {
    if (candidate.name == report.casino) target = &candidate;
  }
  bool logged;
  {
    std::lock_guard<std::mutex> lock(shared.log_mutex);
    std::ofstream log(target->report_log, std::ios::app);
    log << report.received_at << '\t' << report.client << '\t' << report.casino << '\t'
        << report.state << '\n';
    logged = static_cast<bool>(log);
  }
  bool stored = true;
  if (shared.context.reports != nullptr) stored = shared.context.reports->Add(report);
  ++shared.context.stats->reports_received;
  // The client sees 500 only if both the log and the store reported failure. A single failure
  // still answers 200 but is named in the service's log line.
  const bool kept = logged || stored;
  shared.context.log.Line(
      "report", client,
      "report casino=" + Quoted(report.casino) + " state=" + Quoted(report.state) +
          (logged ? "" : " (report log not writable)") +
          (stored ? "" : " (report spool not writable)") + " -> " + (kept ? "200" : "500"));
  response->status = kept ? 200 : 500;
  response->SetContent(kept ? "OK" : "Error", "text/plain");
}

void Answer(ReceiverShared& shared, const HttpRequest& request, HttpResponse* response,
            int status) {
  Dump(shared, request);
  shared.context.log.Line("report", request.client(),
                          request.method + " " + request.target + " -> " + std::to_string(status));
  response->status = status;
  if (status == 405) response->SetHeader("Allow", "POST");
  response->SetContent(status == 404 ? "Not Found" : "Method Not Allowed", "text/plain");
}

}  // namespace

// Walks X-Forwarded-For from right to left, going on only while the address reached so far is a
// trusted proxy. With P and Q trusted, peer P and header "X, C, Q" lead to Q, then to C, where it
// stops; X is what the client itself may have sent and is not read. An untrusted peer is returned
// at once, whatever the header says.
std::string ReportClientAddress(const std::string& peer, const std::string& forwarded,
                                const std::vector<std::string>& trusted) {
  auto is_trusted = [&trusted](const std::string& address) {
    return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
  };
  std::string client = peer;
  size_t end = forwarded.size();
  while (is_trusted(client) && end > 0) {
    // The loop condition keeps end above zero, so end - 1 cannot wrap around.
    const size_t comma = forwarded.rfind(',', end - 1);
    const size_t start = comma == std::string::npos ? 0 : comma + 1;
    std::string hop = forwarded.substr(start, end - start);
    const size_t first = hop.find_first_not_of(" \t");
    const size_t last = hop.find_last_not_of(" \t");
    hop = first == std::string::npos ? std::string() : hop.substr(first, last - first + 1);
    boost::system::error_code error;
    const asio::ip::address parsed = asio::ip::make_address(hop, error);
    // An empty or unparsable entry ends the walk, and the last valid address stands.
    if (error) break;
    // Trust is an exact text match, so each hop is put in normal form, and an IPv4 address wrapped
    // in IPv6 becomes plain IPv4. Otherwise one host could appear under two spellings.
    client = parsed.is_v6() && parsed.to_v6().is_v4_mapped()
                 ? asio::ip::make_address_v4(asio::ip::v4_mapped, parsed.to_v6()).to_string()
                 : parsed.to_string();
    if (comma == std::string::npos) break;
    end = comma;
  }
  return client;
}

// Pairs are split before decoding, so an encoded "&" or "=" stays inside its value. A key without
// "=" gets an empty value, and empty pairs are skipped.
std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> form;
  size_t position = 0;
  while (position <= body.size()) {
    size_t end = body.find('&', position);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(position, end - position);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      const std::string key = FormDecode(pair.substr(0, equals));
      const std::string value =
          equals == std::string::npos ? std::string() : FormDecode(pair.substr(equals + 1));
      // emplace leaves an existing key alone, so the first of several equal keys wins.
      form.emplace(key, value);
    }
    position = end + 1;
  }
  return form;
}

FailureReport MakeFailureReport(const std::string& client, const std::string& body) {
  // Computed on the first report and reused; the initialisation of a local static is thread-safe,
  // which matters with several workers.
  static const std::string receiver = ReceiverName();
  FailureReport report;
  report.id = NewReportId();
  report.received_at = UtcTimestamp();
  report.client = Printable(client);
  report.receiver = receiver;
  for (const auto& [key, value] : ParseForm(body)) {
    if (key == "casino") {
      report.casino = Printable(value);
    } else if (key == "state") {
      report.state = Printable(value);
    } else {
      // Encoded again so that ParseForm can read the string back, in key order because the map is
      // sorted. The body "b=1+2&state=x&a=%26" gives state "x" and fields "a=%26&b=1%202".
      report.fields +=
          (report.fields.empty() ? "" : "&") + FormEncode(key) + "=" + FormEncode(value);
    }
  }
  return report;
}

void AddReportHandlers(HttpRouter& router, std::vector<CasinoConfig> casinos,
                       const ReportOptions& options, ServeContext& context) {
  // Both handlers hold a share of this object, so it lives as long as either does. It keeps only a
  // reference to the context, which must outlive the router.
  auto shared = std::make_shared<ReceiverShared>(std::move(casinos), options, context);
  // Reports append to files and the spool: on the workers, never on the loop.
  router.Add(
      "POST", kReportPath,
      [shared](const HttpRequest& request, HttpResponse* response) {
        Receive(*shared, request, response);
      },
      HttpRun::kOnWorker);
  router.SetFallback(
      [shared](const HttpRequest& request, HttpResponse* response) {
        // The report path arrives here only with a method other than POST, hence 405; other paths
        // get 404.
        Answer(*shared, request, response, request.path == kReportPath ? 405 : 404);
      },
      HttpRun::kOnWorker);
}

HttpLimits ReportHttpLimits() {
  HttpLimits limits;
  limits.connections = {kReportMaxConnections, kReportMaxPerAddress};
  limits.max_body_bytes = kMaxReportBodyBytes;
  return limits;
}

// Casinos with help_port 0 each get a service of their own, while equal nonzero ports are merged.
// Ports 0, 0, 7000 and 7000 make three services, the last serving two casinos.
std::vector<std::unique_ptr<Service>> MakeReportReceivers(ServeContext& context,
                                                          const ReportOptions& options) {
  std::map<int, std::vector<CasinoConfig>> by_port;
  std::vector<std::vector<CasinoConfig>> own_port;
  for (const CasinoConfig& casino : context.casinos) {
    if (casino.help_port == 0) {
      own_port.push_back({casino});
    } else {
      by_port[casino.help_port].push_back(casino);
    }
  }
  std::vector<std::unique_ptr<Service>> services;
  auto add = [&](int port, std::vector<CasinoConfig> casinos) {
    auto service = std::make_unique<HttpService>(context, "report", port, ReportHttpLimits());
    AddReportHandlers(service->router(), std::move(casinos), options, context);
    services.push_back(std::move(service));
  };
  for (auto& casinos : own_port) add(0, std::move(casinos));
  for (auto& [port, casinos] : by_port) add(port, std::move(casinos));
  return services;
}

}  // namespace casino_ops
