// IPv4 route tables: routes in 33 lists by prefix length, a parent chain (a child's table falls
// back to the default table's routes), and a cache of resolved next hops keyed by destination
// and source.
//
// Cache entries are stamped with the generation of the table chain they were resolved in;
// deleting a route anywhere in the chain bumps its table's generation, so every cached next hop
// of that table and of the tables below it becomes stale and is dropped when next seen.
// Addresses are in host order.
#pragma once

#include "uefi/ListLink.h"
#include "uefi/SystemTable.h"

inline constexpr UINTN kRoutePrefixLists = 33;
inline constexpr UINTN kRouteCacheBuckets = 31;
inline constexpr UINTN kRouteCacheBucketLimit = 64;
inline constexpr UINT32 kRouteDirect = 1; // the next hop is the destination itself

struct PrefixRoute {
  ListLink Link;
  INT32 RefCount;
  UINT32 Destination;
  UINT32 Netmask;
  UINT32 NextHop;
  UINT32 Flags;
};

struct CachedNextHop {
  ListLink Link;
  INT32 RefCount;
  UINT32 Destination;
  UINT32 Source;
  UINT32 NextHop;
  const PrefixRoute *Tag; // the route it came from: compared, not referenced
  UINT64 Stamp;           // the chain's generation when it was resolved
};

struct PrefixRouteTable {
  INT32 RefCount;
  UINT32 RouteCount;
  ListLink Routes[kRoutePrefixLists];
  // Not referenced: the owner keeps the parent alive as long as this table.
  PrefixRouteTable *Parent;
  UINT64 Generation;
  ListLink Cache[kRouteCacheBuckets]; // most recently used first
  UINT32 CacheCount[kRouteCacheBuckets];
};

// One route as the EFI IPv4 protocol's mode data lists it (network order).
struct Ip4RouteEntry {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};
static_assert(sizeof(Ip4RouteEntry) == 12);

// A new empty table without parent; NULL when memory is short.
PrefixRouteTable *CreateRouteTable();
// Drops a reference; the last one releases every route and cache entry and frees the table.
VOID ReleaseRouteTable(PrefixRouteTable *Table);

// Adds a route to Destination/Netmask via Gateway (0: direct). EFI_INVALID_PARAMETER for a
// non-contiguous Netmask, EFI_ACCESS_DENIED when the same network already has a route with that
// next hop, EFI_OUT_OF_RESOURCES.
EFI_STATUS AddRoute(PrefixRouteTable *Table, UINT32 Destination, UINT32 Netmask, UINT32 Gateway);
// Removes that route and every next hop cached from it, here and in the tables below this one.
// EFI_NOT_FOUND when there is no such route.
EFI_STATUS DeleteRoute(PrefixRouteTable *Table, UINT32 Destination, UINT32 Netmask, UINT32 Gateway);

// The longest-prefix route for Destination over the table and its parents, with a reference
// for the caller; NULL when none.
PrefixRoute *FindRoute(PrefixRouteTable *Table, UINT32 Destination);
// The cached next hop of (Destination, Source), with a reference; NULL when none is cached.
CachedNextHop *FindCachedNextHop(PrefixRouteTable *Table, UINT32 Destination, UINT32 Source);
// The next hop towards Destination from Source, cached, with a reference for the caller. With
// an all-ones InterfaceMask the next hop is the destination (for a destination without any
// route only when AlwaysTryDestination). NULL without route or memory.
CachedNextHop *LookupRoute(PrefixRouteTable *Table, UINT32 Destination, UINT32 Source,
                           UINT32 InterfaceMask, BOOLEAN AlwaysTryDestination);

// Drop a reference; the last frees the record.
VOID ReleaseRouteEntry(PrefixRoute *Route);
VOID ReleaseRouteEntry(CachedNextHop *Entry);

// Removes and releases every cache entry of Table tagged with Route.
VOID PurgeCacheByTag(PrefixRouteTable *Table, const PrefixRoute *Route);

// Frees *Array, then lists the routes of Table and its parents (prefix length 32 down to 0, at
// each length the table before its parents) in a new pool array for the caller. *Array is NULL
// and *Count 0 when there are none. EFI_OUT_OF_RESOURCES.
EFI_STATUS BuildRouteArray(PrefixRouteTable *Table, Ip4RouteEntry **Array, UINT32 *Count);
