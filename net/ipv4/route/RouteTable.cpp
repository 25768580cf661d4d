// IPv4 route tables and the next-hop cache.
#include "net/ipv4/route/RouteTable.h"

#include "commonlib/memory/List.h"
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/pool/Pool.h"

namespace {

// Keeps IPv4 routes in lists by prefix length and resolves destinations to next hops, remembering
// the results in a hashed cache per table. LookupRoute asks that cache first, falls back to
// FindRoute over the table and its parents, and stores what it resolved under the chain's current
// stamp. DeleteRoute purges its own table's cache by tag and raises the generation, so that
// entries in the tables below fail the stamp check later. Routes and cache entries are reference
// counted: whoever gets one from a lookup gives it back through ReleaseRouteEntry.
UINTN BucketOf(UINT32 Destination, UINT32 Source) {
  return (Destination ^ Source) % kRouteCacheBuckets;
}

// Generations only grow, so the sum over the chain changes whenever any table's does.
UINT64 ChainStamp(const PrefixRouteTable *Table) {
  // For example, a child at generation 2 over a parent at 5 gives 7; a deletion in the parent
  // makes it 8, and the child's entries stamped 7 no longer match.
  UINT64 Stamp = 0;
  for (; Table != nullptr; Table = Table->Parent) {
    Stamp += Table->Generation;
  }
  return Stamp;
}

// Gives up the cache's reference only, so a caller still holding the entry can go on reading it.
// Bucket must be the one the entry is linked in, or the counts drift.
void DropCacheEntry(PrefixRouteTable *Table, UINTN Bucket, CachedNextHop *Entry) {
  UnlinkNode(&Entry->Link);
  --Table->CacheCount[Bucket];
  ReleaseRouteEntry(Entry);
}

bool Covers(const PrefixRoute &Route, UINT32 Destination) {
  return ((Destination ^ Route.Destination) & Route.Netmask) == 0;
}

// Shifting makes the result independent of the CPU's byte order: 0xC0000201 is stored as 192, 0,
// 2, 1.
void StoreNetworkOrder(EFI_IPv4_ADDRESS &Out, UINT32 Host) {
  Out.Addr[0] = UINT8(Host >> 24);
  Out.Addr[1] = UINT8(Host >> 16);
  Out.Addr[2] = UINT8(Host >> 8);
  Out.Addr[3] = UINT8(Host);
}

} // namespace

PrefixRouteTable *CreateRouteTable() {
  auto *Table = static_cast<PrefixRouteTable *>(ObtainZeroedPool(sizeof(PrefixRouteTable)));
  if (Table == nullptr) {
    return nullptr;
  }
  Table->RefCount = 1;
  // Zeroed memory already gives no parent, generation 0 and zero counts, but the list heads must
  // be set up before anything walks them.
  for (ListLink &List : Table->Routes) {
    MakeEmptyList(&List);
  }
  for (ListLink &Bucket : Table->Cache) {
    MakeEmptyList(&Bucket);
  }
  return Table;
}

VOID ReleaseRouteTable(PrefixRouteTable *Table) {
  if (--Table->RefCount > 0) {
    return;
  }
  for (ListLink &List : Table->Routes) {
    DrainList<PrefixRoute, &PrefixRoute::Link>(&List, [](PrefixRoute *R) { ReleaseRouteEntry(R); });
  }
  for (ListLink &Bucket : Table->Cache) {
    DrainList<CachedNextHop, &CachedNextHop::Link>(&Bucket,
                                                   [](CachedNextHop *E) { ReleaseRouteEntry(E); });
  }
  ReleasePool(Table);
}

EFI_STATUS AddRoute(PrefixRouteTable *Table, UINT32 Destination, UINT32 Netmask, UINT32 Gateway) {
  // A contiguous mask gives a length from 0 to 32, which is also the index of its list.
  UINTN Length = FindNetmaskPrefixLength(Netmask);
  if (Length >= kRoutePrefixLists) {
    return EFI_INVALID_PARAMETER;
  }
  for (PrefixRoute &Route : ListRange<PrefixRoute, &PrefixRoute::Link>(&Table->Routes[Length])) {
    if (((Destination ^ Route.Destination) & Netmask) == 0 && Route.NextHop == Gateway) {
      return EFI_ACCESS_DENIED;
    }
  }
  auto *Route = static_cast<PrefixRoute *>(ObtainZeroedPool(sizeof(PrefixRoute)));
  if (Route == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Route->RefCount = 1;
  Route->Destination = Destination;
  Route->Netmask = Netmask;
  Route->NextHop = Gateway;
  Route->Flags = Gateway == 0 ? kRouteDirect : 0;
  // At the front, the newest of several routes to one network is the one FindRoute meets first.
  LinkAtFront(&Table->Routes[Length], &Route->Link);
  ++Table->RouteCount;
  return EFI_SUCCESS;
}

EFI_STATUS DeleteRoute(PrefixRouteTable *Table, UINT32 Destination, UINT32 Netmask,
                       UINT32 Gateway) {
  UINTN Length = FindNetmaskPrefixLength(Netmask);
  if (Length >= kRoutePrefixLists) {
    return EFI_NOT_FOUND;
  }
  for (PrefixRoute &Route : ListRange<PrefixRoute, &PrefixRoute::Link>(&Table->Routes[Length])) {
    if (((Destination ^ Route.Destination) & Netmask) == 0 && Route.NextHop == Gateway) {
      // This must come before the release: tags are compared by address, and a later route could
      // be allocated where this one was.
      PurgeCacheByTag(Table, &Route);
      // The tables below hold next hops from this route too; they see the new generation.
      ++Table->Generation;
      UnlinkNode(&Route.Link);
      ReleaseRouteEntry(&Route);
      --Table->RouteCount;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

PrefixRoute *FindRoute(PrefixRouteTable *Table, UINT32 Destination) {
  // Prefix length is the outer loop, so a parent's /24 beats a child's /16; at equal length the
  // nearer table wins. Testing before decrementing lets the unsigned counter cover 32 down to 0
  // without wrapping.
  for (UINTN Length = kRoutePrefixLists; Length-- > 0;) {
    for (PrefixRouteTable *T = Table; T != nullptr; T = T->Parent) {
      for (PrefixRoute &Route : ListRange<PrefixRoute, &PrefixRoute::Link>(&T->Routes[Length])) {
        if (Covers(Route, Destination)) {
          ++Route.RefCount;
          return &Route;
        }
      }
    }
  }
  return nullptr;
}

CachedNextHop *FindCachedNextHop(PrefixRouteTable *Table, UINT32 Destination, UINT32 Source) {
  UINTN Bucket = BucketOf(Destination, Source);
  UINT64 Stamp = ChainStamp(Table);
  for (CachedNextHop &Entry :
       ListRange<CachedNextHop, &CachedNextHop::Link>(&Table->Cache[Bucket])) {
    // Checked before the pair, so a stale next hop is not returned. Stale entries of other pairs
    // in this bucket go as well.
    if (Entry.Stamp != Stamp) {
      DropCacheEntry(Table, Bucket, &Entry);
      continue;
    }
    if (Entry.Destination == Destination && Entry.Source == Source) {
      ++Entry.RefCount;
      return &Entry;
    }
  }
  return nullptr;
}

CachedNextHop *LookupRoute(PrefixRouteTable *Table, UINT32 Destination, UINT32 Source,
                           UINT32 InterfaceMask, BOOLEAN AlwaysTryDestination) {
  UINTN Bucket = BucketOf(Destination, Source);
  if (CachedNextHop *Cached = FindCachedNextHop(Table, Destination, Source)) {
    // Moving a hit to the front keeps the order that eviction relies on; the bucket count stays
    // the same.
    UnlinkNode(&Cached->Link);
    LinkAtFront(&Table->Cache[Bucket], &Cached->Link);
    return Cached;
  }
  PrefixRoute *Route = FindRoute(Table, Destination);
  UINT32 NextHop;
  if (Route == nullptr) {
    if (!AlwaysTryDestination || InterfaceMask != 0xFFFFFFFFu) {
      return nullptr;
    }
    NextHop = Destination;
  } else {
    // A gateway is used only for an indirect route on an interface whose mask is not all ones.
    NextHop = (InterfaceMask == 0xFFFFFFFFu || (Route->Flags & kRouteDirect) != 0) ? Destination
                                                                                   : Route->NextHop;
    ReleaseRouteEntry(Route); // the tag is compared, not held
  }
  auto *Entry = static_cast<CachedNextHop *>(ObtainZeroedPool(sizeof(CachedNextHop)));
  if (Entry == nullptr) {
    return nullptr;
  }
  Entry->RefCount = 2; // the cache's and the caller's
  Entry->Destination = Destination;
  Entry->Source = Source;
  Entry->NextHop = NextHop;
  Entry->Tag = Route;
  Entry->Stamp = ChainStamp(Table);
  LinkAtFront(&Table->Cache[Bucket], &Entry->Link);
  // The new entry is linked at the front before the check, so the 65th pushes out the one at the
  // back and not itself.
  if (++Table->CacheCount[Bucket] > kRouteCacheBucketLimit) {
    // The least recently used are at the back.
    ListLink *Oldest = Table->Cache[Bucket].Prev;
    DropCacheEntry(Table, Bucket, ListRecord<CachedNextHop, &CachedNextHop::Link>(Oldest));
  }
  return Entry;
}

VOID ReleaseRouteEntry(PrefixRoute *Route) {
  if (--Route->RefCount <= 0) {
    ReleasePool(Route);
  }
}

VOID ReleaseRouteEntry(CachedNextHop *Entry) {
  if (--Entry->RefCount <= 0) {
    ReleasePool(Entry);
  }
}

VOID PurgeCacheByTag(PrefixRouteTable *Table, const PrefixRoute *Route) {
  // One route can serve any number of address pairs, so every bucket has to be searched.
  for (UINTN Bucket = 0; Bucket < kRouteCacheBuckets; ++Bucket) {
    for (CachedNextHop &Entry :
         ListRange<CachedNextHop, &CachedNextHop::Link>(&Table->Cache[Bucket])) {
      if (Entry.Tag == Route) {
        DropCacheEntry(Table, Bucket, &Entry);
      }
    }
  }
}

EFI_STATUS BuildRouteArray(PrefixRouteTable *Table, Ip4RouteEntry **Array, UINT32 *Count) {
  // The caller must pass a null pointer or a pool block here; an uninitialised pointer would be
  // freed.
  if (*Array != nullptr) {
    ReleasePool(*Array);
    *Array = nullptr;
  }
  *Count = 0;
  UINT32 Total = 0;
  for (PrefixRouteTable *T = Table; T != nullptr; T = T->Parent) {
    Total += T->RouteCount;
  }
  if (Total == 0) {
    return EFI_SUCCESS;
  }
  auto *Entries = static_cast<Ip4RouteEntry *>(ObtainZeroedPool(Total * sizeof(Ip4RouteEntry)));
  if (Entries == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Index = 0;
  // The same order as in FindRoute, so the first listed route covering a destination is the one a
  // lookup would pick.
  for (UINTN Length = kRoutePrefixLists; Length-- > 0;) {
    for (PrefixRouteTable *T = Table; T != nullptr; T = T->Parent) {
      for (PrefixRoute &Route : ListRange<PrefixRoute, &PrefixRoute::Link>(&T->Routes[Length])) {
        if (Index < Total) {
          StoreNetworkOrder(Entries[Index].SubnetAddress, Route.Destination & Route.Netmask);
          StoreNetworkOrder(Entries[Index].SubnetMask, Route.Netmask);
          StoreNetworkOrder(Entries[Index].GatewayAddress, Route.NextHop);
          ++Index;
        }
      }
    }
  }
  *Array = Entries;
  *Count = Index;
  return EFI_SUCCESS;
}
