// The decompress protocol's two members forward to the common decoder, which keeps its state in
// the caller's scratch buffer; the protocol itself holds nothing.
#include "platform/decompress/DecompressProtocol.h"

#include "commonlib/decompress/Decompress.h"

namespace platform {
namespace {

// Adapts the common decoder to the protocol's calling form: both members check only This, pass the
// other arguments on unchanged and return the decoder's status, so judging sizes and buffers is
// left to the decoder. A caller asks GetInfo for the two sizes first, then calls Decompress with
// buffers of those sizes. The accessor and the installer hand out the same static instance.
EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                          UINT32 *DestinationSize, UINT32 *ScratchSize) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return DecompressGetInfo(Source, SourceSize, DestinationSize, ScratchSize);
}

EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                             VOID *Destination, UINT32 DestinationSize, VOID *Scratch,
                             UINT32 ScratchSize) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return DecompressStream(Source, SourceSize, Destination, DestinationSize, Scratch, ScratchSize);
}

EFI_DECOMPRESS_PROTOCOL gDecompress = {
    .GetInfo = GetInfo,
    .Decompress = Decompress,
};

} // namespace

EFI_DECOMPRESS_PROTOCOL &DecompressProtocol() {
  return gDecompress;
}

EFI_STATUS InstallDecompressProtocol(EFI_BOOT_SERVICES *BootServices) {
  if (BootServices == nullptr || BootServices->InstallProtocolInterface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null handle asks for a new one. It stays local, so the caller does not learn it.
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, &EFI_DECOMPRESS_PROTOCOL_GUID,
                                                EFI_NATIVE_INTERFACE, &gDecompress);
}

} // namespace platform
