// The red-black tree against std::set under seeded random insert/remove sequences, with the
// self-check on and the height bound asserted, and its edge cases.
#include "commonlib/orderedcollection/SearchTree.h"

#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace {

// Runs the search tree over plain integers carried in the entry pointers, so an entry owns no
// memory and can be dropped freely. The fixture gives each test a new tree and empties it
// afterwards. Forward and Backward turn the two walks into vectors that can be compared with
// expected contents, while ExpectBalanced adds the consistency walk and the height limit. The
// random test goes further and mirrors each change in a std::set, which serves as the reference
// for presence, order and node identity.
static_assert(SearchTreeSelfCheck != 0, "the tests run with the self-check on");

// Entries are integers smuggled in the pointer; keys are pointers to integers.
VOID *Entry(UINTN Value) {
  // Value 0 becomes a null pointer, so a null entry is a legitimate member here and absence has to
  // be judged by the node pointer, not by its data.
  return reinterpret_cast<VOID *>(Value);
}
UINTN ValueOf(const SearchTreeNode *Node) {
  return reinterpret_cast<UINTN>(GetTreeNodeData(Node));
}

INTN EFIAPI CompareEntries(const VOID *A, const VOID *B) {
  UINTN Left = reinterpret_cast<UINTN>(A);
  UINTN Right = reinterpret_cast<UINTN>(B);
  // Comparing instead of subtracting keeps the sign right: the unsigned difference 3 - 7 would
  // wrap, and large distances would not fit in INTN.
  return Left < Right ? -1 : (Left > Right ? 1 : 0);
}

INTN EFIAPI CompareKeyToEntry(const VOID *Key, const VOID *UserData) {
  // The key is dereferenced first and then goes through CompareEntries, so lookups and insertions
  // follow the same order; if the two disagreed, a search could turn away from a present entry.
  return CompareEntries(Entry(*static_cast<const UINTN *>(Key)), UserData);
}

// Counts nodes, not edges, on the longest downward path: 0 for an empty tree and 1 for a lone
// root.
UINTN Height(const SearchTreeNode *Node) {
  if (Node == nullptr) {
    return 0;
  }
  return 1 + std::max(Height(Node->Left), Height(Node->Right));
}

std::vector<UINTN> Forward(const SearchTree *Tree) {
  std::vector<UINTN> Out;
  for (auto *N = GetLowestTreeNode(Tree); N != nullptr; N = GetNextTreeNode(N)) {
    Out.push_back(ValueOf(N));
  }
  return Out;
}

std::vector<UINTN> Backward(const SearchTree *Tree) {
  std::vector<UINTN> Out;
  for (auto *N = GetHighestTreeNode(Tree); N != nullptr; N = GetPreviousTreeNode(N)) {
    Out.push_back(ValueOf(N));
  }
  return Out;
}

struct SearchTreeTest : ::testing::Test {
  SearchTree *Tree = nullptr;
  void SetUp() override {
    platform::Platform &P = platform::CreatePlatform();
    // The tree's head and nodes are pool blocks, so the service tables must be captured before the
    // tree is created.
    CaptureServiceTables(nullptr, &P.SystemTable);
    Tree = CreateSearchTree(CompareEntries, CompareKeyToEntry);
    ASSERT_NE(Tree, nullptr);
  }
  // DestroySearchTree releases only the head, so the nodes go first. Taking the root each time
  // needs no search and also exercises removal of nodes with two children.
  void TearDown() override {
    while (Tree->Root != nullptr) {
      RemoveFromSearchTree(Tree, Tree->Root, nullptr);
    }
    DestroySearchTree(Tree);
  }
  void ExpectBalanced() {
    ASSERT_TRUE(CheckSearchTree(Tree));
    size_t Count = Forward(Tree).size();
    // A red-black tree of n entries is at most 2 * log2(n + 1) nodes high. For 1000 entries that
    // is about 19.9, so a height of 19 passes, while an unbalanced chain would reach 1000. With no
    // entries both sides are 0.
    EXPECT_LE(double(Height(Tree->Root)), 2 * std::log2(double(Count) + 1)) << Count << " entries";
  }
};

TEST_F(SearchTreeTest, InsertingAnEqualEntryHandsBackTheExistingNodeAndChangesNothing) {
  SearchTreeNode *First = nullptr;
  ASSERT_EQ(InsertIntoSearchTree(Tree, &First, Entry(7)), EFI_SUCCESS);
  ASSERT_EQ(InsertIntoSearchTree(Tree, nullptr, Entry(3)), EFI_SUCCESS);
  SearchTreeNode *Root = Tree->Root;
  SearchTreeNode *Again = nullptr;
  EXPECT_EQ(InsertIntoSearchTree(Tree, &Again, Entry(7)), EFI_ALREADY_STARTED);
  EXPECT_EQ(Again, First);
  // The duplicate path must also accept a null Node argument.
  EXPECT_EQ(InsertIntoSearchTree(Tree, nullptr, Entry(7)), EFI_ALREADY_STARTED);
  EXPECT_EQ(Tree->Root, Root);
  EXPECT_EQ(Forward(Tree), (std::vector<UINTN>{3, 7}));
}

TEST_F(SearchTreeTest, AscendingInsertionsWalkInOrderBothWaysAndStayBalanced) {
  std::vector<UINTN> Expected;
  // Ascending keys always go to the right edge, the order that would degrade an unbalanced tree
  // into a list.
  for (UINTN I = 1; I <= 1000; ++I) {
    ASSERT_EQ(InsertIntoSearchTree(Tree, nullptr, Entry(I)), EFI_SUCCESS);
    Expected.push_back(I);
  }
  ExpectBalanced();
  EXPECT_EQ(Forward(Tree), Expected);
  std::reverse(Expected.begin(), Expected.end());
  EXPECT_EQ(Backward(Tree), Expected);
}

TEST_F(SearchTreeTest, RemovingTheRootOfTwoNodesLeavesTheOtherAsABlackRoot) {
  // 1 hangs to the left of 5 and 9 to the right, so both sides are covered. The child is red
  // beneath a black root and has to be recoloured when it takes the root's place.
  for (UINTN Second : {UINTN(1), UINTN(9)}) {
    SearchTreeNode *Root = nullptr;
    ASSERT_EQ(InsertIntoSearchTree(Tree, &Root, Entry(5)), EFI_SUCCESS);
    ASSERT_EQ(InsertIntoSearchTree(Tree, nullptr, Entry(Second)), EFI_SUCCESS);
    VOID *Removed = nullptr;
    RemoveFromSearchTree(Tree, Root, &Removed);
    EXPECT_EQ(Removed, Entry(5));
    ASSERT_NE(Tree->Root, nullptr);
    EXPECT_EQ(ValueOf(Tree->Root), Second);
    EXPECT_EQ(Tree->Root->Color, kSearchTreeBlack);
    EXPECT_EQ(Tree->Root->Parent, nullptr);
    // Empties the tree so that the second pass again starts with 5 as the root.
    RemoveFromSearchTree(Tree, Tree->Root, nullptr);
    EXPECT_EQ(Tree->Root, nullptr);
  }
}

TEST_F(SearchTreeTest, WalksEndPastEitherEndAndOnAnEmptyTree) {
  EXPECT_EQ(GetLowestTreeNode(Tree), nullptr);
  EXPECT_EQ(GetHighestTreeNode(Tree), nullptr);
  EXPECT_EQ(GetNextTreeNode(nullptr), nullptr);
  EXPECT_EQ(GetPreviousTreeNode(nullptr), nullptr);
  // 4 falls between 2 and 5, so the later lookup has to descend below the root before it misses.
  UINTN Missing = 4;
  EXPECT_EQ(FindInSearchTree(Tree, &Missing), nullptr);
  for (UINTN I : {5, 2, 8}) {
    ASSERT_EQ(InsertIntoSearchTree(Tree, nullptr, Entry(I)), EFI_SUCCESS);
  }
  EXPECT_EQ(GetNextTreeNode(GetHighestTreeNode(Tree)), nullptr);
  EXPECT_EQ(GetPreviousTreeNode(GetLowestTreeNode(Tree)), nullptr);
  EXPECT_EQ(FindInSearchTree(Tree, &Missing), nullptr);
}

TEST_F(SearchTreeTest, SeededRandomInsertsAndRemovesAgreeWithStdSet) {
  // Fixed seeds make a failure repeatable from the seed and step it prints. All three rounds share
  // one tree, which the drain at the end of each leaves empty.
  for (unsigned Seed : {1u, 20261226u, 77u}) {
    std::mt19937 Random(Seed);
    std::set<UINTN> Model;
    std::uniform_int_distribution<UINTN> Keys(0, 600); // small range: many duplicates and misses
    for (int Step = 0; Step < 6000; ++Step) {
      UINTN Key = Keys(Random);
      // Remainders 0 to 2 insert and 3 or 4 remove. A key's presence follows the last operation on
      // it, so the tree settles near 0.6 * 601, about 360 entries.
      bool Insert = Random() % 5 < 3;
      SearchTreeNode *Found = FindInSearchTree(Tree, &Key);
      ASSERT_EQ(Found != nullptr, Model.count(Key) == 1) << "seed " << Seed << " step " << Step;
      if (Insert) {
        SearchTreeNode *Node = nullptr;
        EFI_STATUS Status = InsertIntoSearchTree(Tree, &Node, Entry(Key));
        bool Fresh = Model.insert(Key).second;
        ASSERT_EQ(Status, Fresh ? EFI_SUCCESS : EFI_ALREADY_STARTED);
        ASSERT_EQ(ValueOf(Node), Key);
        if (!Fresh) {
          // A refused insertion must hand back the very node that the lookup found before it.
          ASSERT_EQ(Node, Found);
        }
      } else if (Found != nullptr) {
        VOID *Removed = nullptr;
        RemoveFromSearchTree(Tree, Found, &Removed);
        ASSERT_EQ(Removed, Entry(Key));
        Model.erase(Key);
      }
      // The full check visits the whole tree, so it runs on steps 0, 97, 194 and so on, 62 times a
      // round.
      if (Step % 97 == 0) {
        ExpectBalanced();
      }
    }
    ExpectBalanced();
    EXPECT_EQ(Forward(Tree), std::vector<UINTN>(Model.begin(), Model.end()));
    EXPECT_EQ(Backward(Tree), std::vector<UINTN>(Model.rbegin(), Model.rend()));
    // Drain from the lowest node, as a caller that empties the collection does.
    while (SearchTreeNode *Lowest = GetLowestTreeNode(Tree)) {
      ASSERT_EQ(ValueOf(Lowest), *Model.begin());
      Model.erase(Model.begin());
      RemoveFromSearchTree(Tree, Lowest, nullptr);
    }
    EXPECT_TRUE(Model.empty());
  }
}

TEST_F(SearchTreeTest, TheConsistencyWalkNoticesABrokenTree) {
  // The third insertion rotates the tree: 2 becomes the black root with 1 and 3 as red children,
  // the shape that the changes below rely on.
  for (UINTN I : {1, 2, 3}) {
    ASSERT_EQ(InsertIntoSearchTree(Tree, nullptr, Entry(I)), EFI_SUCCESS);
  }
  ASSERT_TRUE(CheckSearchTree(Tree));
  Tree->Root->Color = kSearchTreeRed; // a red root with red children
  EXPECT_FALSE(CheckSearchTree(Tree));
  Tree->Root->Color = kSearchTreeBlack;
  Tree->Root->Left->Color = kSearchTreeBlack; // one path with an extra black node
  EXPECT_FALSE(CheckSearchTree(Tree));
  // Each damage is undone before the next, so that every failure reported has a single cause.
  Tree->Root->Left->Color = kSearchTreeRed;
  ASSERT_TRUE(CheckSearchTree(Tree));
  std::swap(Tree->Root->Left->UserData, Tree->Root->Right->UserData); // out of order
  EXPECT_FALSE(CheckSearchTree(Tree));
  // The order is restored because TearDown still removes these nodes, and with the self-check on a
  // broken tree would stop the run.
  std::swap(Tree->Root->Left->UserData, Tree->Root->Right->UserData);
}

} // namespace
