// The installer download service: hands out install.exe stamped per request, so
// an operator's site can link
//   http://<host>:<port>/download/install.exe?affiliate=1234&ad=77
// directly. The affiliate id goes into the version-block field "Download
// Affiliate ID"; the ad id into a custom pair (by default pair 10, named "Ad ID"),
// since the installer records no version-block field for it. With a certificate
// each stamped copy is signed (osslsigncode).
//
// HTTP on the io_context (http_service.h); stamping and signing run on the
// service's worker threads:
//   GET/HEAD /download/install.exe[?affiliate=ID][&ad=ID]
//     200  application/octet-stream, the stamped (and signed) copy
//     400  a parameter other than affiliate/ad, one given twice, or an id that is
//          empty, longer than 32 characters or holds a character outside
//          A-Z a-z 0-9 . _ -
//     429  the client (by address) asked more often than --download-rate a minute;
//          Retry-After says when to come back
//     500  stamping or signing failed
//   anything else 404.
// Stamped copies are kept in a least-recently-used cache of --download-cache
// entries. One line per request goes to the request log:
//   <time> download <client address:port> <status> affiliate=<id> ad=<id> <detail>
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "code_signer.h"
#include "http_service.h"
#include "service.h"

namespace casino_ops {

struct DownloadOptions {
  std::string installer;  // the built install.exe to stamp; empty: no download service
  int port = 8081;        // 0 takes a free port
  SignOptions sign;       // signs each stamped copy when a certificate is given
  size_t cache_entries = 64;
  int rate_per_minute = 30;
  int ad_pair = 10;  // custom pair (1..10) that carries the ad id
  std::string ad_pair_name = "Ad ID";
  std::string work_folder;  // temporary files of signing; empty: the system's temp folder
};

// Connections open at once on the download service, and from one address.
constexpr int kDownloadMaxConnections = 256;
constexpr int kDownloadMaxPerAddress = 16;

// The limits of the download service (http_service.h).
HttpLimits DownloadHttpLimits();

// The download service, or none when options.installer is empty. Start fails
// when the installer cannot be read or has no reserved download fields.
std::vector<std::unique_ptr<Service>> MakeDownloadServices(ServeContext& context,
                                                           const DownloadOptions& options);

}  // namespace casino_ops
