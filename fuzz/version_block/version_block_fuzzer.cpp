// Fuzzes the version-block reader that the installer runs on its own block and
// the stamper on an operator's file: lookups stay inside the bytes, and every
// field found lies inside the block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "library/version_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DownloadFieldLocations where;
  if (LocateDownloadFields(data, size, &where)) {
    for (int i = 0; i < kDownloadFieldCount; ++i) {
      if (!where.found[i]) continue;
      const VersionValue& value = where.values[i];
      const size_t bytes = value.type == 1 ? 2u * value.length : value.length;
      if (value.offset > size || bytes > size - value.offset) __builtin_trap();
      VersionText(data, size, value);
    }
  }
  std::u16string texts[kDownloadFieldCount];
  ReadDownloadFieldTexts(data, size, texts);
  VersionValue value;
  FindVersionValue(data, size, u"\\StringFileInfo\\040904b0\\Download ID", &value);
  return 0;
}
