// The checksum list: the rolling checksum and MD4 digest of every 512-byte block of a file,
// in file order (node i describes bytes 512 i to 512 i + 511).
//
// Wire form (little-endian), 4 + 20 n bytes:
//   offset 0         uint32 node count n
//   offset 4 + 20 i  node i: rolling checksum (4 bytes), then MD4 digest (16 bytes)
// The delta session sends the same 20-byte pairs in messages of its own.
#ifndef DELTA_CHECKSUM_LIST_H_
#define DELTA_CHECKSUM_LIST_H_

#include <cstdint>

#include "delta/checksum.h"
#include "delta/ordered_list.h"
#include "delta/serializer.h"

// The two checksums of one block; owns both.
class CChecksumListNode {
 public:
  CChecksumListNode(CRollingChecksum* rolling, CMD4Checksum* md4) : rolling_(rolling), md4_(md4) {}
  CChecksumListNode(const CChecksumListNode&) = delete;
  CChecksumListNode& operator=(const CChecksumListNode&) = delete;
  virtual ~CChecksumListNode();

  CRollingChecksum* Rolling() const { return rolling_; }
  CMD4Checksum* Md4() const { return md4_; }

 private:
  CRollingChecksum* rolling_;
  CMD4Checksum* md4_;
};

class CChecksumList : public CSerializer, public COrderedList<CChecksumListNode> {
 public:
  CChecksumList() : COrderedList<CChecksumListNode>(true) {}

  // Takes both checksums into a new node at the end. False when a node or its cell could
  // not be allocated; the checksums are then deleted.
  bool Add(CRollingChecksum* rolling, CMD4Checksum* md4);

  // Null out: returns 4 + 20 n. Otherwise writes the wire form and returns its size.
  int Serialize(uint8_t* out) override;
  // Clears the list and reads the wire form; returns the bytes read. Trusts the caller to
  // hold 4 + 20 n bytes; DeserializeBounded checks that against `available` (-1 when the
  // bytes end early or memory runs out, the list then empty).
  int Deserialize(const uint8_t* in) override;
  int DeserializeBounded(const uint8_t* in, size_t available);
};

#endif  // DELTA_CHECKSUM_LIST_H_
