#include "packages/package.h"

#include <gtest/gtest.h>

namespace PackageManagement {
namespace {

// Tests that IsLobby folds ASCII case only and needs the whole name.
TEST(PackageTest, IsLobbyMatchesTheWholeNameInAnyCase) {
  struct Case {
    const wchar_t* name;
    bool lobby;
  } cases[] = {{L"Lobby", true},   {L"lobby", true}, {L"LOBBY", true},
               {L"Lobby2", false}, {L"Lobb", false}, {L"", false}};
  for (const Case& c : cases) {
    Package p;
    p.SetName(Library::String(c.name));
    EXPECT_EQ(p.IsLobby(), c.lobby) << c.name;
  }
}

// Tests that CopyFrom copies every value and the flags but leaves the receiver's requirements.
TEST(PackageTest, CopyFromKeepsTheReceiversRequirements) {
  Package source;
  source.SetName(Library::String(L"Cashier"));
  source.SetLabel(Library::String(L"Tahoma"));
  source.SetSize(10);
  source.SetValueA(11);
  source.SetValueB(12);
  source.SetValueC(13);
  source.SetInstalled(true);
  PackageRequirement only{Library::String(L"Other"), 9};
  source.AddRequirement(&only);

  Package target;
  PackageRequirement own{Library::String(L"Mine"), 1};
  target.AddRequirement(&own);
  target.CopyFrom(source);

  EXPECT_STREQ(target.Name().Text(), L"Cashier");
  EXPECT_STREQ(target.Label().Text(), L"Tahoma");
  EXPECT_EQ(target.Size(), 10u);
  EXPECT_EQ(target.ValueA(), 11u);
  EXPECT_EQ(target.ValueB(), 12u);
  EXPECT_EQ(target.ValueC(), 13u);
  EXPECT_TRUE(target.IsInstalled());
  ASSERT_EQ(target.RequirementCount(), 1);
  EXPECT_STREQ(target.Requirements()[0].name.Text(), L"Mine");
}

// Tests that requirements keep their order and own copies of their names.
TEST(PackageTest, AddRequirementAppendsCopiesInOrder) {
  Package p;
  PackageRequirement r;
  const wchar_t* names[] = {L"Lobby", L"Cashier", L"Slots"};
  for (unsigned i = 0; i < 3; ++i) {
    r.name.Assign(names[i]);
    r.version = i + 1;
    EXPECT_TRUE(p.AddRequirement(&r));
  }
  r.name.Assign(L"changed");
  EXPECT_TRUE(p.AddRequirement(nullptr));
  ASSERT_EQ(p.RequirementCount(), 3);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_STREQ(p.Requirements()[i].name.Text(), names[i]);
    EXPECT_EQ(p.Requirements()[i].version, i + 1);
  }
  p.ClearRequirements();
  EXPECT_EQ(p.RequirementCount(), 0);
  EXPECT_EQ(p.Requirements(), nullptr);
}

// Tests that a 256th requirement is refused instead of wrapping the 8-bit count.
TEST(PackageTest, TheTwoHundredFiftySixthRequirementIsRefused) {
  Package p;
  PackageRequirement r{Library::String(L"x"), 0};
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(p.AddRequirement(&r));
  EXPECT_FALSE(p.AddRequirement(&r));
  EXPECT_EQ(p.RequirementCount(), 255);
}

// Tests that SetInstalled touches only bit 0 of the flags.
TEST(PackageTest, SetInstalledChangesOnlyBitZero) {
  Package p;
  p.SetFlags(0x6);
  p.SetInstalled(true);
  EXPECT_EQ(p.Flags(), 0x7u);
  p.SetInstalled(false);
  EXPECT_EQ(p.Flags(), 0x6u);
}

}  // namespace
}  // namespace PackageManagement
