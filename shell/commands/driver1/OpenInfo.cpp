// openinfo: for every named protocol on one handle, who opened it and how.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/protoinfo/DriverNames.h"
#include "shell/core/support/protoinfo/GuidNames.h"
#include "shell/core/support/protoinfo/HandleIndex.h"

namespace {

// Takes exactly one argument, resolves it to a handle and prints a header for it. ShowOpenInfo
// then walks the protocols on that handle and passes each one it can name to ShowProtocolOpens,
// which prints one line for each open entry. The first failing status ends both loops and travels
// back to OpenInfoCommand, which turns it into a message and a shell status.
const OptionDefinition kOpenInfoOptions[] = {{nullptr, OptionKind::Flag}};

const CHAR16 *AttributeText(UINT32 Attributes) {
  // The whole mask is compared, not single bits, so driver plus exclusive (0x10 | 0x20 = 0x30)
  // needs its own case. Every text is padded to nine characters to keep the columns aligned.
  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    return u"Child    ";
  case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    return u"GetProt  ";
  case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    return u"TestProt ";
  case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    return u"HandProt ";
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    return u"Exclusive";
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    return u"DriverEx ";
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
    return u"Driver   ";
  default:
    return u"Unknown  ";
  }
}

// The open entries of one protocol; EFI_OUT_OF_RESOURCES for an agent without a number.
EFI_STATUS ShowProtocolOpens(EFI_HANDLE Handle, EFI_GUID *Guid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = ModuleBootServices->OpenProtocolInformation(Handle, Guid, &Entries, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN I = 0; I < Count && !EFI_ERROR(Status); ++I) {
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &E = Entries[I];
    UINT64 Agent = GetHandleIndex(E.AgentHandle);
    // Index 0 means that the agent has no number. Leaving by break rather than return still
    // reaches the FreePool below.
    if (Agent == 0) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    const CHAR16 *DriverName = GetComponentDriverName(E.AgentHandle, nullptr);
    // A controller index of 0 is no error, unlike the agent's; it only selects the shorter line.
    UINT64 Controller = GetHandleIndex(E.ControllerHandle);
    // An agent without a driver name never shows its controller.
    if (Controller != 0 && DriverName != nullptr) {
      PrintDriver1(STR_OPENINFO_LINE, UINT32(Agent), UINT32(Controller), E.OpenCount,
                   AttributeText(E.Attributes), DriverName);
    } else {
      PrintDriver1(STR_OPENINFO_MIN_LINE, UINT32(Agent), E.OpenCount, AttributeText(E.Attributes),
                   DriverName != nullptr ? DriverName : u"");
    }
  }
  ModuleBootServices->FreePool(Entries);
  return Status;
}

EFI_STATUS ShowOpenInfo(EFI_HANDLE Handle) {
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = ModuleBootServices->ProtocolsPerHandle(Handle, &Guids, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN I = 0; I < Count && !EFI_ERROR(Status); ++I) {
    // Name owns the looked-up text and releases it on each pass, including the one that skips an
    // unnamed protocol.
    PoolPointer<CHAR16> Name(LookUpGuidName(Guids[I], nullptr));
    if (!Name) {
      continue;
    }
    PrintDriver1(STR_OPENINFO_PROTOCOL, Name.Get());
    Status = ShowProtocolOpens(Handle, Guids[I]);
  }
  // Only the array of pointers is the caller's to free; the GUIDs it points to stay with the
  // firmware.
  ModuleBootServices->FreePool(Guids);
  return Status;
}

} // namespace

SHELL_STATUS EFIAPI OpenInfoCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDriver1Command(u"openinfo", kOpenInfoOptions, TRUE, Arguments)) {
    return Arguments.Result;
  }
  // The count includes the command name, so 2 means one handle argument, found at position 1.
  if (Arguments.Count() > 2) {
    PrintDriver1(STR_GEN_TOO_MANY, u"openinfo");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Argument = Arguments.Positional(1);
  if (Argument == nullptr) {
    PrintDriver1(STR_GEN_TOO_FEW, u"openinfo");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = HandleFromArgument(Argument);
  if (Handle == nullptr) {
    PrintDriver1(STR_GEN_INV_HANDLE, u"openinfo", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  PrintDriver1(STR_OPENINFO_HEADER_LINE, UINT32(GetHandleIndex(Handle)), Handle);
  // Any failure of the walk ends here, after the header and perhaps some entries are already
  // printed.
  if (EFI_ERROR(ShowOpenInfo(Handle))) {
    PrintDriver1(STR_GEN_INV_HANDLE, u"openinfo", Argument);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
