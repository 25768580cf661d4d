// The echo switch, the exit request, the script stack and the remembered file paths.
#include "shell/core/registry/CommandState.h"

#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/StringEdits.h"

#include <stddef.h>

namespace {

struct ScriptStackNode {
  ListLink Link;
  RunningScript *Script;
};

struct FilePathRecord {
  SHELL_FILE_HANDLE Handle;
  CHAR16 *Path;
};

struct FilePathNode {
  ListLink Link;
  FilePathRecord *Record;
};

BOOLEAN gEcho = TRUE;
BOOLEAN gExitRequested;
UINT64 gExitCode;
BOOLEAN gExitScriptOnly;
ListLink gScripts;
ListLink gFilePaths;

ListLink *Scripts() {
  return StaticListHead(&gScripts);
}
ListLink *FilePaths() {
  return StaticListHead(&gFilePaths);
}

ScriptStackNode *StackNodeOf(ListLink *Link) {
  return ListRecord<ScriptStackNode, &ScriptStackNode::Link>(Link);
}
FilePathNode *PathNodeOf(ListLink *Link) {
  return ListRecord<FilePathNode, &FilePathNode::Link>(Link);
}

FilePathNode *FindPathNode(SHELL_FILE_HANDLE Handle) {
  ListLink *List = FilePaths();
  for (FilePathNode &Node : ListRange<FilePathNode, &FilePathNode::Link>(List)) {
    if (Node.Record->Handle == Handle) {
      return &Node;
    }
  }
  return nullptr;
}

void FreePathNode(FilePathNode *Node) {
  UnlinkNode(&Node->Link);
  ReleasePool(Node->Record->Path);
  ReleasePool(Node->Record);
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
      return nullptr;
    }
    Node->Script = Script;
    LinkAtFront(List, &Node->Link);
    return Script;
  }
  if (!IsListVacant(List)) {
    ScriptStackNode *Node = StackNodeOf(PeekListFront(List));
    UnlinkNode(&Node->Link);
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
  PoolPointer<FilePathNode> Node(ObtainZeroedPool(sizeof(FilePathNode)));
  PoolPointer<FilePathRecord> Record(ObtainZeroedPool(sizeof(FilePathRecord)));
  PoolPointer<CHAR16> Copy(CopyTextIntoPool(Path));
  if (!Node || !Record || !Copy) {
    return nullptr;
  }
  *Record.Get() = {.Handle = Handle, .Path = Copy.Release()};
  *Node.Get() = {.Link = {}, .Record = Record.Release()};
  LinkAtFront(FilePaths(), &Node.Release()->Link);
  return Handle;
}

const CHAR16 *GetRememberedFilePath(SHELL_FILE_HANDLE Handle) {
  FilePathNode *Node = FindPathNode(Handle);
  return Node != nullptr ? Node->Record->Path : nullptr;
}

BOOLEAN ForgetFilePath(SHELL_FILE_HANDLE Handle) {
  FilePathNode *Node = FindPathNode(Handle);
  if (Node == nullptr) {
    return FALSE;
  }
  FreePathNode(Node);
  return TRUE;
}

void ResetCommandState() {
  MakeEmptyList(Scripts());
  MakeEmptyList(FilePaths());
  gEcho = TRUE;
  gExitRequested = FALSE;
  gExitCode = 0;
  gExitScriptOnly = FALSE;
}

void FreeCommandState() {
  while (PeekScriptStack() != nullptr) {
    PushOrPopScript(nullptr);
  }
  ListLink *List = FilePaths();
  while (!IsListVacant(List)) {
    FreePathNode(PathNodeOf(PeekListFront(List)));
  }
}
