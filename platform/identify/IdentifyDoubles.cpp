// The identification doubles. Every device is one record that owns its interfaces and device
// path; the records live until the next configuration, as the platform does.
#include "platform/identify/IdentifyDoubles.h"

#include "platform/blockio/DiskImage.h"
#include "platform/core/Memory.h"
#include "platform/core/Records.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/DiskInfo.h"
#include "uefi/protocol/NvmExpressPassThru.h"
#include "uefi/protocol/UsbIo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace platform {
namespace {

// Stored at the start of each Device and checked by From, which recovers the record from an
// interface pointer.
constexpr uint32_t kSignature = SIGNATURE_32('I', 'D', 'D', 'V');
// The USB language id for US English, the one language UsbLanguages lists and UsbString answers.
constexpr UINT16 kEnglish = 0x0409;

// The kind decides which settings ParseSpec takes, which device path node it appends and which
// protocol Install publishes.
enum class Kind { Usb, Ata, Scsi, Sd, Emmc, Nvme };

// The interfaces are embedded, so a caller's pointer leads back to the record, and Install hands
// out addresses inside it. A record must therefore stay where it is once installed; the list holds
// them through unique_ptr so that growing or moving the list leaves them in place.
struct Device {
  uint32_t Signature = kSignature;
  Kind What = Kind::Usb;
  EFI_USB_IO_PROTOCOL Usb{};
  EFI_DISK_INFO_PROTOCOL DiskInfo{};
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL PassThru{};
  EFI_NVM_EXPRESS_PASS_THRU_MODE PassThruMode{};
  EFI_USB_DEVICE_DESCRIPTOR UsbDevice{};
  EFI_USB_INTERFACE_DESCRIPTOR UsbInterface{};
  std::u16string Strings[3]; // manufacturer, product, serial number (string indexes 1 to 3)
  // The raw bytes a caller reads back: from a file for ATA, SCSI and NVMe, from the 32 digits of
  // the CID for SD and eMMC. It stays empty for USB.
  std::vector<uint8_t> Data; // identify, inquiry or CID bytes
  // The one namespace an NVMe double reports; the nsid setting replaces the default.
  uint32_t Namespace = 1;
  int Partition = -1; // eMMC controller node number; -1: none
  // Both are installed by the address of their bytes, so nothing may be appended after Install.
  // ChildPath is filled for NVMe alone, for the handle of its namespace.
  std::vector<uint8_t> Path, ChildPath;
  DiskImagePtr Disk; // a USB device's medium, removable
};

std::vector<std::unique_ptr<Device>> &Configured() {
  // Shared by the two public functions: ConfigureIdentifyDoubles replaces the list and
  // InstallIdentifyDoubles walks it.
  static std::vector<std::unique_ptr<Device>> Devices;
  return Devices;
}

// Member names the field that This points at, which gives the distance back to the start of the
// record. The service functions treat a null result as an invalid parameter.
template <auto Member, typename Interface> Device *From(Interface *This) {
  return RecordFromInterface<Device, Member, kSignature>(This);
}

void AppendNode(std::vector<uint8_t> &Path, uint8_t Type, uint8_t SubType, const void *Data,
                size_t Size) {
  // A node's length includes its own 4-byte header and is stored low byte first. The 20 data bytes
  // of a vendor node give 24, stored as 0x18, 0x00. The field has 16 bits, so Size must stay below
  // 65532.
  uint16_t Length = uint16_t(4 + Size);
  Path.insert(Path.end(), {Type, SubType, uint8_t(Length), uint8_t(Length >> 8)});
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  Path.insert(Path.end(), Bytes, Bytes + Size);
}

void AppendEnd(std::vector<uint8_t> &Path) {
  // The end node is a bare header of length 4. It must be the last thing appended, since readers
  // of a path stop there.
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
}

// The GUID is the same for each double, so the index behind it is what keeps two devices of one
// kind from having equal paths.
std::vector<uint8_t> VendorNode(uint32_t Index) {
  std::vector<uint8_t> Path;
  uint8_t Data[sizeof(EFI_GUID) + 4];
  std::memcpy(Data, &kIdentifyVendorGuid, sizeof(EFI_GUID));
  std::memcpy(Data + sizeof(EFI_GUID), &Index, 4);
  AppendNode(Path, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Data, sizeof Data);
  return Path;
}

// USB ---------------------------------------------------------------------------------------

EFI_STATUS EFIAPI UsbNoTransfer() {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Out) {
  Device *D = From<&Device::Usb>(This);
  if (D == nullptr || Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Out = D->UsbDevice;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                         EFI_USB_INTERFACE_DESCRIPTOR *Out) {
  Device *D = From<&Device::Usb>(This);
  if (D == nullptr || Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Out = D->UsbInterface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbConfigDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_CONFIG_DESCRIPTOR *) {
  // The double keeps no configuration or endpoint data, so both queries report that there is none.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI UsbEndpointDescriptor(EFI_USB_IO_PROTOCOL *, UINT8,
                                        EFI_USB_ENDPOINT_DESCRIPTOR *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI UsbString(EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Index,
                            CHAR16 **String) {
  Device *D = From<&Device::Usb>(This);
  if (D == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The index is checked before it is used, as Strings[Index - 1] would reach outside the array
  // for 0 or 4. A string that was configured as empty counts as absent too, even though its index
  // is set in the descriptor.
  if (Language != kEnglish || Index < 1 || Index > 3 || D->Strings[Index - 1].empty()) {
    return EFI_NOT_FOUND;
  }
  const std::u16string &Text = D->Strings[Index - 1];
  // Bytes, with the terminator: a text of 4 characters needs (4 + 1) * 2 = 10. c_str supplies that
  // final zero for the copy below.
  size_t Size = (Text.size() + 1) * sizeof(char16_t);
  VOID *Buffer = nullptr;
  // Each call allocates a new buffer that passes to the caller, so freeing or changing it leaves
  // the record's text alone.
  if (AllocatePool(EfiBootServicesData, Size, &Buffer) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Buffer, Text.c_str(), Size);
  *String = static_cast<CHAR16 *>(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *TableSize) {
  // The caller receives a pointer to this table and not a copy, so it has to outlive the call. Its
  // size is reported in bytes, 2 for the single entry.
  static UINT16 Languages[] = {kEnglish};
  if (From<&Device::Usb>(This) == nullptr || Table == nullptr || TableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = Languages;
  *TableSize = sizeof Languages;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbPortReset(EFI_USB_IO_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}

// Disk information -------------------------------------------------------------------------

EFI_STATUS CopyData(Device *D, bool Wanted, VOID *Buffer, UINT32 *Size) {
  // Shared by inquiry and identify. The null checks come before Wanted, so a bad record is
  // reported as an invalid parameter and not as missing data.
  if (D == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Wanted) {
    return EFI_NOT_FOUND;
  }
  // A short buffer is left untouched and Size receives the length needed: asked for a 16-byte CID
  // with room for 8, the call sets 16 and returns EFI_BUFFER_TOO_SMALL.
  if (*Size < D->Data.size()) {
    *Size = UINT32(D->Data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, D->Data.data(), D->Data.size());
  *Size = UINT32(D->Data.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskInquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Buffer, UINT32 *Size) {
  Device *D = From<&Device::DiskInfo>(This);
  // D is tested here as well because the argument is evaluated before CopyData can look at it. ATA
  // is the one kind that answers Identify instead of Inquiry; SD and eMMC return their CID through
  // this function.
  return CopyData(D, D != nullptr && D->What != Kind::Ata, Buffer, Size);
}

EFI_STATUS EFIAPI DiskIdentify(EFI_DISK_INFO_PROTOCOL *This, VOID *Buffer, UINT32 *Size) {
  Device *D = From<&Device::DiskInfo>(This);
  return CopyData(D, D != nullptr && D->What == Kind::Ata, Buffer, Size);
}

EFI_STATUS EFIAPI DiskSense(EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *, UINT8 *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DiskWhichIde(EFI_DISK_INFO_PROTOCOL *, UINT32 *, UINT32 *) {
  return EFI_UNSUPPORTED;
}

// NVMe pass-thru -----------------------------------------------------------------------------

constexpr UINT8 kIdentifyOpcode = 0x06;
// The value in command dword 10 that asks for the controller's data rather than a namespace's.
constexpr UINT32 kIdentifyController = 1;
// Identify data has a fixed length of 4096 bytes, whatever the size of the configured file.
constexpr size_t kIdentifySize = 4096;

EFI_STATUS EFIAPI NvmePassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 Namespace,
                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT) {
  Device *D = From<&Device::PassThru>(This);
  // The command is reached through the packet, so the packet pointer has to be tested first.
  if (D == nullptr || Packet == nullptr || Packet->NvmeCmd == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_NVM_EXPRESS_COMMAND &Command = *Packet->NvmeCmd;
  // Only Identify Controller on the admin queue, as the description asks it.
  if (Packet->QueueType != NVME_ADMIN_QUEUE || Command.Cdw0.Opcode != kIdentifyOpcode ||
      (Command.Flags & CDW10_VALID) == 0 || Command.Cdw10 != kIdentifyController ||
      Namespace != 0) {
    // The caller must also have flagged Cdw10 as valid; the right value without the flag is turned
    // down as well.
    return EFI_UNSUPPORTED;
  }
  // The length is checked against the full 4096 because the clearing below writes that much even
  // when the file is shorter.
  if (Packet->TransferBuffer == nullptr || Packet->TransferLength < kIdentifySize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Clearing first makes the tail of a short file read as zeros: 100 bytes of data leave 3996 of
  // them. A longer file is cut at 4096.
  std::memset(Packet->TransferBuffer, 0, kIdentifySize);
  std::memcpy(Packet->TransferBuffer, D->Data.data(), std::min(D->Data.size(), kIdentifySize));
  // The completion entry is optional. All zeros in it stand for a command that succeeded.
  if (Packet->NvmeCompletion != nullptr) {
    *Packet->NvmeCompletion = {};
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NvmeNextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *Namespace) {
  Device *D = From<&Device::PassThru>(This);
  if (D == nullptr || Namespace == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // 0xFFFFFFFF starts the walk and yields the one namespace. Passing that namespace back gives
  // EFI_NOT_FOUND, which ends a caller's loop. ParseSpec refuses 0xFFFFFFFF as an nsid, since a
  // walk returning it would start over without end.
  if (*Namespace == 0xFFFFFFFF) {
    *Namespace = D->Namespace;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NvmeBuildPath(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *, UINT32,
                                EFI_DEVICE_PATH_PROTOCOL **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI NvmeGetNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *,
                                   UINT32 *) {
  return EFI_UNSUPPORTED;
}

// Configuration ------------------------------------------------------------------------------

bool ParseNumber(const std::string &Text, unsigned long &Value) {
  // strtoul would turn an empty text into 0 and leave End at the terminator, which would pass as a
  // number.
  if (Text.empty()) {
    return false;
  }
  char *End = nullptr;
  // Base 0 lets the prefix choose: 0x10 is 16, 010 is 8 and 10 is 10. Negative input such as -1
  // wraps to the largest value, so callers have to check the range.
  Value = std::strtoul(Text.c_str(), &End, 0);
  // The whole text must have been consumed; 12ab stops at the a and is refused.
  return *End == 0;
}

bool ReadWhole(const std::string &Path, std::vector<uint8_t> &Out) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  // Replaces what Out held. An empty file gives an empty vector and still counts as read.
  Out.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return true;
}

std::u16string Widen(const std::string &Text) {
  // One byte becomes one UTF-16 unit without any decoding, so the text is expected to be ASCII.
  return std::u16string(Text.begin(), Text.end());
}

// Turns a text such as "usb:vid=0x1234,product=Stick" into a record: split it, find the kind, read
// the file or CID, apply the settings, then finish the device path. On failure Error is set and D
// is left half filled, so the caller must discard it.
bool ParseSpec(const std::string &Spec, uint32_t Index, Device &D, std::string &Error) {
  size_t Colon = Spec.find(':');
  std::string KindName = Spec.substr(0, Colon);
  std::vector<std::string> Parts;
  if (Colon != std::string::npos) {
    std::string Rest = Spec.substr(Colon + 1);
    size_t At = 0;
    for (;;) {
      size_t Comma = Rest.find(',', At);
      // Without a further comma the count is npos, which takes the rest. Empty parts are kept, so
      // a trailing comma ends up as an unknown setting and is refused. Since commas separate, a
      // file name or value cannot contain one.
      Parts.push_back(Rest.substr(At, Comma == std::string::npos ? Comma : Comma - At));
      if (Comma == std::string::npos) {
        break;
      }
      At = Comma + 1;
    }
  }
  static const std::pair<const char *, Kind> kKinds[] = {
      {"usb", Kind::Usb}, {"ata", Kind::Ata},   {"scsi", Kind::Scsi},
      {"sd", Kind::Sd},   {"emmc", Kind::Emmc}, {"nvme", Kind::Nvme}};
  bool Known = false;
  for (const auto &[Name, K] : kKinds) {
    if (KindName == Name) {
      D.What = K;
      Known = true;
    }
  }
  if (!Known) {
    Error = "--device '" + Spec + "': the kind must be usb, ata, scsi, sd, emmc or nvme";
    return false;
  }
  D.Path = VendorNode(Index);
  // Index of the first key=value part: 0 for USB, and 1 for the other kinds, whose first part is
  // the file or CID.
  size_t First = 0;
  if (D.What != Kind::Usb) {
    if (Parts.empty() || Parts[0].empty()) {
      Error = "--device '" + Spec + "' needs a file or CID";
      return false;
    }
    First = 1;
    if (D.What == Kind::Sd || D.What == Kind::Emmc) {
      const std::string &Hex = Parts[0];
      // Length and digits are checked first, so the conversion below can take two characters at a
      // time and always yields 16 bytes.
      if (Hex.size() != 32 ||
          Hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        Error = "--device '" + Spec + "': the CID must be 32 hexadecimal digits";
        return false;
      }
      for (size_t I = 0; I < 32; I += 2) {
        D.Data.push_back(uint8_t(std::strtoul(Hex.substr(I, 2).c_str(), nullptr, 16)));
      }
    } else if (!ReadWhole(Parts[0], D.Data)) {
      Error = "--device '" + Spec + "': cannot read '" + Parts[0] + "'";
      return false;
    }
  }
  // These lines clear the descriptors, so they must precede the settings loop. The string indexes
  // stay 0, which in USB means no string, until a setting fills one.
  D.UsbDevice = {.Length = sizeof(EFI_USB_DEVICE_DESCRIPTOR), .DescriptorType = 1};
  D.UsbInterface = {.Length = sizeof(EFI_USB_INTERFACE_DESCRIPTOR), .DescriptorType = 4};
  for (size_t I = First; I < Parts.size(); ++I) {
    // The split is at the first equals sign, so a value may contain more of them. A part without
    // one becomes a key with an empty value.
    size_t Eq = Parts[I].find('=');
    std::string Key = Parts[I].substr(0, Eq);
    std::string Value = Eq == std::string::npos ? "" : Parts[I].substr(Eq + 1);
    unsigned long Number = 0;
    // Parsed for every setting, but the result matters just to the numeric ones, which test it
    // together with their range.
    bool IsNumber = ParseNumber(Value, Number);
    bool Ok = true;
    if (D.What == Kind::Usb && (Key == "manufacturer" || Key == "product" || Key == "serial")) {
      // Slot counts from 0 while USB string indexes count from 1. A serial number goes to slot 2
      // and is announced as index 3, which UsbString maps back to slot 2.
      int Slot = Key == "manufacturer" ? 0 : Key == "product" ? 1 : 2;
      D.Strings[Slot] = Widen(Value);
      uint8_t *Index8 = Slot == 0   ? &D.UsbDevice.StrManufacturer
                        : Slot == 1 ? &D.UsbDevice.StrProduct
                                    : &D.UsbDevice.StrSerialNumber;
      *Index8 = uint8_t(Slot + 1);
    } else if (D.What == Kind::Usb && Key == "vid" && IsNumber && Number <= 0xFFFF) {
      D.UsbDevice.IdVendor = uint16_t(Number);
    } else if (D.What == Kind::Usb && Key == "pid" && IsNumber && Number <= 0xFFFF) {
      D.UsbDevice.IdProduct = uint16_t(Number);
    } else if (D.What == Kind::Usb && Key == "class" && IsNumber && Number <= 0xFF) {
      // The class is the interface's, as for mass storage.
      D.UsbInterface.InterfaceClass = uint8_t(Number);
    } else if (D.What == Kind::Usb && Key == "disk" && !Value.empty()) {
      std::string DiskError;
      D.Disk = OpenDiskImage(Value, false, Index, DiskError);
      if (!D.Disk) {
        Error = "--device '" + Spec + "': " + DiskError;
        return false;
      }
      // Set before Install publishes the block I/O interface, so that its users see a removable
      // medium from the start.
      DiskImageBlockIo(*D.Disk)->Media->RemovableMedia = TRUE;
    } else if (D.What == Kind::Usb && Key == "interface" && IsNumber && Number <= 0xFF) {
      D.UsbInterface.InterfaceNumber = uint8_t(Number);
    } else if (D.What == Kind::Emmc && Key == "partition" && IsNumber && Number <= 0xFFFF) {
      // Since -1 marks the absence of a partition, 0 is a real value and adds a controller node to
      // the path.
      D.Partition = int(Number);
    } else if (D.What == Kind::Nvme && Key == "nsid" && IsNumber && Number > 0 &&
               Number < 0xFFFFFFFF) {
      D.Namespace = uint32_t(Number);
    } else {
      // Reached for unknown keys, for keys of another kind, such as partition on sd, and for
      // values out of range, such as vid=0x10000.
      Ok = false;
    }
    if (!Ok) {
      Error = "--device '" + Spec + "': '" + Parts[I] + "' is not a setting of its kind";
      return false;
    }
  }
  switch (D.What) {
  case Kind::Usb: {
    // The port holds just the low byte of the index. Paths stay distinct beyond 256 devices
    // because the vendor node carries all 32 bits.
    uint8_t Usb[2] = {uint8_t(Index), 0};
    AppendNode(D.Path, MESSAGING_DEVICE_PATH, MSG_USB_DP, Usb, sizeof Usb);
    break;
  }
  case Kind::Ata: {
    // The port number, low byte first, then 0xFFFF for a disk attached without a port multiplier,
    // then unit 0.
    uint8_t Sata[6] = {uint8_t(Index), uint8_t(Index >> 8), 0xFF, 0xFF, 0, 0};
    AppendNode(D.Path, MESSAGING_DEVICE_PATH, MSG_SATA_DP, Sata, sizeof Sata);
    break;
  }
  case Kind::Scsi: {
    uint8_t Scsi[4] = {uint8_t(Index), uint8_t(Index >> 8), 0, 0};
    AppendNode(D.Path, MESSAGING_DEVICE_PATH, MSG_SCSI_DP, Scsi, sizeof Scsi);
    break;
  }
  case Kind::Sd:
  case Kind::Emmc: {
    uint8_t Slot = uint8_t(Index);
    AppendNode(D.Path, MESSAGING_DEVICE_PATH, D.What == Kind::Sd ? MSG_SD_DP : MSG_EMMC_DP, &Slot,
               1);
    // Just an eMMC double can have a partition set, so an SD path ends after its slot node.
    if (D.Partition >= 0) {
      uint32_t Number = uint32_t(D.Partition);
      AppendNode(D.Path, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, &Number, 4);
    }
    break;
  }
  case Kind::Nvme: {
    // The copy has to be taken before the end node is appended to D.Path. The child path is then
    // the controller's vendor node followed by the namespace node, which makes the namespace
    // appear below its controller.
    D.ChildPath = D.Path;
    uint8_t Node[12] = {};
    // The namespace id fills the first 4 bytes; the 8 bytes of the extended identifier stay zero.
    std::memcpy(Node, &D.Namespace, 4);
    AppendNode(D.ChildPath, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, Node, sizeof Node);
    AppendEnd(D.ChildPath);
    break;
  }
  }
  AppendEnd(D.Path);
  return true;
}

void Install(EFI_BOOT_SERVICES &Bs, Device &D) {
  // A null handle makes the first installation create a new one and store it here.
  EFI_HANDLE Handle = nullptr;
  switch (D.What) {
  case Kind::Usb:
    D.Usb = {
        .UsbControlTransfer = reinterpret_cast<EFI_USB_IO_CONTROL_TRANSFER>(UsbNoTransfer),
        .UsbBulkTransfer = reinterpret_cast<EFI_USB_IO_BULK_TRANSFER>(UsbNoTransfer),
        .UsbAsyncInterruptTransfer =
            reinterpret_cast<EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER>(UsbNoTransfer),
        .UsbSyncInterruptTransfer =
            reinterpret_cast<EFI_USB_IO_SYNC_INTERRUPT_TRANSFER>(UsbNoTransfer),
        .UsbIsochronousTransfer = reinterpret_cast<EFI_USB_IO_ISOCHRONOUS_TRANSFER>(UsbNoTransfer),
        .UsbAsyncIsochronousTransfer =
            reinterpret_cast<EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER>(UsbNoTransfer),
        .UsbGetDeviceDescriptor = UsbDeviceDescriptor,
        .UsbGetConfigDescriptor = UsbConfigDescriptor,
        .UsbGetInterfaceDescriptor = UsbInterfaceDescriptor,
        .UsbGetEndpointDescriptor = UsbEndpointDescriptor,
        .UsbGetStringDescriptor = UsbString,
        .UsbGetSupportedLanguages = UsbLanguages,
        .UsbPortReset = UsbPortReset,
    };
    Bs.InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, D.Path.data(),
                                         &EFI_USB_IO_PROTOCOL_GUID, &D.Usb, nullptr);
    // Handle now names the USB device, so the medium's block I/O lands on the same handle as the
    // USB interface and device path. This must follow the installation above.
    if (D.Disk) {
      Bs.InstallProtocolInterface(&Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                  DiskImageBlockIo(*D.Disk));
    }
    break;
  case Kind::Nvme:
    D.PassThruMode = {.Attributes = 0x3, .IoAlign = 0, .NvmeVersion = 0x10400};
    D.PassThru = {
        .Mode = &D.PassThruMode,
        .PassThru = NvmePassThru,
        .GetNextNamespace = NvmeNextNamespace,
        .BuildDevicePath = NvmeBuildPath,
        .GetNamespace = NvmeGetNamespace,
    };
    Bs.InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, D.Path.data(),
                                         &EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, &D.PassThru,
                                         nullptr);
    // Cleared so that the namespace gets a handle of its own. That handle carries a device path
    // and nothing else; the pass-thru protocol stays on the controller.
    Handle = nullptr;
    Bs.InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                         D.ChildPath.data(), nullptr);
    break;
  default:
    // Covers ATA, SCSI, SD and eMMC, which differ in the interface GUID. Callers read it to learn
    // how the returned bytes are to be understood.
    D.DiskInfo = {
        .Interface = D.What == Kind::Ata    ? EFI_DISK_INFO_AHCI_INTERFACE_GUID
                     : D.What == Kind::Scsi ? EFI_DISK_INFO_SCSI_INTERFACE_GUID
                                            : EFI_DISK_INFO_SD_MMC_INTERFACE_GUID,
        .Inquiry = DiskInquiry,
        .Identify = DiskIdentify,
        .SenseData = DiskSense,
        .WhichIde = DiskWhichIde,
    };
    Bs.InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, D.Path.data(),
                                         &EFI_DISK_INFO_PROTOCOL_GUID, &D.DiskInfo, nullptr);
    break;
  }
}

} // namespace

bool ConfigureIdentifyDoubles(const std::vector<std::string> &Specs, std::string &Error) {
  // The new records are collected in a local list, so a bad spec leaves the previous configuration
  // as it was.
  std::vector<std::unique_ptr<Device>> Devices;
  for (const std::string &Spec : Specs) {
    if (Spec.find(':') == std::string::npos) {
      continue; // a controller double, added by the runner's setup options
    }
    auto D = std::make_unique<Device>();
    // The index counts the records made so far. Specs skipped above do not use up a number, so
    // device paths depend on the identification doubles alone.
    if (!ParseSpec(Spec, uint32_t(Devices.size()), *D, Error)) {
      return false;
    }
    Devices.push_back(std::move(D));
  }
  // This destroys the previous records, and with them the interfaces and paths installed from
  // them, so a platform that still uses those must be finished first.
  Configured() = std::move(Devices);
  return true;
}

void InstallIdentifyDoubles(Platform &P) {
  // Handles are created in the order of the specs. ConfigureIdentifyDoubles has to run before
  // this; with nothing configured the loop installs nothing.
  for (std::unique_ptr<Device> &D : Configured()) {
    Install(P.BootServices, *D);
  }
}

} // namespace platform
