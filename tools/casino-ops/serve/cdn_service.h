// The content-network service: the CDN tree that `casino-ops publish` writes,
// served over HTTP/1.1 (cpp-httplib, http_service.h) from a casino's `cdn_root`.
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
// hex>-<mtime ns hex>", strong) and Accept-Ranges: bytes. A "Range: bytes=..."
// request gets 206 with Content-Range (several ranges: multipart/byteranges),
// an unsatisfiable one 416. If-None-Match (a list of tags or "*") matching the
// file's tag, or, without If-None-Match, If-Modified-Since at or after its
// modification time, gets 304 without a body. Connections are kept alive
// (HttpLimits). One line per request goes to the request log and the
// ServeStats counters.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http_service.h"
#include "service.h"

namespace casino_ops {

// Requests one connection of the CDN service may carry (nginx's default too).
constexpr int kCdnKeepAliveRequests = 1000;

// The file below `root` that `target` (the request line's target) names, with
// '/' separators; empty with *status 400 or 404 when it names none. Symbolic
// links are followed, but the file they reach must lie below the root too.
std::string CdnFileForTarget(const std::string& root, const std::string& target, int* status);

// Content-Type for a file name, by its extension.
std::string CdnContentType(const std::string& path);

// Registers the content-network handlers on `server`: every path below "/"
// serves `root`.
void AddCdnHandlers(httplib::Server& server, const std::string& root, ServeContext& context);

// One service per distinct cdn_port among the casinos with a cdn_root; casinos
// sharing a port get the first one's root.
std::vector<std::unique_ptr<Service>> MakeCdnServices(ServeContext& context);

}  // namespace casino_ops
