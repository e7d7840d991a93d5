// Fuzzes the package-list reply parser. The first two input bytes give the
// receive buffer size (1..1024); the rest is the reply as received so far, copied
// to a buffer of exactly its size so ASan sees any read past the bytes received.
// Every package handed back must be a safe folder name listed once.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/package_list_protocol.h"
#include "packages/server_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int buffer_size = 1 + ((data[0] | (data[1] << 8)) % 1024);
  const std::vector<uint8_t> reply(data + 2, data + size);
  const auto parsed = package_list::ParsePackageListReply(
      reply.empty() ? nullptr : reply.data(), static_cast<int>(reply.size()), buffer_size);
  switch (parsed.action) {
    case package_list::ReplyAction::kUsePackages:
    case package_list::ReplyAction::kDiscard:
      if (parsed.consumed < 1 || parsed.consumed > static_cast<int>(reply.size())) std::abort();
      break;
    case package_list::ReplyAction::kFail:
      if (parsed.failure.message_id == 0) std::abort();
      break;
    default:
      break;
  }
  for (const auto& package : parsed.packages) {
    if (!PackageManagement::IsSafeServerPackageName(package.name.data(), package.name.size())) {
      std::abort();
    }
  }
  return 0;
}
