// casino-ops: the operator's tools for the casino download installer.
#include <CLI/CLI.hpp>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"casino-ops: publish casino packages, serve them, stamp and sign the installer"};
  // Exactly one subcommand must be given, so a bare call is a parse error.
  app.require_subcommand(1);
  casino_ops::AddCheckCommand(app);
  casino_ops::AddPublishCommand(app);
  casino_ops::AddKeygenCommand(app);
  casino_ops::AddServeCommand(app);
  casino_ops::AddStampCommand(app);
  casino_ops::AddSignCommand(app);
  try {
    // The chosen subcommand's callback runs inside parse, so its RuntimeError is caught below and
    // exit returns its code.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return 0;
}
