// The production download objects: adapters from the driver's view of each
// object to the class that does the work.
// winsock2.h must come before windows.h (the network classes need it).
#include <winsock2.h>

#include "wizard/download_objects.h"

#include <cstring>
#include <utility>

#include "app/install_config.h"
#include "app/install_folder.h"
#include "cdn/cdn_smart_package_download.h"
#include "cdn/trace.h"
#include "cdn/url_download_tools.h"
#include "cdn/verified_packages.h"
#include "delta/rs_package_download.h"
#include "library/resources.h"
#include "library/status_code.h"
#include "net/download_owner.h"
#include "net/failure_report.h"
#include "net/form_pair_list.h"
#include "net/package_download_list.h"
#include "net/veltrane_install_connection.h"
#include "packages/installed_store.h"
#include "unzip/package_extractor.h"
#include "wizard/font_resources.h"

namespace {

// Supplies the working objects behind the links the download driver holds, and the switch that
// lets a test supply others. DownloadObjects() hands out the factory; each Create call builds a
// worker or connection, wraps it in a thin adapter that owns it, and returns the adapter as a link
// whose calls are forwarded. Results travel back by another path: through the owner or report
// given at creation, or into the driver's variables whose addresses were passed in. Those must
// therefore outlive the link. The factory's remaining calls pass straight to fonts, caches, the
// installed-package store and the failure report.
class LocatorAdapter : public LocatorLink {
 public:
  explicit LocatorAdapter(std::unique_ptr<VeltraneInstallConnection> connection)
      : connection_(std::move(connection)) {}
  bool Locate() override { return connection_->Locate(); }
  // The driver closes a locator it already has and calls Locate() on it again, so one connection
  // object serves repeated attempts.
  void Close() override { connection_->Close(); }

 private:
  std::unique_ptr<VeltraneInstallConnection> connection_;
};

// The report goes before the worker that uses it: members are destroyed in
// reverse order, so the worker has ended before its report is freed.
class ExtractorAdapter : public ExtractorLink {
 public:
  // The worker is given report_.get(), not the parameter, which is already empty after the move.
  // This relies on report_ being declared, and so initialised, before extractor_.
  ExtractorAdapter(std::unique_ptr<WorkerReport> report, const Library::String& folder,
                   bool folder_per_archive)
      : report_(std::move(report)), extractor_(report_.get(), folder, folder_per_archive) {}
  void RequestStop() override { extractor_.RequestStop(); }

 private:
  std::unique_ptr<WorkerReport> report_;
  PackageExtractor extractor_;
};

// Runs one CDN job per object: the driver makes a new one for the list and for each queued
// package. As in ExtractorAdapter, the report is declared first so that it is freed after the
// download that holds a pointer to it.
class ContentAdapter : public ContentLink {
 public:
  // A null package_name picks the constructor without a name, which the driver uses for the list
  // step; with a name the job is for that package. For a queue of three packages the driver thus
  // creates three of these in turn, each with a name.
  ContentAdapter(std::unique_ptr<WorkerReport> report, const Library::String& base_url,
                 const PackageManagement::InstallLayout& layout, const wchar_t* package_name,
                 const std::vector<PackageManagement::PublicKey>* list_keys)
      : report_(std::move(report)),
        download_(package_name == nullptr
                      ? std::make_unique<CDNSmartPackageDownload>(report_.get(), base_url, layout)
                      : std::make_unique<CDNSmartPackageDownload>(report_.get(), base_url, layout,
                                                                  Library::String(package_name))) {
    // Null list_keys means content checking is off, so no signature is demanded of the list. This
    // has to be set before Start(), which the driver calls only once the factory has returned.
    if (list_keys != nullptr) download_->RequireListSignature(*list_keys);
    // The setting is read here, on the creating thread, because the worker itself must not touch
    // the installation settings.
    download_->SetTransfers(InstallConfig.CdnTransfers);
  }
  bool Start() override { return download_->start(); }
  void Cancel() override { download_->Cancel(); }
  // After Cancel() the driver polls this and destroys the adapter only when it returns false, so
  // the destructor does not hold up its thread.
  bool Running() const override { return download_->IsRunning(); }

 private:
  std::unique_ptr<WorkerReport> report_;
  std::unique_ptr<CDNSmartPackageDownload> download_;
};

class PackageListAdapter : public PackageListLink {
 public:
  explicit PackageListAdapter(std::unique_ptr<PackageDownloadList> request)
      : request_(std::move(request)) {}
  bool Start() override { return request_->Start(); }
  void Close() override { request_->Close(); }

 private:
  std::unique_ptr<PackageDownloadList> request_;
};

class DeltaAdapter : public DeltaLink {
 public:
  explicit DeltaAdapter(std::unique_ptr<RSPackageDownload> session)
      : session_(std::move(session)) {}
  bool Start() override { return session_->Start(); }
  void Close() override { session_->Close(); }
  void SetPaused(bool paused) override { session_->Pause(paused); }

 private:
  std::unique_ptr<RSPackageDownload> session_;
};

class RealDownloadObjects : public DownloadObjectFactory {
 public:
  std::unique_ptr<LocatorLink> CreateServerLocator(const uint32_t* locator_addresses,
                                                   const int* locator_ports,
                                                   uint32_t* server_addresses, int* server_ports,
                                                   DownloadOwner* owner) override {
    return std::make_unique<LocatorAdapter>(std::make_unique<VeltraneInstallConnection>(
        locator_addresses, locator_ports, server_addresses, server_ports, owner));
  }
  // Same adapter as the server locator; the shorter constructor call is what makes the answer go
  // into one CDN address string instead of the address and port arrays.
  std::unique_ptr<LocatorLink> CreateCdnLocator(const uint32_t* locator_addresses,
                                                const int* locator_ports,
                                                Library::String* cdn_address,
                                                DownloadOwner* owner) override {
    return std::make_unique<LocatorAdapter>(std::make_unique<VeltraneInstallConnection>(
        locator_addresses, locator_ports, cdn_address, owner));
  }
  // The queue pointer and the count are passed by address, so the request can put a whole new
  // array in the driver's queue.
  std::unique_ptr<PackageListLink> CreatePackageListRequest(const uint32_t* server_addresses,
                                                            const int* server_ports,
                                                            PackageManagement::Package** queue,
                                                            uint32_t* count,
                                                            DownloadOwner* owner) override {
    return std::make_unique<PackageListAdapter>(
        std::make_unique<PackageDownloadList>(server_addresses, server_ports, queue, count, owner));
  }
  // Unlike the list request, this takes the array and count as they stand at the call. A later
  // change of the driver's queue pointer or count does not reach the session, so a new queue needs
  // a new session.
  std::unique_ptr<DeltaLink> CreateDeltaSession(const uint32_t* server_addresses,
                                                const int* server_ports,
                                                PackageManagement::Package* queue, uint32_t count,
                                                const PackageManagement::InstallLayout& layout,
                                                DownloadOwner* owner) override {
    return std::make_unique<DeltaAdapter>(std::make_unique<RSPackageDownload>(
        server_addresses, server_ports, queue, count, owner, layout));
  }
  // The worker never reads the installation settings: it gets its copy of the
  // layout here, and the trace log learns the install folder here too (on this
  // thread).
  std::unique_ptr<ContentLink> CreateContentDownloader(
      std::unique_ptr<WorkerReport> report, const Library::String& base_url,
      const PackageManagement::InstallLayout& layout, const wchar_t* package_name,
      const std::vector<PackageManagement::PublicKey>* list_keys) override {
    SetTraceFolder(layout.Root());
    return std::make_unique<ContentAdapter>(std::move(report), base_url, layout, package_name,
                                            list_keys);
  }
  std::unique_ptr<ExtractorLink> CreateExtractor(std::unique_ptr<WorkerReport> report,
                                                 const Library::String& folder,
                                                 bool folder_per_archive) override {
    return std::make_unique<ExtractorAdapter>(std::move(report), folder, folder_per_archive);
  }
  bool AddFonts(const Library::String& fonts_folder) override { return AddFontsFrom(fonts_folder); }
  bool RemoveFonts(const Library::String& fonts_folder) override {
    return RemoveFontsFrom(fonts_folder);
  }
  // The clear is requested in every case; the cache purge needs a base URL to work from and is
  // skipped when no CDN is in use.
  void ForgetFetchedContent(const Library::String& base_url) override {
    VerifiedPackages::RequestClear();
    if (!base_url.IsEmpty()) URLDownloadTools::PurgeDownloadCache(base_url);
  }
  // The leading :: matters: inside this class the bare name finds this member, not the global
  // function.
  void RemoveFolderTree(const Library::String& folder) override {
    ::RemoveFolderTree(folder.Text());
  }
  bool LoadInstalledPackage(const PackageManagement::InstallLayout& layout,
                            PackageManagement::Package* package) override {
    return PackageManagement::LoadInstalledPackage(layout, package);
  }
  bool SaveInstalledPackages(const PackageManagement::InstallLayout& layout,
                             const PackageManagement::Package* packages, uint32_t count) override {
    return PackageManagement::SaveInstalledPackages(layout, packages, count);
  }
  void SendFailureReport(const Library::String& casino, const Library::String& state) override {
    FormPairList form;
    form.Add(Library::String(L"casino"), casino);
    form.Add(Library::String(L"state"), state);
    std::unique_ptr<char[]> body = form.Encode();
    // With no encoded form there is nothing to post, and the report is dropped silently.
    if (!body) return;
    Library::String host;
    Library::LoadResourceString(InstallConfig.Instance, 4, host, 256);
    char narrow_host[256] = {};
    // The length of -1 converts up to and including the terminator, so narrow_host can be used as
    // a C string.
    WideCharToMultiByte(CP_ACP, 0, host.Text(), -1, narrow_host, sizeof(narrow_host), nullptr,
                        nullptr);
    ::SendFailureReport(narrow_host, "/downloadfail.asp", body.get(),
                        static_cast<int>(std::strlen(body.get())));
  }
};

// Null means the production factory is in use. The pointer is borrowed, and nothing here deletes
// it.
DownloadObjectFactory* g_override = nullptr;

}  // namespace

// The override is looked up on each call, so a reference kept from an earlier call does not follow
// a later change.
DownloadObjectFactory& DownloadObjects() {
  static RealDownloadObjects real;
  return g_override != nullptr ? *g_override : real;
}

// Scopes nest, and must end in reverse order: with A then B, ending B brings back A, and ending A
// brings back null. A null factory selects the production objects for the scope.
ScopedDownloadObjectsForTesting::ScopedDownloadObjectsForTesting(DownloadObjectFactory* factory)
    : previous_(g_override) {
  g_override = factory;
}

ScopedDownloadObjectsForTesting::~ScopedDownloadObjectsForTesting() { g_override = previous_; }
