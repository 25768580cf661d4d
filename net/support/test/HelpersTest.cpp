// The driver helpers that need no platform: name tables by language, list draining, the
// key-value map's batches, address classes and the TPL lock's refusal.
#include "commonlib/memory/List.h"
#include "net/support/KeyValueMap.h"
#include "net/support/NameTable.h"
#include "net/support/NetLists.h"
#include "net/support/NicIdentity.h"
#include "net/support/test/CountingPool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nettest::CountingPool;

// Casts const away so that string literals fit the CHAR8 * parameters of the helpers. Writing
// through the result would be undefined behaviour, so it suits only arguments that are read.
CHAR8 *A8(const char *Text) {
  return reinterpret_cast<CHAR8 *>(const_cast<char *>(Text));
}

TEST(NameTable, LanguagesAreLookedUpByModeAndPrefix) {
  // The table is passed without a length, so the entry of two null pointers marks its end. With
  // one real entry, every successful lookup below has to give Table[0].Name.
  NameTable Table[] = {{A8("eng;en"), const_cast<CHAR16 *>(u"Network")}, {nullptr, nullptr}};
  struct Case {
    const char *Language, *Supported;
    bool Iso639;
    EFI_STATUS Expected;
  } Cases[] = {
      {"eng", "eng", true, EFI_SUCCESS},         // ISO 639-2 code against "eng;en"
      {"fra", "eng", true, EFI_UNSUPPORTED},     // not supported
      {"fra", "engfra", true, EFI_UNSUPPORTED},  // supported, but no entry for it
      {"en", "en", false, EFI_SUCCESS},          // RFC 4646 entry part "en"
      {"en-US", "en;en-US", false, EFI_SUCCESS}, // "en" serves any longer "en..."
      {"en-US", "en", false, EFI_UNSUPPORTED},   // the list must hold it exactly
      {"e", "en;e", false, EFI_UNSUPPORTED},     // shorter than every part
      {"fr", "en;fr", false, EFI_UNSUPPORTED},
  };
  // Each row is looked up in the same table. The language has to pass two hurdles: be in the
  // supported list, then match an entry. "fra" against "engfra" passes the first and fails the
  // second, while "en-US" against "en" already fails the first although the entry part "en" would
  // serve it.
  for (const Case &C : Cases) {
    CHAR16 *Name = nullptr;
    EXPECT_EQ(LookupNameByLanguage(A8(C.Language), A8(C.Supported), Table, &Name, C.Iso639),
              C.Expected)
        << C.Language << " in " << C.Supported;
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Name, Table[0].Name);
    }
  }
  CHAR16 *Name = nullptr;
  // A missing language or result pointer is an invalid parameter, while a missing supported list
  // or table only means that the language is unsupported. Callers can tell the two apart by the
  // status.
  EXPECT_EQ(LookupNameByLanguage(nullptr, A8("en"), Table, &Name, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupNameByLanguage(A8("en"), A8("en"), Table, nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupNameByLanguage(A8("en"), nullptr, Table, &Name, FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupNameByLanguage(A8("en"), A8("en"), nullptr, &Name, FALSE), EFI_UNSUPPORTED);
}

TEST(NameTable, AddingALanguageThatHasAnEntryIsRefusedAndTheTableKept) {
  // The pool has to be in place before the first add, since it replaces the boot services that
  // allocations go through, and it must outlive the table.
  CountingPool Pool;
  NameTable *Table = nullptr;
  EXPECT_EQ(AddNameForLanguage(A8("en"), A8("en;fr"), &Table, u"Driver", FALSE), EFI_SUCCESS);
  // An add can move the table, which is why it takes the table's address. An unchanged pointer
  // after the refused add shows that no new table was put in its place.
  NameTable *Before = Table;
  EXPECT_EQ(AddNameForLanguage(A8("en"), A8("en;fr"), &Table, u"Other", FALSE),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Table, Before);
  // "de" is missing from the supported list, and the next call has a supported language but an
  // empty name. Neither may add an entry.
  EXPECT_EQ(AddNameForLanguage(A8("de"), A8("en;fr"), &Table, u"Treiber", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(AddNameForLanguage(A8("fr"), A8("en;fr"), &Table, u"", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddNameForLanguage(A8("fr"), A8("en;fr"), &Table, u"Pilote", FALSE), EFI_SUCCESS);
  CHAR16 *Name = nullptr;
  // Both names are read back after the table has grown, so the second add must have kept the first
  // entry as well as added its own.
  ASSERT_EQ(LookupNameByLanguage(A8("fr"), A8("en;fr"), Table, &Name, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Pilote");
  ASSERT_EQ(LookupNameByLanguage(A8("en"), A8("en;fr"), Table, &Name, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Driver");
  EXPECT_EQ(AddNameForLanguage(A8("en-GB"), A8("en-GB"), &Table, u"X", FALSE),
            EFI_ALREADY_STARTED); // "en" already serves it
  Before = Table;
  // FailAt counts from 0, so Allocations() is the number of the next allocation and one more is
  // the second from here. The add gets its first block and is refused the second; the zero live
  // count at the end shows that the first was given back.
  Pool.FailAt(Pool.Allocations() + 1);
  EXPECT_EQ(AddNameForLanguage(A8("de"), A8("de"), &Table, u"Treiber", FALSE),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Table, Before);
  FreeNameTable(Table);
  FreeNameTable(nullptr);
  EXPECT_EQ(Pool.Live(), 0u);
}

struct Member {
  ListLink Link;
  int Id;
  ListLink *Also = nullptr; // a second member this one takes along
};

// Takes out members with an even Id, with their partner if they have one, and leaves odd ones
// linked. It reports success in both cases, so the walk cannot learn from the status whether an
// entry went away and has to compare counts. Context is the call counter.
EFI_STATUS EFIAPI RemoveWithPartner(ListLink *Entry, VOID *Context) {
  ++*static_cast<int *>(Context);
  Member *M = ListRecord<Member, &Member::Link>(Entry);
  if (M->Id % 2 == 0) {
    UnlinkNode(Entry);
    if (M->Also != nullptr) {
      UnlinkNode(M->Also);
    }
  }
  return EFI_SUCCESS;
}

TEST(NetLists, DrainingWalksUntilAPassLeavesTheCountAsItWas) {
  ListLink List;
  MakeEmptyList(&List);
  int Calls = 0;
  // Starts at a value no list here can give, so the 0 below must have been written by the call,
  // even though the callback never ran.
  UINTN Remaining = 99;
  EXPECT_EQ(DestroyListWithCallback(&List, RemoveWithPartner, &Calls, &Remaining), EFI_SUCCESS);
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(Remaining, 0u);

  Member M[5];
  for (int I = 0; I < 5; ++I) {
    M[I].Id = I;
    LinkAtBack(&List, &M[I].Link);
  }
  // Entry 1 follows entry 0, so a walk that saved its next entry before the callback would step
  // onto a node that is no longer in the list. Entries 2 and 4 go by themselves.
  M[0].Also = &M[1].Link; // removing 0 takes 1 too
  EXPECT_EQ(DestroyListWithCallback(&List, RemoveWithPartner, &Calls, &Remaining), EFI_SUCCESS);
  EXPECT_EQ(Remaining, 1u); // 3 is odd and stays
  EXPECT_EQ(PeekListFront(&List), &M[3].Link);
  EXPECT_EQ(DestroyListWithCallback(nullptr, RemoveWithPartner, &Calls, &Remaining),
            EFI_INVALID_PARAMETER);

  ListLink *Popped = PopListHead(&List);
  EXPECT_EQ(Popped, &M[3].Link);
  // The popped node must not keep pointing into the list it left.
  EXPECT_EQ(Popped->Next, nullptr);
  EXPECT_EQ(PopListHead(&List), nullptr);
  LinkAtBack(&List, &M[4].Link);
  // The entry already in the list comes first and the new one second, so 2 lands in front of 4.
  // Both nodes can be linked again because the drain unlinked them.
  LinkBeforeEntry(&M[4].Link, &M[2].Link);
  EXPECT_EQ(PeekListFront(&List), &M[2].Link);
}

// Removes the very item the walk is standing on, so the walk must have fetched the following item
// before it calls this. A null last argument means that the value is not wanted.
EFI_STATUS EFIAPI RemoveEach(KeyValueMap *Map, KeyValueItem *Item, VOID *) {
  RemoveKeyValueItem(Map, Item, nullptr);
  return EFI_SUCCESS;
}

TEST(KeyValueMap, ItemsComeInBatchesOfSixtyFourAndAreRecycled) {
  CountingPool Pool;
  KeyValueMap Map;
  InitKeyValueMap(&Map);
  // Only the addresses serve as keys and values; the integers are never set or read.
  int Keys[70];
  EXPECT_EQ(InsertKeyValueItem(&Map, &Keys[0], nullptr), EFI_SUCCESS);
  long AfterFirst = Pool.Allocations();
  EXPECT_EQ(AfterFirst, 1);
  // Items 2 to 64 use up the batch that the first insert allocated, so the allocation count must
  // stand still until the 65th item.
  for (int I = 1; I < 64; ++I) {
    EXPECT_EQ(InsertKeyValueItem(&Map, &Keys[I], &Keys[I]), EFI_SUCCESS);
  }
  EXPECT_EQ(Pool.Allocations(), AfterFirst);
  EXPECT_EQ(InsertKeyValueItem(&Map, &Keys[64], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Pool.Allocations(), AfterFirst + 1);
  EXPECT_EQ(Map.Count, 65u);

  KeyValueItem *Item = FindKeyValueItem(&Map, &Keys[5]);
  ASSERT_NE(Item, nullptr);
  VOID *Value = nullptr;
  EXPECT_EQ(RemoveKeyValueItem(&Map, Item, &Value), &Keys[5]);
  EXPECT_EQ(Value, &Keys[5]);
  EXPECT_EQ(FindKeyValueItem(&Map, &Keys[5]), nullptr);
  // Keys[0] was inserted first and is still at the head, so items are kept in insertion order.
  EXPECT_EQ(RemoveKeyValueHead(&Map, nullptr), &Keys[0]);
  EXPECT_EQ(InsertKeyValueItem(&Map, &Keys[69], nullptr), EFI_SUCCESS);
  // 65 items, less the two removed, plus the one just inserted.
  EXPECT_EQ(Map.Count, 64u);

  // A callback may take out the item it is given; the first failure ends the walk.
  EXPECT_EQ(IterateKeyValueMap(&Map, RemoveEach, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(IsKeyValueMapEmpty(&Map));
  // The items are gone from the map by now, but their batches are still allocated; cleaning is
  // what gives those back.
  CleanKeyValueMap(&Map);
  EXPECT_EQ(Pool.Live(), 0u);
  EXPECT_FALSE(Pool.BadFree());

  InitKeyValueMap(&Map);
  Pool.FailAt(Pool.Allocations()); // the whole batch fails, then a smaller one is taken
  EXPECT_EQ(InsertKeyValueItem(&Map, &Keys[1], nullptr), EFI_SUCCESS);
  CleanKeyValueMap(&Map);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(NicIdentity, AddressesAreClassedByTheirTopBits) {
  // Addresses are in host order, and the rows sit at both edges of most classes. The leading bits
  // decide: 0 gives class 1, 10 gives 2, 110 gives 3, 1110 gives 4 and 1111 gives 5. So 0xBFFFFFFF
  // is still class 2 and 0xF0000000 is already class 5.
  struct Case {
    UINT32 Address;
    UINTN Class;
  } Cases[] = {{0x0A000001, 1}, {0x7FFFFFFF, 1}, {0x80000000, 2}, {0xBFFFFFFF, 2}, {0xC0000201, 3},
               {0xE0000001, 4}, {0xEFFFFFFF, 4}, {0xF0000000, 5}, {0xFFFFFFFF, 5}};
  for (const Case &C : Cases) {
    EXPECT_EQ(ClassifyIp4Address(C.Address), C.Class) << std::hex << C.Address;
  }
}

} // namespace
