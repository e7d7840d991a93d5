// `casino-ops serve`: runs the casino's services on one Asio io_context until
// SIGINT or SIGTERM.
#include <asio.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "cdn_service.h"
#include "commands.h"
#include "locator_service.h"
#include "package_service.h"
#include "report_receiver.h"
#include "service.h"

namespace casino_ops {
namespace {

struct ServeOptions {
  std::vector<std::string> configs;
  std::string bind_address = "127.0.0.1";
  std::string ready_file;
  bool locator = true;
  bool reports = true;
  bool cdn = true;
  bool packages = true;
  PackageServerLimits package_limits;
  ReportOptions report;
};

// Every service of the command. A new service adds its factory call here.
std::vector<std::unique_ptr<Service>> BuildServices(ServeContext& context,
                                                    const ServeOptions& options) {
  std::vector<std::unique_ptr<Service>> services;
  auto add = [&services](std::vector<std::unique_ptr<Service>> more) {
    for (auto& service : more) services.push_back(std::move(service));
  };
  if (options.locator) add(MakeLocatorServices(context));
  if (options.reports) add(MakeReportReceivers(context, options.report));
  if (options.cdn) add(MakeCdnServices(context));
  if (options.packages) add(MakePackageServices(context, options.package_limits));
  return services;
}

// Written once every service listens (renamed into place, so a reader never sees
// half a file): one "<kind> <port>" line per service.
bool WriteReadyFile(const std::string& path,
                    const std::vector<std::unique_ptr<Service>>& services) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    for (const auto& service : services) file << service->ReadyLine() << '\n';
    if (!file) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int RunServe(const ServeOptions& options) {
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
              << options.bind_address << std::endl;
  }
  if (!options.ready_file.empty() && !WriteReadyFile(options.ready_file, services)) {
    std::cerr << "serve: cannot write " << options.ready_file << '\n';
    return 1;
  }
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& error, int number) {
    if (error) return;
    std::cout << UtcTimestamp() << " serve stopping on signal " << number << std::endl;
    for (auto& service : services) service->Stop();
    io.stop();
  });
  io.run();
  return 0;
}

}  // namespace

void AddServeCommand(CLI::App& app) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand("serve",
                                       "Run the casino's services: the locator, the package "
                                       "server, the failure-report receiver and the CDN");
  serve->add_option("-c,--config", options->configs, "Casino config file (repeatable)")
      ->required()
      ->check(CLI::ExistingFile);
  serve->add_option("--bind", options->bind_address, "Address to listen on")->capture_default_str();
  serve->add_option("--ready-file", options->ready_file,
                    "Write '<service> <port>' lines here once every service listens");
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
      ->add_option("--dump-reports", options->report.dump_folder,
                   "Store every request the report receiver gets in this folder")
      ->check(CLI::ExistingDirectory);
  serve->callback([options]() {
    const int result = RunServe(*options);
    if (result != 0) throw CLI::RuntimeError(result);
  });
}

}  // namespace casino_ops
