#include "commands.h"

namespace casino_ops {

void AddPublishCommand(CLI::App& app) {
  app.add_subcommand("publish", "Turn package folders into CDN content (not built yet)");
}

}  // namespace casino_ops
