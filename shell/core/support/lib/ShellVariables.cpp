// Shell variables, directories, full paths, page break and execution break through the shell.
#include "shell/core/support/lib/ShellVariables.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/StringEdits.h"

// Serves shell state from whichever interface is bound: BoundShellProtocol is tried first,
// BoundShellEnvironment second, and with neither bound the getters answer NULL or FALSE. Setting a
// variable works through the protocol alone. MakeFullPath builds on the getters, taking its base
// directory from a mapping's current directory or the "cwd" variable, and returns a new pool
// string. The strings from the getters stay the shell's, so callers must not free them.
const CHAR16 *GetShellVariable(const CHAR16 *Name) {
  if (BoundShellProtocol != nullptr) {
    return BoundShellProtocol->GetEnv(Name);
  }
  if (BoundShellEnvironment != nullptr) {
    return BoundShellEnvironment->GetVariable(Name);
  }
  return nullptr;
}

// A variable that GetShellVariable reads through the older environment still cannot be set here.
EFI_STATUS SetShellVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (BoundShellProtocol == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return BoundShellProtocol->SetEnv(Name, Value, Volatile);
}

const CHAR16 *GetMapCurrentDirectory(const CHAR16 *Map) {
  if (BoundShellProtocol != nullptr) {
    return BoundShellProtocol->GetCurDir(Map);
  }
  if (BoundShellEnvironment != nullptr) {
    return BoundShellEnvironment->GetCurrentDirectory(Map);
  }
  return nullptr;
}

CHAR16 *MakeFullPath(const CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  const CHAR16 *Colon = Path;
  while (*Colon != 0 && *Colon != u':') {
    ++Colon;
  }
  const CHAR16 *Directory = nullptr;
  const CHAR16 *Rest = Path;
  if (*Colon == u':') {
    // The count includes the colon: "fs1:name" gives 4, so the zeroed buffer holds "fs1:" and its
    // NUL.
    UINTN MapChars = UINTN(Colon - Path) + 1;
    PoolPointer<CHAR16> Map(static_cast<CHAR16 *>(ObtainZeroedPool((MapChars + 1) * 2)));
    if (!Map) {
      return nullptr;
    }
    for (UINTN I = 0; I < MapChars; ++I) {
      Map[I] = Path[I];
    }
    Directory = GetMapCurrentDirectory(Map.Get());
    Rest = Colon + 1;
  } else {
    Directory = GetShellVariable(u"cwd");
  }
  if (Directory == nullptr) {
    return CopyTextIntoPool(Path);
  }
  // From the root of the directory's mapping, or below the directory.
  UINTN DirectoryChars = CountWideChars(Directory);
  bool FromRoot = Rest[0] == u'\\' || Rest[0] == u'/';
  if (FromRoot) {
    // A rooted path keeps the directory up to its colon: "fs0:\dir" with "\name" gives
    // "fs0:\name". A directory without a colon is kept whole.
    UINTN Cut = 0;
    while (Cut < DirectoryChars && Directory[Cut] != u':') {
      ++Cut;
    }
    DirectoryChars = Cut < DirectoryChars ? Cut + 1 : DirectoryChars;
  }
  UINTN RestChars = CountWideChars(Rest);
  // "fs0:\dir" and "name" need 8 + 1 + 4 + 1 = 14 characters, separator and NUL included.
  UINTN Total = DirectoryChars + (FromRoot ? 0 : 1) + RestChars + 1;
  auto *Full = static_cast<CHAR16 *>(ObtainZeroedPool(Total * 2));
  if (Full == nullptr) {
    return nullptr;
  }
  CHAR16 *Out = Full;
  for (UINTN I = 0; I < DirectoryChars; ++I) {
    *Out++ = Directory[I];
  }
  if (!FromRoot) {
    *Out++ = u'\\';
  }
  for (UINTN I = 0; I < RestChars; ++I) {
    *Out++ = Rest[I];
  }
  return NormalizePath(Full);
}

VOID SetPageBreakViaShell(BOOLEAN On) {
  if (BoundShellProtocol != nullptr) {
    On ? BoundShellProtocol->EnablePageBreak() : BoundShellProtocol->DisablePageBreak();
    return;
  }
  if (BoundShellEnvironment != nullptr) {
    On ? BoundShellEnvironment->EnablePageBreak(-1, FALSE)
       : BoundShellEnvironment->DisablePageBreak();
  }
}

BOOLEAN IsExecutionBreakRequested() {
  if (BoundShellProtocol != nullptr) {
    // CheckEvent resets a signalled event as it returns EFI_SUCCESS, so one signal is reported
    // once. A protocol without an event answers FALSE.
    return BoundShellProtocol->ExecutionBreak != nullptr &&
           ModuleBootServices->CheckEvent(BoundShellProtocol->ExecutionBreak) == EFI_SUCCESS;
  }
  if (BoundShellEnvironment != nullptr) {
    return BoundShellEnvironment->GetExecutionBreak();
  }
  return FALSE;
}
