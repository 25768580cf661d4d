// The HII protocols as images find them on a started platform: located through the boot
// services, fed with an image's resource package list, routing to a driver found by the handle
// database, results in the platform's pool.
#include "platform/hii/ConfigString.h"
#include "platform/images/ImageServices.h"
#include "platform/startup/Startup.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs the HII protocols on a platform as CreatePlatform sets it up, with real handle services in
// place of fakes. One test takes the package list out of a loaded image, publishes it and reads a
// string back. The other installs a small driver on a new handle and sends configuration strings
// through routing, which finds the driver by the device path in the string and calls its
// StoreExtract or StoreRoute. Both tests undo what they installed or loaded before they end.
struct PlatformHii : ::testing::Test {
  platform::Platform &P = Create();
  EFI_BOOT_SERVICES &BS = P.BootServices;

  // Static because it runs in the initializer of P, before the fixture is complete. P is declared
  // ahead of BS, which refers into it.
  static platform::Platform &Create() {
    platform::PlatformConfig Config;
    Config.RamSize = uint64_t(64) << 20;
    Config.VirtualClock = true;
    return platform::CreatePlatform(Config);
  }
  // Uses EXPECT_EQ because a gtest ASSERT needs a function returning void. A failed lookup
  // therefore does not stop the test, and callers check the result for null.
  template <typename T> T *Locate(const EFI_GUID &Guid) {
    VOID *I = nullptr;
    EXPECT_EQ(BS.LocateProtocol(&Guid, nullptr, &I), EFI_SUCCESS);
    return static_cast<T *>(I);
  }
};

TEST_F(PlatformHii, AnImagesResourcePackageListPublishesAndAnswers) {
  auto *Db = Locate<EFI_HII_DATABASE_PROTOCOL>(EFI_HII_DATABASE_PROTOCOL_GUID);
  auto *Strings = Locate<EFI_HII_STRING_PROTOCOL>(EFI_HII_STRING_PROTOCOL_GUID);
  ASSERT_NE(Db, nullptr);
  ASSERT_NE(Strings, nullptr);
  std::vector<std::string> Forms = {FW_IMG_DIR "/hello.so"};
  // The .efi form is tried when it is readable; the .so form is required.
  if (access(FW_IMG_DIR "/hello.efi", R_OK) == 0) {
    Forms.push_back(FW_IMG_DIR "/hello.efi");
  }
  for (const std::string &Path : Forms) {
    EFI_HANDLE Image = nullptr;
    std::string Error;
    ASSERT_EQ(platform::LoadImageFromHostFile(Path, &Image, Error), EFI_SUCCESS) << Error;
    VOID *List = nullptr;
    // The interface pointer is itself the package list, so it goes to NewPackageList after a cast.
    ASSERT_EQ(BS.HandleProtocol(Image, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, &List), EFI_SUCCESS)
        << Path;
    EFI_HII_HANDLE H = nullptr;
    ASSERT_EQ(Db->NewPackageList(Db, static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List), Image, &H),
              EFI_SUCCESS)
        << Path;
    CHAR16 Text[32];
    // GetString counts in bytes: 64 are offered, and the text with its terminator takes 20.
    UINTN Size = sizeof Text;
    ASSERT_EQ(Strings->GetString(Strings, "fr-FR", H, 1, Text, &Size, nullptr), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"Bonjour\r\n") << Path;
    EFI_HANDLE Driver = nullptr;
    EXPECT_EQ(Db->GetPackageListHandle(Db, H, &Driver), EFI_SUCCESS);
    EXPECT_EQ(Driver, Image);
    // Removed before the image is unloaded, so the database does not keep a list whose driver
    // handle is gone.
    EXPECT_EQ(Db->RemovePackageList(Db, H), EFI_SUCCESS);
    EXPECT_EQ(BS.UnloadImage(Image), EFI_SUCCESS);
  }
}

// A driver handle with a device path and configuration access, known only to the handle
// database: routing finds it by its path.
struct StoreDriver {
  // Must stay the first member: the callbacks receive a pointer to it and cast that to
  // StoreDriver.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing;
  UINT8 Store[2];
};

// Lets routing turn the two store bytes into the answer. BlockToConfig takes Results before
// Progress, the reverse of this function's own order.
EFI_STATUS EFIAPI StoreExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                               EFI_STRING *Progress, EFI_STRING *Results) {
  auto *D = reinterpret_cast<const StoreDriver *>(This);
  return D->Routing->BlockToConfig(D->Routing, Request, D->Store, 2, Results, Progress);
}

// Writes the values in Configuration into the store. Size tells ConfigToBlock that the block has 2
// bytes. The const is cast away because Store changes; the StoreDriver behind it must not be a
// const object.
EFI_STATUS EFIAPI StoreRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                             const EFI_STRING Configuration, EFI_STRING *Progress) {
  auto *D = reinterpret_cast<StoreDriver *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
  UINTN Size = 2;
  return D->Routing->ConfigToBlock(D->Routing, Configuration, D->Store, &Size, Progress);
}

TEST_F(PlatformHii, RoutingFindsADriverThroughTheHandleDatabase) {
  auto *Routing = Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID);
  ASSERT_NE(Routing, nullptr);
  StoreDriver D{{StoreExtract, StoreRoute, nullptr}, Routing, {0x34, 0x12}};
  std::vector<UINT8> Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  Path.insert(Path.end(), 16, 0x5A);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  EFI_HANDLE Handle = nullptr;
  // A null Handle makes the first call create a handle, and the second adds to it. The platform
  // keeps pointers to the locals Path and D, so both interfaces must be uninstalled before the
  // test returns.
  ASSERT_EQ(BS.InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                        EFI_NATIVE_INTERFACE, Path.data()),
            EFI_SUCCESS);
  ASSERT_EQ(BS.InstallProtocolInterface(&Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                        EFI_NATIVE_INTERFACE, &D.Access),
            EFI_SUCCESS);
  // PATH holds the 24 path bytes, end node included, as 48 hex digits.
  std::u16string Header = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=" +
                          platform::hii::HexBytes(Path.data(), Path.size());
  std::u16string Request = Header + u"&OFFSET=0&WIDTH=2";
  EFI_STRING Progress = nullptr, Results = nullptr;
  ASSERT_EQ(Routing->ExtractConfig(Routing, Request.data(), &Progress, &Results), EFI_SUCCESS);
  // The value is a little-endian number: the bytes 0x34, 0x12 read as 1234.
  EXPECT_EQ(std::u16string(Results), Request + u"&VALUE=1234");
  EXPECT_EQ(BS.FreePool(Results), EFI_SUCCESS); // the platform's pool

  // Offset 1 with width 1 addresses the second store byte alone.
  std::u16string Config = Header + u"&OFFSET=1&WIDTH=1&VALUE=ab";
  ASSERT_EQ(Routing->RouteConfig(Routing, Config.data(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(D.Store[1], 0xab);

  // A longer path on which the driver's path is only a prefix is not the driver's.
  std::vector<UINT8> Longer(Path.begin(), Path.end() - 4);
  Longer.insert(Longer.end(), {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 0});
  Longer.insert(Longer.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  std::u16string Other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=" +
                         platform::hii::HexBytes(Longer.data(), Longer.size()) +
                         u"&OFFSET=0&WIDTH=2";
  // LocateDevicePath accepts a prefix and would stop at the PCI node with the driver's handle, so
  // routing must also see that nothing but the end node is left.
  EXPECT_EQ(Routing->ExtractConfig(Routing, Other.data(), &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(BS.UninstallProtocolInterface(Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &D.Access),
            EFI_SUCCESS);
  EXPECT_EQ(BS.UninstallProtocolInterface(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path.data()),
            EFI_SUCCESS);
}

} // namespace
