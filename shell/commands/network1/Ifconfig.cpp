// ifconfig: the handler's options (-l and -r with an optional interface name, -s with the rest
// of the line), the request built from them and the dispatch to the operation.
#include "shell/commands/network1/Ifconfig.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/network1/Network1Commands.h"
#include "shell/commands/network1/Network1Strings.h"

namespace {

// -c is listed although IfconfigCommand turns it down, so it gets past parsing and is answered
// with the command's own message. The null name closes the table.
const OptionDefinition kIfconfigOptions[] = {
    {u"-b", OptionKind::Flag},  {u"-l", OptionKind::Value},     {u"-r", OptionKind::Value},
    {u"-c", OptionKind::Value}, {u"-s", OptionKind::AllValues}, {nullptr, OptionKind::Flag},
};

// Frees the request and everything it holds when the command ends.
struct RequestGuard {
  IfconfigRequest *Request;
  ~RequestGuard() {
    // The guard is built straight from the allocation result, so it also runs when that allocation
    // failed and there is nothing to free.
    if (Request == nullptr) {
      return;
    }
    FreeInterfaces(&Request->Interfaces);
    FreeArgumentList(Request->Arguments);
    if (Request->InterfaceName != nullptr) {
      ReleasePool(Request->InterfaceName);
    }
    ReleasePool(Request);
  }
};

// Interfaces are collected before the dispatch, so each operation finds its list ready. Any
// collection error becomes SHELL_NOT_FOUND; an empty list is no error and is left to the
// operation. Records gathered before a failure stay in the request, where RequestGuard frees them.
SHELL_STATUS RunIfconfig(IfconfigRequest &Request) {
  if (EFI_ERROR(CollectInterfaces(Request.InterfaceName, &Request.Interfaces))) {
    return SHELL_NOT_FOUND;
  }
  switch (Request.Operation) {
  case IfconfigOperation::List:
    return ListInterfaces(Request);
  case IfconfigOperation::Set:
    return SetInterfaceConfig(Request);
  case IfconfigOperation::Renew:
    return RenewInterfaces(Request);
  // A zero-filled request holds None, which ends up here.
  default:
    return SHELL_UNSUPPORTED;
  }
}

} // namespace

IfconfigArgument *SplitAtBlanks(const CHAR16 *Text, BOOLEAN *OutOfMemory) {
  *OutOfMemory = FALSE;
  if (Text == nullptr || Text[0] == 0) {
    return nullptr;
  }
  IfconfigArgument *Head = nullptr;
  // Tail points at the link to fill next, first Head and then the Next of the last word, so
  // appending needs no special case for the first word.
  IfconfigArgument **Tail = &Head;
  for (const CHAR16 *Start = Text;;) {
    const CHAR16 *End = Start;
    while (*End != 0 && *End != u' ') {
      ++End;
    }
    // Zero-filled memory supplies both the null Next that ends the list and, through the extra
    // character below, the terminator of the copy.
    auto *Word = static_cast<IfconfigArgument *>(ObtainZeroedPool(sizeof(IfconfigArgument)));
    UINTN Chars = UINTN(End - Start);
    CHAR16 *Copy = Word != nullptr
                       ? static_cast<CHAR16 *>(ObtainZeroedPool((Chars + 1) * sizeof(CHAR16)))
                       : nullptr;
    // Copy is also null when Word could not be had, so one test covers both allocations. Word is
    // not linked yet and must be freed apart from the list.
    if (Copy == nullptr) {
      if (Word != nullptr) {
        ReleasePool(Word);
      }
      FreeArgumentList(Head);
      *OutOfMemory = TRUE;
      return nullptr;
    }
    for (UINTN I = 0; I < Chars; ++I) {
      Copy[I] = Start[I];
    }
    Word->Text = Copy;
    *Tail = Word;
    Tail = &Word->Next;
    // The end is tested after the word is stored, so a trailing blank yields a last empty word:
    // "eth0 dhcp" gives two words, "eth0 " gives "eth0" and an empty one.
    if (*End == 0) {
      return Head;
    }
    Start = End + 1;
  }
}

VOID FreeArgumentList(IfconfigArgument *List) {
  while (List != nullptr) {
    // Next is read first because the node is gone after its release.
    IfconfigArgument *Next = List->Next;
    ReleasePool(List->Text);
    ReleasePool(List);
    List = Next;
  }
}

SHELL_STATUS EFIAPI IfconfigCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const CHAR16 *Me = u"ifconfig";
  CommandArguments Arguments;
  if (!StartNetwork1Command(Me, kIfconfigOptions, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Has(u"-c")) {
    PrintNetwork1(STR_IFCONFIG_UNSUPPORTED, u"-c");
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN List = Arguments.Has(u"-l");
  const BOOLEAN Renew = Arguments.Has(u"-r");
  const BOOLEAN Set = Arguments.Has(u"-s");
  // Exactly one operation must remain: -l with -r counts 2 and is refused as a conflict, none of
  // the three counts 0.
  const UINTN Operations = UINTN(List) + UINTN(Renew) + UINTN(Set);
  if (Operations == 0) {
    PrintNetwork1(STR_IFCONFIG_LACK_FLAGS);
    return SHELL_INVALID_PARAMETER;
  }
  if (Operations > 1) {
    PrintNetwork1(STR_GEN_CONFLICT, Me);
    return SHELL_INVALID_PARAMETER;
  }
  RequestGuard Guard{static_cast<IfconfigRequest *>(ObtainZeroedPool(sizeof(IfconfigRequest)))};
  if (Guard.Request == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  IfconfigRequest &Request = *Guard.Request;
  // RequestGuard walks this list on every return from here on, so the head must be set up before
  // anything can fail.
  MakeEmptyList(&Request.Interfaces);
  if (List || Renew) {
    Request.Operation = List ? IfconfigOperation::List : IfconfigOperation::Renew;
    const CHAR16 *Name = Arguments.Value(List ? u"-l" : u"-r");
    // Without a name InterfaceName stays null from the zero-filled request, which selects every
    // interface. A given name is copied because the guard releases it to the pool.
    if (Name != nullptr) {
      Request.InterfaceName =
          static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Name), Name));
      if (Request.InterfaceName == nullptr) {
        PrintNetwork1(STR_GEN_OUT_MEM, Me);
        return SHELL_OUT_OF_RESOURCES;
      }
    }
    return RunIfconfig(Request);
  }
  const CHAR16 *Value = Arguments.Value(u"-s");
  if (Value == nullptr) {
    PrintNetwork1(STR_IFCONFIG_LACK_NAME);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN OutOfMemory = FALSE;
  IfconfigArgument *Words = SplitAtBlanks(Value, &OutOfMemory);
  // SplitAtBlanks returns null for an empty text as well, so only the flag tells lack of memory
  // apart.
  if (OutOfMemory) {
    PrintNetwork1(STR_GEN_OUT_MEM, Me);
    return SHELL_OUT_OF_RESOURCES;
  }
  Request.Operation = IfconfigOperation::Set;
  // A name and at least one further word are needed: "eth0" alone stops here, "eth0 dhcp" goes on.
  // The request does not own the words yet, so they are freed by hand.
  if (Words == nullptr || Words->Next == nullptr) {
    FreeArgumentList(Words);
    PrintNetwork1(STR_IFCONFIG_LACK_OPTION);
    return SHELL_INVALID_PARAMETER;
  }
  // The first word becomes the name; the request owns both parts from here on.
  Request.InterfaceName = Words->Text;
  Request.Arguments = Words->Next;
  // Only the first node goes. Its text and the rest of the list now belong to the request, so
  // FreeArgumentList here would leave both dangling.
  ReleasePool(Words);
  return RunIfconfig(Request);
}
