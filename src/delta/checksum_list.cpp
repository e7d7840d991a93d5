/*
 * Moves the list of block checksums to and from its wire form and settles who frees the heap
 * objects behind it. Add puts each pair in a node that deletes both. DeserializeBounded rebuilds
 * the list through Add, and Deserialize is the same read with the largest possible limit.
 */
#include "delta/checksum_list.h"

#include <limits>
#include <new>

CChecksumListNode::~CChecksumListNode() {
  delete rolling_;
  delete md4_;
}

bool CChecksumList::Add(CRollingChecksum* rolling, CMD4Checksum* md4) {
  CChecksumListNode* node = new (std::nothrow) CChecksumListNode(rolling, md4);
  if (node == nullptr) {
    delete rolling;
    delete md4;
    return false;
  }
  if (!Append(node)) {
    // The node's destructor deletes both checksums, so deleting them here too would free them
    // twice.
    delete node;
    return false;
  }
  return true;
}

int CChecksumList::Serialize(uint8_t* out) {
  int n = CSerializer::Serialize(out);
  n += WriteUInt32(out != nullptr ? out + n : nullptr, Count());
  for (const Cell* cell = Head(); cell != nullptr; cell = cell->next) {
    n += cell->element->Rolling()->Serialize(out != nullptr ? out + n : nullptr);
    n += cell->element->Md4()->Serialize(out != nullptr ? out + n : nullptr);
  }
  return n;
}

int CChecksumList::Deserialize(const uint8_t* in) {
  return DeserializeBounded(in, std::numeric_limits<size_t>::max());
}

int CChecksumList::DeserializeBounded(const uint8_t* in, size_t available) {
  constexpr size_t kNodeSize = 20;
  Clear();
  int n = CSerializer::Deserialize(in);
  if (available - static_cast<size_t>(n) < 4) return -1;
  uint32_t count = 0;
  n += ReadUInt32(in + n, &count);
  // Dividing the bytes left avoids the overflow 20 * count could have: with 40 left, a count of 2
  // passes and 3 returns -1.
  if ((available - static_cast<size_t>(n)) / kNodeSize < count) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    CRollingChecksum* rolling = new (std::nothrow) CRollingChecksum();
    CMD4Checksum* md4 = new (std::nothrow) CMD4Checksum();
    if (rolling == nullptr || md4 == nullptr) {
      delete rolling;
      delete md4;
      Clear();
      return -1;
    }
    n += rolling->Deserialize(in + n);
    n += md4->Deserialize(in + n);
    if (!Add(rolling, md4)) {
      Clear();
      return -1;
    }
  }
  return n;
}
