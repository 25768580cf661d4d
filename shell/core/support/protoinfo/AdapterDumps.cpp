// Dumps of network adapters: the information types an adapter reports, each decoded.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "uefi/protocol/AdapterInformation.h"

#include "shell/core/support/protoinfo/ProtocolInfoStrings.h"

namespace {

// Turns the information blocks that a network adapter reports into text. The dump gets the
// adapter's list of type GUIDs, then names each type, fetches its block and passes it to
// AppendBlock, which decodes it by the matching structure. One table of known types serves both
// the naming and the decoding. The text is a single pool string that grows with each append; a
// failed append has already released it and left NULL, so the callers just return.
struct InformationType {
  const EFI_GUID *Guid;
  EFI_STRING_ID Name;
  // The smallest block accepted for the type; AppendBlock checks it before any byte is read.
  UINTN BlockSize;
};

// A new row also needs a branch in AppendBlock, whose last return takes whatever the earlier tests
// let through and prints it as UNDI IPv6 support.
constexpr InformationType kTypes[] = {
    {&EFI_ADAPTER_INFO_MEDIA_STATE_GUID, STR_AIP_MEDIA_STATE_NAME,
     sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)},
    {&EFI_ADAPTER_INFO_NETWORK_BOOT_GUID, STR_AIP_NETWORK_BOOT_NAME,
     sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT)},
    {&EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID, STR_AIP_SAN_MAC_NAME,
     sizeof(EFI_ADAPTER_INFO_SAN_MAC_ADDRESS)},
    {&EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID, STR_AIP_UNDI_IPV6_NAME,
     sizeof(EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT)},
};

// The result points into the constant table, so it is not released.
const InformationType *KnownType(const EFI_GUID *Guid) {
  for (const InformationType &T : kTypes) {
    if (IsSameGuid(T.Guid, Guid)) {
      return &T;
    }
  }
  return nullptr;
}

// The type's name: one of the four known, else its GUID table name, else "UnknownInfoType".
CHAR16 *TypeName(const EFI_GUID *Guid) {
  const InformationType *Known = KnownType(Guid);
  if (Known != nullptr) {
    return LookUpProtocolInfoString(Known->Name);
  }
  CHAR16 *Name = LookUpGuidName(Guid, nullptr);
  return Name != nullptr ? Name : LookUpProtocolInfoString(STR_AIP_UNKNOWN_NAME);
}

BOOLEAN AppendBlock(CHAR16 **Text, const EFI_GUID *Guid, const UINT8 *Block, UINTN Size) {
  const InformationType *Known = KnownType(Guid);
  // A longer block is accepted and its tail ignored. The media state is one EFI_STATUS, 8 bytes on
  // a 64-bit platform: a 4-byte block gets the unrecognized line, a 12-byte block is decoded from
  // its first 8.
  if (Known == nullptr || Size < Known->BlockSize) {
    return AppendLibraryFormat(Text, STR_AIP_UNRECOGNIZED, Guid);
  }
  if (Known->Name == STR_AIP_MEDIA_STATE_NAME) {
    EFI_ADAPTER_INFO_MEDIA_STATE M;
    // The block is a plain byte pointer, so it is copied into a local structure instead of being
    // read through a cast that assumes alignment.
    __builtin_memcpy(&M, Block, sizeof(M));
    return AppendLibraryFormat(Text, STR_AIP_MEDIA_STATE, M.MediaState);
  }
  if (Known->Name == STR_AIP_NETWORK_BOOT_NAME) {
    EFI_ADAPTER_INFO_NETWORK_BOOT B;
    __builtin_memcpy(&B, Block, sizeof(B));
    return AppendLibraryFormat(Text, STR_AIP_NETWORK_BOOT, B.iScsiIpv4BootCapablity,
                               B.iScsiIpv6BootCapablity, B.FCoeBootCapablity, B.OffloadCapability,
                               B.iScsiMpioCapability, B.iScsiIpv4Boot, B.iScsiIpv6Boot, B.FCoeBoot);
  }
  if (Known->Name == STR_AIP_SAN_MAC_NAME) {
    // The structure has room for a longer address, but only the six bytes of an Ethernet address
    // are printed.
    const UINT8 *Mac = Block;
    return AppendLibraryFormat(Text, STR_AIP_SAN_MAC, Mac[0], Mac[1], Mac[2], Mac[3], Mac[4],
                               Mac[5]);
  }
  return AppendLibraryFormat(Text, STR_AIP_UNDI_IPV6, Block[0]);
}

} // namespace

CHAR16 *EFIAPI DumpAdapterInformation(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Aip = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID));
  if (Aip == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return LookUpProtocolInfoString(STR_GUID_ADAPTERINFO);
  }
  CHAR16 *Text = nullptr;
  EFI_GUID *Types = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = Aip->GetSupportedTypes(Aip, &Types, &Count);
  // An adapter that cannot list its types still yields a line with the status.
  if (Status != EFI_SUCCESS) {
    AppendLibraryFormat(&Text, STR_AIP_NO_TYPES, Status);
    return Text;
  }
  PoolPointer<EFI_GUID> TypesGuard(Types);
  if (!AppendLibraryFormat(&Text, STR_AIP_TYPES) || !AppendText(&Text, u"\r\n")) {
    return nullptr;
  }
  for (UINTN I = 0; I < Count; ++I) {
    PoolPointer<CHAR16> Name(TypeName(&Types[I]));
    if (!AppendLibraryFormat(&Text, STR_AIP_TYPE_GUID, I, &Types[I]) ||
        !AppendLibraryFormat(&Text, STR_AIP_TYPE_NAME, Name ? Name.Get() : u"")) {
      return nullptr;
    }
    VOID *Block = nullptr;
    UINTN Size = 0;
    Status = Aip->GetInformation(Aip, &Types[I], &Block, &Size);
    // The guard is made before the status is looked at, so a block is released at the end of each
    // pass whichever branch runs.
    PoolPointer<UINT8> BlockGuard(Block);
    // A type whose block cannot be fetched gets a line with the status and the loop goes on; only
    // a failed append ends the dump.
    BOOLEAN Appended = Status != EFI_SUCCESS
                           ? AppendLibraryFormat(&Text, STR_AIP_NO_INFORMATION, Status)
                           : AppendBlock(&Text, &Types[I], BlockGuard.Get(), Size);
    if (!Appended) {
      return nullptr;
    }
  }
  return Text;
}
