// bcfg dump: every option of the order, with its description, device path text and whether
// optional data follow (shown in hex with -v). A variable that is missing, unreadable or not a
// well-formed load option is reported by name and the dump goes on with the next.
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/CommandUtilities.h"
#include "shell/debug/bcfg/BcfgInternal.h"

namespace {

// Prints option Index of the order; FALSE (its message printed) when it cannot be shown.
BOOLEAN DumpOption(const BcfgRequest &Request, UINTN Index, BOOLEAN Verbose) {
  VariableName Name = OptionVariableName(Request.Target, Request.Order[Index]);
  PoolPointer<UINT8> Data;
  UINTN Size = 0;
  EFI_STATUS Status = ReadGlobalVariable(Name.Text, Data, &Size);
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return FALSE;
  }
  if (EFI_ERROR(Status)) {
    PrintBcfg(STR_BCFG_READ_FAIL, u"bcfg", Name.Text);
    return FALSE;
  }
  if (!IsWellFormedLoadOption(Data.Get(), Size)) {
    PrintBcfg(STR_BCFG_VAR_CORRUPT, u"bcfg", Name.Text);
    return FALSE;
  }
  // Well-formed: the description's NUL and the whole path list lie inside the data.
  const auto *Description =
      reinterpret_cast<const CHAR16 *>(Data.Get() + kLoadOptionDescriptionOffset);
  UINTN PathOffset = kLoadOptionDescriptionOffset + MeasureWideString(Description);
  UINTN OptionalOffset = PathOffset + LoadUnaligned16(Data.Get() + 4);
  PoolPointer<CHAR16> PathText(RenderDevicePathText(
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data.Get() + PathOffset), TRUE, FALSE));
  if (!PathText) {
    PrintBcfg(STR_BCFG_NO_MEMORY, u"bcfg");
    return FALSE;
  }
  BOOLEAN HasOptional = OptionalOffset < Size;
  PrintBcfg(STR_BCFG_OPTION, Index, Name.Text, Description, PathText.Get(),
            HasOptional ? u'Y' : u'N');
  if (Verbose && HasOptional) {
    PrintHexDump(2, 0, Size - OptionalOffset, Data.Get() + OptionalOffset);
  }
  return TRUE;
}

} // namespace

SHELL_STATUS DumpLoadOptions(const BcfgRequest &Request, BOOLEAN Verbose) {
  if (Request.OrderCount == 0) {
    PrintBcfg(STR_BCFG_NO_OPTIONS);
    return SHELL_SUCCESS;
  }
  BOOLEAN Failed = FALSE;
  for (UINTN Index = 0; Index < Request.OrderCount; ++Index) {
    if (!DumpOption(Request, Index, Verbose)) {
      Failed = TRUE;
    }
  }
  return Failed ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}
