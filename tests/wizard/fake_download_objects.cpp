/*
 * Stands in for the objects the download driver creates, so a test can run the driver with no
 * network or worker threads. Each factory method records chosen arguments in public members and
 * returns a small link object whose calls append "name:action" entries to the factory's log. Those
 * links hold a plain pointer back to the factory, which therefore has to outlive them. Nothing
 * here completes by itself: after a start or locate the test supplies the reply, through the kept
 * output pointers or the reports in job_reports.
 */
#include "fake_download_objects.h"

#include <algorithm>

#include "library/path.h"

// Keeps ASCII and turns each other wchar_t unit into '?', so L"Café" gives "Caf?". The text must
// not be null, as it is read at once.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

namespace {

class FakeLocator : public LocatorLink {
 public:
  FakeLocator(FakeDownloadObjects* objects, std::string name) : objects_(objects), name_(name) {
    objects_->log.push_back(name_ + ":new");
  }
  bool Locate() override {
    objects_->log.push_back(name_ + ":locate");
    return true;
  }
  void Close() override { objects_->log.push_back(name_ + ":close"); }

 private:
  FakeDownloadObjects* objects_;
  std::string name_;
};

// Serves as both the package-list request and the delta session; only the name prefix tells their
// log entries apart.
class FakeConnection : public PackageListLink, public DeltaLink {
 public:
  FakeConnection(FakeDownloadObjects* objects, std::string name) : objects_(objects), name_(name) {}
  bool Start() override {
    objects_->log.push_back(name_ + ":start");
    return true;
  }
  void Close() override { objects_->log.push_back(name_ + ":close"); }
  void SetPaused(bool paused) override {
    objects_->log.push_back(name_ + (paused ? ":pause" : ":resume"));
  }

 private:
  FakeDownloadObjects* objects_;
  std::string name_;
};

class FakeContent : public ContentLink {
 public:
  FakeContent(FakeDownloadObjects* objects, std::string name, std::unique_ptr<WorkerReport> report,
              std::shared_ptr<bool> running)
      : objects_(objects), name_(name), report_(std::move(report)), running_(running) {}
  // Logged so that a test can see when the job object was let go. The report dies with it, leaving
  // its pointer in job_reports dangling, while the shared running flag stays usable.
  ~FakeContent() override { objects_->log.push_back(name_ + ":end"); }
  bool Start() override {
    objects_->log.push_back(name_ + ":start");
    return true;
  }
  void Cancel() override {
    objects_->log.push_back(name_ + ":cancel");
    // By default the worker stops at once. With workers_keep_running set, Running() stays true
    // until the test clears the job's flag, which imitates a worker slow to end.
    if (!objects_->workers_keep_running) *running_ = false;
  }
  bool Running() const override { return *running_; }

 private:
  FakeDownloadObjects* objects_;
  std::string name_;
  std::unique_ptr<WorkerReport> report_;
  std::shared_ptr<bool> running_;
};

// Logs nothing itself; it owns the report so that the pointer in job_reports stays valid as long
// as this object lives.
class FakeExtractor : public ExtractorLink {
 public:
  explicit FakeExtractor(std::unique_ptr<WorkerReport> report) : report_(std::move(report)) {}
  void RequestStop() override {}

 private:
  std::unique_ptr<WorkerReport> report_;
};

}  // namespace

// Compares whole entries: "save:1" does not count "save:12".
int FakeDownloadObjects::Count(const std::string& entry) const {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

std::unique_ptr<LocatorLink> FakeDownloadObjects::CreateServerLocator(const uint32_t*, const int*,
                                                                      uint32_t*, int*,
                                                                      DownloadOwner*) {
  return std::make_unique<FakeLocator>(this, "server-locator");
}

std::unique_ptr<LocatorLink> FakeDownloadObjects::CreateCdnLocator(const uint32_t*, const int*,
                                                                   Library::String* address,
                                                                   DownloadOwner*) {
  cdn_address = address;
  return std::make_unique<FakeLocator>(this, "cdn-locator");
}

std::unique_ptr<PackageListLink> FakeDownloadObjects::CreatePackageListRequest(
    const uint32_t*, const int*, PackageManagement::Package** packages, uint32_t* count,
    DownloadOwner*) {
  list_packages = packages;
  list_count = count;
  return std::make_unique<FakeConnection>(this, "package-list");
}

std::unique_ptr<DeltaLink> FakeDownloadObjects::CreateDeltaSession(
    const uint32_t*, const int*, PackageManagement::Package*, uint32_t,
    const PackageManagement::InstallLayout& layout, DownloadOwner*) {
  delta_roots.push_back(Narrow(layout.Root().Text()));
  return std::make_unique<FakeConnection>(this, "delta");
}

std::unique_ptr<ContentLink> FakeDownloadObjects::CreateContentDownloader(
    std::unique_ptr<WorkerReport> report, const Library::String&,
    const PackageManagement::InstallLayout& layout, const wchar_t* package_name,
    const std::vector<PackageManagement::PublicKey>* list_keys) {
  list_keys_given.push_back(list_keys != nullptr);
  job_roots.push_back(Narrow(layout.Root().Text()));
  // The raw pointer has to be taken before the report is moved into the fake below.
  job_reports.push_back(report.get());
  // The flag is true from creation, so Running() holds even before Start().
  job_running.push_back(std::make_shared<bool>(true));
  return std::make_unique<FakeContent>(
      this,
      package_name == nullptr ? std::string("content-list") : "content:" + Narrow(package_name),
      std::move(report), job_running.back());
}

std::unique_ptr<ExtractorLink> FakeDownloadObjects::CreateExtractor(
    std::unique_ptr<WorkerReport> report, const Library::String& folder, bool folder_per_archive) {
  log.push_back("extractor:new");
  extract_folder = Narrow(folder.Text());
  extract_per_archive = folder_per_archive;
  // Extractions add a report but no running flag, so the two lists can drift apart: after
  // download, extraction, download, the second download has report 2 but flag 1.
  job_reports.push_back(report.get());
  return std::make_unique<FakeExtractor>(std::move(report));
}

bool FakeDownloadObjects::LoadInstalledPackage(const PackageManagement::InstallLayout&,
                                               PackageManagement::Package* package) {
  // With no label set the package is left as the caller passed it, and loading still succeeds.
  if (!installed_label.empty()) package->SetLabel(Library::String(installed_label.c_str()));
  return true;
}

bool FakeDownloadObjects::SaveInstalledPackages(const PackageManagement::InstallLayout& layout,
                                                const PackageManagement::Package*, uint32_t count) {
  save_roots.push_back(Narrow(layout.Root().Text()));
  // Logged before the result is returned, so a save made to fail by save_result appears too.
  log.push_back("save:" + std::to_string(count));
  return save_result;
}

void FakeDownloadObjects::SendFailureReport(const Library::String& casino,
                                            const Library::String& state) {
  // Clear() empties only the log, so this count runs on across it.
  ++reports;
  log.push_back("report:" + Narrow(casino.Text()) + ":" + Narrow(state.Text()));
}

bool FakeDownloadObjects::AddFonts(const Library::String& folder) {
  log.push_back("fonts:add:" + Narrow(folder.Text()));
  fonts_loaded.push_back(Narrow(folder.Text()));
  return true;
}

bool FakeDownloadObjects::RemoveFonts(const Library::String& folder) {
  log.push_back("fonts:remove:" + Narrow(folder.Text()));
  // Drops every entry for the folder, even if it was added twice; a folder that was never added
  // also gives true.
  fonts_loaded.erase(std::remove(fonts_loaded.begin(), fonts_loaded.end(), Narrow(folder.Text())),
                     fonts_loaded.end());
  return true;
}

void FakeDownloadObjects::ForgetFetchedContent(const Library::String& base_url) {
  log.push_back("forget:" + Narrow(base_url.Text()));
}

// Really deletes the folder from disk after logging, so tests must only let the driver work in
// folders they can lose.
void FakeDownloadObjects::RemoveFolderTree(const Library::String& folder) {
  log.push_back("remove-tree:" + Narrow(folder.Text()));
  Library::DeleteTree(Library::Path(folder));
}
