// `casino-ops serve`: runs the casino's services on one Asio io_context until
// SIGINT or SIGTERM; SIGHUP reloads what they serve (the package folders).
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>

#include "cdn_service.h"
#include "commands.h"
#include "dashboard_service.h"
#include "download_service.h"
#include "locator_service.h"
#include "package_service.h"
#include "report_receiver.h"
#include "report_store.h"
#include "service.h"

namespace casino_ops {
namespace {

// The command line's values, with the defaults that hold when an option is absent. The option
// parser writes straight into these fields, so the object must stay at one address until parsing
// and the run are over.
struct ServeOptions {
  std::vector<std::string> configs;
  std::string bind_address = "127.0.0.1";
  std::string ready_file;
  bool locator = true;
  ConnectionLimits locator_limits = kLocatorConnectionLimits;
  bool reports = true;
  bool cdn = true;
  DashboardOptions dashboard_options;
  bool packages = true;
  PackageServerLimits package_limits;
  ReportOptions report;
  // Report database: a SQLite file (default: reports.sqlite beside the first
  // casino's report log) or a PostgreSQL connection string.
  std::string report_db;
  std::string report_postgres;
  std::string report_spool;
  int report_retry_ms = 2000;
  DownloadOptions download;
};

// The report store of the run: PostgreSQL when a connection string is given,
// else SQLite. The spool sits beside the first casino's report log (or the
// SQLite file), one per database.
std::unique_ptr<ReportStore> MakeReportStore(const ServeOptions& options,
                                             const std::vector<CasinoConfig>& casinos) {
  // Needs at least one casino, which RunServe checks before it calls this.
  const std::string log = casinos.front().report_log;
  // "logs/fail.log" gives the folder "logs", a bare "fail.log" gives ".", and "/fail.log" gives an
  // empty folder, which still yields "/reports.sqlite" once the slash is added.
  const size_t slash = log.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : log.substr(0, slash);
  // A connection string wins even when a SQLite file is named as well.
  if (!options.report_postgres.empty()) {
    return std::make_unique<ReportStore>(
        MakePostgresDatabase(options.report_postgres),
        options.report_spool.empty() ? folder + "/reports.postgres.spool" : options.report_spool,
        options.report_retry_ms);
  }
  // The spool name follows the database file: "/data/f.db" gets "/data/f.db.spool", and
  // ReportStore adds ".dead" to that for the reports set aside. Two runs on different files thus
  // get different spools.
  const std::string path =
      options.report_db.empty() ? folder + "/reports.sqlite" : options.report_db;
  return std::make_unique<ReportStore>(
      MakeSqliteDatabase(path),
      options.report_spool.empty() ? path + ".spool" : options.report_spool,
      options.report_retry_ms);
}

// Every service of the command. A new service adds its factory call here.
std::vector<std::unique_ptr<Service>> BuildServices(ServeContext& context,
                                                    const ServeOptions& options) {
  // The order of the calls below is the order in which RunServe starts the services and in which
  // their ready lines are written.
  std::vector<std::unique_ptr<Service>> services;
  auto add = [&services](std::vector<std::unique_ptr<Service>> more) {
    for (auto& service : more) services.push_back(std::move(service));
  };
  if (options.locator) add(MakeLocatorServices(context, options.locator_limits));
  if (options.reports) add(MakeReportReceivers(context, options.report));
  if (options.cdn) add(MakeCdnServices(context));
  // A negative port means no dashboard, while 0 asks for any free port, so the test must include
  // 0.
  if (options.dashboard_options.port >= 0) {
    std::string error;
    std::unique_ptr<Service> dashboard =
        MakeDashboardService(context, options.dashboard_options, &error);
    // The empty list is the failure signal: the services built so far are destroyed and RunServe
    // ends with status 2.
    if (!dashboard) {
      std::cerr << "serve: " << error << '\n';
      return {};
    }
    services.push_back(std::move(dashboard));
  }
  if (options.packages) add(MakePackageServices(context, options.package_limits));
  add(MakeDownloadServices(context, options.download));
  return services;
}

// Written once every service listens (renamed into place, so a reader never sees
// half a file): one "<kind> <port>" line per service.
bool WriteReadyFile(const std::string& path,
                    const std::vector<std::unique_ptr<Service>>& services) {
  // The temporary name lies in the same folder as the target, since rename replaces a file in one
  // step only within one file system.
  const std::string temporary = path + ".tmp";
  {
    // The inner block closes the file, and so writes out its buffer, before the rename makes it
    // visible.
    std::ofstream file(temporary, std::ios::trunc);
    for (const auto& service : services) file << service->ReadyLine() << '\n';
    if (!file) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Every connection costs a descriptor: take the most the system allows this
// process (the soft limit is often 1024, below the caps' sum). Returns the limit.
rlim_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // A process may raise its soft limit up to the hard one without privileges. If the call fails
  // all the same, the unchanged soft limit is returned; 0 means that the limit could not be read.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

// Returns 0 after a stop by signal, 2 when a config cannot be loaded or no service results, and 1
// when the store, a service or the ready file fails. The order of the locals matters: they are
// destroyed in reverse, so the services go before the store they report to, and the store's writer
// thread is joined while the context and log it writes through still exist.
int RunServe(const ServeOptions& options) {
  // Done before any listener opens, so that the raised limit already holds for the first
  // connection.
  std::cout << UtcTimestamp() << " serve open files limit " << RaiseOpenFileLimit() << std::endl;
  asio::io_context io;
  RequestLog log(std::cout);
  ServeContext context{io, {}, options.bind_address, log};
  for (const std::string& path : options.configs) {
    CasinoConfig config;
    std::string error;
    if (!LoadCasinoConfig(path, &config, &error)) {
      std::cerr << "serve: " << error << '\n';
      return 2;
    }
    context.casinos.push_back(config);
  }
  std::unique_ptr<ReportStore> store;
  // Without the receiver there is nothing to store, so no spool is created or locked and
  // context.reports is not set here.
  if (options.reports && !context.casinos.empty()) {
    store = MakeReportStore(options, context.casinos);
    // Set before Start, because the writer thread may have a report from an earlier run to set
    // aside at once. The "-" fills the client column, as no peer is involved.
    store->SetLog([&context](const std::string& what) { context.log.Line("report", "-", what); });
    std::string error;
    // Fails, among other cases, when another running serve holds the same spool; this run then
    // ends before it opens a port.
    if (!store->Start(&error)) {
      std::cerr << "serve: " << error << '\n';
      return 1;
    }
    // A plain pointer: the store stays owned by this function. It must be set before
    // BuildServices, which hands the context to the factories.
    context.reports = store.get();
  }
  std::vector<std::unique_ptr<Service>> services = BuildServices(context, options);
  if (services.empty()) {
    std::cerr << "serve: no service to run\n";
    return 2;
  }
  for (auto& service : services) {
    std::string error;
    if (!service->Start(&error)) {
      std::cerr << "serve: " << error << '\n';
      return 1;
    }
    std::cout << UtcTimestamp() << " serve listening: " << service->ReadyLine() << " on "
              << service->ListenAddress(options.bind_address) << std::endl;
  }
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // The handler captures locals by reference, which holds because it runs inside io.run() below,
  // before this function returns. An error here means that the wait was cancelled, not that a
  // signal came.
  signals.async_wait([&](const boost::system::error_code& error, int number) {
    if (error) return;
    std::cout << UtcTimestamp() << " serve stopping on signal " << number << std::endl;
    for (auto& service : services) service->Stop();
    io.stop();
  });
  asio::signal_set reload_signal(io, SIGHUP);
  // A named std::function, since the handler has to pass itself to async_wait again; a plain
  // lambda has no name to refer to itself by.
  std::function<void(const boost::system::error_code&, int)> on_reload =
      [&](const boost::system::error_code& error, int) {
        if (error) return;
        std::cout << UtcTimestamp() << " serve reloading on SIGHUP" << std::endl;
        for (auto& service : services) service->Reload();
        // One async_wait delivers one signal, so without this line a second SIGHUP would have no
        // effect. A SIGHUP that arrives during the reload is queued by the signal set and handled
        // by this new wait.
        reload_signal.async_wait(on_reload);
      };
  reload_signal.async_wait(on_reload);
  // Ready only once the signals are handled: a SIGHUP or SIGTERM sent at once must
  // reload or stop serve, never kill it.
  if (!options.ready_file.empty() && !WriteReadyFile(options.ready_file, services)) {
    std::cerr << "serve: cannot write " << options.ready_file << '\n';
    for (auto& service : services) service->Stop();
    return 1;
  }
  // Blocks until the stop handler calls io.stop(). The pending signal waits count as work, so the
  // loop does not end merely because no connection is open.
  io.run();
  // After a signal this is the second Stop on each service, so a service's Stop has to tolerate
  // being repeated.
  for (auto& service : services) service->Stop();
  return 0;
}

// --<service>-max-connections and --<service>-max-per-address: the caps of one
// listener of that service (connections over them are closed at once).
void AddConnectionLimitOptions(CLI::App* serve, const std::string& service,
                               ConnectionLimits* limits) {
  // With the service "package" this makes --package-max-connections. The value goes through the
  // pointer at parse time, so the limits must outlive this call; 0 is rejected, so it cannot serve
  // as "no limit".
  serve
      ->add_option("--" + service + "-max-connections", limits->max_connections,
                   "Connections open at once on one " + service + " listener")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  serve
      ->add_option("--" + service + "-max-per-address", limits->max_per_address,
                   "Connections open at once on one " + service +
                       " listener from one client address (IPv6: one /64)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
}

// The installer download service's options (download_service.h).
void AddDownloadOptions(CLI::App* serve, DownloadOptions* download) {
  // The file checks here and below run while the command line is parsed, and only for options that
  // were given. A mistyped path therefore ends the command before RunServe opens anything.
  serve
      ->add_option("--download-installer", download->installer,
                   "Hand out this install.exe stamped per request at /download/install.exe")
      ->check(CLI::ExistingFile);
  serve->add_option("--download-port", download->port, "Port of the download service (0: free)")
      ->capture_default_str();
  serve
      ->add_option("--download-cert", download->sign.certificate,
                   "Sign each stamped copy with this certificate (PEM)")
      ->check(CLI::ExistingFile);
  serve->add_option("--download-key", download->sign.key, "Private key of --download-cert (PEM)")
      ->check(CLI::ExistingFile);
  serve
      ->add_option("--download-pass-file", download->sign.password_file,
                   "File holding the key's password")
      ->check(CLI::ExistingFile);
  serve->add_option("--download-timestamp", download->sign.timestamp_url,
                    "RFC 3161 time-stamp server for the signatures");
  serve->add_option("--download-cache", download->cache_entries, "Stamped copies kept in memory")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  serve
      ->add_option("--download-rate", download->rate_per_minute,
                   "Downloads a minute allowed per client address")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  serve
      ->add_option("--download-ad-pair", download->ad_pair,
                   "Custom pair (1-10) that carries the ad id")
      ->capture_default_str()
      ->check(CLI::Range(1, 10));
}

}  // namespace

void AddServeCommand(CLI::App& app) {
  // Shared, because parsing happens after this function has returned: the options bind to the
  // fields by reference, and the copy held by the callback keeps the object alive until then.
  auto options = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand("serve",
                                       "Run the casino's services: the locator, the package "
                                       "server, the failure-report receiver and the CDN");
  // Being required, it guarantees at least one path; repeating it adds a casino, and the first one
  // decides where the default report database and spool lie.
  serve->add_option("-c,--config", options->configs, "Casino config file (repeatable)")
      ->required()
      ->check(CLI::ExistingFile);
  serve->add_option("--bind", options->bind_address, "Address to listen on")->capture_default_str();
  serve->add_option("--ready-file", options->ready_file,
                    "Write '<service> <port>' lines here once every service listens");
  // The leading "!" makes this a negated flag: giving --no-locator stores false, and leaving it
  // out keeps the default true.
  serve->add_flag("!--no-locator", options->locator, "Do not run the locator service");
  serve->add_flag("!--no-reports", options->reports, "Do not run the failure-report receiver");
  serve->add_flag("!--no-cdn", options->cdn, "Do not serve the casinos' cdn_root over HTTP");
  serve->add_flag("!--no-packages", options->packages,
                  "Do not run the package servers of the casinos' packages folders");
  serve
      ->add_option("--package-idle-seconds", options->package_limits.idle_seconds,
                   "Close a package-server connection idle this long")
      ->capture_default_str();
  serve
      ->add_option("--package-max-checksum-bytes", options->package_limits.max_checksum_bytes,
                   "Checksum bytes (20 a block) one package-server connection holds; the "
                   "rest are read and dropped, their blocks sent as data")
      ->capture_default_str();
  serve
      ->add_option("--package-max-total-checksum-bytes",
                   options->package_limits.max_total_checksum_bytes,
                   "Checksum bytes all connections of a package server hold at once; past it "
                   "checksums are dropped the same way")
      ->capture_default_str();
  // Both services share one helper but have limits of their own, so a cap on package connections
  // does not touch the locator's.
  AddConnectionLimitOptions(serve, "package", &options->package_limits.connections);
  AddConnectionLimitOptions(serve, "locator", &options->locator_limits);
  serve
      ->add_option("--dump-reports", options->report.dump_folder,
                   "Store every request the report receiver gets in this folder")
      ->check(CLI::ExistingDirectory);
  serve
      ->add_option("--report-rate", options->report.rate_per_minute,
                   "Failure reports a minute taken from one client address (IPv6: one /64); "
                   "more get 429")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  serve->add_option("--dashboard-port", options->dashboard_options.port,
                    "Serve the failure dashboard on this port (0: any free port; default: no "
                    "dashboard)");
  serve
      ->add_option("--dashboard-bind", options->dashboard_options.bind_address,
                   "Address of the failure dashboard (off loopback it needs a token)")
      ->capture_default_str();
  serve->add_option("--dashboard-token", options->dashboard_options.token,
                    "Token the dashboard asks for (?token=... or Authorization: Bearer ...)");
  serve->add_option("--report-db", options->report_db,
                    "SQLite file of the failure reports (default: reports.sqlite beside the "
                    "first casino's report log)");
  serve->add_option("--report-postgres", options->report_postgres,
                    "Store failure reports in PostgreSQL instead: a libpq connection string "
                    "(\"host=... dbname=...\" or postgresql://...)");
  serve->add_option("--report-spool", options->report_spool,
                    "The spool of reports not yet in the database, one per instance (default: "
                    "beside the SQLite file, or reports.postgres.spool beside the report log); "
                    "reports the database refuses are set aside in <spool>.dead");
  // The pause follows a failed attempt, so the default of 2000 ms means at most about 30 attempts
  // a minute.
  serve
      ->add_option("--report-retry-ms", options->report_retry_ms,
                   "Wait between attempts while the report database is unavailable")
      ->capture_default_str();
  AddDownloadOptions(serve, &options->download);
  // Runs once the subcommand is parsed, and stays in RunServe for as long as the services run. A
  // callback has no return value, so a non-zero status leaves as an exception that carries it as
  // the exit code.
  serve->callback([options]() {
    const int result = RunServe(*options);
    if (result != 0) throw CLI::RuntimeError(result);
  });
}

}  // namespace casino_ops
