// Circular lists: insertion, walking, removal and the exchange of two members.
#include "commonlib/memory/List.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace {

struct Item {
  // Value comes first so that Link sits at a nonzero offset, and turning a link into its item has
  // to subtract that offset.
  int Value;
  ListLink Link;
};

// A list of Count items holding 0..Count-1 in order.
struct Fixture {
  ListLink Head;
  std::vector<Item> Items;
  // Items gets its full size before any link is taken: the list holds addresses inside the vector,
  // which a reallocation would leave dangling.
  explicit Fixture(int Count) : Items(Count) {
    MakeEmptyList(&Head);
    for (int I = 0; I < Count; ++I) {
      Items[I].Value = I;
      LinkAtBack(&Head, &Items[I].Link);
    }
  }
  ListLink *At(int Index) { return &Items[Index].Link; }

  // The values walking forward; checks on the way that the backward links agree.
  std::vector<int> Values() {
    std::vector<int> Out;
    for (ListLink *Node = PeekListFront(&Head); !IsListHead(&Head, Node);
         Node = StepListForward(&Head, Node)) {
      EXPECT_EQ(StepListForward(&Head, StepListBackward(&Head, Node)), Node);
      Out.push_back(ListRecord<Item, &Item::Link>(Node)->Value);
    }
    // The loop has shown that the last member leads to the head; this shows that the head's
    // backward link names that last member, or the head itself when the list is empty.
    EXPECT_EQ(Head.Prev->Next, &Head);
    return Out;
  }
};

TEST(List, EmptyHeadPointsToItself) {
  ListLink Head;
  MakeEmptyList(&Head);
  EXPECT_TRUE(IsListVacant(&Head));
  EXPECT_EQ(PeekListFront(&Head), &Head);
  EXPECT_FALSE(IsLastListLink(&Head, &Head));
}

TEST(List, FrontAndBackInsertionOrderMembers) {
  Fixture F(0);
  Item A{1, {}}, B{2, {}}, C{3, {}};
  // B goes in first, so that A and C must land on either side of it.
  LinkAtBack(&F.Head, &B.Link);
  LinkAtFront(&F.Head, &A.Link);
  LinkAtBack(&F.Head, &C.Link);
  std::vector<int> Seen;
  for (ListLink *Node = PeekListFront(&F.Head); !IsListHead(&F.Head, Node); Node = Node->Next) {
    Seen.push_back(ListRecord<Item, &Item::Link>(Node)->Value);
  }
  EXPECT_EQ(Seen, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(IsLastListLink(&F.Head, &C.Link));
  EXPECT_FALSE(IsLastListLink(&F.Head, &B.Link));
  EXPECT_FALSE(IsListVacant(&F.Head));
}

TEST(List, UnlinkLeavesTheEntryPointingAtItsFormerNeighbours) {
  Fixture F(3);
  ListLink *Next = UnlinkNode(F.At(1));
  EXPECT_EQ(Next, F.At(2));
  EXPECT_EQ(F.Values(), (std::vector<int>{0, 2}));
  EXPECT_EQ(F.At(1)->Prev, F.At(0));
  EXPECT_EQ(F.At(1)->Next, F.At(2));
  UnlinkNode(F.At(0));
  UnlinkNode(F.At(2));
  EXPECT_TRUE(IsListVacant(&F.Head));
}

TEST(List, ExchangeSwapsAnyTwoMembers) {
  const std::pair<int, int> Cases[] = {
      {1, 2}, {2, 1}, // adjacent, both orders
      {0, 4}, {4, 0}, // first and last
      {0, 1}, {4, 3}, // adjacent at the ends
      {1, 3}, {3, 1}, // apart
      {2, 2},         // itself
  };
  for (auto [First, Second] : Cases) {
    Fixture F(5);
    std::vector<int> Expected{0, 1, 2, 3, 4};
    std::swap(Expected[First], Expected[Second]);
    // Only links change. The items keep their vector slots, so At(First) names the same item
    // before and after the exchange.
    EXPECT_EQ(ExchangeListNodes(F.At(First), F.At(Second)), F.At(Second));
    EXPECT_EQ(F.Values(), Expected) << First << "<->" << Second;
  }
}

TEST(List, ExchangeOfTheOnlyTwoMembers) {
  Fixture F(2);
  ExchangeListNodes(F.At(0), F.At(1));
  EXPECT_EQ(F.Values(), (std::vector<int>{1, 0}));
  // The arguments repeat, but the nodes have traded places, so this time the first argument is the
  // later member. With two members both of the head's links change as well.
  ExchangeListNodes(F.At(0), F.At(1));
  EXPECT_EQ(F.Values(), (std::vector<int>{0, 1}));
}

TEST(ListRange, WalksInOrderAndLetsTheBodyUnlinkTheCurrentRecord) {
  Fixture F(5);
  std::vector<int> Seen;
  for (Item &I : ListRange<Item, &Item::Link>(&F.Head)) {
    Seen.push_back(I.Value);
    if (I.Value % 2 == 1) {
      UnlinkNode(&I.Link);
      // The range must have fetched the successor before the body ran; reading it from the current
      // record afterwards would follow a null link.
      I.Link = {nullptr, nullptr}; // a freed record's links are gone
    }
  }
  EXPECT_EQ(Seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(F.Values(), (std::vector<int>{0, 2, 4}));

  Fixture Empty(0);
  for (Item &I : ListRange<Item, &Item::Link>(&Empty.Head)) {
    ADD_FAILURE() << "an empty list yielded " << I.Value;
  }
}

struct Interface {
  int Member;
};
struct Owner {
  static constexpr UINT32 SignatureValue = 0x4F574E52;
  UINT64 Before;
  UINT32 Signature;
  // Published lies at offset 12, after 8 bytes of Before and 4 of Signature, so a conversion that
  // merely cast the pointer would miss the record.
  Interface Published;
};

TEST(Records, AnInterfaceGivesItsRecordOnlyWhenTheSignatureIsOurs) {
  Owner Mine{0, Owner::SignatureValue, {7}};
  EXPECT_EQ((RecordFromInterface<Owner, &Owner::Published>(&Mine.Published)), &Mine);
  EXPECT_EQ((RecordOfMember<Owner, &Owner::Published>(&Mine.Published)), &Mine);
  EXPECT_EQ(MemberOffset(&Owner::Published), offsetof(Owner, Published));

  Owner Foreign{0, 0x12345678, {7}};
  EXPECT_EQ((RecordFromInterface<Owner, &Owner::Published>(&Foreign.Published)), nullptr);
  // Null has to be answered before the signature is looked at, since stepping back from null leads
  // to no readable record.
  EXPECT_EQ((RecordFromInterface<Owner, &Owner::Published>(static_cast<Interface *>(nullptr))),
            nullptr);
}

} // namespace
