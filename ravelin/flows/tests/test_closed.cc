// The table of connections closed lately: emptied by generation, so a pair
// of an earlier one is gone, also once the table grows or swaps.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "flows_closed.h"

using flows::EndpointsKey;
using flows::EndpointsTable;

namespace {

EndpointsKey key_of(uint32_t n, uint16_t port = 80) {
    uint8_t a[4] = {10, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    uint8_t b[4] = {192, 0, 2, 1};
    return flows::endpoints_key(AF_INET, a, uint16_t(1024 + n % 50000), b, port);
}

bool has(const EndpointsTable &t, const EndpointsKey &k) { return t.get(k, flows::endpoints_hash(k)) != nullptr; }
void put(EndpointsTable &t, const EndpointsKey &k, double when) { ASSERT_TRUE(t.put(k, flows::endpoints_hash(k), when)); }

}  // namespace

TEST(ClosedTable, AnEmptiedGenerationIsGoneThroughGrowthAndSwaps) {
    EndpointsTable t, other;
    for (uint32_t n = 0; n < 100; n++) put(t, key_of(n), n);
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    for (uint32_t n = 0; n < 100; n++) ASSERT_FALSE(has(t, key_of(n))) << n;
    // the next generation over the same slots, past a doubling of them
    for (uint32_t n = 50; n < 3000; n++) put(t, key_of(n), n);
    EXPECT_EQ(t.size(), 2950u);
    for (uint32_t n = 0; n < 3000; n++) ASSERT_EQ(has(t, key_of(n)), n >= 50) << n;
    ASSERT_EQ(*t.get(key_of(60), flows::endpoints_hash(key_of(60))), 60);
    put(t, key_of(60), 7);   // a pair put again keeps one slot, the new time
    EXPECT_EQ(t.size(), 2950u);
    EXPECT_EQ(*t.get(key_of(60), flows::endpoints_hash(key_of(60))), 7);
    // each table keeps its generation across a swap
    put(other, key_of(5, 443), 1);
    other.clear();
    put(other, key_of(6, 443), 1);
    t.swap(other);
    EXPECT_TRUE(has(t, key_of(6, 443)));
    EXPECT_FALSE(has(t, key_of(5, 443)));
    EXPECT_TRUE(has(other, key_of(2999)));
    // many generations in turn
    for (int g = 0; g < 1000; g++) {
        put(t, key_of(uint32_t(g)), g);
        if (g) {
            ASSERT_FALSE(has(t, key_of(uint32_t(g - 1)))) << g;
        }
        t.clear();
    }
}
