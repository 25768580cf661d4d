// Red-black search tree: insertion with the classical recolouring and rotations, removal by
// in-order successor with the black-height repair, and the walks.
#include "commonlib/orderedcollection/SearchTree.h"

#include "commonlib/pool/Pool.h"

namespace {

bool IsRed(const SearchTreeNode *Node) {
  return Node != nullptr && Node->Color == kSearchTreeRed;
}

// Puts Replacement where Old hung below Parent (or at the root).
void ReplaceChild(SearchTree *Tree, SearchTreeNode *Parent, SearchTreeNode *Old,
                  SearchTreeNode *Replacement) {
  if (Parent == nullptr) {
    Tree->Root = Replacement;
  } else if (Parent->Left == Old) {
    Parent->Left = Replacement;
  } else {
    Parent->Right = Replacement;
  }
  if (Replacement != nullptr) {
    Replacement->Parent = Parent;
  }
}

// A side of a node: its Left or Right link. Each step below is written once for a side and
// its mirror image.
using Side = SearchTreeNode *SearchTreeNode::*;
constexpr Side kLeft = &SearchTreeNode::Left;
constexpr Side kRight = &SearchTreeNode::Right;

constexpr Side Opposite(Side S) {
  return S == kLeft ? kRight : kLeft;
}

// Node moves down to its Down side; the child on the other side takes its place.
void Rotate(SearchTree *Tree, SearchTreeNode *Node, Side Down) {
  Side Up = Opposite(Down);
  SearchTreeNode *Pivot = Node->*Up;
  Node->*Up = Pivot->*Down;
  if (Pivot->*Down != nullptr) {
    (Pivot->*Down)->Parent = Node;
  }
  ReplaceChild(Tree, Node->Parent, Node, Pivot);
  Pivot->*Down = Node;
  Node->Parent = Pivot;
}

// The last node reached from Node by following Toward.
SearchTreeNode *Outermost(SearchTreeNode *Node, Side Toward) {
  while (Node != nullptr && Node->*Toward != nullptr) {
    Node = Node->*Toward;
  }
  return Node;
}

// The in-order neighbour of Node on the Toward side (kRight: the successor).
SearchTreeNode *Neighbour(const SearchTreeNode *Node, Side Toward) {
  if (Node == nullptr) {
    return nullptr;
  }
  if (Node->*Toward != nullptr) {
    return Outermost(Node->*Toward, Opposite(Toward));
  }
  const SearchTreeNode *Child = Node;
  SearchTreeNode *Parent = Node->Parent;
  while (Parent != nullptr && Parent->*Toward == Child) {
    Child = Parent;
    Parent = Parent->Parent;
  }
  return Parent;
}

void RebalanceAfterInsert(SearchTree *Tree, SearchTreeNode *Node) {
  while (Node != Tree->Root && IsRed(Node->Parent)) {
    SearchTreeNode *Parent = Node->Parent;
    SearchTreeNode *Grandparent = Parent->Parent; // a red parent is never the root
    Side Near = Grandparent->Left == Parent ? kLeft : kRight;
    SearchTreeNode *Uncle = Grandparent->*Opposite(Near);
    if (IsRed(Uncle)) {
      Parent->Color = kSearchTreeBlack;
      Uncle->Color = kSearchTreeBlack;
      Grandparent->Color = kSearchTreeRed;
      Node = Grandparent;
      continue;
    }
    if (Node == Parent->*Opposite(Near)) {
      Rotate(Tree, Parent, Near);
      Node = Parent;
      Parent = Node->Parent;
    }
    Parent->Color = kSearchTreeBlack;
    Grandparent->Color = kSearchTreeRed;
    Rotate(Tree, Grandparent, Opposite(Near));
  }
  Tree->Root->Color = kSearchTreeBlack;
}

// Restores the black height after a black node left the path through Child, which hangs (or
// would hang, when missing) below Parent.
void RepairAfterRemove(SearchTree *Tree, SearchTreeNode *Child, SearchTreeNode *Parent) {
  while (Child != Tree->Root && !IsRed(Child)) {
    // A missing Child hangs on the left only when the left is empty: a black node gone from the
    // right leaves a non-empty left subtree behind.
    Side Near = Child == Parent->Left ? kLeft : kRight;
    Side Far = Opposite(Near);
    SearchTreeNode *Sibling = Parent->*Far;
    if (IsRed(Sibling)) {
      Sibling->Color = kSearchTreeBlack;
      Parent->Color = kSearchTreeRed;
      Rotate(Tree, Parent, Near);
      Sibling = Parent->*Far;
    }
    if (!IsRed(Sibling->Left) && !IsRed(Sibling->Right)) {
      Sibling->Color = kSearchTreeRed;
      Child = Parent;
      Parent = Child->Parent;
      continue;
    }
    if (!IsRed(Sibling->*Far)) {
      (Sibling->*Near)->Color = kSearchTreeBlack;
      Sibling->Color = kSearchTreeRed;
      Rotate(Tree, Sibling, Far);
      Sibling = Parent->*Far;
    }
    Sibling->Color = Parent->Color;
    Parent->Color = kSearchTreeBlack;
    (Sibling->*Far)->Color = kSearchTreeBlack;
    Rotate(Tree, Parent, Near);
    Child = Tree->Root;
  }
  if (Child != nullptr) {
    Child->Color = kSearchTreeBlack;
  }
}

// Black nodes on every path below Node (missing children count as one), or -1 when the paths
// disagree, a red node has a red child, or a child's parent link is wrong.
INTN BlackHeight(const SearchTreeNode *Node) {
  if (Node == nullptr) {
    return 1;
  }
  const SearchTreeNode *Children[2] = {Node->Left, Node->Right};
  for (const SearchTreeNode *Child : Children) {
    if (Child != nullptr && (Child->Parent != Node || (IsRed(Node) && IsRed(Child)))) {
      return -1;
    }
  }
  INTN Left = BlackHeight(Node->Left);
  INTN Right = BlackHeight(Node->Right);
  if (Left < 0 || Left != Right) {
    return -1;
  }
  return Left + (IsRed(Node) ? 0 : 1);
}

void SelfCheck(const SearchTree *Tree) {
  if (SearchTreeSelfCheck != 0 && !CheckSearchTree(Tree)) {
    __builtin_trap();
  }
}

} // namespace

SearchTree *CreateSearchTree(SearchTreeCompareUserData CompareUserData,
                             SearchTreeCompareKey CompareKey) {
  auto *Tree = static_cast<SearchTree *>(ObtainPool(sizeof(SearchTree)));
  if (Tree == nullptr) {
    return nullptr;
  }
  Tree->Root = nullptr;
  Tree->CompareUserData = CompareUserData;
  Tree->CompareKey = CompareKey;
  SelfCheck(Tree);
  return Tree;
}

void DestroySearchTree(SearchTree *Tree) {
  ReleasePool(Tree);
}

EFI_STATUS InsertIntoSearchTree(SearchTree *Tree, SearchTreeNode **Node, VOID *UserData) {
  SearchTreeNode *Parent = nullptr;
  INTN Sign = 0;
  for (SearchTreeNode *Current = Tree->Root; Current != nullptr;) {
    Sign = Tree->CompareUserData(UserData, Current->UserData);
    if (Sign == 0) {
      if (Node != nullptr) {
        *Node = Current;
      }
      return EFI_ALREADY_STARTED;
    }
    Parent = Current;
    Current = Sign < 0 ? Current->Left : Current->Right;
  }

  auto *New = static_cast<SearchTreeNode *>(ObtainPool(sizeof(SearchTreeNode)));
  if (New == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  New->UserData = UserData;
  New->Parent = Parent;
  New->Left = nullptr;
  New->Right = nullptr;
  if (Node != nullptr) {
    *Node = New;
  }
  if (Parent == nullptr) {
    New->Color = kSearchTreeBlack;
    Tree->Root = New;
  } else {
    New->Color = kSearchTreeRed;
    (Sign < 0 ? Parent->Left : Parent->Right) = New;
    RebalanceAfterInsert(Tree, New);
  }
  SelfCheck(Tree);
  return EFI_SUCCESS;
}

SearchTreeNode *FindInSearchTree(const SearchTree *Tree, const VOID *Key) {
  SearchTreeNode *Current = Tree->Root;
  while (Current != nullptr) {
    INTN Sign = Tree->CompareKey(Key, Current->UserData);
    if (Sign == 0) {
      return Current;
    }
    Current = Sign < 0 ? Current->Left : Current->Right;
  }
  return nullptr;
}

void RemoveFromSearchTree(SearchTree *Tree, SearchTreeNode *Node, VOID **UserData) {
  if (UserData != nullptr) {
    *UserData = Node->UserData;
  }
  SearchTreeNode *Child;       // what takes the removed colour's place
  SearchTreeNode *ChildParent; // its parent, also when Child is missing
  UINT32 RemovedColor;
  if (Node->Left == nullptr || Node->Right == nullptr) {
    Child = Node->Left != nullptr ? Node->Left : Node->Right;
    ChildParent = Node->Parent;
    RemovedColor = Node->Color;
    ReplaceChild(Tree, Node->Parent, Node, Child);
  } else {
    SearchTreeNode *Successor = Outermost(Node->Right, kLeft);
    Child = Successor->Right;
    RemovedColor = Successor->Color;
    if (Successor->Parent == Node) {
      ChildParent = Successor;
    } else {
      ChildParent = Successor->Parent;
      ReplaceChild(Tree, Successor->Parent, Successor, Child);
      Successor->Right = Node->Right;
      Successor->Right->Parent = Successor;
    }
    ReplaceChild(Tree, Node->Parent, Node, Successor);
    Successor->Left = Node->Left;
    Successor->Left->Parent = Successor;
    Successor->Color = Node->Color;
  }
  if (RemovedColor == kSearchTreeBlack) {
    RepairAfterRemove(Tree, Child, ChildParent);
  }
  ReleasePool(Node);
  SelfCheck(Tree);
}

VOID *GetTreeNodeData(const SearchTreeNode *Node) {
  return Node->UserData;
}

SearchTreeNode *GetLowestTreeNode(const SearchTree *Tree) {
  return Outermost(Tree->Root, kLeft);
}

SearchTreeNode *GetHighestTreeNode(const SearchTree *Tree) {
  return Outermost(Tree->Root, kRight);
}

SearchTreeNode *GetNextTreeNode(const SearchTreeNode *Node) {
  return Neighbour(Node, kRight);
}

SearchTreeNode *GetPreviousTreeNode(const SearchTreeNode *Node) {
  return Neighbour(Node, kLeft);
}

BOOLEAN CheckSearchTree(const SearchTree *Tree) {
  const SearchTreeNode *Root = Tree->Root;
  if (Root != nullptr && (Root->Parent != nullptr || IsRed(Root))) {
    return FALSE;
  }
  if (BlackHeight(Root) < 0) {
    return FALSE;
  }
  UINTN Forward = 0;
  const SearchTreeNode *Previous = nullptr;
  for (const SearchTreeNode *N = GetLowestTreeNode(Tree); N != nullptr; N = GetNextTreeNode(N)) {
    if (Previous != nullptr && Tree->CompareUserData(Previous->UserData, N->UserData) >= 0) {
      return FALSE;
    }
    Previous = N;
    ++Forward;
  }
  UINTN Backward = 0;
  Previous = nullptr;
  for (const SearchTreeNode *N = GetHighestTreeNode(Tree); N != nullptr;
       N = GetPreviousTreeNode(N)) {
    if (Previous != nullptr && Tree->CompareUserData(Previous->UserData, N->UserData) <= 0) {
      return FALSE;
    }
    Previous = N;
    ++Backward;
  }
  return Forward == Backward ? TRUE : FALSE;
}
