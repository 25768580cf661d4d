// dblk: dumps up to 16 blocks of the block device behind a mapping, read through its block I/O
// protocol.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ScopeGuards.h"
#include "shell/core/registry/CommandUtilities.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "uefi/protocol/BlockIo.h"

namespace {

// Reads a small run of blocks from the device behind a mapping name and prints them as a hex dump.
// DblkCommand checks the arguments, turns the mapping into a device path and confirms that block
// I/O can be located on it. DumpBlocks then locates the protocol again through OpenBlockIo, reads
// all blocks in one request into an aligned pool buffer and prints them. The block address
// defaults to 0 and the count to 1.
const OptionDefinition kNoOptions[] = {{nullptr, OptionKind::Flag}};

// Larger counts are lowered to this limit rather than refused, which also keeps the count within
// the UINT8 that DumpBlocks takes.
constexpr UINT64 kMaxBlocks = 0x10;

// The hexadecimal number Text into *Value; FALSE (its message printed) when it is none.
BOOLEAN ReadHexArgument(const CHAR16 *Text, UINT64 *Value) {
  if (!IsNumberArgument(Text, TRUE, FALSE) || EFI_ERROR(ParseNumber(Text, Value, TRUE, FALSE))) {
    PrintDebug1(STR_GEN_PARAM_INV, u"dblk", Text);
    return FALSE;
  }
  return TRUE;
}

// The block I/O protocol on the device of Path, opened for the shell's image.
EFI_STATUS OpenBlockIo(const EFI_DEVICE_PATH_PROTOCOL *Path, OpenedProtocol &Opened) {
  // LocateDevicePath moves the pointer it is given to the unmatched rest of the path, so it gets a
  // local copy and the caller's Path stays put.
  auto *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Device = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Walker, &Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Opened.Open(Device, &EFI_BLOCK_IO_PROTOCOL_GUID, ModuleImageHandle, nullptr,
                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

SHELL_STATUS DumpBlocks(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT64 Lba, UINT8 BlockCount) {
  OpenedProtocol Opened;
  if (EFI_ERROR(OpenBlockIo(Path, Opened))) {
    return SHELL_NOT_FOUND;
  }
  auto *BlockIo = Opened.As<EFI_BLOCK_IO_PROTOCOL>();
  UINTN Size = UINTN(BlockCount) * BlockIo->Media->BlockSize;
  // An IoAlign of 0 means no requirement; using 1 instead keeps the modulo below from dividing by
  // zero.
  UINTN Align = BlockIo->Media->IoAlign != 0 ? BlockIo->Media->IoAlign : 1;
  PoolPointer<UINT8> Buffer;
  UINT8 *Data = nullptr;
  if (Size != 0) {
    Buffer.Reset(static_cast<UINT8 *>(ObtainZeroedPool(Size + Align)));
    if (!Buffer) {
      PrintDebug1(STR_GEN_OUT_MEM, u"dblk");
      return SHELL_OUT_OF_RESOURCES;
    }
    UINTN Address = reinterpret_cast<UINTN>(Buffer.Get());
    // Moves up to the next multiple of Align, with the extra Align bytes of the allocation as
    // room. For address 0x1008 and Align 0x200 the remainder is 8, so Data starts 0x1F8 bytes in,
    // at 0x1200. The outer modulo turns a full step into 0 when the address is already aligned.
    Data = Buffer.Get() + (Align - Address % Align) % Align;
  } else {
    PrintDebug1(STR_DBLK_BLOCK_SIZE, BlockIo->Media->BlockSize, UINTN(BlockCount));
  }
  // Nothing is read into a buffer that is not there.
  EFI_STATUS Status = Data == nullptr
                          ? EFI_BAD_BUFFER_SIZE
                          : BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Size, Data);
  if (EFI_ERROR(Status)) {
    PrintDebug1(STR_GEN_READ_FAIL, u"dblk", u"BlockIo");
    return SHELL_DEVICE_ERROR;
  }
  PrintDebug1(STR_DBLK_HEADER, Lba, Size, BlockIo);
  PrintHexDump(2, 0, Size, Data);
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI DblkCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"dblk", kNoOptions, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  if (Count > 4) {
    PrintDebug1(STR_GEN_TOO_MANY, u"dblk");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count < 2) {
    PrintDebug1(STR_GEN_TOO_FEW, u"dblk");
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Lba = 0;
  UINT64 Blocks = 1;
  // Collects the outcome of both numbers, so that a bad address does not hide the message for a
  // bad count.
  BOOLEAN Valid = TRUE;
  if (Count > 2 && !ReadHexArgument(Arguments.Positional(2), &Lba)) {
    Valid = FALSE;
  }
  if (Count > 3) {
    if (!ReadHexArgument(Arguments.Positional(3), &Blocks)) {
      Valid = FALSE;
    } else if (Blocks == 0) {
      PrintDebug1(STR_GEN_PARAM_INV, u"dblk", Arguments.Positional(3));
      Valid = FALSE;
    } else if (Blocks > kMaxBlocks) {
      Blocks = kMaxBlocks;
    }
  }
  if (!Valid) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Device = Arguments.Positional(1);
  const EFI_DEVICE_PATH_PROTOCOL *Path = BoundShellProtocol->GetDevicePathFromMap(Device);
  if (Path == nullptr) {
    PrintDebug1(STR_GEN_PARAM_INV, u"dblk", Device);
    return SHELL_INVALID_PARAMETER;
  }
  auto *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  // Only EFI_NOT_FOUND gets this message; after another error DumpBlocks tries the lookup again
  // and returns SHELL_NOT_FOUND if it fails there too.
  if (ModuleBootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Walker, &Handle) ==
      EFI_NOT_FOUND) {
    PrintDebug1(STR_DBLK_NO_BLOCK_IO, u"dblk", Device, u"BlockIo");
    return SHELL_INVALID_PARAMETER;
  }
  return DumpBlocks(Path, Lba, static_cast<UINT8>(Blocks));
}
