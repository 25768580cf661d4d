// Test image: writes the load option Boot0005 and a BootOrder naming it through SetVariable, and a
// volatile variable that must not reach the store, then probes Boot0005 back.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/runtime-services/images/ImageOutput.h"
#include "uefi/DevicePath.h"

// Builds a load option in a stack buffer, stores it together with a boot order and a volatile
// variable, then asks for the option's size and attributes without reading its data. A failed
// write returns its status at once, so the closing console line appears only after all three
// writes succeeded and the probe matched what was written.
IMAGE_WITHOUT_LIBRARIES();

namespace {

constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kLoadOptionActive = 0x00000001;
constexpr EFI_GUID kPartitionSignature = {
    0x1b2c3d4e, 0x5f60, 0x4a71, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};
constexpr EFI_GUID kTestVendor = {
    0x2d7f0c51, 0x8a36, 0x4b1e, {0x9f, 0x40, 0x13, 0x6c, 0x2a, 0x75, 0xe0, 0xd8}};

// Appends packed fields at At and moves it forward; the caller provides enough room. Copying bytes
// lets a field start at any offset, as with the 64-bit start LBA at offset 52, and keeps the
// machine's byte order.
struct Writer {
  UINT8 *At;
  void Bytes(const void *Data, UINTN Size) {
    for (UINTN I = 0; I < Size; ++I) {
      *At++ = static_cast<const UINT8 *>(Data)[I];
    }
  }
  void U8(UINT8 V) { *At++ = V; }
  void U16(UINT16 V) { Bytes(&V, 2); }
  void U32(UINT32 V) { Bytes(&V, 4); }
  void U64(UINT64 V) { Bytes(&V, 8); }
  void Text(const CHAR16 *T) {
    do {
      U16(*T);
    } while (*T++ != 0);
  }
};

// Attributes, path list length, description, HD(1,GPT,...)/\EFI\runtime\test.efi/End.
UINTN BuildLoadOption(UINT8 *Buffer) {
  static const CHAR16 kPath[] = u"\\EFI\\runtime\\test.efi";
  // 4 header bytes, 4 for the number, 8 + 8 for start and size, 16 for the signature and 2 for the
  // closing type bytes.
  constexpr UINT16 kHdLength = 42;
  // sizeof counts the terminator, so 22 units give 4 + 44 = 48.
  constexpr UINT16 kFileLength = UINT16(4 + sizeof(kPath));
  Writer W{Buffer};
  W.U32(kLoadOptionActive);
  // Covers the three nodes but not the description: 42 + 48 + 4 = 94. It must change along with
  // any node added below.
  W.U16(kHdLength + kFileLength + END_DEVICE_PATH_LENGTH);
  W.Text(u"Runtime test entry");
  W.U8(MEDIA_DEVICE_PATH);
  W.U8(MEDIA_HARDDRIVE_DP);
  W.U16(kHdLength);
  W.U32(1);      // partition number
  W.U64(0x800);  // start LBA
  W.U64(0x2000); // size in blocks
  W.Bytes(&kPartitionSignature, sizeof(kPartitionSignature));
  W.U8(2); // GPT
  W.U8(2); // GUID signature
  W.U8(MEDIA_DEVICE_PATH);
  W.U8(MEDIA_FILEPATH_DP);
  W.U16(kFileLength);
  W.Bytes(kPath, sizeof(kPath));
  W.U8(END_DEVICE_PATH_TYPE);
  W.U8(END_ENTIRE_DEVICE_PATH_SUBTYPE);
  W.U16(END_DEVICE_PATH_LENGTH);
  return UINTN(W.At - Buffer);
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *St) {
  EFI_RUNTIME_SERVICES *Rt = St->RuntimeServices;
  UINT8 Option[256];
  UINTN Size = BuildLoadOption(Option);
  EFI_STATUS Status = Rt->SetVariable(u"Boot0005", &EFI_GLOBAL_VARIABLE, kNvBsRt, Size, Option);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT16 Order[] = {0x0005};
  Status = Rt->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, kNvBsRt, sizeof(Order), Order);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 Scratch[] = {1, 2, 3};
  Status = Rt->SetVariable(u"VolatileScratch", &kTestVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                           sizeof(Scratch), Scratch);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 Attributes = 0;
  UINTN Probe = 0;
  // With no buffer and a size of 0, the expected answer is EFI_BUFFER_TOO_SMALL with the needed
  // size in Probe, 138 here; even a success status counts as a failure.
  Status = Rt->GetVariable(u"Boot0005", &EFI_GLOBAL_VARIABLE, &Attributes, &Probe, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Probe != Size || Attributes != kNvBsRt) {
    return EFI_VOLUME_CORRUPTED;
  }
  image::Print(St, u"wrote Boot0005 (");
  image::PrintDecimal(St, Size);
  image::Print(St, u" bytes) and BootOrder\r\n");
  return EFI_SUCCESS;
}
