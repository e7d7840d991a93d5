// The subcommands of casino-ops. Each adds itself to the application and runs
// from its callback; a command's result is the process exit code.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "packages/package_statement.h"

namespace casino_ops {

// `publish`: package folders -> CDN tree (and CD image).
void AddPublishCommand(CLI::App& app);

// `keygen`: the Ed25519 key pair that signs published content.
void AddKeygenCommand(CLI::App& app);

// `serve`: locator, package server, failure-report receiver, static CDN over HTTP.
void AddServeCommand(CLI::App& app);

// `check`: a published CDN tree (folder or http(s) URL) read as an installer would.
void AddCheckCommand(CLI::App& app);

// The check of `check` and of `publish`: problems to `err`, the summary to `out`
// unless quiet. 0 when an installer would install everything, 1 when not, 2 when
// the location cannot be read at all. With `keys`, as an installer that trusts
// them: signatures are checked too.
int RunCheck(const std::string& location, const std::vector<PackageManagement::PublicKey>& keys,
             bool quiet, std::ostream& out, std::ostream& err);

// `stamp`: download identification fields written into a copy of install.exe.
void AddStampCommand(CLI::App& app);

// `sign`: Authenticode signature through osslsigncode.
void AddSignCommand(CLI::App& app);

}  // namespace casino_ops
