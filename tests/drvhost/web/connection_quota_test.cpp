// The HTTP server's caps on open connections: per client address (an IPv6
// /64 counting as one) and in all, the total kept to a quarter of the
// open-file limit, and a place given back when its connection closes.
#include <list>
#include <optional>

#include <gtest/gtest.h>

#include "tools/drvhost/web/connection_quota.h"
#include "tools/drvhost/web/peer_address.h"

namespace drvhost {
namespace {

TEST(ConnectionQuota, CapsEachAddressAndTheTotalAndGivesPlacesBack) {
    ConnectionQuota quota(2, 3);
    std::list<ConnectionQuota::Ticket> open;
    open.push_back(*quota.Admit("a"));
    open.push_back(*quota.Admit("a"));
    EXPECT_FALSE(quota.Admit("a")) << "a third from one address";
    open.push_back(*quota.Admit("b"));
    EXPECT_FALSE(quota.Admit("c")) << "a fourth in all";
    EXPECT_EQ(quota.Open(), 3);
    open.pop_front();  // one of a's closes
    EXPECT_EQ(quota.Open(), 2);
    std::optional<ConnectionQuota::Ticket> again = quota.Admit("a");
    ASSERT_TRUE(again) << "a's place given back";
    EXPECT_FALSE(quota.Admit("b")) << "the total is full again";
    // A ticket moved gives its place back once, when the last holder goes.
    std::optional<ConnectionQuota::Ticket> moved(std::move(*again));
    again.reset();
    EXPECT_EQ(quota.Open(), 3);
    moved.reset();
    EXPECT_EQ(quota.Open(), 2);
    open.clear();
    EXPECT_EQ(quota.Open(), 0);
    EXPECT_TRUE(quota.Admit("a"));
}

TEST(ConnectionQuota, TheTotalIsAQuarterOfTheOpenFileLimitAtMost) {
    const struct {
        unsigned long long limit;
        int cap;
    } kCases[] = {{0, 256}, {1u << 20, 256}, {1024, 256}, {128, 32}, {64, 16}, {3, 1}};
    for (const auto& c : kCases) EXPECT_EQ(ConnectionCap(256, c.limit), c.cap) << c.limit;
}

TEST(PeerAddress, AnIpv6SlashSixtyFourCountsAsOneAddress) {
    namespace ip = boost::asio::ip;
    const struct {
        const char* address;
        const char* text;
        const char* key;
    } kCases[] = {
        {"192.0.2.7", "192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:bbbb::9", "2001:db8:1:2:bbbb::9", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::1", "::/64"},
    };
    for (const auto& c : kCases) {
        const ip::address address = ip::make_address(c.address);
        EXPECT_EQ(PeerText(address), c.text) << c.address;
        EXPECT_EQ(AddressKey(address), c.key) << c.address;
    }
}

}  // namespace
}  // namespace drvhost
