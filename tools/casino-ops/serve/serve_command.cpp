#include "commands.h"

namespace casino_ops {

void AddServeCommand(CLI::App& app) {
  app.add_subcommand("serve", "Run the casino's services (not built yet)");
}

}  // namespace casino_ops
