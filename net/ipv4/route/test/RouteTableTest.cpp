// Route tables and the next-hop cache: longest prefix across the parent chain, duplicates, the
// cache's eviction and invalidation, /32 interfaces and the route array.
#include "net/ipv4/route/RouteTable.h"

#include "commonlib/pool/Pool.h"
#include "net/support/test/CountingPool.h"

#include <gtest/gtest.h>

namespace {

using nettest::CountingPool;

// Exercises the route tables with documentation and private addresses built in host order, the
// form the table functions take. Lookups mostly go through NextHop, which hands its reference back
// at once, so a cache entry then belongs to its table alone. Tables supplies a child chained to a
// default table where the parent chain matters. Several tests end by releasing the tables and
// checking that the counting pool has no live blocks, which also catches a lost reference.
constexpr UINT32 Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) {
  return (UINT32(A) << 24) | (UINT32(B) << 16) | (UINT32(C) << 8) | D;
}
constexpr UINT32 kGatewayA = Ip(192, 0, 2, 1);
constexpr UINT32 kGatewayB = Ip(192, 0, 2, 2);
constexpr UINT32 kSource = Ip(192, 0, 2, 9);
constexpr UINT32 kMask24 = 0xFFFFFF00u;

// The next hop LookupRoute gives, 0 when none; the reference is dropped.
UINT32 NextHop(PrefixRouteTable *T, UINT32 Destination, UINT32 Mask = kMask24,
               BOOLEAN Always = FALSE) {
  // The source is fixed, so the destination alone decides the cache key. A successful call leaves
  // its result in the cache, which later checks must reckon with.
  CachedNextHop *E = LookupRoute(T, Destination, kSource, Mask, Always);
  if (E == nullptr) {
    return 0;
  }
  UINT32 Hop = E->NextHop;
  ReleaseRouteEntry(E);
  return Hop;
}

// The child goes first on destruction, because its pointer to the parent holds no reference.
struct Tables {
  PrefixRouteTable *Default = CreateRouteTable();
  PrefixRouteTable *Child = CreateRouteTable();
  Tables() { Child->Parent = Default; }
  ~Tables() {
    ReleaseRouteTable(Child);
    ReleaseRouteTable(Default);
  }
};

TEST(RouteTable, TheLongestPrefixWinsAcrossTheParentChain) {
  CountingPool Pool;
  {
    // The inner scope ends the tables before the pool is counted.
    Tables T;
    ASSERT_EQ(AddRoute(T.Default, Ip(10, 0, 0, 0), 0xFF000000u, kGatewayA), EFI_SUCCESS);
    ASSERT_EQ(AddRoute(T.Child, Ip(10, 1, 0, 0), 0xFFFF0000u, kGatewayB), EFI_SUCCESS);
    EXPECT_EQ(NextHop(T.Child, Ip(10, 1, 2, 3)), kGatewayB);
    EXPECT_EQ(NextHop(T.Child, Ip(10, 2, 0, 1)), kGatewayA);
    EXPECT_EQ(NextHop(T.Default, Ip(10, 1, 2, 3)), kGatewayA); // the parent sees not the child's
    EXPECT_EQ(NextHop(T.Child, Ip(11, 0, 0, 1)), 0u);
    ASSERT_EQ(AddRoute(T.Child, Ip(192, 0, 2, 0), kMask24, 0), EFI_SUCCESS);
    EXPECT_EQ(NextHop(T.Child, Ip(192, 0, 2, 77)), Ip(192, 0, 2, 77)); // direct
  }
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(RouteTable, DuplicatesAndNonContiguousMasksAreRefused) {
  CountingPool Pool;
  PrefixRouteTable *T = CreateRouteTable();
  EXPECT_EQ(AddRoute(T, Ip(10, 0, 0, 0), 0xFF000000u, kGatewayA), EFI_SUCCESS);
  EXPECT_EQ(AddRoute(T, Ip(10, 9, 9, 9), 0xFF000000u, kGatewayA), EFI_ACCESS_DENIED);
  EXPECT_EQ(AddRoute(T, Ip(10, 0, 0, 0), 0xFF000000u, kGatewayB), EFI_SUCCESS);
  EXPECT_EQ(T->RouteCount, 2u);
  EXPECT_EQ(AddRoute(T, Ip(10, 0, 0, 0), 0xFF00FF00u, kGatewayA), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DeleteRoute(T, Ip(10, 0, 0, 0), 0xFF00FF00u, kGatewayA), EFI_NOT_FOUND);
  // The address and gateway match, but a /16 mask searches another list than the one holding the
  // /8 route.
  EXPECT_EQ(DeleteRoute(T, Ip(10, 0, 0, 0), 0xFFFF0000u, kGatewayA), EFI_NOT_FOUND);
  EXPECT_EQ(DeleteRoute(T, Ip(10, 0, 0, 0), 0xFF000000u, kGatewayB), EFI_SUCCESS);
  EXPECT_EQ(T->RouteCount, 1u);
  ReleaseRouteTable(T);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(RouteTable, DeletingAParentRouteChangesTheNextHopAChildTableReturns) {
  CountingPool Pool;
  Tables T;
  ASSERT_EQ(AddRoute(T.Default, 0, 0, kGatewayA), EFI_SUCCESS);
  // These two lookups fill both caches before the deletion; without them nothing stale would be
  // there to detect.
  EXPECT_EQ(NextHop(T.Child, Ip(198, 51, 100, 1)), kGatewayA);
  EXPECT_EQ(NextHop(T.Default, Ip(198, 51, 100, 1)), kGatewayA);
  // The gateway changes: the old route goes, a new one (maybe at the same address) comes.
  ASSERT_EQ(DeleteRoute(T.Default, 0, 0, kGatewayA), EFI_SUCCESS);
  // The default table's own cache was purged by tag. The child's entry is still linked and falls
  // to the stamp check in its next lookup.
  EXPECT_EQ(FindCachedNextHop(T.Default, Ip(198, 51, 100, 1), kSource), nullptr);
  ASSERT_EQ(AddRoute(T.Default, 0, 0, kGatewayB), EFI_SUCCESS);
  EXPECT_EQ(NextHop(T.Child, Ip(198, 51, 100, 1)), kGatewayB);
  EXPECT_EQ(NextHop(T.Default, Ip(198, 51, 100, 1)), kGatewayB);
}

TEST(RouteTable, TheSixtyFifthPairInABucketEvictsTheLeastRecentlyUsed) {
  CountingPool Pool;
  PrefixRouteTable *T = CreateRouteTable();
  ASSERT_EQ(AddRoute(T, 0, 0, kGatewayA), EFI_SUCCESS);
  // Destinations kSource ^ 31k all land in bucket 0.
  auto Destination = [](UINT32 K) { return kSource ^ (31 * (K + 1)); };
  // Destination XOR source is 31 * (K + 1), a multiple of the 31 buckets, so these 64 distinct
  // pairs fill bucket 0 exactly to its limit.
  for (UINT32 K = 0; K < 64; ++K) {
    EXPECT_EQ(NextHop(T, Destination(K)), kGatewayA);
  }
  EXPECT_EQ(NextHop(T, Destination(0)), kGatewayA); // 0 is now the most recently used; 1 the least
  EXPECT_EQ(T->CacheCount[0], 64u);
  // The 65th pair raises the count to 65 for a moment, then the back entry, pair 1, is dropped.
  EXPECT_EQ(NextHop(T, Destination(64)), kGatewayA);
  EXPECT_EQ(T->CacheCount[0], 64u);
  // FindCachedNextHop neither resolves nor reorders, so it shows what the cache holds without
  // changing the outcome.
  EXPECT_EQ(FindCachedNextHop(T, Destination(1), kSource), nullptr);
  CachedNextHop *Kept = FindCachedNextHop(T, Destination(0), kSource);
  ASSERT_NE(Kept, nullptr);
  // Without this release the entry would outlive the table and the final count would not be zero.
  ReleaseRouteEntry(Kept);
  ReleaseRouteTable(T);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(RouteTable, OnASlash32InterfaceTheNextHopIsAlwaysTheDestination) {
  CountingPool Pool;
  PrefixRouteTable *T = CreateRouteTable();
  // A failed lookup caches nothing, so the next line can ask for the same address again.
  EXPECT_EQ(NextHop(T, Ip(203, 0, 113, 5), 0xFFFFFFFFu, FALSE), 0u); // no route, not asked
  EXPECT_EQ(NextHop(T, Ip(203, 0, 113, 5), 0xFFFFFFFFu, TRUE), Ip(203, 0, 113, 5));
  // This needs a fresh address: the interface mask is not part of the cache key, and .5 would be
  // answered from the cache.
  EXPECT_EQ(NextHop(T, Ip(203, 0, 113, 6), kMask24, TRUE), 0u);
  ASSERT_EQ(AddRoute(T, 0, 0, kGatewayA), EFI_SUCCESS);
  EXPECT_EQ(NextHop(T, Ip(198, 51, 100, 7), 0xFFFFFFFFu, FALSE), Ip(198, 51, 100, 7));
  ReleaseRouteTable(T);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(RouteTable, TheRouteArrayListsLongPrefixesFirstChildBeforeParentInNetworkOrder) {
  CountingPool Pool;
  Tables T;
  ASSERT_EQ(AddRoute(T.Default, 0, 0, kGatewayA), EFI_SUCCESS);
  ASSERT_EQ(AddRoute(T.Default, Ip(192, 0, 2, 0), kMask24, 0), EFI_SUCCESS);
  // The host part .99 is there to show that the array gives the masked network address.
  ASSERT_EQ(AddRoute(T.Child, Ip(192, 0, 2, 99), kMask24, kGatewayB), EFI_SUCCESS);
  Ip4RouteEntry *Array = nullptr;
  UINT32 Count = 0;
  ASSERT_EQ(BuildRouteArray(T.Child, &Array, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);
  const UINT8 Subnet[] = {192, 0, 2, 0};
  EXPECT_EQ(memcmp(Array[0].SubnetAddress.Addr, Subnet, 4), 0); // destination AND mask
  // Expected order: the child's /24 through gateway .2, the default table's direct /24 with
  // gateway 0, then the default route through .1.
  EXPECT_EQ(Array[0].GatewayAddress.Addr[3], 2);                // the child's first
  EXPECT_EQ(Array[1].GatewayAddress.Addr[3], 0);
  EXPECT_EQ(Array[2].SubnetMask.Addr[0], 0);
  EXPECT_EQ(Array[2].GatewayAddress.Addr[3], 1);
  ASSERT_EQ(BuildRouteArray(T.Child, &Array, &Count), EFI_SUCCESS); // frees the former array
  ReleasePool(Array);
}

} // namespace
