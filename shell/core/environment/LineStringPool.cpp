// The line string pool of the shell state.
#include "shell/core/environment/LineStringPool.h"

#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "shell/core/ShellState.h"

#include <stddef.h>

namespace {

// Takes over pool strings, chains them on a list in CurrentShellState, and frees them all together
// when FreeLineStringPool runs.
struct PooledString {
  ListLink Link;
  CHAR16 *String;
};

ListLink *Pool() {
  return StaticListHead(&CurrentShellState.LineStringPool);
}

} // namespace

CHAR16 *KeepUntilLineEnds(CHAR16 *String) {
  if (String == nullptr) {
    return nullptr;
  }
  auto *Node = static_cast<PooledString *>(ObtainPool(sizeof(PooledString)));
  // Ownership passes in either way: without a node the string is freed at once, so callers must
  // use the returned pointer.
  if (Node == nullptr) {
    ReleasePool(String);
    return nullptr;
  }
  Node->String = String;
  LinkAtBack(Pool(), &Node->Link);
  return String;
}

void FreeLineStringPool() {
  DrainList<PooledString, &PooledString::Link>(Pool(), [](PooledString *Node) {
    ReleasePool(Node->String);
    ReleasePool(Node);
  });
}
