// The content-network service: the CDN tree that `casino-ops publish` writes,
// served over HTTP/1.1 from a casino's `cdn_root`.
//
// GET and HEAD only (others: 405 with "Allow: GET, HEAD"). The request target's
// path is percent-decoded and looked up below the root; a target that is not a
// regular file there (a folder, a missing file, a ".." or "." segment, a
// backslash or NUL byte, an absolute-form target) is answered 404 or 400. A file
// is answered 200 with Content-Length and its bytes (no body for HEAD). Every
// response carries Content-Length. Connections are kept alive (HTTP/1.1 unless
// "Connection: close"; HTTP/1.0 only with "Connection: keep-alive") and closed
// after 30 seconds without a request; a header over 8 KiB gets 431, a request
// with a body 400. One line per request goes to the request log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service.h"

namespace casino_ops {

// The file below `root` that `target` (the request line's target) names, with
// '/' separators; empty with *status 400 or 404 when it names none.
std::string CdnFileForTarget(const std::string& root, const std::string& target, int* status);

// One service per distinct cdn_port among the casinos with a cdn_root; casinos
// sharing a port get the first one's root.
std::vector<std::unique_ptr<Service>> MakeCdnServices(ServeContext& context);

}  // namespace casino_ops
