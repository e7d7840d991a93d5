#include "connection_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace casino_ops {
namespace {

using Admission = ConnectionCounter::Admission;

struct Step {
  enum Kind { kTake, kRelease } kind;
  const char* key;
  Admission expected;  // for kTake
};

// Tests the caps in total and per key, over takes and releases: a release makes room for
// its own key and for the total, and a refused take holds nothing.
TEST(ConnectionCounter, CapsInTotalAndPerKey) {
  auto counter = std::make_shared<ConnectionCounter>(ConnectionLimits{3, 2});
  // Slots taken so far, by key, in order (a release gives back the oldest of that key).
  std::vector<std::pair<std::string, ConnectionSlot>> slots;
  const Step steps[] = {
      {Step::kTake, "a", Admission::kAdmitted},    {Step::kTake, "a", Admission::kAdmitted},
      {Step::kTake, "a", Admission::kAddressFull}, {Step::kTake, "b", Admission::kAdmitted},
      {Step::kTake, "c", Admission::kServiceFull}, {Step::kTake, "b", Admission::kServiceFull},
      {Step::kRelease, "a", Admission::kAdmitted}, {Step::kTake, "b", Admission::kAdmitted},
      {Step::kTake, "a", Admission::kServiceFull}, {Step::kRelease, "b", Admission::kAdmitted},
      {Step::kTake, "a", Admission::kAdmitted},    {Step::kTake, "c", Admission::kServiceFull},
  };
  int index = 0;
  for (const Step& step : steps) {
    if (step.kind == Step::kTake) {
      Admission admission = Admission::kAdmitted;
      ConnectionSlot slot = counter->Take(step.key, &admission);
      EXPECT_EQ(admission, step.expected) << "step " << index;
      EXPECT_EQ(slot.held(), step.expected == Admission::kAdmitted) << "step " << index;
      if (slot.held()) slots.emplace_back(step.key, std::move(slot));
    } else {
      for (auto it = slots.begin(); it != slots.end(); ++it) {
        if (it->first == step.key) {
          slots.erase(it);
          break;
        }
      }
    }
    EXPECT_EQ(counter->open(), static_cast<int>(slots.size())) << "step " << index;
    ++index;
  }
  EXPECT_EQ(counter->open_from("a"), 2);
  EXPECT_EQ(counter->open_from("b"), 1);
  slots.clear();
  EXPECT_EQ(counter->open(), 0);
  EXPECT_EQ(counter->open_from("a"), 0);
}

// Tests that a slot gives its place back once however it ends: moved, assigned over, or
// outliving the owner of the counter.
TEST(ConnectionCounter, SlotsReleaseOnce) {
  auto counter = std::make_shared<ConnectionCounter>(ConnectionLimits{2, 2});
  Admission admission;
  ConnectionSlot first = counter->Take("a", &admission);
  ConnectionSlot moved = std::move(first);
  EXPECT_FALSE(first.held());  // a moved-from slot is empty
  EXPECT_EQ(counter->open(), 1);
  ConnectionSlot second = counter->Take("a", &admission);
  second = std::move(moved);  // gives back second's place, keeps moved's
  EXPECT_EQ(counter->open(), 1);
  std::weak_ptr<ConnectionCounter> weak = counter;
  counter.reset();
  EXPECT_FALSE(weak.expired());  // the slot keeps its counter alive
  second = ConnectionSlot();
  EXPECT_TRUE(weak.expired());
}

// Tests which client addresses share a per-address count: IPv4 as written, IPv4-mapped IPv6
// as IPv4, IPv6 by /64.
TEST(ConnectionLimits, ClientKeys) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"2001:db8:1:2::1", "2001:0db8:0001:0002::/64"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:0db8:0001:0002::/64"},
      {"2001:db8:1:3::1", "2001:0db8:0001:0003::/64"},
      {"::1", "0000:0000:0000:0000::/64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientKey(asio::ip::make_address(c.address)), c.key) << c.address;
  }
}

// Tests the log throttle: one line per interval, the events in between counted and told in
// the next line or by a flush, and a flush with nothing held back writes nothing.
TEST(LogThrottle, OneLinePerIntervalWithTheCountHeldBack) {
  using std::chrono::milliseconds;
  const LogThrottle::Clock::time_point start{};
  LogThrottle throttle(std::chrono::seconds(1));
  uint64_t held = 99;
  EXPECT_TRUE(throttle.Pass(start, &held));
  EXPECT_EQ(held, 0u);
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(throttle.Pass(start + milliseconds(100 * i), &held));
  EXPECT_EQ(throttle.held_back(), 5u);
  EXPECT_EQ(throttle.next_line(), start + milliseconds(1000));
  EXPECT_TRUE(throttle.Pass(start + milliseconds(1000), &held));
  EXPECT_EQ(held, 5u);
  EXPECT_FALSE(throttle.Pass(start + milliseconds(1500), &held));
  EXPECT_EQ(throttle.Flush(start + milliseconds(2000)), 1u);  // a line of its own
  EXPECT_FALSE(throttle.Pass(start + milliseconds(2500), &held));
  EXPECT_EQ(throttle.Flush(start + milliseconds(3000)), 1u);
  EXPECT_EQ(throttle.Flush(start + milliseconds(4000)), 0u);
  EXPECT_TRUE(throttle.Pass(start + milliseconds(4000), &held));
  EXPECT_EQ(held, 0u);
}

}  // namespace
}  // namespace casino_ops
