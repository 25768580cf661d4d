// ver: the shell's support level and version, and the firmware's UEFI revision and vendor.
#include "shell/commands/level3/Level3Commands.h"

#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/level3/Level3Strings.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Prints the shell's version line and, unless asked for the terse form, the supplier and firmware
// lines. VerCommand checks the argument count and leaves the choice of lines to PrintVersions,
// whose status it returns after handling -_pa.
const OptionDefinition kVerOptions[] = {
    {u"-s", OptionKind::Flag},   {u"-terse", OptionKind::Flag}, {u"-t", OptionKind::Flag},
    {u"-_pa", OptionKind::Flag}, {nullptr, OptionKind::Flag},
};

// The shell's line by support level.
constexpr EFI_STRING_ID kShellLines[] = {STR_VER_OUTPUT_SHELL_MINIMAL,
                                         STR_VER_OUTPUT_SHELL_SCRIPTING, STR_VER_OUTPUT_SHELL_BASIC,
                                         STR_VER_OUTPUT_SHELL_INTERACTIVE};

SHELL_STATUS PrintVersions(const CommandArguments &Arguments) {
  BOOLEAN Terse = Arguments.Has(u"-terse") || Arguments.Has(u"-t");
  INT32 Major = INT32(BoundShellProtocol->MajorVersion);
  INT32 Minor = INT32(BoundShellProtocol->MinorVersion);
  // -s prints the bare version number, which leaves nothing to shorten, so a terse flag beside it
  // is refused.
  if (Arguments.Has(u"-s")) {
    if (Terse) {
      PrintLevel3(STR_VER_TERSE_CONFLICT, u"ver", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    PrintLevel3AtLineStart(STR_VER_OUTPUT_SIMPLE, Major, Minor);
    return SHELL_SUCCESS;
  }
  // The support level is the index, so it must lie between 0 and 3 and the table must keep its
  // order.
  PrintLevel3AtLineStart(kShellLines[kShellSupportLevel], Major, Minor);
  if (!Terse) {
    EFI_SYSTEM_TABLE *System = ModuleSystemTable;
    UINT32 Revision = System->Hdr.Revision;
    PrintLevel3(STR_VER_SUPPLIER);
    // The upper 16 bits are the major revision and the lower 16 the minor: 0x00020046 gives 2 and
    // 70.
    PrintLevel3(STR_VER_OUTPUT_UEFI, INT32(Revision >> 16), INT32(Revision & 0xFFFF),
                System->FirmwareVendor, System->FirmwareRevision);
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI VerCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartLevel3Command(u"ver", kVerOptions, TRUE, FALSE, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Count() > 1) {
    PrintLevel3(STR_GEN_TOO_MANY, u"ver");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = PrintVersions(Arguments);
  // Runs whatever PrintVersions returned, so the line also follows a flag conflict; surplus
  // arguments have already ended the command.
  if (Arguments.Has(u"-_pa")) {
    PrintLevel3(STR_VER_PA, INT32(64));
  }
  return Result;
}
