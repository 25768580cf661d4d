// The dumps of display, bus, firmware management and adapter devices against the platform's
// device doubles.
#include "shell/core/support/protoinfo/test/ProtocolInfoFixture.h"

#include "commonlib/print/Print.h"
#include "platform/devices/DisplayDouble.h"
#include "platform/devices/InterfaceDoubles.h"
#include "platform/devices/PciDoubles.h"
#include "shell/core/registry/CommandUtilities.h"
#include "uefi/protocol/BlockIo.h"

#include <cstring>

namespace protoinfo_test {
namespace {

// Checks the text that DumpProtocolInfo gives for display, bus, firmware management and adapter
// protocols. Each test installs a platform double with known contents, then asks for the dump by
// handle and GUID, in the short form and in the verbose one. Dump hands the pool text to the
// fixture's Take and compares as a std::string. The %H, %B and %N marks in the expected texts are
// display attributes still unexpanded, so they are compared as plain characters.
struct DeviceDumpTest : ProtocolInfoFixture {
  std::string Dump(EFI_HANDLE Handle, const EFI_GUID &Guid, BOOLEAN Verbose) {
    return Take(DumpProtocolInfo(Handle, &Guid, Verbose));
  }
};

// Builds a mode record whose scan line is exactly as long as the visible width, so there is no
// padding. The colour masks are filled in for every format, including those that do not use them;
// a zero mask in an expected text therefore cannot come from this record.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION ModeOf(UINT32 Width, UINT32 Height,
                                            EFI_GRAPHICS_PIXEL_FORMAT Format) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  Info.HorizontalResolution = Width;
  Info.VerticalResolution = Height;
  Info.PixelFormat = Format;
  Info.PixelInformation = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000};
  Info.PixelsPerScanLine = Width;
  return Info;
}

// Three modes with three different pixel formats are set up, and the middle one is current, so
// neither the first nor the last mode can be mistaken for it.
TEST_F(DeviceDumpTest, GraphicsModesShowTheCurrentModeAndEveryResolution) {
  platform::DisplayDoubleConfig Config;
  Config.Modes = {ModeOf(800, 600, PixelBlueGreenRedReserved8BitPerColor),
                  ModeOf(1024, 768, PixelBitMask), ModeOf(1280, 1024, PixelBltOnly)};
  Config.CurrentMode = 1;
  auto Display = platform::InstallDisplayDouble(BS, 1, Config);
  ASSERT_NE(Display, nullptr);
  // A mode the device cannot describe is left out of the list.
  Display->BrokenModes = {2};
  EXPECT_EQ(Dump(Display->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, FALSE), "GraphicsOutput");
  // MaxMode still counts the broken mode, so it reads 3 while only modes 0 and 1 are expected in
  // the list. The frame buffer size is that of the current mode at four bytes a pixel: 1024 * 768
  // * 4 = 0x300000. The 36 of SizeOfInfo is decimal and is the size of the mode record: five
  // 32-bit fields and four 32-bit masks.
  EXPECT_EQ(Dump(Display->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, TRUE),
            "  MaxMode...............: %H3%N\r\n"
            "  Mode..................: %H1%N\r\n"
            "  FrameBufferBase.......: %H0x80000000%N\r\n"
            "  FrameBufferSize.......: %H0x300000%N\r\n"
            "  SizeOfInfo............: %H36%N\r\n"
            "  Version...............: %H0%N\r\n"
            "  HorizontalResolution..: %H1024%N\r\n"
            "  VerticalResolution....: %H768%N\r\n"
            "  PixelFormat...........: %HPixelBitMask%N\r\n"
            "  PixelsPerScanLine.....: %H1024%N\r\n"
            "  RedMask...............: %H0x00FF0000%N\r\n"
            "  GreenMask.............: %H0x0000FF00%N\r\n"
            "  BlueMask..............: %H0x000000FF%N\r\n"
            "  Supported Resolution List\r\n"
            "    Mode %H0%N: %H800%N x %H600%N\r\n"
            "    Mode %H1%N: %H1024%N x %H768%N\r\n");
  // Without a bit-mask format the masks read 0.
  Display->Gop.SetMode(&Display->Gop, 0);
  // Mode 0 is the 800 x 600 one. Its record carries the same nonzero masks as the others, so the
  // expected zeros depend on the pixel format and not on the data.
  std::string Bgr = Dump(Display->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, TRUE);
  EXPECT_NE(Bgr.find("PixelBlueGreenRedReserved8BitPerColor"), std::string::npos) << Bgr;
  EXPECT_NE(Bgr.find("  RedMask...............: %H0x00000000%N"), std::string::npos) << Bgr;
}

// Only the discovered EDID is given bytes; the active one is left at its default, which supplies
// the empty case from the same handle.
TEST_F(DeviceDumpTest, EdidDumpsGiveTheirSizeAndBytes) {
  platform::DisplayDoubleConfig Config;
  Config.Modes = {ModeOf(640, 480, PixelBltOnly)};
  Config.DiscoveredEdid = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x4C, 0x2D,
                           'A',  'B',  'C',  0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  auto Display = platform::InstallDisplayDouble(BS, 2, Config);
  ASSERT_NE(Display, nullptr);
  EXPECT_EQ(Dump(Display->Handle, EFI_EDID_DISCOVERED_PROTOCOL_GUID, FALSE), "EDIDDiscovered");
  EXPECT_EQ(Dump(Display->Handle, EFI_EDID_ACTIVE_PROTOCOL_GUID, FALSE), "EDIDActive");
  // The expected bytes are laid out by AppendHexDump with an indent of 4 and a starting offset of
  // 0, so this test does not repeat the whole hex layout by hand.
  std::string Bytes = Take(
      AppendHexDump(nullptr, 4, 0, Config.DiscoveredEdid.size(), Config.DiscoveredEdid.data()));
  // Pins the start of that layout with literal text, so the comparison below does not rest on the
  // helper alone. Searching backwards from position 0 can only match at the very start. The
  // letters 'A' and 'B' appear as 41 42.
  EXPECT_EQ(Bytes.rfind("    00000000: 00 FF FF FF FF FF FF 00-4C 2D 41 42", 0), 0u) << Bytes;
  // The vector holds 20 bytes, which the size line shows as 0x00000014.
  EXPECT_EQ(Dump(Display->Handle, EFI_EDID_DISCOVERED_PROTOCOL_GUID, TRUE),
            "  EDID Discovered Size : %H0x00000014%N\r\n  EDID Data :\r\n" + Bytes);
  // No bytes: the size alone.
  EXPECT_EQ(Dump(Display->Handle, EFI_EDID_ACTIVE_PROTOCOL_GUID, TRUE),
            "  EDID Active Size : %H0x00000000%N\r\n");
}

// Fills each byte with its own offset, so a field read from the wrong place shows up as a wrong
// number. The identifiers are then stored low byte first, as PCI configuration space requires:
// 0x2922 becomes 22 at offset 2 and 29 at offset 3. The class code occupies offsets 9 to 11 with
// the interface lowest and the class highest.
std::array<uint8_t, 256> ConfigSpace(uint16_t Vendor, uint16_t Device, uint8_t Class,
                                     uint8_t SubClass, uint8_t Interface) {
  std::array<uint8_t, 256> Space{};
  for (size_t I = 0; I < Space.size(); ++I) {
    Space[I] = uint8_t(I);
  }
  Space[0] = uint8_t(Vendor);
  Space[1] = uint8_t(Vendor >> 8);
  Space[2] = uint8_t(Device);
  Space[3] = uint8_t(Device >> 8);
  Space[9] = Interface;
  Space[10] = SubClass;
  Space[11] = Class;
  return Space;
}

// One snapshot serves both halves of the test: the root bridge is installed over it, and the PCI
// functions are then created from that bridge, so the bridge must exist first.
TEST_F(DeviceDumpTest, RootBridgeResourcesAndPciFunctionsFromTheSnapshot) {
  platform::PciConfigSnapshot Snapshot = {
      {platform::PciFunctionKey(0, 0, 0), ConfigSpace(0x8086, 0x29C0, 0x06, 0x00, 0x00)},
      {platform::PciFunctionKey(0, 0x1F, 2), ConfigSpace(0x8086, 0x2922, 0x01, 0x06, 0x01)},
  };
  // Each window has its own kind, and the flags and granularity are nonzero only for the memory
  // window, so a mixed-up row or column would be visible.
  std::vector<platform::PciWindow> Windows = {
      {ACPI_ADDRESS_SPACE_TYPE_BUS, 0x00, 0x00, 0xFF, 0x00},
      {ACPI_ADDRESS_SPACE_TYPE_MEM, 0x03, 0x80000000, 0xFEBFFFFF, 0x20},
      {ACPI_ADDRESS_SPACE_TYPE_IO, 0x00, 0x0000, 0xFFFF, 0x00},
  };
  auto Bridge = platform::InstallRootBridgeDouble(BS, 3, 0, Snapshot, Windows);
  ASSERT_NE(Bridge, nullptr);
  Bridge->Supports = 0x7F;
  Bridge->Attributes = 0x1A;
  EXPECT_EQ(Dump(Bridge->Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, FALSE), "PciRootBridgeIo");
  // Numbers in this block are hexadecimal, so a granularity of 20 is the 0x20 given above. The
  // parent handle is null; its text comes from the same %p formatting, which keeps the test
  // independent of how pointers are printed.
  EXPECT_EQ(Dump(Bridge->Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, TRUE),
            "  ParentHandle..: %H" + Take(AppendFormatted(nullptr, u"%p", nullptr)) +
                "%N\r\n"
                "  Segment.......: %H0%N\r\n"
                "  Attributes....: %H1A%N\r\n"
                "  Supports......: %H7F%N\r\n"
                "   Type  Flag  Base              Limit             Gran\r\n"
                "   BUS : %H00    0000000000000000  00000000000000FF  00%N\r\n"
                "   MEM : %H03    0000000080000000  00000000FEBFFFFF  20%N\r\n"
                "   IO  : %H00    0000000000000000  000000000000FFFF  00%N\r\n");

  auto Functions = platform::InstallPciIoDoubles(BS, *Bridge);
  // Stops before the indexing below, which needs two functions.
  ASSERT_EQ(Functions.size(), 2u);
  EXPECT_EQ(Dump(Functions[1]->Handle, EFI_PCI_IO_PROTOCOL_GUID, FALSE), "<none>");
  // The header rows show the first 64 bytes as stored, so the vendor 0x8086 starts them as 8680
  // while its own line reads 8086. The class line runs the other way round, from offset 11 down to
  // 9. From offset 0C on, the filler bytes equal their offsets.
  EXPECT_EQ(Dump(Functions[1]->Handle, EFI_PCI_IO_PROTOCOL_GUID, TRUE),
            "  Segment #.....: 00\r\n"
            "  Bus #.........: 00\r\n"
            "  Device #......: 1F\r\n"
            "  Function #....: 02\r\n"
            "  ROM Size......: 0\r\n"
            "  ROM Location..: " +
                Take(AppendFormatted(nullptr, u"%p", nullptr)) +
                "\r\n"
                "  Vendor ID.....: 8086\r\n"
                "  Device ID.....: 2922\r\n"
                "  Class Code....: 01 06 01\r\n"
                "  Configuration Header :"
                "\r\n       868022290405060708010601"
                "0C0D0E0F"
                "\r\n       101112131415161718191A1B1C1D1E1F"
                "\r\n       202122232425262728292A2B2C2D2E2F"
                "\r\n       303132333435363738393A3B3C3D3E3F");
}

// The four numbers shown are the interface number, class, subclass and protocol, taken from the
// interface descriptor. They differ from one another, so swapped fields cannot go unnoticed. The
// device descriptor stays zeroed, and the short form is expected to have no text.
TEST_F(DeviceDumpTest, UsbInterfaceNumbersAndClasses) {
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{9, 4, 1, 0, 2, 0x08, 0x06, 0x50, 0};
  auto Usb = platform::InstallUsbInterfaceDouble(BS, 4, Device, Interface);
  ASSERT_NE(Usb, nullptr);
  EXPECT_EQ(Dump(Usb->Handle, EFI_USB_IO_PROTOCOL_GUID, TRUE), "  Interface Number #.....: 01\r\n"
                                                               "  Interface Class #......: 08\r\n"
                                                               "  Interface Subclass #...: 06\r\n"
                                                               "  Interface Protocol #...: 50");
  EXPECT_EQ(Dump(Usb->Handle, EFI_USB_IO_PROTOCOL_GUID, FALSE), "<none>");
}

// Makes a descriptor that carries the fields of the newest version tested, whatever version a test
// later announces. Only the index, the identifier and the attribute setting vary; the rest is
// fixed so that the expected text can be shared. The casts are needed because the name fields are
// not const, and the literals must not be written through them.
EFI_FIRMWARE_IMAGE_DESCRIPTOR Image(UINT8 Index, UINT64 Id, UINT64 Setting) {
  EFI_FIRMWARE_IMAGE_DESCRIPTOR D{};
  D.ImageIndex = Index;
  D.ImageTypeId = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
  D.ImageId = Id;
  D.ImageIdName = const_cast<CHAR16 *>(u"Main");
  D.Version = 3;
  D.VersionName = const_cast<CHAR16 *>(u"3.0");
  D.Size = 0x10000;
  D.AttributesSupported = 0x1F;
  D.AttributesSetting = Setting;
  D.LowestSupportedImageVersion = 2;
  D.LastAttemptVersion = 3;
  D.LastAttemptStatus = 0;
  D.HardwareInstance = 0x77;
  return D;
}

TEST_F(DeviceDumpTest, FirmwareImagesByDescriptorVersionWithRepeatedIdsNoted) {
  // These lines are common to the three descriptor versions. The version-specific lines go between
  // this block and the attribute settings, so the expected text is Head, Middle, Settings.
  const std::string Head = "  ImageInfo[0]:\r\n"
                           "    ImageIndex...........: %H1%N\r\n"
                           "    ImageTypeId..........: %H11223344-5566-7788-99AA-BBCCDDEEFF00%N\r\n"
                           "    ImageId..............: %HA%N\r\n"
                           "    ImageIdName..........: %HMain%N\r\n"
                           "    Version..............: %H3%N\r\n"
                           "    VersionName..........: %H3.0%N\r\n"
                           "    Size.................: %H10000%N\r\n"
                           "    AttributesSupported..: %H1F%N\r\n"
                           "    AttributesSetting....: %H9%N\r\n"
                           "    Compatibilities......: %H0%N\r\n";
  // The setting 0x9 is 0x1 plus 0x8, the updatable and in-use bits, so two names are expected
  // although 0x1F is supported.
  const std::string Settings =
      "    AttributeSettings....: ( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE IMAGE_ATTRIBUTE_IN_USE )\r\n";
  // Size is where a descriptor of that version ends with 64-bit pointers. Version 1 stops after
  // Compatibilities at 88 bytes, the lowest supported version with its padding makes 96, and the
  // last-attempt fields and the hardware instance bring it to 112.
  struct Case {
    const char *Name;
    UINT32 Version;
    size_t Size;
    std::string Middle;
  } Cases[] = {
      {"version 1", 1, 88, ""},
      {"version 2", 2, 96, "    LowestSupportedImageVersion: %H2%N\r\n"},
      {"version 3", 3, 112,
       "    LowestSupportedImageVersion: %H2%N\r\n"
       "    LastAttemptVersion...: %H3%N\r\n"
       "    LastAttemptStatus....: %H0%N\r\n"
       "    HardwareInstance.....: %H77%N\r\n"},
  };
  // The doubles stay installed, so they outlive the test.
  std::vector<std::unique_ptr<platform::FirmwareImageDouble>> Kept;
  uint32_t Number = 10;
  for (const Case &C : Cases) {
    Kept.push_back(platform::InstallFirmwareImageDouble(BS, Number++, C.Version, C.Size,
                                                        {Image(1, 0xA, 0x9)}, 7, u"Package 7"));
    platform::FirmwareImageDouble *Fmp = Kept.back().get();
    ASSERT_NE(Fmp, nullptr);
    char Top[512];
    // The doubled percent signs leave single ones in the result, which the dump text contains
    // literally. There is one image, so the total size equals the descriptor size, and both are in
    // hexadecimal: 88 reads 58, 96 reads 60 and 112 reads 70.
    std::snprintf(Top, sizeof(Top),
                  "  ImageInfoSize..........: %%H%zX%%N\r\n"
                  "  DescriptorVersion......: %%H%u%%N\r\n"
                  "  DescriptorCount........: %%H1%%N\r\n"
                  "  DescriptorSize.........: %%H%zX%%N\r\n"
                  "  PackageVersion.........: %%H7%%N\r\n"
                  "  PackageVersionName.....: %%HPackage 7%%N\r\n",
                  C.Size, unsigned(C.Version), C.Size);
    EXPECT_EQ(Dump(Fmp->Handle, EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, TRUE),
              Top + Head + C.Middle + Settings)
        << C.Name;
    EXPECT_EQ(Dump(Fmp->Handle, EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, FALSE),
              "FirmwareManagement");
  }
  // The first and third images share the identifier 0xA with a different one between them, so
  // comparing only neighbours would miss the repeat. Their settings of 0 cover the empty attribute
  // list, and 0x10 covers the UEFI image bit.
  auto Twins = platform::InstallFirmwareImageDouble(
      BS, Number++, 3, 112, {Image(1, 0xA, 0), Image(2, 0xB, 0x10), Image(3, 0xA, 0)}, 1, u"");
  ASSERT_NE(Twins, nullptr);
  std::string Text = Dump(Twins->Handle, EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, TRUE);
  EXPECT_NE(Text.find("  ImageInfo[2]:"), std::string::npos);
  EXPECT_NE(Text.find("AttributeSettings....: ( IMAGE_ATTRIBUTE_UEFI_IMAGE )"), std::string::npos);
  EXPECT_NE(Text.find("AttributeSettings....: ( )"), std::string::npos);
  const std::string Note = "  The ImageId value for each Firmware Image is not unique.\r\n";
  // Without this stop, a text shorter than the note would make the unsigned subtraction below
  // wrap, and substr would throw.
  ASSERT_GE(Text.size(), Note.size());
  EXPECT_EQ(Text.substr(Text.size() - Note.size()), Note);
  // A descriptor size too small for its version describes no image.
  auto Short =
      platform::InstallFirmwareImageDouble(BS, Number++, 3, 88, {Image(1, 0xA, 0)}, 1, u"");
  ASSERT_NE(Short, nullptr);
  EXPECT_EQ(Dump(Short->Handle, EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, TRUE).find("ImageInfo["),
            std::string::npos);
}

// Copies the object's memory as it lies, padding included, which suits only plain records such as
// the adapter information blocks. The vector is a copy, so it does not depend on the lifetime of
// B.
template <typename Block> std::vector<uint8_t> BytesOf(const Block &B) {
  const auto *P = reinterpret_cast<const uint8_t *>(&B);
  return std::vector<uint8_t>(P, P + sizeof(B));
}

// Six entries are listed: four information types the dump is expected to decode, one GUID that has
// a name but is no adapter type, and one unknown GUID whose data cannot be read. The last two show
// that a bad entry is expected to take its own line without ending the list.
TEST_F(DeviceDumpTest, AdapterInformationDecodesTheKnownTypes) {
  EFI_ADAPTER_INFO_MEDIA_STATE Media{EFI_NO_MEDIA};
  // The eight flags appear in the expected text in this order, so 1, 0, 0, 1, 0, 1, 0, 0 can be
  // read down the lines. Ones and zeros are mixed to expose a shifted field.
  EFI_ADAPTER_INFO_NETWORK_BOOT Boot{1, 0, 0, 1, 0, 1, 0, 0};
  EFI_ADAPTER_INFO_SAN_MAC_ADDRESS San{};
  const uint8_t Mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x3F};
  // Only six bytes of the zeroed address field are set, and six are expected in the text.
  std::memcpy(San.SanMacAddress.Addr, Mac, sizeof(Mac));
  EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT Undi{1};
  const EFI_GUID Odd = {0x0A0B0C0D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  auto Aip =
      platform::InstallAdapterInfoDouble(BS, 8,
                                         {{EFI_ADAPTER_INFO_MEDIA_STATE_GUID, BytesOf(Media)},
                                          {EFI_ADAPTER_INFO_NETWORK_BOOT_GUID, BytesOf(Boot)},
                                          {EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID, BytesOf(San)},
                                          {EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID, BytesOf(Undi)},
                                          {EFI_BLOCK_IO_PROTOCOL_GUID, {1, 2, 3}},
                                          {Odd, {}, EFI_DEVICE_ERROR}});
  ASSERT_NE(Aip, nullptr);
  EXPECT_EQ(Dump(Aip->Handle, EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, FALSE), "AdapterInfo");
  EXPECT_EQ(Dump(Aip->Handle, EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, TRUE),
            "  Supported Information Types: \r\n"
            "    Guid[%H0%N] : D7C74207-A831-4A26-B1F5-D193065CE8B6 - "
            "%BgEfiAdapterInfoMediaStateGuid%N\r\n"
            "      MediaState: %HNo Media%N\r\n"
            "    Guid[%H1%N] : 1FBD2960-4130-41E5-94AC-D2CF037FB37C - "
            "%BgEfiAdapterInfoNetworkBootGuid%N\r\n"
            "      iScsiIpv4BootCapablity: %H1%N\r\n"
            "      iScsiIpv6BootCapablity: %H0%N\r\n"
            "      FCoeBootCapablity: %H0%N\r\n"
            "      OffloadCapability: %H1%N\r\n"
            "      iScsiMpioCapability: %H0%N\r\n"
            "      iScsiIpv4Boot: %H1%N\r\n"
            "      iScsiIpv6Boot: %H0%N\r\n"
            "      FCoeBoot: %H0%N\r\n"
            "    Guid[%H2%N] : 114DA5EF-2CF1-4E12-9BBB-C470B55205D9 - "
            "%BgEfiAdapterInfoSanMacAddressGuid%N\r\n"
            "      SanMacAddress: %H02:00:5E:10:20:3F%N\r\n"
            "    Guid[%H3%N] : 4BD56BE3-4975-4D8A-A0AD-C491204B5D4D - "
            "%BgEfiAdapterInfoUndiIpv6SupportGuid%N\r\n"
            "      Ipv6Support: %H1%N\r\n"
            "    Guid[%H4%N] : 964E5B21-6459-11D2-8E39-00A0C969723B - %BBlockIO%N\r\n"
            "    The 'InformationType' - %H964E5B21-6459-11D2-8E39-00A0C969723B%N can't be "
            "recongnized\r\n"
            "    Guid[%H5%N] : 0A0B0C0D-0001-0002-0304-05060708090A - %BUnknownInfoType%N\r\n"
            "      Unable to get information - %HDevice Error%N\r\n");
  // Now the list of types itself fails, so a single line with the status name is expected and no
  // entries.
  Aip->TypesFailure = EFI_UNSUPPORTED;
  EXPECT_EQ(Dump(Aip->Handle, EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, TRUE),
            "Unable to get supported types - %HUnsupported%N\r\n");
}

} // namespace
} // namespace protoinfo_test
