// The download objects that the driver creates, seen through the calls it makes,
// and the factory that makes them.
//
// The driver (DownloadDriver) owns every object it gets from the factory and
// destroys it on the user-interface thread. Production code uses the real
// factory (download_objects.cpp, Windows); tests hand the driver fakes (natively)
// or install them with ScopedDownloadObjectsForTesting so that they drive the real
// dialog without sockets, threads or a CDN. Platform-free header.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library/string.h"
#include "library/worker_report.h"
#include "packages/install_layout.h"
#include "packages/package.h"
#include "packages/package_statement.h"

class DownloadOwner;

// A locator connection (server kind or text kind), kept across retries.
class LocatorLink {
 public:
  virtual ~LocatorLink() = default;
  // Starts a request to the next locator slot; the reply or failure comes back
  // through the owner calls.
  virtual bool Locate() = 0;
  virtual void Close() = 0;
};

// The package-list request of the delta road; its reply replaces the queue.
class PackageListLink {
 public:
  virtual ~PackageListLink() = default;
  virtual bool Start() = 0;
  virtual void Close() = 0;
};

// The delta session: first pass package information, second pass the downloads.
class DeltaLink {
 public:
  virtual ~DeltaLink() = default;
  virtual bool Start() = 0;
  virtual void Close() = 0;
  // Stops or restarts reading the session's socket.
  virtual void SetPaused(bool paused) = 0;
};

// One CDN transfer (list form or package form), run on a worker thread that
// reports StepDone / Progress / ServerError through its WorkerReport. Destruction
// waits for the worker (the driver destroys only links whose worker has ended,
// except when it is destroyed itself).
class ContentLink {
 public:
  virtual ~ContentLink() = default;
  virtual bool Start() = 0;
  virtual void Cancel() = 0;
  // True while the worker may still run (and write into its staging folder).
  virtual bool Running() const = 0;
};

// The CD extraction thread, started by its creation; destruction stops it.
class ExtractorLink {
 public:
  virtual ~ExtractorLink() = default;
  virtual void RequestStop() = 0;
};

class DownloadObjectFactory {
 public:
  virtual ~DownloadObjectFactory() = default;

  // Server kind: fills the four server addresses and ports.
  virtual std::unique_ptr<LocatorLink> CreateServerLocator(const uint32_t* locator_addresses,
                                                           const int* locator_ports,
                                                           uint32_t* server_addresses,
                                                           int* server_ports,
                                                           DownloadOwner* owner) = 0;
  // Text kind: fills the content-network address.
  virtual std::unique_ptr<LocatorLink> CreateCdnLocator(const uint32_t* locator_addresses,
                                                        const int* locator_ports,
                                                        Library::String* cdn_address,
                                                        DownloadOwner* owner) = 0;
  // `queue` and `count` are the driver's; a successful reply replaces both (the
  // array is new[]'d, the old one delete[]'d).
  virtual std::unique_ptr<PackageListLink> CreatePackageListRequest(
      const uint32_t* server_addresses, const int* server_ports, PackageManagement::Package** queue,
      uint32_t* count, DownloadOwner* owner) = 0;
  // The session stages into the staging folders of `layout` (it keeps a copy).
  virtual std::unique_ptr<DeltaLink> CreateDeltaSession(
      const uint32_t* server_addresses, const int* server_ports, PackageManagement::Package* queue,
      uint32_t count, const PackageManagement::InstallLayout& layout, DownloadOwner* owner) = 0;
  // `package_name` null makes the list form (refreshes layout.PackageList()), else
  // the package form for that package, staged in its staging folder of `layout`
  // (the job keeps a copy). The link owns `report`. `list_keys` non-null: the
  // list's signature (the list's path + ".sig") is fetched with it and must be
  // valid under one of these keys, or the list is deleted and the job fails with
  // download result 9; null: no signature is fetched. (Not kept past the call.)
  virtual std::unique_ptr<ContentLink> CreateContentDownloader(
      std::unique_ptr<WorkerReport> report, const Library::String& base_url,
      const PackageManagement::InstallLayout& layout, const wchar_t* package_name,
      const std::vector<PackageManagement::PublicKey>* list_keys) = 0;
  // Unpacks the CD's packages into `folder`, with `folder_per_archive` each into
  // folder\<archive name less ".zip">; the link owns `report`.
  virtual std::unique_ptr<ExtractorLink> CreateExtractor(std::unique_ptr<WorkerReport> report,
                                                         const Library::String& folder,
                                                         bool folder_per_archive) = 0;

  // The installed-package store of `layout`.
  virtual bool LoadInstalledPackage(const PackageManagement::InstallLayout& layout,
                                    PackageManagement::Package* package) = 0;
  virtual bool SaveInstalledPackages(const PackageManagement::InstallLayout& layout,
                                     const PackageManagement::Package* packages,
                                     uint32_t count) = 0;

  // Sends the failure report form in the background (never waited for).
  virtual void SendFailureReport(const Library::String& casino, const Library::String& state) = 0;

  // The fonts of `fonts_folder` loaded into (or unloaded from) the system; true
  // when every font was taken and the listing ended normally. A missing folder
  // is true.
  virtual bool AddFonts(const Library::String& fonts_folder) = 0;
  virtual bool RemoveFonts(const Library::String& fonts_folder) = 0;
  // Content the driver refused: the CDN downloader forgets which packages it
  // synchronised and the download cache of `base_url` is emptied, so that the
  // next jobs fetch everything from the server again.
  virtual void ForgetFetchedContent(const Library::String& base_url) = 0;
  // Deletes a folder of this run with everything in it (what is in use goes at
  // the next reboot).
  virtual void RemoveFolderTree(const Library::String& folder) = 0;
};

// The factory in use: the real one unless a test installed another.
DownloadObjectFactory& DownloadObjects();

// Installs `factory` for the lifetime of this object (tests only).
class ScopedDownloadObjectsForTesting {
 public:
  explicit ScopedDownloadObjectsForTesting(DownloadObjectFactory* factory);
  ~ScopedDownloadObjectsForTesting();
  ScopedDownloadObjectsForTesting(const ScopedDownloadObjectsForTesting&) = delete;
  ScopedDownloadObjectsForTesting& operator=(const ScopedDownloadObjectsForTesting&) = delete;

 private:
  DownloadObjectFactory* previous_;
};
