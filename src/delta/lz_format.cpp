#include "delta/lz_format.h"

#include <cstring>

namespace lz {
namespace {

constexpr uint8_t kInitialWidths[kGroupCount] = {2, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5};

// (frequency, symbol) in one key so the sort compares one integer; frequencies are signed.
inline int32_t SortKey(int16_t frequency, uint16_t symbol) {
  return static_cast<int32_t>(frequency) * 512 + symbol;
}

}  // namespace

void Model::Reset() {
  std::memset(frequency, 0, sizeof(frequency));
  int position = 0;
  for (int s = kFirstMatchSymbol; s < kNewTableSymbol; ++s) order[position++] = s;
  order[position++] = 0;
  order[position++] = 32;
  order[position++] = 48;
  order[position++] = 255;
  for (int s = 1; s < 255; ++s) {
    if (s != 32 && s != 48) order[position++] = s;
  }
  order[position++] = kNewTableSymbol;
  order[position++] = kEndOfBlockSymbol;
  SetWidths(kInitialWidths);
}

void Model::RebuildOrder() {
  // Starting from the current order: counts change little between two tables, so the pairs
  // are nearly sorted and the passes move few of them.
  int32_t keys[kSymbolCount];
  for (int i = 0; i < kSymbolCount; ++i) keys[i] = SortKey(frequency[order[i]], order[i]);
  // Shell sort, gaps 40, 13, 4, 1, highest key first. The keys are unique, so any correct
  // sort gives this order.
  static constexpr int kGaps[] = {40, 13, 4, 1};
  for (int gap : kGaps) {
    for (int i = gap; i < kSymbolCount; ++i) {
      const int32_t key = keys[i];
      int j = i;
      for (; j >= gap && keys[j - gap] < key; j -= gap) keys[j] = keys[j - gap];
      keys[j] = key;
    }
  }
  for (int i = 0; i < kSymbolCount; ++i) order[i] = static_cast<uint16_t>(keys[i] & 511);
  for (int s = 0; s < kSymbolCount; ++s) frequency[s] = static_cast<int16_t>(frequency[s] >> 1);
}

void Model::SetWidths(const uint8_t widths[kGroupCount]) {
  uint32_t position = 0;
  for (int k = 0; k < kGroupCount; ++k) {
    width[k] = widths[k];
    base[k] = static_cast<uint16_t>(position);
    position += 1u << widths[k];
  }
  base[kGroupCount] = static_cast<uint16_t>(position);
}

}  // namespace lz
