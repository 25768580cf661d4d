// The echo switch, the exit request, the script stack and the remembered file paths.
#include "shell/core/registry/CommandState.h"

#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/StringEdits.h"

#include <stddef.h>

namespace {

// Holds the command state in globals: plain flags for echo and exit, a stack of running scripts,
// and a hash table from file handles to paths. The script stack owns what is pushed and frees it
// on popping. The path table is created by the first remembered path and doubles as it fills,
// while lookup and removal share one search. ResetCommandState forgets everything without freeing,
// so state still in use has to go through FreeCommandState first.
struct ScriptStackNode {
  ListLink Link;
  RunningScript *Script;
};

// One remembered path; the newest record for a handle sits nearest its bucket's front.
struct FilePathNode {
  ListLink Link;
  SHELL_FILE_HANDLE Handle;
  CHAR16 *Path;
};

BOOLEAN gEcho = TRUE;
BOOLEAN gExitRequested;
UINT64 gExitCode;
BOOLEAN gExitScriptOnly;
ListLink gScripts;
// Remembered paths hashed by handle, so a close finds its record without walking every open
// handle. The bucket count is a power of two that doubles as records accumulate.
ListLink *gPathBuckets;
// Has to be a power of two, because BucketIndex masks with the count minus one. It is 0 while no
// table exists.
UINTN gPathBucketCount;
UINTN gPathCount;
constexpr UINTN kFirstPathBucketCount = 64;

ListLink *Scripts() {
  return StaticListHead(&gScripts);
}

ScriptStackNode *StackNodeOf(ListLink *Link) {
  return ListRecord<ScriptStackNode, &ScriptStackNode::Link>(Link);
}
FilePathNode *PathNodeOf(ListLink *Link) {
  return ListRecord<FilePathNode, &FilePathNode::Link>(Link);
}

UINTN BucketIndex(SHELL_FILE_HANDLE Handle, UINTN BucketCount) {
  // Pool blocks are aligned, so the low bits carry nothing; fold the high ones in.
  UINT64 Key = reinterpret_cast<UINTN>(Handle);
  Key = (Key >> 4) * 0x9E3779B97F4A7C15ULL;
  // The product's upper half is used because multiplication carries the key's bits upwards. Handle
  // 0x10 gives key 1 and lands in bucket 57 of 64.
  return static_cast<UINTN>(Key >> 32) & (BucketCount - 1);
}

ListLink *MakeBuckets(UINTN Count) {
  auto *Buckets = static_cast<ListLink *>(ObtainPool(Count * sizeof(ListLink)));
  if (Buckets != nullptr) {
    for (UINTN Index = 0; Index < Count; ++Index) {
      // Each head needs to be a valid empty list before anything is linked to it or walks it.
      MakeEmptyList(&Buckets[Index]);
    }
  }
  return Buckets;
}

// Doubles the buckets once records outnumber them twice over; on failure the old ones stay.
// Each bucket is moved front to back onto the back of its new one, keeping the newest record
// of a handle ahead of its older ones.
void GrowBuckets() {
  // With 64 buckets the 129th record triggers the first doubling, to 128. After a failed
  // allocation the count is still over the limit, so the next remembered path tries again.
  if (gPathCount <= gPathBucketCount * 2) {
    return;
  }
  UINTN Count = gPathBucketCount * 2;
  ListLink *Buckets = MakeBuckets(Count);
  if (Buckets == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < gPathBucketCount; ++Index) {
    ListLink *Old = &gPathBuckets[Index];
    while (!IsListVacant(Old)) {
      FilePathNode *Node = PathNodeOf(PeekListFront(Old));
      UnlinkNode(&Node->Link);
      // The index is computed with the new count; the old one would put records where later
      // lookups do not search.
      LinkAtBack(&Buckets[BucketIndex(Node->Handle, Count)], &Node->Link);
    }
  }
  // The list heads live inside the old array, so it can go only after the last record has left it.
  ReleasePool(gPathBuckets);
  gPathBuckets = Buckets;
  gPathBucketCount = Count;
}

FilePathNode *FindPathNode(SHELL_FILE_HANDLE Handle) {
  if (gPathBuckets == nullptr) {
    return nullptr;
  }
  ListLink *List = &gPathBuckets[BucketIndex(Handle, gPathBucketCount)];
  for (FilePathNode &Node : ListRange<FilePathNode, &FilePathNode::Link>(List)) {
    // Different handles can share a bucket, so the handle itself is compared. The first hit is the
    // newest record.
    if (Node.Handle == Handle) {
      return &Node;
    }
  }
  return nullptr;
}

void FreePathNode(FilePathNode *Node) {
  UnlinkNode(&Node->Link);
  --gPathCount;
  ReleasePool(Node->Path);
  ReleasePool(Node);
}

} // namespace

BOOLEAN GetEchoState() {
  return gEcho;
}
void SetEchoState(BOOLEAN Echo) {
  gEcho = Echo;
}

void ToggleExitRequest(BOOLEAN ScriptOnly, UINT64 ExitCode) {
  gExitCode = ExitCode;
  // Flipped before the next line reads it. Calls with (TRUE, 5) and then (FALSE, 0) first request
  // a script-only exit with code 5, then cancel it and leave code 0.
  gExitRequested = !gExitRequested;
  gExitScriptOnly = gExitRequested ? ScriptOnly : FALSE;
}
BOOLEAN IsExitRequested() {
  return gExitRequested;
}
UINT64 GetExitCode() {
  return gExitCode;
}
BOOLEAN IsExitScriptOnly() {
  return gExitScriptOnly;
}

RunningScript *PeekScriptStack() {
  ListLink *List = Scripts();
  return IsListVacant(List) ? nullptr : StackNodeOf(PeekListFront(List))->Script;
}

RunningScript *PushOrPopScript(RunningScript *Script) {
  ListLink *List = Scripts();
  if (Script != nullptr) {
    auto *Node = static_cast<ScriptStackNode *>(ObtainZeroedPool(sizeof(ScriptStackNode)));
    if (Node == nullptr) {
      // Script was not taken over, so it still belongs to the caller.
      return nullptr;
    }
    Node->Script = Script;
    LinkAtFront(List, &Node->Link);
    return Script;
  }
  if (!IsListVacant(List)) {
    ScriptStackNode *Node = StackNodeOf(PeekListFront(List));
    UnlinkNode(&Node->Link);
    // Pointers to this script obtained earlier from PeekScriptStack become invalid here.
    FreeRunningScript(Node->Script);
    ReleasePool(Node);
  }
  return PeekScriptStack();
}

void FreeRunningScript(RunningScript *Script) {
  if (Script == nullptr) {
    return;
  }
  if (Script->Arguments != nullptr) {
    for (UINT64 Index = 0; Index < Script->ArgumentCount; ++Index) {
      // Argument slots may be empty, for example in a partly filled array.
      if (Script->Arguments[Index] != nullptr) {
        ReleasePool(Script->Arguments[Index]);
      }
    }
    ReleasePool(Script->Arguments);
  }
  DrainList<ScriptLine, &ScriptLine::Link>(&Script->Lines, [](ScriptLine *Line) {
    ReleasePool(Line->Text);
    if (Line->Data != nullptr) {
      ReleasePool(Line->Data);
    }
    ReleasePool(Line);
  });
  DrainList<ScriptLocalVariable, &ScriptLocalVariable::Link>(&Script->LocalVariables,
                                                             [](ScriptLocalVariable *Variable) {
                                                               ReleasePool(Variable->Value);
                                                               ReleasePool(Variable->Name);
                                                               ReleasePool(Variable);
                                                             });
  ReleasePool(Script->ScriptName);
  ReleasePool(Script);
}

SHELL_FILE_HANDLE RememberFilePath(SHELL_FILE_HANDLE Handle, const CHAR16 *Path) {
  if (Path == nullptr) {
    return Handle;
  }
  if (gPathBuckets == nullptr) {
    gPathBuckets = MakeBuckets(kFirstPathBucketCount);
    if (gPathBuckets == nullptr) {
      return nullptr;
    }
    gPathBucketCount = kFirstPathBucketCount;
  }
  PoolPointer<FilePathNode> Node(ObtainZeroedPool(sizeof(FilePathNode)));
  PoolPointer<CHAR16> Copy(CopyTextIntoPool(Path));
  // On failure the handle is neither closed nor changed; the null result just says that no path
  // was recorded.
  if (!Node || !Copy) {
    return nullptr;
  }
  *Node.Get() = {.Link = {}, .Handle = Handle, .Path = Copy.Release()};
  // An earlier record of the same handle is kept behind this one. The bucket is chosen with the
  // current count, so linking comes before any growth.
  LinkAtFront(&gPathBuckets[BucketIndex(Handle, gPathBucketCount)], &Node.Release()->Link);
  ++gPathCount;
  GrowBuckets();
  return Handle;
}

const CHAR16 *GetRememberedFilePath(SHELL_FILE_HANDLE Handle) {
  FilePathNode *Node = FindPathNode(Handle);
  // The text stays valid until its record is forgotten; growing the table moves records between
  // lists but not their paths.
  return Node != nullptr ? Node->Path : nullptr;
}

BOOLEAN ForgetFilePath(SHELL_FILE_HANDLE Handle) {
  FilePathNode *Node = FindPathNode(Handle);
  if (Node == nullptr) {
    return FALSE;
  }
  // An older record becomes visible again: after remembering "a" and then "b" for one handle,
  // forgetting once brings back "a".
  FreePathNode(Node);
  return TRUE;
}

void ResetCommandState() {
  MakeEmptyList(Scripts());
  gPathBuckets = nullptr;
  gPathBucketCount = 0;
  gPathCount = 0;
  gEcho = TRUE;
  gExitRequested = FALSE;
  gExitCode = 0;
  gExitScriptOnly = FALSE;
}

void FreeCommandState() {
  while (PeekScriptStack() != nullptr) {
    PushOrPopScript(nullptr);
  }
  // Without a table the count is 0, so the null array is not touched.
  for (UINTN Index = 0; Index < gPathBucketCount; ++Index) {
    ListLink *List = &gPathBuckets[Index];
    while (!IsListVacant(List)) {
      // Each call also lowers gPathCount, which therefore ends at 0 without being reset below.
      FreePathNode(PathNodeOf(PeekListFront(List)));
    }
  }
  if (gPathBuckets != nullptr) {
    ReleasePool(gPathBuckets);
  }
  gPathBuckets = nullptr;
  gPathBucketCount = 0;
}
