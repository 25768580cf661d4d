// What every dump shares: opening its protocol and appending formats of the library's package.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"

namespace {

// Puts Longer in place of *Text, releasing the old text; FALSE when Longer is NULL.
BOOLEAN ReplaceText(CHAR16 **Text, CHAR16 *Longer) {
  if (*Text != nullptr) {
    ReleasePool(*Text);
  }
  *Text = Longer;
  return Longer != nullptr;
}

} // namespace

VOID *OpenProtocolForDump(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  if (ModuleBootServices->OpenProtocol(Handle, Guid, &Interface, ModuleImageHandle, nullptr,
                                       EFI_OPEN_PROTOCOL_GET_PROTOCOL) != EFI_SUCCESS) {
    return nullptr;
  }
  return Interface;
}

BOOLEAN EFIAPI AppendLibraryFormat(CHAR16 **Text, UINTN Id, ...) {
  PoolPointer<CHAR16> Format(LookUpProtocolInfoString(static_cast<EFI_STRING_ID>(Id)));
  CHAR16 *Longer = nullptr;
  if (Format) {
    VA_LIST Args;
    VA_START(Args, Id);
    Longer = AppendFormattedWithList(*Text, Format.Get(), Args);
    VA_END(Args);
  }
  return ReplaceText(Text, Longer);
}

BOOLEAN AppendText(CHAR16 **Text, const CHAR16 *Literal) {
  return ReplaceText(Text, AppendFormatted(*Text, u"%s", Literal));
}
