// Dumps of debug agents: the instruction set a debug support protocol serves.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

#include "commonlib/format/Format.h"
#include "uefi/protocol/DebugSupport.h"

#include "shell/core/support/protoinfo/ProtocolInfoStrings.h"

// Reports the instruction set of a debug support protocol by name for three known values and as a
// hexadecimal number for others, and gives nullptr unless Verbose is set.
CHAR16 *EFIAPI DumpInstructionSet(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Debug = static_cast<EFI_DEBUG_SUPPORT_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_DEBUG_SUPPORT_PROTOCOL_GUID));
  if (Debug == nullptr || !Verbose) {
    return nullptr;
  }
  const CHAR16 *Name = Debug->Isa == IsaIa32  ? u"IA32"
                       : Debug->Isa == IsaIpf ? u"IPF"
                       : Debug->Isa == IsaEbc ? u"EBC"
                                              : nullptr;
  CHAR16 *Text = nullptr;
  if (Name != nullptr) {
    AppendLibraryFormat(&Text, STR_ISA, Name);
    return Text;
  }
  // The longest 32-bit result is "0x" with eight digits, eleven characters with its NUL, so 16 are
  // enough.
  CHAR16 Value[16];
  FormatToBuffer(Value, sizeof(Value), u"0x%x", static_cast<UINT32>(Debug->Isa));
  AppendLibraryFormat(&Text, STR_ISA_UNKNOWN, Value);
  return Text;
}
