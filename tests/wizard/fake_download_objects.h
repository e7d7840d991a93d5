// Fake download objects for driving the download driver without sockets, threads
// or a CDN (both builds). Every call the driver makes is appended to one log, in
// order; the test then plays the objects' part by calling the owner or by
// reporting through the worker report a job was given.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wizard/download_objects.h"

class FakeDownloadObjects : public DownloadObjectFactory {
 public:
  // Log entries: "server-locator:new", "server-locator:locate", "cdn-locator:close",
  // "package-list:start", "delta:start", "delta:pause", "delta:resume",
  // "content-list:start", "content:<name>:start", "content:<name>:cancel",
  // "content:<name>:end" (its object destroyed), "extractor:new",
  // "report:<casino>:<state>", "save:<n>", "fonts:add:<folder>", "fonts:remove:<folder>",
  // "remove-tree:<folder>", "forget:<base url>".
  std::vector<std::string> log;
  int reports = 0;
  // Written into the driver's content-network address by the CDN locator's
  // ReplyCdn (as the real locator reply would).
  Library::String* cdn_address = nullptr;
  // Result of SaveInstalledPackages.
  bool save_result = true;
  // Label given to every package LoadInstalledPackage reads (font face).
  std::wstring installed_label;
  // Whether a created CDN job's worker still runs after it was cancelled (until
  // the test clears `running` of that job).
  bool workers_keep_running = false;
  // The report of every CDN job or extraction, in the order they were made, and
  // each CDN job's running flag (shared with the fake object).
  std::vector<WorkerReport*> job_reports;
  std::vector<std::shared_ptr<bool>> job_running;
  // For each CDN job, in order: whether it was asked to check the list's signature.
  std::vector<bool> list_keys_given;
  // The install folder (the layout's root) each CDN job, delta session and save of
  // the installed store was given, in order of creation.
  std::vector<std::string> job_roots;
  std::vector<std::string> delta_roots;
  std::vector<std::string> save_roots;
  // The latest extraction's folder and whether each archive got a folder of its own.
  std::string extract_folder;
  bool extract_per_archive = false;
  // Folders whose fonts are loaded now.
  std::vector<std::string> fonts_loaded;
  // The list and count that the package-list request's reply replaces (as given
  // to the latest request made).
  PackageManagement::Package** list_packages = nullptr;
  uint32_t* list_count = nullptr;

  int Count(const std::string& entry) const;
  void Clear() { log.clear(); }

  std::unique_ptr<LocatorLink> CreateServerLocator(const uint32_t*, const int*, uint32_t*, int*,
                                                   DownloadOwner*) override;
  std::unique_ptr<LocatorLink> CreateCdnLocator(const uint32_t*, const int*,
                                                Library::String* cdn_address,
                                                DownloadOwner*) override;
  std::unique_ptr<PackageListLink> CreatePackageListRequest(const uint32_t*, const int*,
                                                            PackageManagement::Package** packages,
                                                            uint32_t* count,
                                                            DownloadOwner*) override;
  std::unique_ptr<DeltaLink> CreateDeltaSession(const uint32_t*, const int*,
                                                PackageManagement::Package*, uint32_t,
                                                const PackageManagement::InstallLayout& layout,
                                                DownloadOwner*) override;
  std::unique_ptr<ContentLink> CreateContentDownloader(
      std::unique_ptr<WorkerReport> report, const Library::String&,
      const PackageManagement::InstallLayout& layout, const wchar_t* package_name,
      const std::vector<PackageManagement::PublicKey>* list_keys) override;
  std::unique_ptr<ExtractorLink> CreateExtractor(std::unique_ptr<WorkerReport> report,
                                                 const Library::String& folder,
                                                 bool folder_per_archive) override;
  bool LoadInstalledPackage(const PackageManagement::InstallLayout&,
                            PackageManagement::Package*) override;
  bool SaveInstalledPackages(const PackageManagement::InstallLayout& layout,
                             const PackageManagement::Package*, uint32_t count) override;
  void SendFailureReport(const Library::String& casino, const Library::String& state) override;
  bool AddFonts(const Library::String& folder) override;
  bool RemoveFonts(const Library::String& folder) override;
  void RemoveFolderTree(const Library::String& folder) override;
  void ForgetFetchedContent(const Library::String& base_url) override;
};

std::string Narrow(const wchar_t* text);
