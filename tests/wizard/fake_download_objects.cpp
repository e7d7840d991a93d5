#include "fake_download_objects.h"

#include <algorithm>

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
  FakeContent(FakeDownloadObjects* objects, std::string name) : objects_(objects), name_(name) {}
  bool Start() override {
    objects_->log.push_back(name_ + ":start");
    return true;
  }
  void Cancel() override { objects_->log.push_back(name_ + ":cancel"); }

 private:
  FakeDownloadObjects* objects_;
  std::string name_;
};

class FakeExtractor : public ExtractorLink {
 public:
  void RequestStop() override {}
};

}  // namespace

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
    const uint32_t*, const int*, PackageManagement::Package**, uint32_t*, DownloadOwner*) {
  return std::make_unique<FakeConnection>(this, "package-list");
}

std::unique_ptr<DeltaLink> FakeDownloadObjects::CreateDeltaSession(const uint32_t*, const int*,
                                                                   PackageManagement::Package*,
                                                                   uint32_t, DownloadOwner*) {
  return std::make_unique<FakeConnection>(this, "delta");
}

std::unique_ptr<ContentLink> FakeDownloadObjects::CreateContentDownloader(
    HWND, const Library::String&, const Library::String&, const wchar_t* package_name) {
  return std::make_unique<FakeContent>(this, package_name == nullptr
                                                 ? std::string("content-list")
                                                 : "content:" + Narrow(package_name));
}

std::unique_ptr<ExtractorLink> FakeDownloadObjects::CreateExtractor(HWND) {
  log.push_back("extractor:new");
  return std::make_unique<FakeExtractor>();
}

bool FakeDownloadObjects::LoadInstalledPackage(const Library::String&,
                                               PackageManagement::Package* package) {
  if (!installed_label.empty()) package->SetLabel(Library::String(installed_label.c_str()));
  return true;
}

bool FakeDownloadObjects::SaveInstalledPackages(const Library::String&,
                                                const PackageManagement::Package*, uint32_t count) {
  log.push_back("save:" + std::to_string(count));
  return save_result;
}

void FakeDownloadObjects::SendFailureReport(const Library::String& casino,
                                            const Library::String& state) {
  ++reports;
  log.push_back("report:" + Narrow(casino.Text()) + ":" + Narrow(state.Text()));
}
