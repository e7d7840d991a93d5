#include "report_receiver.h"
#include "library/ascii.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>

namespace casino_ops {
namespace {

constexpr size_t kMaxBodyBytes = 65536;
constexpr char kReportPath[] = "/downloadfail.asp";

std::string FormDecode(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      result.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && Library::HexDigitValue(text[i + 1]) >= 0 &&
               Library::HexDigitValue(text[i + 2]) >= 0) {
      result.push_back(static_cast<char>(Library::HexDigitValue(text[i + 1]) * 16 +
                                         Library::HexDigitValue(text[i + 2])));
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

std::string ReceiverName() {
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  return std::string(host) + ":" + std::to_string(getpid());
}

struct ReceiverShared {
  ReceiverShared(std::vector<CasinoConfig> casinos, const ReportOptions& options,
                 ServeContext& context)
      : casinos(std::move(casinos)), options(options), context(context) {}
  std::vector<CasinoConfig> casinos;
  ReportOptions options;
  ServeContext& context;
  std::mutex log_mutex;  // the report log files and the dump counter
  int dump_count = 0;
};

void Dump(ReceiverShared& shared, const httplib::Request& request) {
  if (shared.options.dump_folder.empty()) return;
  std::string text = request.method + " " + request.target + " " + request.version + "\r\n";
  for (const auto& [name, value] : request.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;  // added by the library, not sent
    }
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n" + request.body;
  std::lock_guard<std::mutex> lock(shared.log_mutex);
  const std::string path =
      shared.options.dump_folder + "/report-" + std::to_string(++shared.dump_count) + ".http";
  std::ofstream(path, std::ios::binary) << text;
}

void Receive(ReceiverShared& shared, const httplib::Request& request, httplib::Response& response) {
  Dump(shared, request);
  const std::string client = request.remote_addr + ":" + std::to_string(request.remote_port);
  FailureReport report = MakeFailureReport(request.remote_addr, request.body);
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
  const bool kept = logged || stored;
  shared.context.log.Line(
      "report", client,
      "report casino=" + Quoted(report.casino) + " state=" + Quoted(report.state) +
          (logged ? "" : " (report log not writable)") +
          (stored ? "" : " (report spool not writable)") + " -> " + (kept ? "200" : "500"));
  response.status = kept ? 200 : 500;
  response.set_content(kept ? "OK" : "Error", "text/plain");
}

void Answer(ReceiverShared& shared, const httplib::Request& request, httplib::Response& response,
            int status) {
  Dump(shared, request);
  shared.context.log.Line("report", request.remote_addr + ":" + std::to_string(request.remote_port),
                          request.method + " " + request.target + " -> " + std::to_string(status));
  response.status = status;
  if (status == 405) response.set_header("Allow", "POST");
  response.set_content(status == 404 ? "Not Found" : "Method Not Allowed", "text/plain");
}

}  // namespace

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
      form.emplace(key, value);
    }
    position = end + 1;
  }
  return form;
}

FailureReport MakeFailureReport(const std::string& client, const std::string& body) {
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
      report.fields +=
          (report.fields.empty() ? "" : "&") + FormEncode(key) + "=" + FormEncode(value);
    }
  }
  return report;
}

void AddReportHandlers(httplib::Server& server, std::vector<CasinoConfig> casinos,
                       const ReportOptions& options, ServeContext& context) {
  auto shared = std::make_shared<ReceiverShared>(std::move(casinos), options, context);
  server.Post(kReportPath, [shared](const httplib::Request& request, httplib::Response& response) {
    Receive(*shared, request, response);
  });
  const auto other = [shared](const httplib::Request& request, httplib::Response& response) {
    Answer(*shared, request, response, request.path == kReportPath ? 405 : 404);
  };
  server.Get(".*", other);
  server.Post(".*", other);
  server.Put(".*", other);
  server.Patch(".*", other);
  server.Delete(".*", other);
  server.Options(".*", other);
}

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
  HttpLimits limits;
  limits.max_body_bytes = kMaxBodyBytes;
  auto add = [&](int port, std::vector<CasinoConfig> casinos) {
    auto service = std::make_unique<HttpService>(context, "report", port, limits);
    AddReportHandlers(service->server(), std::move(casinos), options, context);
    services.push_back(std::move(service));
  };
  for (auto& casinos : own_port) add(0, std::move(casinos));
  for (auto& [port, casinos] : by_port) add(port, std::move(casinos));
  return services;
}

}  // namespace casino_ops
