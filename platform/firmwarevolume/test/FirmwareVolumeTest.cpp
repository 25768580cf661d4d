// The platform's firmware volume: sections and whole files read by name, the file walk, and an
// image loaded and started from a firmware-file device path.
#include "platform/firmwarevolume/FirmwareVolume.h"
#include "pi/FirmwareVolumeFormat.h"
#include "platform/images/ImageServices.h"
#include "platform/loader/ImageFile.h"
#include "platform/startup/Startup.h"
#include "uefi/protocol/LoadedImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Drives an installed firmware volume through its protocol pointer and through the platform's
// image loading. The fixture configures two files, a real image and a 0x30-byte filler, and then
// creates a platform, which installs the volume from that configuration. The tests check section
// reads, the layout of a whole file, the file walk and loading by device path. The configuration
// is shared by the whole process, so the fixture clears it afterwards, and the last test covers a
// platform created without files.
constexpr EFI_GUID kOther = {
    0x5d1e2c3b, 0x4a59, 0x4f68, {0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0}};

struct FirmwareVolumeTest : ::testing::Test {
  platform::Platform *P = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  std::vector<uint8_t> Hello;

  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(platform::ReadWholeFile(FW_IMG_DIR "/hello.so", Hello, Error)) << Error;
    // Must come before CreatePlatform, since the install copies the configured list. The order
    // here is also the order in which GetNextFile returns the files.
    platform::ConfigureFirmwareFiles(
        {{platform::kSetupFileGuid, platform::kFileTypeApplication, u"hello", Hello},
         {kOther, platform::kFileTypeDriver, u"other", std::vector<uint8_t>(0x30, 0xAB)}});
    P = &platform::CreatePlatform();
    // Fatal, so the test body does not run with a null Fv.
    ASSERT_NE(platform::FirmwareVolumeHandle(), nullptr);
    ASSERT_EQ(P->BootServices.HandleProtocol(platform::FirmwareVolumeHandle(),
                                             &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                             reinterpret_cast<VOID **>(&Fv)),
              EFI_SUCCESS);
  }
  // Without this the next platform created in the process would get these files too.
  void TearDown() override { platform::ConfigureFirmwareFiles({}); }
};

TEST_F(FirmwareVolumeTest, SectionsAreReadByTypeAndInstanceIntoPoolOrTheCallersBuffer) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // Starts at 1 so that the 0 checked below proves the call wrote it.
  UINT32 Auth = 1;
  ASSERT_EQ(
      Fv->ReadSection(Fv, &platform::kSetupFileGuid, EFI_SECTION_PE32, 0, &Buffer, &Size, &Auth),
      EFI_SUCCESS);
  EXPECT_EQ(Auth, 0u);
  ASSERT_EQ(Size, Hello.size());
  EXPECT_EQ(std::memcmp(Buffer, Hello.data(), Size), 0);
  P->BootServices.FreePool(Buffer);

  // The old pointer was freed; left in place, it would be taken as a buffer supplied by the
  // caller.
  Buffer = nullptr;
  ASSERT_EQ(Fv->ReadSection(Fv, &kOther, EFI_SECTION_USER_INTERFACE, 0, &Buffer, &Size, &Auth),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(Buffer)), u"other");
  // Five characters and the NUL, two bytes each.
  EXPECT_EQ(Size, 12u);
  P->BootServices.FreePool(Buffer);

  // Every section in file order; past the last, and other types, are not there.
  Buffer = nullptr;
  // Type 0 matches both sections, so instance 1 is the user-interface section, again 12 bytes.
  ASSERT_EQ(Fv->ReadSection(Fv, &kOther, 0, 1, &Buffer, &Size, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Size, 12u);
  P->BootServices.FreePool(Buffer);
  Buffer = nullptr;
  EXPECT_EQ(Fv->ReadSection(Fv, &kOther, 0, 2, &Buffer, &Size, &Auth), EFI_NOT_FOUND);
  // The file has a single PE32 section, so instance 1 runs past it.
  EXPECT_EQ(Fv->ReadSection(Fv, &kOther, EFI_SECTION_PE32, 1, &Buffer, &Size, &Auth),
            EFI_NOT_FOUND);
  EXPECT_EQ(Fv->ReadSection(Fv, &kOther, EFI_SECTION_RAW, 0, &Buffer, &Size, &Auth), EFI_NOT_FOUND);
  EFI_GUID Missing = kOther;
  // One flipped bit gives a GUID that neither configured file has.
  Missing.Data1 ^= 1;
  EXPECT_EQ(Fv->ReadSection(Fv, &Missing, EFI_SECTION_PE32, 0, &Buffer, &Size, &Auth),
            EFI_NOT_FOUND);
  // None of the failed lookups may allocate or set a buffer.
  EXPECT_EQ(Buffer, nullptr);

  // A buffer of the caller's that is too small gets what fits and the whole size.
  uint8_t Small[0x10] = {};
  // A non-null pointer makes ReadSection write in place instead of allocating.
  VOID *Into = Small;
  Size = sizeof Small;
  EXPECT_EQ(Fv->ReadSection(Fv, &kOther, EFI_SECTION_PE32, 0, &Into, &Size, &Auth),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 0x30u);
  // The last of the 0x10 bytes that fit, which shows the buffer was filled to its end.
  EXPECT_EQ(Small[0xF], 0xAB);
}

TEST_F(FirmwareVolumeTest, AWholeFileIsItsSectionsWithHeadersFourByteAligned) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 1;
  UINT32 Auth = 1;
  // Without a buffer pointer only the size and type come back.
  ASSERT_EQ(Fv->ReadFile(Fv, &kOther, nullptr, &Size, &Type, &Attributes, &Auth), EFI_SUCCESS);
  // 68 bytes: the first section ends at 0x34, already a multiple of 4, so no padding comes between
  // the two.
  EXPECT_EQ(Size, 4u + 0x30 + 4 + 12);
  EXPECT_EQ(Type, platform::kFileTypeDriver);
  ASSERT_EQ(Fv->ReadFile(Fv, &kOther, &Buffer, &Size, &Type, &Attributes, &Auth), EFI_SUCCESS);
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  // Section sizes include their 4-byte header: 0x30 + 4 is 0x34, and 12 + 4 is 16 for the name.
  const uint8_t Pe32Header[] = {0x34, 0, 0, EFI_SECTION_PE32};
  const uint8_t UiHeader[] = {16, 0, 0, EFI_SECTION_USER_INTERFACE};
  EXPECT_EQ(std::memcmp(Bytes, Pe32Header, 4), 0);
  EXPECT_EQ(Bytes[4], 0xAB);
  EXPECT_EQ(std::memcmp(Bytes + 0x34, UiHeader, 4), 0);
  // The second header sits at 0x34, so its text starts at 0x38 with the low byte of the first
  // UTF-16 character.
  EXPECT_EQ(Bytes[0x38], 'o');
  P->BootServices.FreePool(Buffer);

  UINT8 Key[8] = {};
  ASSERT_EQ(Fv->KeySize, sizeof Key);
  EFI_GUID Name;
  std::vector<EFI_FV_FILETYPE> Walked;
  Type = EFI_FV_FILETYPE_ALL;
  while (Fv->GetNextFile(Fv, Key, &Type, &Name, &Attributes, &Size) == EFI_SUCCESS) {
    Walked.push_back(Type);
    // The call left the found type here; unless reset, it would filter the next step to files of
    // that type.
    Type = EFI_FV_FILETYPE_ALL;
  }
  EXPECT_EQ(Walked, (std::vector<EFI_FV_FILETYPE>{platform::kFileTypeApplication,
                                                  platform::kFileTypeDriver}));
  std::memset(Key, 0, sizeof Key);
  // With this filter the walk skips the application and returns the second file, leaving the key
  // at 2, so the following call finds nothing more.
  Type = platform::kFileTypeDriver;
  ASSERT_EQ(Fv->GetNextFile(Fv, Key, &Type, &Name, &Attributes, &Size), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Name, &kOther, sizeof Name), 0);
  Type = platform::kFileTypeDriver;
  EXPECT_EQ(Fv->GetNextFile(Fv, Key, &Type, &Name, &Attributes, &Size), EFI_NOT_FOUND);

  // The null write data does not matter, because WriteFile refuses without reading its arguments.
  EXPECT_EQ(Fv->WriteFile(Fv, 0, 0, nullptr), EFI_WRITE_PROTECTED);
  EFI_FV_ATTRIBUTES VolumeAttributes = 0;
  EXPECT_EQ(Fv->SetVolumeAttributes(Fv, &VolumeAttributes), EFI_ACCESS_DENIED);
  EXPECT_EQ(Fv->GetVolumeAttributes(Fv, &VolumeAttributes), EFI_SUCCESS);
  EXPECT_NE(VolumeAttributes & 0x4, 0u) << "readable";
}

TEST_F(FirmwareVolumeTest, AnImageLoadsFromAFirmwareFilePathWithTheVolumeAsItsDevice) {
  std::vector<uint8_t> Path = platform::FirmwareFileDevicePath(platform::kSetupFileGuid);
  EFI_HANDLE Image = nullptr;
  // No source buffer is passed, so the image has to be found through the device path alone.
  ASSERT_EQ(P->BootServices.LoadImage(FALSE, platform::PlatformImageHandle(),
                                      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                      nullptr, 0, &Image),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(P->BootServices.HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                           reinterpret_cast<VOID **>(&Loaded)),
            EFI_SUCCESS);
  EXPECT_EQ(Loaded->DeviceHandle, platform::FirmwareVolumeHandle());
  const auto *File = reinterpret_cast<const uint8_t *>(Loaded->FilePath);
  EXPECT_EQ(File[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(File[1], MEDIA_PIWG_FW_FILE_DP);
  // The GUID follows the node's 4-byte header.
  EXPECT_EQ(std::memcmp(File + 4, &platform::kSetupFileGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(P->BootServices.StartImage(Image, nullptr, nullptr), EFI_SUCCESS);

  // A firmware file the volume does not hold, and a volume path with no file node after it.
  std::vector<uint8_t> Missing = platform::FirmwareFileDevicePath(kOther);
  // The volume node takes 20 bytes and the file node's header 4, so bytes 24 to 39 hold the file's
  // GUID. Index 28 falls inside it and changes the name while the path stays well formed.
  Missing[4 + 20 + 4] ^= 1;
  EXPECT_EQ(P->BootServices.LoadImage(FALSE, platform::PlatformImageHandle(),
                                      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Missing.data()),
                                      nullptr, 0, &Image),
            EFI_NOT_FOUND);
}

TEST(FirmwareVolume, WithoutFilesThereIsNoVolume) {
  platform::ConfigureFirmwareFiles({});
  // Needed even though the configuration is empty: the install done here clears the volume pointer
  // that an earlier test's platform left behind.
  platform::CreatePlatform();
  EXPECT_EQ(platform::FirmwareVolumeHandle(), nullptr);
  EXPECT_TRUE(platform::FirmwareFileDevicePath(platform::kSetupFileGuid).empty());
  EXPECT_FALSE(platform::FirmwareVolumeHas(platform::kSetupFileGuid));
}

} // namespace
