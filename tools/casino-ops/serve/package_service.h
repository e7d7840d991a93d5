// The package server: answers the installer's package-list requests and delta
// download sessions (package_server_session.h) for each casino that names a
// `packages` folder, on its package_port (the casino's server port + 2052).
//
// Many clients at once on the serve command's one I/O thread; reading files,
// block matching, MD4 and LZ encoding run on a small worker pool so that no
// client stalls the accept loop or another client. A file asked for without an
// installed copy and without resume encodes to the same bytes for every client:
// it is encoded once (concurrent askers wait for that one job) and kept in a
// bounded cache (least recently used out first). A connection with no byte
// moving either way for idle_seconds is closed; a client that stops reading only
// holds up itself. One log line per request.
#pragma once

#include <memory>
#include <vector>

#include "package_server_session.h"
#include "service.h"

namespace casino_ops {

// One service per casino with a packages folder. The repositories are loaded
// when the services start (Start fails with the reason when one cannot be) and
// again on Reload (serve's SIGHUP), after `casino-ops publish` changed them.
std::vector<std::unique_ptr<Service>> MakePackageServices(ServeContext& context,
                                                          const PackageServerLimits& limits);

}  // namespace casino_ops
