// The download service's query check, per-client rate limit and bounded cache.
#include "download_guard.h"

#include <gtest/gtest.h>

namespace casino_ops {
namespace {

// Tests which queries name download ids and which are answered 400.
TEST(DownloadIdsTest, AcceptsOnlyIdCharactersOfTheRightLength) {
  struct Case {
    std::multimap<std::string, std::string> params;
    bool ok;
    const char* affiliate;
    const char* ad;
  };
  // clang-format off
  const Case cases[] = {
      {{}, true, "", ""},
      {{{"affiliate", "1234"}, {"ad", "77"}}, true, "1234", "77"},
      {{{"affiliate", "A-b_c.9"}}, true, "A-b_c.9", ""},
      {{{"affiliate", std::string(32, '7')}}, true, "77777777777777777777777777777777", ""},
      {{{"affiliate", std::string(33, '7')}}, false, "", ""},
      {{{"affiliate", ""}}, false, "", ""},
      {{{"affiliate", "12 34"}}, false, "", ""},
      {{{"affiliate", "12&ad=3"}}, false, "", ""},
      {{{"affiliate", "x\n"}}, false, "", ""},
      {{{"affiliate", "\xC3\xA9"}}, false, "", ""},
      {{{"ad", "../x"}}, false, "", ""},
      {{{"affiliate", "1"}, {"affiliate", "2"}}, false, "", ""},
      {{{"campaign", "1"}}, false, "", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    DownloadIds ids;
    std::string reason;
    EXPECT_EQ(ParseDownloadIds(c.params, &ids, &reason), c.ok)
        << (c.params.empty() ? "" : c.params.begin()->second);
    if (c.ok) {
      EXPECT_EQ(ids.affiliate, c.affiliate);
      EXPECT_EQ(ids.ad, c.ad);
    } else {
      EXPECT_FALSE(reason.empty());
    }
  }
}

// Tests that a client gets its burst, is then refused until time refills its
// bucket, and that other clients are not affected.
TEST(DownloadRateLimiterTest, LimitsEachClientOnItsOwn) {
  DownloadRateLimiter limiter(3);  // 3 a minute: one token every 20 s
  const auto start = DownloadRateLimiter::Clock::time_point() + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow("10.0.0.1", start)) << i;
  EXPECT_FALSE(limiter.Allow("10.0.0.1", start));
  EXPECT_TRUE(limiter.Allow("10.0.0.2", start));
  EXPECT_FALSE(limiter.Allow("10.0.0.1", start + std::chrono::seconds(19)));
  EXPECT_TRUE(limiter.Allow("10.0.0.1", start + std::chrono::seconds(21)));
  EXPECT_FALSE(limiter.Allow("10.0.0.1", start + std::chrono::seconds(22)));
}

// Tests that the table of clients stays bounded and that a flood of addresses never
// locks a new client out: the client seen least recently is forgotten.
TEST(DownloadRateLimiterTest, TableOfClientsIsBoundedAndNeverLocksOut) {
  DownloadRateLimiter limiter(1, 100);
  const auto start = DownloadRateLimiter::Clock::time_point() + std::chrono::hours(1);
  for (int i = 0; i < 150; ++i) {
    EXPECT_TRUE(limiter.Allow("10.1.0." + std::to_string(i), start)) << i;
  }
  EXPECT_EQ(limiter.Clients(), 100u);
  EXPECT_TRUE(limiter.Allow("192.0.2.1", start));    // a new player after the flood
  EXPECT_FALSE(limiter.Allow("192.0.2.1", start));   // and still limited itself
  EXPECT_FALSE(limiter.Allow("10.1.0.149", start));  // a recent flooder is still known
}

// Tests the key a client is limited by: IPv6 by its /64, IPv4 (also mapped) as it is.
TEST(DownloadRateLimiterTest, KeysGroupAnIpv6NetworkOfSixtyFour) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(RateLimitKey(c.address), c.key) << c.address;
  DownloadRateLimiter limiter(1);
  const auto start = DownloadRateLimiter::Clock::time_point() + std::chrono::hours(1);
  EXPECT_TRUE(limiter.Allow("2001:db8:1:2::1", start));
  EXPECT_FALSE(limiter.Allow("2001:db8:1:2::ffff", start));  // same /64
  EXPECT_TRUE(limiter.Allow("2001:db8:1:3::1", start));
}

// Tests that the cache keeps at most its size, dropping the least recently used.
TEST(StampCacheTest, DropsTheLeastRecentlyUsed) {
  StampCache cache(2);
  auto bytes = [](uint8_t b) { return std::make_shared<const std::vector<uint8_t>>(1, b); };
  cache.Store("a", bytes(1));
  cache.Store("b", bytes(2));
  ASSERT_NE(cache.Find("a"), nullptr);  // a is now the most recent
  cache.Store("c", bytes(3));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Find("b"), nullptr);
  EXPECT_EQ((*cache.Find("a"))[0], 1);
  EXPECT_EQ((*cache.Find("c"))[0], 3);
  cache.Store("c", bytes(4));
  EXPECT_EQ((*cache.Find("c"))[0], 4);
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace casino_ops
