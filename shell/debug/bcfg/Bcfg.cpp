// bcfg's registration and its handler: the command line read into a request (target, the
// sub-command and its numbers, file, description or handle), the order variable read, and the
// operation the request names run.
#include "shell/debug/bcfg/BcfgCommand.h"

#include "commonlib/hii/PackageList.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/bcfg/BcfgInternal.h"

// Null means that the strings are not published. InstallBcfgCommand sets it, RemoveBcfgStrings
// clears it, and StartCommand is given its address for messages.
EFI_HII_HANDLE gBcfgHiiHandle = nullptr;

namespace {

const OptionDefinition kBcfgOptions[] = {
    {u"-v", OptionKind::Flag},
    {u"-opt", OptionKind::AllValues},
    {nullptr, OptionKind::Flag},
};

// Option numbers and positions are 16-bit: a larger value is refused, not cut.
constexpr UINT64 kMaxOptionNumber = 0xFFFF;
// No UINT64 exceeds this limit, so ReadNumber's range test lets every handle number through.
constexpr UINT64 kAnyNumber = ~UINT64(0);

// The positional arguments from the sub-command on, read into the request.
class SubCommandWalk {
public:
  // Request.OrderCount must be filled in before Run, because the index checks compare against it.
  SubCommandWalk(const CommandArguments &Arguments, BcfgRequest &Request)
      : Arguments(Arguments), Request(Request), Count(Arguments.Count()),
        Verbose(Arguments.Has(u"-v")) {}

  // FALSE (its message printed) when the arguments are wrong.
  BOOLEAN Run() {
    // Positional argument 1 is the target, so the words start at 2. TakeSubCommand leaves Index on
    // the last argument it used and the loop's increment steps to the next word: for an add at 2,
    // Index becomes 5 and then 6.
    for (UINTN Index = 2; Index < Count; ++Index) {
      const CHAR16 *Word = Arguments.Positional(Index);
      if (Word == nullptr) {
        return Refuse(u"NULL");
      }
      if (StriColl(Word, u"dump") == 0) {
        // dump takes no arguments of its own, so nothing may stand beside the target and the word
        // itself.
        if (Count > 3) {
          PrintBcfg(STR_BCFG_TOO_MANY, u"bcfg");
          return FALSE;
        }
        Request.Action = BcfgAction::Dump;
        continue;
      }
      // dump has already continued the loop, so a word that gets here is something else, and -v is
      // refused with it.
      if (Verbose) {
        return Refuse(u"-v (without dump)");
      }
      if (!TakeSubCommand(Word, Index)) {
        return FALSE;
      }
    }
    return TRUE;
  }

private:
  struct SubCommand {
    const CHAR16 *Word;
    BcfgAction Action;
  };

  // The result is FALSE in every case, which lets callers print the message and fail in one return
  // statement. TooFew and OutOfRange work the same way.
  BOOLEAN Refuse(const CHAR16 *Text) {
    PrintBcfg(STR_BCFG_PARAM_INV, u"bcfg", Text);
    return FALSE;
  }

  BOOLEAN TooFew() {
    PrintBcfg(STR_BCFG_TOO_FEW, u"bcfg");
    return FALSE;
  }

  BOOLEAN OutOfRange() {
    PrintBcfg(STR_BCFG_NUMBER_RANGE, u"bcfg", Request.OrderCount);
    return FALSE;
  }

  // The hexadecimal number at Index into *Value, at most Limit.
  BOOLEAN ReadNumber(UINTN Index, UINT64 Limit, UINT64 *Value) {
    const CHAR16 *Text = Arguments.Positional(Index);
    if (Text == nullptr) {
      return Refuse(u"NULL");
    }
    // The syntax is checked before the conversion, and the limit after it. With the 16-bit limit,
    // FFFF is accepted and 10000, which is 0x10000, is refused.
    if (!IsNumberArgument(Text, TRUE, FALSE) || EFI_ERROR(ParseNumber(Text, Value, TRUE, FALSE)) ||
        *Value > Limit) {
      return Refuse(Text);
    }
    return TRUE;
  }

  // The number is read into a 64-bit local, so it is narrowed only after passing the limit, and
  // *Value stays unchanged on failure.
  BOOLEAN ReadNumber16(UINTN Index, UINT16 *Value) {
    UINT64 Wide = 0;
    if (!ReadNumber(Index, kMaxOptionNumber, &Wide)) {
      return FALSE;
    }
    *Value = static_cast<UINT16>(Wide);
    return TRUE;
  }

  // The order index at Index, which must name an entry of the order.
  BOOLEAN ReadOrderIndex(UINTN Index, UINT16 *Value) {
    // The comparison runs only if the number was read. With three entries, 0 to 2 are valid; with
    // an empty order, every index is refused.
    return ReadNumber16(Index, Value) && (*Value < Request.OrderCount || OutOfRange());
  }

  // Index is a reference so that TakeArguments can move the caller's loop past what it reads. dump
  // is not in the table because Run handles it first.
  BOOLEAN TakeSubCommand(const CHAR16 *Word, UINTN &Index) {
    static const SubCommand kWords[] = {
        {u"add", BcfgAction::Add},           {u"addp", BcfgAction::AddPartial},
        {u"addh", BcfgAction::AddHandle},    {u"rm", BcfgAction::Remove},
        {u"mv", BcfgAction::Move},           {u"mod", BcfgAction::Modify},
        {u"modf", BcfgAction::ModifyFile},   {u"modp", BcfgAction::ModifyPartial},
        {u"modh", BcfgAction::ModifyHandle},
    };
    for (const SubCommand &Entry : kWords) {
      if (StriColl(Word, Entry.Word) == 0) {
        return TakeArguments(Entry.Action, Index);
      }
    }
    return Refuse(Word);
  }

  // Reads the arguments of Action after the word at Index and moves Index past them.
  BOOLEAN TakeArguments(BcfgAction Action, UINTN &Index) {
    switch (Action) {
    case BcfgAction::Add:
    case BcfgAction::AddPartial:
    case BcfgAction::AddHandle:
      // The last argument needed is at Index + 3, which must be below Count: with the word at 2,
      // Count must be at least 6.
      if (Index + 3 >= Count) {
        return TooFew();
      }
      // This is a position to insert at, not an existing entry, so it is not compared with
      // OrderCount. AddLoadOption places anything past the end at the end.
      if (!ReadNumber16(Index + 1, &Request.Number1)) {
        return FALSE;
      }
      if (Action == BcfgAction::AddHandle) {
        if (!ReadNumber(Index + 2, kAnyNumber, &Request.HandleNumber)) {
          return FALSE;
        }
      } else {
        // Only the pointer is kept, so the request depends on Arguments staying alive.
        Request.File = Arguments.Positional(Index + 2);
      }
      Request.Description = Arguments.Positional(Index + 3);
      Index += 3;
      break;
    case BcfgAction::Remove:
      if (Index + 1 >= Count) {
        return TooFew();
      }
      if (!ReadOrderIndex(Index + 1, &Request.Number1)) {
        return FALSE;
      }
      Index += 1;
      break;
    case BcfgAction::Move:
      if (Index + 2 >= Count) {
        return TooFew();
      }
      if (!ReadNumber16(Index + 1, &Request.Number1) ||
          !ReadNumber16(Index + 2, &Request.Number2)) {
        return FALSE;
      }
      // Both positions must exist and differ. With three entries, 0 and 2 pass, while 0 and 3, or
      // 1 and 1, get the range message.
      if (Request.Number1 >= Request.OrderCount || Request.Number2 >= Request.OrderCount ||
          Request.Number1 == Request.Number2) {
        return OutOfRange();
      }
      Index += 2;
      break;
    default: // mod, modf, modp, modh
      if (Index + 2 >= Count) {
        return TooFew();
      }
      if (!ReadOrderIndex(Index + 1, &Request.Number1)) {
        return FALSE;
      }
      // The second argument is a handle number for modh, a description for mod, and a file for
      // modf and modp.
      if (Action == BcfgAction::ModifyHandle) {
        if (!ReadNumber(Index + 2, kAnyNumber, &Request.HandleNumber)) {
          return FALSE;
        }
      } else if (Action == BcfgAction::Modify) {
        Request.Description = Arguments.Positional(Index + 2);
      } else {
        Request.File = Arguments.Positional(Index + 2);
      }
      Index += 2;
      break;
    }
    Request.Action = Action;
    return TRUE;
  }

  const CommandArguments &Arguments;
  BcfgRequest &Request;
  UINTN Count;
  BOOLEAN Verbose;
};

// Verbose is passed to the dump alone. A request whose action is still None falls out of the
// switch and is reported as invalid.
SHELL_STATUS RunRequest(const BcfgRequest &Request, BOOLEAN Verbose) {
  switch (Request.Action) {
  case BcfgAction::Dump:
    return DumpLoadOptions(Request, Verbose);
  case BcfgAction::Add:
  case BcfgAction::AddPartial:
  case BcfgAction::AddHandle:
    return AddLoadOption(Request);
  case BcfgAction::Remove:
    return RemoveLoadOption(Request);
  case BcfgAction::Move:
    return MoveLoadOption(Request);
  case BcfgAction::Option:
    return AddHotKeyOption(Request);
  case BcfgAction::Modify:
  case BcfgAction::ModifyFile:
  case BcfgAction::ModifyPartial:
  case BcfgAction::ModifyHandle:
    return ModifyLoadOption(Request);
  case BcfgAction::None:
    break;
  }
  return SHELL_INVALID_PARAMETER;
}

} // namespace

EFI_STATUS InstallBcfgCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *, const CHAR16 *ProfileName) {
  // A second call succeeds without publishing the strings or registering the command again.
  if (gBcfgHiiHandle != nullptr) {
    return EFI_SUCCESS;
  }
  gBcfgHiiHandle =
      PublishHiiPackageList(&BcfgPackageListGuid, ModuleImageHandle,
                            reinterpret_cast<const HiiPackageBlock *>(BcfgStringPackages),
                            static_cast<const HiiPackageBlock *>(nullptr));
  // The handle is still null after a failure, so a later call can try again. The command is
  // registered only once its help strings have a handle.
  if (gBcfgHiiHandle == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  AddCommandToRegistry(u"bcfg", BcfgCommand, GetShellCommandsManName, 0, ProfileName, FALSE,
                       gBcfgHiiHandle, STR_GET_HELP_BCFG);
  return EFI_SUCCESS;
}

VOID RemoveBcfgStrings() {
  if (gBcfgHiiHandle != nullptr) {
    WithdrawHiiPackageList(gBcfgHiiHandle);
    // Clearing the handle makes a repeated call do nothing and lets InstallBcfgCommand publish
    // again.
    gBcfgHiiHandle = nullptr;
  }
}

SHELL_STATUS EFIAPI BcfgCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  BcfgRequest Request;
  CommandArguments Arguments;
  if (!StartCommand(u"bcfg", kBcfgOptions, TRUE, FALSE, {&gBcfgHiiHandle, STR_BCFG_PROBLEM},
                    Arguments)) {
    // A parser that could not finish ran out of memory: that is no success.
    return Arguments.Result == SHELL_SUCCESS ? SHELL_OUT_OF_RESOURCES : Arguments.Result;
  }
  // This comes before the count check because -opt stands in for a sub-command: the target alone
  // is then enough, a Count of 2 instead of 3.
  if (Arguments.Has(u"-opt")) {
    Request.OptionData = Arguments.Value(u"-opt");
    if (Request.OptionData == nullptr) {
      PrintBcfg(STR_BCFG_NO_VALUE, u"bcfg", u"-opt");
      return SHELL_INVALID_PARAMETER;
    }
    Request.Action = BcfgAction::Option;
  }
  UINTN Count = Arguments.Count();
  if (Count < (Request.Action == BcfgAction::Option ? 2u : 3u)) {
    PrintBcfg(STR_BCFG_TOO_FEW, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Target = Arguments.Positional(1);
  if (StriColl(Target, u"driver") == 0) {
    Request.Target = BcfgTarget::Driver;
  } else if (StriColl(Target, u"boot") == 0) {
    Request.Target = BcfgTarget::Boot;
  } else {
    PrintBcfg(STR_BCFG_DRIVER_OR_BOOT, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }

  // Request.Order points into this buffer, so it has to live until RunRequest returns.
  PoolPointer<UINT8> Order;
  UINTN OrderSize = 0;
  EFI_STATUS Status = ReadGlobalVariable(OrderVariableName(Request.Target), Order, &OrderSize);
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  // An order that cannot be read, such as one that does not exist yet, counts as empty. add can
  // then create the first entry, while rm, mv and the mod forms find no valid index.
  if (EFI_ERROR(Status)) {
    OrderSize = 0;
  }
  Request.Order = reinterpret_cast<const UINT16 *>(Order.Get());
  // The size is in bytes and each entry takes two, so 6 bytes make 3 entries.
  Request.OrderCount = OrderSize / sizeof(UINT16);

  // The walk comes after the order is read because it checks indexes against OrderCount, and the
  // order could be chosen only once the target was known.
  if (!SubCommandWalk(Arguments, Request).Run()) {
    return SHELL_INVALID_PARAMETER;
  }
  return RunRequest(Request, Arguments.Has(u"-v"));
}
