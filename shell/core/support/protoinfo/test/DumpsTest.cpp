// Each protocol dump against a fixture device, through the GUID name table.
#include "shell/core/support/protoinfo/test/ProtocolInfoFixture.h"

#include "commonlib/format/Format.h"
#include "commonlib/memory/Record.h"
#include "platform/devices/DeviceDoubles.h"
#include "platform/devices/FirmwareVolumeDouble.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/DebugSupport.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/DriverOverride.h"
#include "uefi/protocol/DriverSupportedEfiVersion.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/PartitionInfo.h"
#include "uefi/protocol/SimpleText.h"

#include <cstring>
#include <vector>

namespace protoinfo_test {
namespace {

constexpr EFI_GUID kShellFile = {
    0x7c04a583, 0x9e3e, 0x4f1c, {0xad, 0x65, 0xe0, 0x52, 0x68, 0xd0, 0xb4, 0xd1}};
// Serves twice: as the file whose name section lacks its terminator, and as a GUID that the name
// table does not know.
constexpr EFI_GUID kBareFile = {
    0x1a2b3c4d, 0x5e6f, 0x4a0b, {0x8c, 0x9d, 0x0e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d}};

// Formats through the library's own %p, so expected texts follow its width and letter case. The
// buffer size is passed in bytes, not characters.
std::string PointerText(const void *Pointer) {
  CHAR16 Buffer[40];
  FormatToBuffer(Buffer, sizeof(Buffer), u"%p", Pointer);
  return Narrow(Buffer);
}

struct DumpTest : ProtocolInfoFixture {
  std::string Dump(EFI_HANDLE Handle, const EFI_GUID &Guid, BOOLEAN Verbose) {
    return Take(DumpProtocolInfo(Handle, &Guid, Verbose));
  }
};

// Covers the ways to a dump and the ways past it. The version text is expected to be the same in
// both forms, so Verbose makes no difference for this protocol, while a null handle or a null GUID
// gives nothing.
TEST_F(DumpTest, TableRoutesOnlyKnownRowsWithADump) {
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL Version{8, 0x00020046};
  EFI_HANDLE Handle = NewHandle(&EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, &Version);
  EXPECT_EQ(Dump(Handle, EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, FALSE), "0x00020046");
  EXPECT_EQ(Dump(Handle, EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, TRUE), "0x00020046");
  EXPECT_EQ(Take(DumpProtocolInfo(nullptr, &EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, TRUE)),
            "<none>");
  EXPECT_EQ(Take(DumpProtocolInfo(Handle, nullptr, TRUE)), "<none>");
  // A row without a dump, an unknown GUID, and a protocol the handle lacks.
  EXPECT_EQ(Dump(Handle, EFI_DRIVER_BINDING_PROTOCOL_GUID, TRUE), "<none>");
  EXPECT_EQ(Dump(Handle, kBareFile, TRUE), "<none>");
  // Block I/O does have a dump, so here the nothing comes from DumpBlockMedia, which finds no such
  // protocol on the handle.
  EXPECT_EQ(Dump(Handle, EFI_BLOCK_IO_PROTOCOL_GUID, TRUE), "<none>");
}

// Four images on one volume take different ways through ImageNameFromFirmwareFile: a terminated
// name, an unterminated one, a file the volume does not hold, and a path that is no firmware-file
// node. The first two yield a name and the others none.
TEST_F(DumpTest, LoadedImageNamesItselfFromItsFirmwareFile) {
  auto Volume =
      platform::InstallFirmwareVolumeDouble(BS, 7, {{kShellFile, u"Shell"}, {kBareFile, u"Bare"}});
  ASSERT_NE(Volume, nullptr);
  // Marks the section as lacking its NUL, which leads to the resize branch; the name must still
  // come out as "Bare".
  Volume->Unterminated.push_back(kBareFile);
  std::vector<uint8_t> ShellPath = platform::FirmwareFilePath(kShellFile);
  std::vector<uint8_t> BarePath = platform::FirmwareFilePath(kBareFile);
  std::vector<uint8_t> MissingPath = platform::FirmwareFilePath(kTestImageGuid);
  std::vector<uint8_t> NotAFile = platform::DeviceDoublePath(9);
  // Path is taken by reference because the record keeps a pointer into the vector's bytes. A
  // by-value parameter would leave FilePath dangling once the lambda returned, and the vectors
  // must not be resized afterwards.
  auto Image = [&](std::vector<uint8_t> &Path) {
    EFI_LOADED_IMAGE_PROTOCOL Li{};
    Li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Li.ParentHandle = ModuleImageHandle;
    Li.SystemTable = &P->SystemTable;
    Li.DeviceHandle = Volume->Handle;
    Li.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    Li.LoadOptionsSize = 6;
    Li.ImageSize = 0x2000;
    Li.ImageCodeType = EfiBootServicesCode;
    Li.ImageDataType = EfiBootServicesData;
    return Li;
  };
  // The handles store the addresses of these elements, so the array must be complete before they
  // are installed.
  EFI_LOADED_IMAGE_PROTOCOL Images[] = {Image(ShellPath), Image(BarePath), Image(MissingPath),
                                        Image(NotAFile)};
  EFI_HANDLE Handles[4];
  for (int I = 0; I < 4; ++I) {
    Handles[I] = NewHandle(&EFI_LOADED_IMAGE_PROTOCOL_GUID, &Images[I]);
  }
  EXPECT_EQ(Dump(Handles[0], EFI_LOADED_IMAGE_PROTOCOL_GUID, FALSE), "Shell");
  EXPECT_EQ(Dump(Handles[1], EFI_LOADED_IMAGE_PROTOCOL_GUID, FALSE), "Bare");
  EXPECT_EQ(Dump(Handles[2], EFI_LOADED_IMAGE_PROTOCOL_GUID, FALSE), "<none>");
  EXPECT_EQ(Dump(Handles[3], EFI_LOADED_IMAGE_PROTOCOL_GUID, FALSE), "<none>");

  std::string Verbose = Dump(Handles[0], EFI_LOADED_IMAGE_PROTOCOL_GUID, TRUE);
  // Fields left zero in the record, namely the load options, the image base and the unload
  // function, appear as null pointers. The image size is in hexadecimal, so 0x2000 reads 2000. The
  // last line has no line break, unlike the others.
  std::string Expected = "  Name..........: %HShell%N\r\n"
                         "  Revision......: %H0x00001000%N\r\n"
                         "  ParentHandle..: %H" +
                         PointerText(ModuleImageHandle) +
                         "%N\r\n"
                         "  SystemTable...: %H" +
                         PointerText(&P->SystemTable) +
                         "%N\r\n"
                         "  DeviceHandle..: %H" +
                         PointerText(Volume->Handle) +
                         "%N\r\n"
                         "  FilePath......: %HFvFile(7c04a583-9e3e-4f1c-ad65-e05268d0b4d1)%N\r\n"
                         "  PdbFileName...: %H%N\r\n"
                         "  OptionsSize...: %H6%N\r\n"
                         "  LoadOptions...: %H" +
                         PointerText(nullptr) +
                         "%N\r\n"
                         "  ImageBase.....: %H" +
                         PointerText(nullptr) +
                         "%N\r\n"
                         "  ImageSize.....: %H2000%N\r\n"
                         "  CodeType......: %HEfiBootServicesCode%N\r\n"
                         "  DataType......: %HEfiBootServicesData%N\r\n"
                         "  Unload........: %H" +
                         PointerText(nullptr) + "%N";
  EXPECT_EQ(Verbose, Expected);
  // Without a name the block starts at once.
  EXPECT_EQ(Dump(Handles[3], EFI_LOADED_IMAGE_PROTOCOL_GUID, TRUE).rfind("  Revision", 0), 0u);
}

// A text above the limit is shortened in the short form only, and from the front, because the end
// of a device path tells devices apart. The verbose form keeps the whole text behind two blanks.
TEST_F(DumpTest, DevicePathTextsOverThirtyCharactersKeepTheirTail) {
  // PciRoot(0x0)/Pci(0x1f,0x7)/Pci(0x10,0x0): 40 characters.
  const uint8_t Long[] = {2, 1, 12, 0,    0xD0, 0x41, 0x03, 0x0A, 0, 0,    0,    0,    1, 1,
                          6, 0, 7,  0x1F, 1,    1,    6,    0,    0, 0x10, 0x7F, 0xFF, 4, 0};
  const uint8_t Short[] = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  EFI_HANDLE LongHandle = NewHandle(&EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<uint8_t *>(Long));
  EFI_HANDLE ShortHandle =
      NewHandle(&EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, const_cast<uint8_t *>(Short));
  std::string Whole = "PciRoot(0x0)/Pci(0x1f,0x7)/Pci(0x10,0x0)";
  ASSERT_EQ(Whole.size(), 40u);
  // Two dots and the last 28 characters make 30: of the 40 characters, the first 12 are dropped.
  EXPECT_EQ(Dump(LongHandle, EFI_DEVICE_PATH_PROTOCOL_GUID, FALSE), ".." + Whole.substr(12));
  EXPECT_EQ(Dump(LongHandle, EFI_DEVICE_PATH_PROTOCOL_GUID, TRUE), "  " + Whole);
  EXPECT_EQ(Dump(ShortHandle, EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, FALSE), "PciRoot(0x0)");
  // Each row dumps its own protocol.
  EXPECT_EQ(Dump(LongHandle, EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, FALSE), "<none>");
}

// Keeps the driver list beside the protocol, so NextDriver can get from the protocol pointer it
// receives back to the list. The protocol must stay embedded as a member; a pointer to a separate
// copy would lead to the wrong memory.
struct OverrideDouble {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL Protocol;
  std::vector<EFI_HANDLE> Drivers;
};

// Walks the list by handle instead of by position: a null *Driver asks for the first, any other
// value for the one after it. With two drivers the calls give the first, the second, then
// EFI_NOT_FOUND, which ends the caller's loop. A handle that is not in the list also gives
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI NextDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE *Driver) {
  auto *D = RecordOfMember<OverrideDouble, &OverrideDouble::Protocol>(This);
  if (*Driver == nullptr) {
    if (D->Drivers.empty()) {
      return EFI_NOT_FOUND;
    }
    *Driver = D->Drivers[0];
    return EFI_SUCCESS;
  }
  // Written as I + 1 < size so that an empty list does not wrap, as the unsigned size minus one
  // would. It also leaves out the last driver, which has no successor.
  for (size_t I = 0; I + 1 < D->Drivers.size(); ++I) {
    if (D->Drivers[I] == *Driver) {
      *Driver = D->Drivers[I + 1];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The two drivers are loaded images with a file path and no device handle, so they can be listed
// only by number and path. An override without drivers is expected to give the same nothing as the
// short form.
TEST_F(DumpTest, OverrideDriversListTheirNumbersAndFiles) {
  std::vector<uint8_t> Paths[2] = {platform::FirmwareFilePath(kShellFile),
                                   platform::FirmwareFilePath(kBareFile)};
  EFI_LOADED_IMAGE_PROTOCOL Images[2]{};
  EFI_HANDLE Drivers[2];
  for (int I = 0; I < 2; ++I) {
    Images[I].FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Paths[I].data());
    Drivers[I] = NewHandle(&EFI_LOADED_IMAGE_PROTOCOL_GUID, &Images[I]);
  }
  OverrideDouble Override{{NextDriver}, {Drivers[0], Drivers[1]}};
  OverrideDouble Empty{{NextDriver}, {}};
  EFI_HANDLE Handle = NewHandle(&EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID, &Override);
  EFI_HANDLE EmptyHandle = NewHandle(&EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID, &Empty);
  char Expected[256];
  // The numbers come from GetHandleIndex because they depend on the handles seen so far and cannot
  // be written as literals. The second line ends without a line break.
  std::snprintf(Expected, sizeof(Expected),
                "     Drv[%02X] File:%%HFvFile(7c04a583-9e3e-4f1c-ad65-e05268d0b4d1)%%N\r\n"
                "     Drv[%02X] File:%%HFvFile(1a2b3c4d-5e6f-4a0b-8c9d-0e1f2a3b4c5d)%%N",
                unsigned(GetHandleIndex(Drivers[0])), unsigned(GetHandleIndex(Drivers[1])));
  EXPECT_EQ(Dump(Handle, EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID, TRUE), Expected);
  EXPECT_EQ(Dump(Handle, EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID, FALSE), "<none>");
  EXPECT_EQ(Dump(EmptyHandle, EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID, TRUE), "<none>");
}

// Holds the protocol together with the mode record it points to. The pointer is not set here, so a
// test must link the two before installing the protocol.
struct TextDouble {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  SIMPLE_TEXT_OUTPUT_MODE Mode{};
};

// Accepts modes 0 and 1, with 80 columns and 25 or 50 rows. Any higher mode fails without touching
// the output values.
EFI_STATUS EFIAPI QueryTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns,
                                UINTN *Rows) {
  if (Mode > 1) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80;
  *Rows = Mode == 0 ? 25 : 50;
  return EFI_SUCCESS;
}

// MaxMode is one more than QueryTextMode accepts, so mode 2 is offered but rejected. It is
// expected to stay in the list with -1 for both sizes, and only the current mode 1 carries the
// star.
TEST_F(DumpTest, TextModesMarkTheCurrentOneAndTheRejectedOnes) {
  TextDouble Text;
  Text.Protocol.QueryMode = QueryTextMode;
  Text.Protocol.Mode = &Text.Mode;
  Text.Mode.MaxMode = 3;
  Text.Mode.Mode = 1;
  Text.Mode.Attribute = 0x1F;
  EFI_HANDLE Handle = NewHandle(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Text.Protocol);
  EXPECT_EQ(Dump(Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, TRUE),
            "  Address: %H" + PointerText(&Text.Protocol) +
                "%N Attrib 1F\r\n"
                "     mode 0: Col 80 Row 25\r\n"
                "  *  mode 1: Col 80 Row 50\r\n"
                "     mode 2: Col -1 Row -1");
  EXPECT_EQ(Dump(Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, FALSE), "<none>");
}

// Refreshes counts the zero-length reads, which lets a test tell whether the medium was looked at
// before it was described.
struct BlockDouble {
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  EFI_BLOCK_IO_MEDIA Media{};
  int Refreshes = 0;
};

// Plays a driver that notices a new medium during an empty read: the id changes to 6 and the
// medium becomes present. Reads with a size succeed without changing anything.
EFI_STATUS EFIAPI RefreshingRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32, EFI_LBA, UINTN Size, VOID *) {
  auto *D = RecordOfMember<BlockDouble, &BlockDouble::Protocol>(This);
  if (Size == 0) {
    // The medium changed since the driver last looked.
    ++D->Refreshes;
    D->Media.MediaId = 6;
    D->Media.MediaPresent = TRUE;
  }
  return EFI_SUCCESS;
}

// The records start with id 5 and no medium, yet the expected texts show id 6 and no
// "not-present". That holds only if DumpBlockMedia uses the values left after its empty read. The
// two cases take opposite sides of each flag, and 0x400 blocks of 0x200 bytes give the 524,288.
TEST_F(DumpTest, BlockMediaAreLookedAtAgainBeforeTheyAreDescribed) {
  struct Case {
    const char *Name;
    BOOLEAN Removable, Partition, ReadOnly, Caching;
    const char *Expected;
  } Cases[] = {
      {"removable raw disk", TRUE, FALSE, FALSE, FALSE,
       "  Removable MId:%H6%N bsize %H200%N, lblock 3FF (524,288), raw rw !cached"},
      {"fixed read-only cached partition", FALSE, TRUE, TRUE, TRUE,
       "  Fixed MId:%H6%N bsize %H200%N, lblock 3FF (524,288), partition ro cached"},
  };
  for (const Case &C : Cases) {
    BlockDouble Block;
    Block.Protocol.Media = &Block.Media;
    Block.Protocol.ReadBlocks = RefreshingRead;
    Block.Media = {5,     C.Removable, FALSE, C.Partition, C.ReadOnly, C.Caching,
                   0x200, 0,           0x3FF, 0,           0,          0};
    EFI_HANDLE Handle = NewHandle(&EFI_BLOCK_IO_PROTOCOL_GUID, &Block.Protocol);
    EXPECT_EQ(Dump(Handle, EFI_BLOCK_IO_PROTOCOL_GUID, TRUE), C.Expected) << C.Name;
    // Checked before the short dump below, so exactly one read belongs to the verbose one.
    EXPECT_EQ(Block.Refreshes, 1) << C.Name;
    EXPECT_EQ(Dump(Handle, EFI_BLOCK_IO_PROTOCOL_GUID, FALSE), "<none>");
  }
  BlockDouble Absent;
  Absent.Protocol.Media = &Absent.Media;
  // This read fails and changes nothing. DumpBlockMedia ignores the status, so the record is
  // described as it stands: one block of 0x800 bytes, 2,048 in all, and not present.
  Absent.Protocol.ReadBlocks = [](EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN, VOID *)
                                   EFIAPI -> EFI_STATUS { return EFI_NO_MEDIA; };
  Absent.Media = {1, TRUE, FALSE, FALSE, FALSE, FALSE, 0x800, 0, 0, 0, 0, 0};
  EFI_HANDLE Handle = NewHandle(&EFI_BLOCK_IO_PROTOCOL_GUID, &Absent.Protocol);
  EXPECT_EQ(Dump(Handle, EFI_BLOCK_IO_PROTOCOL_GUID, TRUE),
            "  Removable not-present MId:%H1%N bsize %H800%N, lblock 0 (2,048), raw rw !cached");
}

// The last two cases are the uncommon ones. A flag of 2 reads as No because only 1 means yes, and
// the type 7, which matches neither MBR nor GPT, falls to Other while its flag is still honoured.
TEST_F(DumpTest, PartitionsNameTheirTypeAndSystemFlag) {
  struct Case {
    UINT32 Type;
    UINT8 System;
    const char *Expected;
  } Cases[] = {
      {PARTITION_TYPE_MBR, 0, "  Partition Type       : MBR\r\n  EFI System Partition : No"},
      {PARTITION_TYPE_GPT, 1, "  Partition Type       : GPT\r\n  EFI System Partition : Yes"},
      {PARTITION_TYPE_OTHER, 2, "  Partition Type       : Other\r\n  EFI System Partition : No"},
      {7, 1, "  Partition Type       : Other\r\n  EFI System Partition : Yes"},
  };
  for (const Case &C : Cases) {
    EFI_PARTITION_INFO_PROTOCOL Info{};
    Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
    Info.Type = C.Type;
    Info.System = C.System;
    EFI_HANDLE Handle = NewHandle(&EFI_PARTITION_INFO_PROTOCOL_GUID, &Info);
    EXPECT_EQ(Dump(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID, TRUE), C.Expected);
    EXPECT_EQ(Dump(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID, FALSE), "<none>");
  }
}

// Three architectures are expected by name. The other two are valid enumerators as well, but their
// expected text is the unknown form with the machine type in hexadecimal, such as 0x8664 for
// IsaX64.
TEST_F(DumpTest, InstructionSetsByTheirMachineType) {
  struct Case {
    EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
    const char *Expected;
  } Cases[] = {
      {IsaIa32, "  Isa = IA32"},
      {IsaIpf, "  Isa = IPF"},
      {IsaEbc, "  Isa = EBC"},
      {IsaX64, "  Unknown (%H0x8664%N)"},
      {IsaAArch64, "  Unknown (%H0xAA64%N)"},
  };
  for (const Case &C : Cases) {
    EFI_DEBUG_SUPPORT_PROTOCOL Debug{};
    Debug.Isa = C.Isa;
    EFI_HANDLE Handle = NewHandle(&EFI_DEBUG_SUPPORT_PROTOCOL_GUID, &Debug);
    EXPECT_EQ(Dump(Handle, EFI_DEBUG_SUPPORT_PROTOCOL_GUID, TRUE), C.Expected);
    EXPECT_EQ(Dump(Handle, EFI_DEBUG_SUPPORT_PROTOCOL_GUID, FALSE), "<none>");
  }
}

} // namespace
} // namespace protoinfo_test
