#include "download_service.h"

#include <httplib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "download_guard.h"
#include "installer_stamp.h"

namespace casino_ops {
namespace {

constexpr char kDownloadPath[] = "/download/install.exe";

std::string PairField(const char* kind, int pair) {
  char name[32];
  std::snprintf(name, sizeof(name), "Custom%s%02d", kind, pair);
  return name;
}

class DownloadService : public Service {
 public:
  DownloadService(ServeContext& context, DownloadOptions options)
      : context_(context),
        options_(std::move(options)),
        limiter_(options_.rate_per_minute),
        cache_(options_.cache_entries) {}

  ~DownloadService() override { Stop(); }

  bool Start(std::string* error) override {
    if (!ReadWholeFile(options_.installer, &installer_, error)) return false;
    if (options_.ad_pair < 1 || options_.ad_pair > 10) {
      *error = "download: the ad id's custom pair must be 1..10";
      return false;
    }
    // Refuse at start what every request would fail on.
    std::vector<uint8_t> probe;
    const StampResult checked = StampInstaller(installer_, {}, &probe);
    if (!checked.ok) {
      *error = "download: " + options_.installer + ": " + checked.error;
      return false;
    }
    if (options_.work_folder.empty()) {
      options_.work_folder = std::filesystem::temp_directory_path().string();
    }
    server_.Get(kDownloadPath, [this](const httplib::Request& request,
                                      httplib::Response& response) { Answer(request, response); });
    server_.set_read_timeout(10, 0);
    server_.set_payload_max_length(0);
    if (options_.port == 0) {
      port_ = server_.bind_to_any_port(context_.bind_address);
    } else if (server_.bind_to_port(context_.bind_address, options_.port)) {
      port_ = options_.port;
    }
    if (port_ <= 0) {
      *error = "download on " + context_.bind_address + ":" + std::to_string(options_.port) +
               ": cannot listen";
      return false;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }

  void Stop() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string ReadyLine() const override { return "download " + std::to_string(port_); }

 private:
  void Answer(const httplib::Request& request, httplib::Response& response) {
    const std::string client = request.remote_addr + ":" + std::to_string(request.remote_port);
    DownloadIds ids;
    std::string reason;
    if (!ParseDownloadIds(request.params, &ids, &reason)) {
      Reply(response, 400, reason + "\n");
      Log(client, 400, ids, reason);
      return;
    }
    // A HEAD sends no installer: it takes no download from the client's allowance.
    if (request.method != "HEAD" &&
        !limiter_.Allow(request.remote_addr, DownloadRateLimiter::Clock::now())) {
      const int wait = static_cast<int>(std::ceil(60.0 / std::max(1, options_.rate_per_minute)));
      response.set_header("Retry-After", std::to_string(wait));
      Reply(response, 429, "too many downloads; try again later\n");
      Log(client, 429, ids, "rate limited");
      return;
    }
    bool hit = true;
    StampCache::Bytes bytes = cache_.Find(ids.CacheKey());
    if (!bytes) {
      hit = false;
      std::string error;
      bytes = Stamp(ids, &error);
      if (!bytes) {
        Reply(response, 500, "the installer could not be prepared\n");
        Log(client, 500, ids, error);
        return;
      }
      cache_.Store(ids.CacheKey(), bytes);
    }
    response.status = 200;
    response.set_header("Content-Disposition", "attachment; filename=\"install.exe\"");
    response.set_header("Cache-Control", "no-store");
    response.set_content(reinterpret_cast<const char*>(bytes->data()), bytes->size(),
                         "application/octet-stream");
    Log(client, 200, ids,
        std::to_string(bytes->size()) + " bytes, cache " + (hit ? "hit" : "miss") +
            (WantsSigning(options_.sign) ? ", signed" : ""));
  }

  StampCache::Bytes Stamp(const DownloadIds& ids, std::string* error) {
    std::vector<FieldSetting> settings;
    if (!ids.affiliate.empty()) settings.push_back({"DownloadAffiliateID", ids.affiliate});
    if (!ids.ad.empty()) {
      settings.push_back({PairField("Name", options_.ad_pair), options_.ad_pair_name});
      settings.push_back({PairField("Value", options_.ad_pair), ids.ad});
    }
    auto stamped = std::make_shared<std::vector<uint8_t>>();
    const StampResult result = StampInstaller(installer_, settings, stamped.get());
    if (!result.ok) {
      *error = result.error;
      return nullptr;
    }
    if (WantsSigning(options_.sign)) {
      auto signed_copy = std::make_shared<std::vector<uint8_t>>();
      if (!SignBytes(*stamped, signed_copy.get(), options_.sign, options_.work_folder, error)) {
        return nullptr;
      }
      return signed_copy;
    }
    return stamped;
  }

  static void Reply(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain");
  }

  void Log(const std::string& client, int status, const DownloadIds& ids,
           const std::string& detail) {
    context_.log.Line(
        "download", client,
        std::to_string(status) + " affiliate=" + ids.affiliate + " ad=" + ids.ad + " " + detail);
  }

  ServeContext& context_;
  DownloadOptions options_;
  std::vector<uint8_t> installer_;
  DownloadRateLimiter limiter_;
  StampCache cache_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

std::vector<std::unique_ptr<Service>> MakeDownloadServices(ServeContext& context,
                                                           const DownloadOptions& options) {
  std::vector<std::unique_ptr<Service>> services;
  if (!options.installer.empty()) {
    services.push_back(std::make_unique<DownloadService>(context, options));
  }
  return services;
}

}  // namespace casino_ops
