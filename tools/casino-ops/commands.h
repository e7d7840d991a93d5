// The subcommands of casino-ops. Each adds itself to the application and runs
// from its callback; a command's result is the process exit code.
#pragma once

#include <CLI/CLI.hpp>

namespace casino_ops {

// `publish`: package folders -> CDN tree (and CD image).
void AddPublishCommand(CLI::App& app);

// `serve`: locator, package server, failure-report receiver, static CDN over HTTP.
void AddServeCommand(CLI::App& app);

// `stamp`: download identification fields written into a copy of install.exe.
void AddStampCommand(CLI::App& app);

// `sign`: Authenticode signature through osslsigncode.
void AddSignCommand(CLI::App& app);

}  // namespace casino_ops
