#include "delta/block_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "delta/checksum_list.h"
#include "delta/md4.h"
#include "delta_test_support.h"

namespace {

struct Node {
  uint32_t rolling;
  uint32_t digest[4];
};

std::vector<Node> Nodes(const CChecksumList& list) {
  std::vector<Node> nodes;
  for (const auto* cell = list.Head(); cell != nullptr; cell = cell->next) {
    Node node;
    node.rolling = cell->element->Rolling()->Value();
    for (int i = 0; i < 4; ++i) node.digest[i] = cell->element->Md4()->Digest()[i];
    nodes.push_back(node);
  }
  return nodes;
}

// The node a 512-byte block should get.
Node Expected(const uint8_t* block) {
  Node node;
  node.rolling = CRollingChecksum::Compute(block, 512, nullptr, nullptr);
  Md4::Digest(block, 512, node.digest);
  return node;
}

// Proves a file becomes max(1, ceil(size / 512)) nodes of zero-padded 512-byte blocks, in
// file order: 1025 bytes give 3, 512 give 1, an empty file one node of zeros.
TEST(ClientFileTest, ChecksumListOfFilesOfEachShape) {
  delta_test::ScratchFolder folder;
  for (size_t size : {size_t{1025}, size_t{512}, size_t{0}, size_t{3000}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> data = delta_test::RandomBytes(size, static_cast<uint32_t>(size));
    CClientFile file(folder.Write("f" + std::to_string(size), data));
    std::unique_ptr<CChecksumList> list(file.BuildChecksumList());
    ASSERT_NE(list, nullptr);
    const size_t blocks = size == 0 ? 1 : (size + 511) / 512;
    std::vector<uint8_t> padded(data);
    padded.resize(blocks * 512, 0);
    const std::vector<Node> nodes = Nodes(*list);
    ASSERT_EQ(nodes.size(), blocks);
    for (size_t i = 0; i < blocks; ++i) {
      const Node expected = Expected(padded.data() + 512 * i);
      EXPECT_EQ(nodes[i].rolling, expected.rolling) << "block " << i;
      EXPECT_EQ(0, std::memcmp(nodes[i].digest, expected.digest, 16)) << "block " << i;
    }
    if (size == 0) {
      EXPECT_EQ(nodes[0].rolling, 0u);
    }
  }
}

// Proves a path that cannot be opened gives no list (null), not an empty one, and that
// Open reports the empty path and the missing file apart.
TEST(ClientFileTest, UnreadablePathGivesNoList) {
  delta_test::ScratchFolder folder;
  CClientFile missing(folder.PathOf("missing"));
  EXPECT_EQ(missing.BuildChecksumList(), nullptr);
  EXPECT_EQ(missing.Open(), -1);
  CClientFile empty_path(Library::String(L""));
  EXPECT_EQ(empty_path.Open(), -2);
}

// Proves blocks after the last one are null and that FirstBlock starts again at offset 0.
TEST(BlockFileTest, BlocksEndAndRestart) {
  delta_test::ScratchFolder folder;
  std::vector<uint8_t> data(700, 0);
  data[0] = 1;
  data[699] = 2;
  CClientFile file(folder.Write("f", data));
  ASSERT_EQ(file.Open(), 0);
  std::unique_ptr<CBlock> first(file.FirstBlock());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Data()[0], 1);
  std::unique_ptr<CBlock> second(file.NextBlock());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Length(), 512u);
  EXPECT_EQ(second->Data()[187], 2);
  EXPECT_EQ(second->Data()[188], 0);
  EXPECT_EQ(file.NextBlock(), nullptr);
  std::unique_ptr<CBlock> again(file.FirstBlock());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Data()[0], 1);
}

}  // namespace
