#include "delta/checksum_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "delta_test_support.h"

namespace {

std::unique_ptr<CChecksumList> ListOf(const std::vector<uint8_t>& data) {
  auto list = std::make_unique<CChecksumList>();
  for (size_t offset = 0; offset < data.size(); offset += 512) {
    CBlock block(data.data() + offset, 512);
    list->Add(static_cast<CRollingChecksum*>(block.CreateChecksum(0, nullptr)),
              static_cast<CMD4Checksum*>(block.CreateChecksum(1, nullptr)));
  }
  return list;
}

// Proves the serialised size (4 + 20 n; 24 for one node) and that Serialize then
// Deserialize gives the same values in the same order, without blocks.
TEST(ChecksumListTest, SerialiseRoundTrip) {
  EXPECT_EQ(ListOf(std::vector<uint8_t>(512, 7))->Serialize(nullptr), 24);
  EXPECT_EQ(CChecksumList().Serialize(nullptr), 4);

  const std::vector<uint8_t> data = delta_test::RandomBytes(512 * 5, 31);
  std::unique_ptr<CChecksumList> list = ListOf(data);
  std::vector<uint8_t> wire(static_cast<size_t>(list->Serialize(nullptr)));
  ASSERT_EQ(list->Serialize(wire.data()), 104);
  EXPECT_EQ(wire[0], 5);

  CChecksumList copy;
  copy.Add(new CRollingChecksum(), new CMD4Checksum());  // replaced by Deserialize
  ASSERT_EQ(copy.Deserialize(wire.data()), 104);
  ASSERT_EQ(copy.Count(), 5u);
  const auto* a = list->Head();
  const auto* b = copy.Head();
  for (; a != nullptr; a = a->next, b = b->next) {
    EXPECT_TRUE(b->element->Rolling()->Equals(*a->element->Rolling()));
    EXPECT_TRUE(b->element->Md4()->Equals(*a->element->Md4()));
    EXPECT_EQ(b->element->Rolling()->Block(), nullptr);
  }
}

// Proves the bounded reader refuses a count that the bytes do not hold.
TEST(ChecksumListTest, BoundedDeserializeRefusesShortInput) {
  std::unique_ptr<CChecksumList> list = ListOf(delta_test::RandomBytes(1024, 4));
  std::vector<uint8_t> wire(static_cast<size_t>(list->Serialize(nullptr)));
  list->Serialize(wire.data());
  CChecksumList copy;
  EXPECT_EQ(copy.DeserializeBounded(wire.data(), wire.size() - 1), -1);
  EXPECT_EQ(copy.Count(), 0u);
  EXPECT_EQ(copy.DeserializeBounded(wire.data(), 3), -1);
  EXPECT_EQ(copy.DeserializeBounded(wire.data(), wire.size()), 44);
}

}  // namespace
