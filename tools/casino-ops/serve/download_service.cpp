/*
 * Serves the installer over HTTP with the ids from the query written into the copy sent. A request
 * passes through Answer in a fixed order: the ids are parsed, the client's allowance is charged,
 * the cache is asked, and only a miss leads to Stamp, which patches the loaded installer in memory
 * and signs the result if signing is set up. The handler and the service share one DownloadState;
 * Start fills in its installer and work folder before the base class starts, so requests find both
 * ready.
 */
#include "download_service.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "download_guard.h"
#include "http_service.h"
#include "installer_stamp.h"

namespace casino_ops {
namespace {

constexpr char kDownloadPath[] = "/download/install.exe";

// Pads the pair number to two digits: "Name" with pair 3 gives CustomName03, with pair 10
// CustomName10.
std::string PairField(const char* kind, int pair) {
  char name[32];
  std::snprintf(name, sizeof(name), "Custom%s%02d", kind, pair);
  return name;
}

// What the download route works with; shared with the handler running on the
// service's workers, so it lives as long as the last answer under way.
struct DownloadState {
  // The limiter and the cache are sized through this->options because the parameter of the same
  // name has been moved from by then. This relies on options being declared before both of them.
  DownloadState(ServeContext& context, DownloadOptions options)
      : context(context),
        options(std::move(options)),
        limiter(this->options.rate_per_minute),
        cache(this->options.cache_entries) {}
  ServeContext& context;
  DownloadOptions options;
  std::vector<uint8_t> installer;  // read at Start, read-only afterwards
  DownloadRateLimiter limiter;
  StampCache cache;
};

void Reply(HttpResponse* response, int status, const std::string& text) {
  response->status = status;
  response->SetContent(text, "text/plain");
}

void Log(DownloadState& state, const std::string& client, int status, const DownloadIds& ids,
         const std::string& detail) {
  state.context.log.Line(
      "download", client,
      std::to_string(status) + " affiliate=" + ids.affiliate + " ad=" + ids.ad + " " + detail);
}

// Returns null and sets *error when stamping or signing fails. An id that was not given adds no
// setting, and each call writes into buffers of its own.
StampCache::Bytes Stamp(DownloadState& state, const DownloadIds& ids, std::string* error) {
  const DownloadOptions& options = state.options;
  std::vector<FieldSetting> settings;
  if (!ids.affiliate.empty()) settings.push_back({"DownloadAffiliateID", ids.affiliate});
  // The ad id takes two settings, the label and the value of one pair: with the default options,
  // ad=77 sets CustomName10 to "Ad ID" and CustomValue10 to 77.
  if (!ids.ad.empty()) {
    settings.push_back({PairField("Name", options.ad_pair), options.ad_pair_name});
    settings.push_back({PairField("Value", options.ad_pair), ids.ad});
  }
  auto stamped = std::make_shared<std::vector<uint8_t>>();
  const StampResult result = StampInstaller(state.installer, settings, stamped.get());
  if (!result.ok) {
    *error = result.error;
    return nullptr;
  }
  if (WantsSigning(options.sign)) {
    auto signed_copy = std::make_shared<std::vector<uint8_t>>();
    if (!SignBytes(*stamped, signed_copy.get(), options.sign, options.work_folder, error)) {
      return nullptr;
    }
    return signed_copy;
  }
  return stamped;
}

void Answer(DownloadState& state, const HttpRequest& request, HttpResponse* response) {
  const std::string client = request.client();
  DownloadIds ids;
  std::string reason;
  if (!ParseDownloadIds(request.params, &ids, &reason)) {
    Reply(response, 400, reason + "\n");
    Log(state, client, 400, ids, reason);
    return;
  }
  // A HEAD sends no installer: it takes no download from the client's allowance.
  if (request.method != "HEAD" &&
      !state.limiter.Allow(request.client_address, DownloadRateLimiter::Clock::now())) {
    // The average gap between downloads, rounded up: 30 a minute gives 2 seconds, 7 a minute gives
    // 9. The floor of 1 avoids a division by zero, so a rate of 0 gives 60.
    const int wait = static_cast<int>(std::ceil(60.0 / std::max(1, state.options.rate_per_minute)));
    response->SetHeader("Retry-After", std::to_string(wait));
    Reply(response, 429, "too many downloads; try again later\n");
    Log(state, client, 429, ids, "rate limited");
    return;
  }
  bool hit = true;
  // A hit has been charged to the allowance like a miss. The pointer shares ownership, so this
  // answer keeps its bytes even if the cache drops the entry meanwhile.
  StampCache::Bytes bytes = state.cache.Find(ids.CacheKey());
  if (!bytes) {
    hit = false;
    std::string error;
    bytes = Stamp(state, ids, &error);
    if (!bytes) {
      // The client gets a general text while the cause goes to the log. Nothing is stored, so the
      // next request for these ids tries again.
      Reply(response, 500, "the installer could not be prepared\n");
      Log(state, client, 500, ids, error);
      return;
    }
    state.cache.Store(ids.CacheKey(), bytes);
  }
  response->status = 200;
  response->SetHeader("Content-Disposition", "attachment; filename=\"install.exe\"");
  response->SetHeader("Cache-Control", "no-store");
  response->SetContent(std::string(bytes->begin(), bytes->end()), "application/octet-stream");
  Log(state, client, 200, ids,
      std::to_string(bytes->size()) + " bytes, cache " + (hit ? "hit" : "miss") +
          (WantsSigning(state.options.sign) ? ", signed" : ""));
}

// Stamping and signing take from milliseconds to seconds: the route runs on the
// service's workers.
class DownloadService : public HttpService {
 public:
  // The base class is built first, so options.port is read before options is moved into the state.
  DownloadService(ServeContext& context, DownloadOptions options)
      : HttpService(context, "download", options.port, DownloadHttpLimits()),
        state_(std::make_shared<DownloadState>(context, std::move(options))) {
    // The handler captures the state and not `this`, so one still running on a worker does not
    // depend on the service object.
    std::shared_ptr<DownloadState> state = state_;
    router().Add(
        "GET", kDownloadPath,
        [state](const HttpRequest& request, HttpResponse* response) {
          Answer(*state, request, response);
        },
        HttpRun::kOnWorker);
  }

  bool Start(std::string* error) override {
    DownloadOptions& options = state_->options;
    if (!ReadWholeFile(options.installer, &state_->installer, error)) return false;
    if (options.ad_pair < 1 || options.ad_pair > 10) {
      *error = "download: the ad id's custom pair must be 1..10";
      return false;
    }
    // Refuse at start what every request would fail on.
    std::vector<uint8_t> probe;
    // Stamps with no settings and drops the result; only the verdict on the installer matters
    // here.
    const StampResult checked = StampInstaller(state_->installer, {}, &probe);
    if (!checked.ok) {
      *error = "download: " + options.installer + ": " + checked.error;
      return false;
    }
    // Set before the base class starts, because Stamp later reads it on the workers without a
    // lock.
    if (options.work_folder.empty()) {
      options.work_folder = std::filesystem::temp_directory_path().string();
    }
    return HttpService::Start(error);
  }

 private:
  std::shared_ptr<DownloadState> state_;
};

}  // namespace

// Sets only the connection counts; the other limits keep the defaults of HttpLimits.
HttpLimits DownloadHttpLimits() {
  HttpLimits limits;
  limits.connections = {kDownloadMaxConnections, kDownloadMaxPerAddress};
  return limits;
}

std::vector<std::unique_ptr<Service>> MakeDownloadServices(ServeContext& context,
                                                           const DownloadOptions& options) {
  std::vector<std::unique_ptr<Service>> services;
  if (!options.installer.empty()) {
    services.push_back(std::make_unique<DownloadService>(context, options));
  }
  return services;
}

}  // namespace casino_ops
