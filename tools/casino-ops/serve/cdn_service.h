// The content-network service: the CDN tree that `casino-ops publish` writes,
// served over HTTP/1.1 (http_service.h) from a casino's `cdn_root`.
//
// GET and HEAD; other methods get 405 with "Allow: GET, HEAD". The request
// target's path is percent-decoded and looked up below the root; a target that
// is not a regular file there (a folder, a missing file, a ".." or "."
// segment, an empty segment, a backslash or NUL byte, an absolute-form target)
// is answered 400 or 404, and so is a file whose real path (symbolic links
// resolved) lies outside the root's real path.
//
// A file is answered 200 with Content-Type (.ini/.crc/.txt text/plain, .zip
// application/zip, .html, .css, .js, .svg, .png, others
// application/octet-stream), Content-Length, Last-Modified, ETag ("<size
// hex>-<mtime ns hex>", strong) and Accept-Ranges: bytes; the file's bytes go
// from the file to the socket (sendfile), never read whole into memory. A
// "Range: bytes=..." request is answered as ParseByteRange says: 206 with
// Content-Range, 416 when unsatisfiable, the whole file (200) for several
// ranges, one that cannot be parsed, or one whose If-Range no longer names the
// file. If-None-Match (a list of tags or "*") matching the
// file's tag, or, without If-None-Match, If-Modified-Since at or after its
// modification time, gets 304 without a body. Connections are kept alive
// (HttpLimits). One line per request goes to the request log and the
// ServeStats counters.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http_service.h"
#include "service.h"

namespace casino_ops {

// Requests one connection of the CDN service may carry (nginx's default too).
constexpr int kCdnKeepAliveRequests = 1000;
// Connections open at once on the service, and from one client address: an
// installer keeps up to 16 transfers, and players may share a NAT address.
constexpr int kCdnMaxConnections = 1024;
constexpr int kCdnMaxPerAddress = 128;

// The limits of the CDN service (http_service.h).
HttpLimits CdnHttpLimits();

// What a Range header asks of a file of `size` bytes.
struct ByteRange {
  enum Kind {
    kWhole,          // no usable range: the whole file (200)
    kPart,           // bytes first..last (206)
    kUnsatisfiable,  // 416
  };
  Kind kind = kWhole;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive, below size
};
// One "bytes=a-b", "bytes=a-" or "bytes=-n" range, its end clamped to the
// file. Several ranges, another unit, or a range that cannot be parsed (an end
// before its start included) give kWhole: the header is ignored. A start at or
// past the end, or a suffix of 0 bytes (any suffix of an empty file), is
// kUnsatisfiable.
ByteRange ParseByteRange(const std::string& header, uint64_t size);

// The file below `root` that `target` (the request line's target) names, with
// '/' separators; empty with *status 400 or 404 when it names none. Symbolic
// links are followed, but the file they reach must lie below the root too.
std::string CdnFileForTarget(const std::string& root, const std::string& target, int* status);

// The same lookup, opened: the regular file `target` names below `root` and
// its *info, or null with *status 400 or 404. The kernel keeps the walk below
// the root; only a symbolic link it will not follow there goes through
// CdnFileForTarget.
std::shared_ptr<OpenFile> CdnOpenTarget(const std::string& root, const std::string& target,
                                        struct stat* info, int* status);

// The percent-decoded path of `target` ("/a b/c.ini"), or empty with *status
// 400 when it is not a plain path (see above).
std::string CdnDecodeTarget(const std::string& target, int* status);

// Content-Type for a file name, by its extension.
std::string CdnContentType(const std::string& path);

// Routes every request of `router` to the content network: every path below
// "/" serves `root`.
void AddCdnHandlers(HttpRouter& router, const std::string& root, ServeContext& context);

// One service per distinct cdn_port among the casinos with a cdn_root; casinos
// sharing a port get the first one's root.
std::vector<std::unique_ptr<Service>> MakeCdnServices(ServeContext& context);

}  // namespace casino_ops
