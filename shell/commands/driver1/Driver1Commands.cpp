// The Driver1 command set's frame: registration of its commands under the profile, its string
// package, and what its handlers share.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"

// Ties the commands to the shell and gives their handlers common steps. RegisterDriver1Commands
// passes the command table, the string package and the address of gDriver1HiiHandle to the set
// constructor; PrintDriver1 reads that handle, so registration has to come first. Handlers begin
// with one of the Start functions, which parse into a CommandArguments and, on FALSE, leave the
// status to return. The other helpers resolve handle numbers, test protocols, read the language
// option and gather handle lists.
EFI_HII_HANDLE gDriver1HiiHandle = nullptr;
BOOLEAN gDriver1InReconnect = FALSE;

namespace {

const CHAR16 *EFIAPI GetDriver1ManName() {
  return u"Driver1Commands";
}

// Registration order; every command may affect lasterror.
const CommandDefinition kDriver1Commands[] = {
    {u"connect", ConnectCommand, TRUE, STR_GET_HELP_CONNECT},
    {u"devices", DevicesCommand, TRUE, STR_GET_HELP_DEVICES},
    {u"openinfo", OpenInfoCommand, TRUE, STR_GET_HELP_OPENINFO},
    {u"disconnect", DisconnectCommand, TRUE, STR_GET_HELP_DISCONNECT},
    {u"reconnect", ReconnectCommand, TRUE, STR_GET_HELP_RECONNECT},
    {u"unload", UnloadCommand, TRUE, STR_GET_HELP_UNLOAD},
    {u"drvdiag", DrvDiagCommand, TRUE, STR_GET_HELP_DRVDIAG},
    {u"dh", DhCommand, TRUE, STR_GET_HELP_DH},
    {u"drivers", DriversCommand, TRUE, STR_GET_HELP_DRIVERS},
    {u"devtree", DevTreeCommand, TRUE, STR_GET_HELP_DEVTREE},
    {u"drvcfg", DrvCfgCommand, TRUE, STR_GET_HELP_DRVCFG},
    {nullptr, nullptr, FALSE, 0},
};

} // namespace

EFI_STATUS EFIAPI RegisterDriver1Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const CommandSetDefinition Set = {
      .Level = 0,
      .ProfileBit = 0,
      .Profile = u"Driver1",
      .PackageListGuid = &Driver1PackageListGuid,
      .Strings = reinterpret_cast<const HiiPackageBlock *>(Driver1StringPackages),
      .GetManName = GetDriver1ManName,
      .Commands = kDriver1Commands,
      .Aliases = nullptr,
      .HelpOnlyWhenInteractive = FALSE,
  };
  return ConstructCommandSet(Set, &gDriver1HiiHandle);
}

EFI_STATUS EFIAPI UnregisterDriver1Commands(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return DestructCommandSet(&gDriver1HiiHandle);
}

BOOLEAN StartDriver1Command(const CHAR16 *Command, const OptionDefinition *Table,
                            BOOLEAN WithCollation, CommandArguments &Arguments) {
  return StartCommand(Command, Table, WithCollation, FALSE, {&gDriver1HiiHandle, STR_GEN_PROBLEM},
                      Arguments);
}

BOOLEAN StartMappedDriver1Command(const CHAR16 *Command, const OptionDefinition *Table,
                                  BOOLEAN WithCollation, CommandArguments &Arguments) {
  if (StartDriver1Command(Command, Table, WithCollation, Arguments)) {
    return TRUE;
  }
  // Only memory exhaustion leaves the parser without a message.
  if (Arguments.Result == SHELL_SUCCESS) {
    // An unknown option already carries its own status. Here DriverCommandStatus turns
    // EFI_OUT_OF_RESOURCES into SHELL_NOT_FOUND, so the command does not end as a success.
    Arguments.Result = DriverCommandStatus(EFI_OUT_OF_RESOURCES);
  }
  return FALSE;
}

EFI_HANDLE HandleFromArgument(const CHAR16 *Text) {
  UINT64 Index = 0;
  if (Text == nullptr || ParseNumber(Text, &Index, TRUE, FALSE) != EFI_SUCCESS) {
    return nullptr;
  }
  return GetHandleByIndex(Index);
}

// A TEST_PROTOCOL open hands back no interface, which is why that argument may be null, and it
// needs no matching CloseProtocol. The null check comes first so that callers may pass an empty
// handle slot.
BOOLEAN HandleCarries(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  return Handle != nullptr &&
         ModuleBootServices->OpenProtocol(Handle, Protocol, nullptr, ModuleImageHandle, nullptr,
                                          EFI_OPEN_PROTOCOL_TEST_PROTOCOL) == EFI_SUCCESS;
}

// Exactly Count entries are read, without stopping at a null one, which simply fails
// HandleCarries. Second may be null to test a single protocol, and a Count of 0 gives FALSE.
BOOLEAN AnyCarriesEither(EFI_HANDLE *Drivers, UINTN Count, const EFI_GUID *First,
                         const EFI_GUID *Second) {
  for (UINTN I = 0; I < Count; ++I) {
    if (HandleCarries(Drivers[I], First) ||
        (Second != nullptr && HandleCarries(Drivers[I], Second))) {
      return TRUE;
    }
  }
  return FALSE;
}

CommandLanguage::~CommandLanguage() {
  if (Language != nullptr) {
    ReleasePool(Language);
  }
}

namespace {

// A pool copy of Text with each character cut to its low byte; NULL without memory.
CHAR8 *NarrowIntoPool(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  auto *Out = static_cast<CHAR8 *>(ObtainPool(Length + 1));
  if (Out != nullptr) {
    // Runs to Length inclusive to copy the terminator: "en-US" has Length 5 and fills 6 bytes. A
    // character above 0xFF loses its high byte, so U+0141 becomes 0x41, "A".
    for (UINTN I = 0; I <= Length; ++I) {
      Out[I] = CHAR8(Text[I] & 0xFF);
    }
  }
  return Out;
}

} // namespace

BOOLEAN ReadLanguageOption(const CHAR16 *Command, const CommandArguments &Arguments,
                           const CHAR8 *Fallback, CommandLanguage &Out, SHELL_STATUS *Result) {
  if (!Arguments.Has(u"-l")) {
    // Out has to arrive empty, since its pointer is overwritten without a release. With neither
    // "-l" nor a fallback it stays null and that counts as success, so this case must return
    // before the shared memory check below.
    if (Fallback == nullptr) {
      return TRUE;
    }
    UINTN Size = 0;
    while (Fallback[Size++] != 0) {
    }
    Out.Language = static_cast<CHAR8 *>(DuplicateIntoPool(Size, Fallback));
  } else {
    const CHAR16 *Value = Arguments.Value(u"-l");
    if (Value == nullptr) {
      PrintDriver1(STR_GEN_NO_VALUE, Command, u"-l");
      *Result = SHELL_INVALID_PARAMETER;
      return FALSE;
    }
    Out.Language = NarrowIntoPool(Value);
  }
  if (Out.Language == nullptr) {
    PrintDriver1(STR_GEN_OUT_MEM, Command);
    *Result = SHELL_OUT_OF_RESOURCES;
    return FALSE;
  }
  return TRUE;
}

BOOLEAN StartListingCommand(const CHAR16 *Command, const OptionDefinition *Table,
                            UINTN MaxPositionals, CommandArguments &Arguments,
                            CommandLanguage &Language, SHELL_STATUS *Result) {
  if (!StartDriver1Command(Command, Table, TRUE, Arguments)) {
    *Result = Arguments.Result;
    return FALSE;
  }
  // Language belongs to the caller, so its destructor frees the copy even when the positional
  // count is refused afterwards.
  if (!ReadLanguageOption(Command, Arguments, nullptr, Language, Result)) {
    return FALSE;
  }
  if (Arguments.Count() > MaxPositionals) {
    PrintDriver1(STR_GEN_TOO_MANY, Command);
    *Result = SHELL_INVALID_PARAMETER;
    return FALSE;
  }
  return TRUE;
}

RelatedHandles::RelatedHandles(EFI_HANDLE Driver, EFI_HANDLE Controller, UINT64 Mask,
                               EFI_HANDLE Given) {
  if (Given != nullptr) {
    // Found stays empty here. The index operator returns One for whatever index it gets, so
    // callers must keep below Count.
    One = Given;
    Count = 1;
    return;
  }
  EFI_HANDLE *Array = nullptr;
  if (EFI_ERROR(QueryHandleRelations(Driver, Controller, Mask, &Count, &Array))) {
    Count = 0;
  }
  Found.Reset(Array);
}

DriverHandles::DriverHandles(EFI_HANDLE Given, const EFI_GUID *First, const EFI_GUID *Second) {
  if (Given != nullptr) {
    // One[1] stays null and ends the list. Drivers() then points into this object, so the list
    // must not be used after the object is gone.
    One[0] = Given;
    return;
  }
  // A null Second just ends this list one entry sooner, leaving First alone to be searched.
  const EFI_GUID *const Protocols[] = {First, Second, nullptr};
  All.Reset(LocateHandlesForAnyProtocol(Protocols));
}

CHAR16 *DeviceNameOf(EFI_HANDLE Handle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, const CHAR8 *Language) {
  CHAR16 *Name = nullptr;
  if (BoundShellProtocol == nullptr || EFI_ERROR(BoundShellProtocol->GetDeviceName(
                                           Handle, Flags, const_cast<CHAR8 *>(Language), &Name))) {
    return nullptr;
  }
  return Name;
}
