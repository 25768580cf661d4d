// Ordered collection: a red-black search tree of caller-owned entries, ordered by the caller's
// comparison functions, with duplicate-refusing insertion, lookup, removal and in-order walks.
#pragma once

#include "uefi/Base.h"

// Negative when UserDataA sorts before UserDataB, positive when after, zero when equal.
using SearchTreeCompareUserData = INTN(EFIAPI *)(const VOID *UserDataA, const VOID *UserDataB);
// The same between a lookup key and an entry.
using SearchTreeCompareKey = INTN(EFIAPI *)(const VOID *Key, const VOID *UserData);

inline constexpr UINT32 kSearchTreeRed = 0;
inline constexpr UINT32 kSearchTreeBlack = 1;

// One entry; a pool block owned by the tree.
struct SearchTreeNode {
  VOID *UserData;
  SearchTreeNode *Parent;
  SearchTreeNode *Left;
  SearchTreeNode *Right;
  UINT32 Color;
};

// The collection head; a pool block.
struct SearchTree {
  SearchTreeNode *Root;
  SearchTreeCompareUserData CompareUserData;
  SearchTreeCompareKey CompareKey;
};

// Fixed build setting: non-zero makes creation, insertion and removal end with a full
// consistency walk that stops the image on a broken tree. On in the host test build.
#ifdef FW_SEARCH_TREE_SELF_CHECK
inline constexpr UINT32 SearchTreeSelfCheck = FW_SEARCH_TREE_SELF_CHECK;
#else
inline constexpr UINT32 SearchTreeSelfCheck = 0;
#endif

// A new empty tree ordered by the two functions (the caller releases it with
// DestroySearchTree); NULL when memory runs out.
SearchTree *CreateSearchTree(SearchTreeCompareUserData CompareUserData,
                             SearchTreeCompareKey CompareKey);

// Releases the head of an empty tree; its entries must have been removed first.
void DestroySearchTree(SearchTree *Tree);

// Inserts UserData. EFI_ALREADY_STARTED when an equal entry is present (nothing changes and
// *Node, when given, receives the existing node); EFI_OUT_OF_RESOURCES when no node can be
// obtained; otherwise EFI_SUCCESS with the new node in *Node.
EFI_STATUS InsertIntoSearchTree(SearchTree *Tree, SearchTreeNode **Node, VOID *UserData);

// The node whose entry compares equal to Key; NULL when there is none.
SearchTreeNode *FindInSearchTree(const SearchTree *Tree, const VOID *Key);

// Unlinks and releases Node; *UserData (when given) receives its entry.
void RemoveFromSearchTree(SearchTree *Tree, SearchTreeNode *Node, VOID **UserData);

// The entry of Node.
VOID *GetTreeNodeData(const SearchTreeNode *Node);

// The first and last nodes in order; NULL for an empty tree.
SearchTreeNode *GetLowestTreeNode(const SearchTree *Tree);
SearchTreeNode *GetHighestTreeNode(const SearchTree *Tree);

// The in-order successor and predecessor of Node; NULL past either end and for a NULL Node.
SearchTreeNode *GetNextTreeNode(const SearchTreeNode *Node);
SearchTreeNode *GetPreviousTreeNode(const SearchTreeNode *Node);

// The full consistency walk: TRUE when the parent links agree, the root is black, no red node
// has a red child, every path has the same number of black nodes, and the forward and backward
// in-order walks are strictly ascending and descending and visit the same number of nodes.
BOOLEAN CheckSearchTree(const SearchTree *Tree);
