// LoadImage, StartImage, Exit and UnloadImage with real images in both forms, and the driver
// model driven by a bus driver image.
#include "platform/images/ImageServices.h"
#include "platform/core/Memory.h"
#include "platform/fs/HostFileSystem.h"
#include "platform/handles/HandleServices.h"
#include "platform/loader/ImageFile.h"
#include "platform/startup/Startup.h"
#include "tests/image-services/images/TestProtocols.h"
#include "uefi/Hii.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/LoadFile.h"
#include "uefi/protocol/LoadedImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool Exists(const std::string &Path) {
  return access(Path.c_str(), R_OK) == 0;
}

// The forms to run: the host form always, the PE32+ form where the images are built.
std::vector<std::string> Forms(const std::string &Name) {
  std::vector<std::string> Paths = {std::string(FW_IMG_DIR "/") + Name + ".so"};
  if (Exists(std::string(FW_IMG_DIR "/") + Name + ".efi")) {
    Paths.push_back(std::string(FW_IMG_DIR "/") + Name + ".efi");
  }
  return Paths;
}

// A failed read marks the test as failed but does not stop it, since a function that returns a
// value cannot use ASSERT.
std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::vector<uint8_t> Data;
  std::string Error;
  EXPECT_TRUE(platform::ReadWholeFile(Path, Data, Error)) << Error;
  return Data;
}

// Googletest builds a new fixture for each test, so each starts with a platform of its own. BS
// refers into P and therefore has to be declared after it.
struct Images : ::testing::Test {
  platform::Platform &P = Create();
  EFI_BOOT_SERVICES &BS = P.BootServices;

  // Some tests call this again inside their loop and go on using BS, so they count on
  // CreatePlatform resetting the same object and not handing out another.
  static platform::Platform &Create() {
    platform::PlatformConfig Config;
    Config.RamSize = uint64_t(64) << 20;
    Config.VirtualClock = true;
    return platform::CreatePlatform(Config);
  }
  // NULL after a failure, which is also reported; tests that go on to use the handle check it or
  // fail at the next step.
  EFI_HANDLE Load(const std::string &Path) {
    EFI_HANDLE H = nullptr;
    std::string Error;
    EXPECT_EQ(platform::LoadImageFromHostFile(Path, &H, Error), EFI_SUCCESS) << Error;
    return H;
  }
  // Points at the image's live data: a test may change a field through it, and it must not be used
  // once the image is unloaded.
  EFI_LOADED_IMAGE_PROTOCOL *Info(EFI_HANDLE H) {
    VOID *I = nullptr;
    EXPECT_EQ(BS.HandleProtocol(H, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &I), EFI_SUCCESS);
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(I);
  }
  // The memory type of the map range that holds Address.
  UINT32 MemoryTypeAt(uint64_t Address) {
    UINTN Size = 0, Key = 0, DescSize = 0;
    UINT32 Version = 0;
    // Called with a size of 0, GetMemoryMap fails but reports the size it needs and the size of
    // one descriptor.
    BS.GetMemoryMap(&Size, nullptr, &Key, &DescSize, &Version);
    // Room for eight more descriptors, in case the map has grown by the second call.
    std::vector<uint8_t> Map(Size + 8 * DescSize);
    Size = Map.size();
    EXPECT_EQ(BS.GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key,
                              &DescSize, &Version),
              EFI_SUCCESS);
    // Steps by the reported descriptor size and not by sizeof, because UEFI lets the platform use
    // larger descriptors than the structure declares.
    for (UINTN At = 0; At + DescSize <= Size; At += DescSize) {
      auto *D = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data() + At);
      // The end is exclusive: a range of one page at 0x1000 holds 0x1000 to 0x1FFF.
      if (Address >= D->PhysicalStart &&
          Address < D->PhysicalStart + D->NumberOfPages * EFI_PAGE_SIZE) {
        return D->Type;
      }
    }
    // No range holds the address; the value equals none of the memory types the tests compare
    // with.
    return ~0u;
  }
};

TEST_F(Images, ALoadedImageCarriesItsProtocolsAndPackageListAndUnloadsUnstarted) {
  for (const std::string &Path : Forms("hello")) {
    EFI_HANDLE H = Load(Path);
    ASSERT_NE(H, nullptr) << Path;
    EFI_LOADED_IMAGE_PROTOCOL *I = Info(H);
    EXPECT_EQ(I->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
    EXPECT_EQ(I->ParentHandle, platform::PlatformImageHandle());
    EXPECT_EQ(I->SystemTable, &P.SystemTable);
    EXPECT_EQ(I->ImageCodeType, EfiLoaderCode);
    EXPECT_EQ(I->ImageDataType, EfiLoaderData);
    EXPECT_NE(I->ImageBase, nullptr);
    EXPECT_GT(I->ImageSize, 0u);
    ASSERT_NE(I->FilePath, nullptr);
    EXPECT_EQ(I->FilePath->Type, MEDIA_DEVICE_PATH);
    EXPECT_EQ(I->FilePath->SubType, MEDIA_FILEPATH_DP);
    VOID *ImagePath = nullptr;
    EXPECT_EQ(BS.HandleProtocol(H, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, &ImagePath),
              EFI_SUCCESS);

    VOID *List = nullptr;
    // The list comes from the image's own resources, so finding it on the handle shows that the
    // loader read them in both forms.
    ASSERT_EQ(BS.HandleProtocol(H, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, &List), EFI_SUCCESS)
        << Path;
    auto *Header = static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List);
    const EFI_GUID HelloList = {
        0x6d0b8d36, 0x6c1b, 0x4e0a, {0x9f, 0x4b, 0x2a, 0x8c, 0x3e, 0x61, 0xd0, 0xa4}};
    EXPECT_TRUE(Header->PackageListGuid == HelloList);
    // The length covers the header as well, so a list with at least one package is longer than the
    // header alone.
    EXPECT_GT(Header->PackageLength, sizeof *Header);

    // The check is for the PE form alone; nothing is asked here of where the host form lies.
    if (Path.size() > 4 && Path.compare(Path.size() - 4, 4, ".efi") == 0) {
      // A PE image sits in the platform's RAM, in pages of its code type.
      auto Base = reinterpret_cast<uint64_t>(I->ImageBase);
      EXPECT_TRUE(platform::InRam(Base, I->ImageSize));
      EXPECT_EQ(Base % EFI_PAGE_SIZE, 0u);
      EXPECT_EQ(MemoryTypeAt(Base), UINT32(EfiLoaderCode));
    }
    ASSERT_EQ(BS.UnloadImage(H), EFI_SUCCESS);
    EXPECT_FALSE(platform::IsHandle(H));
    // The old handle value is used on purpose: it has to be refused, not followed.
    EXPECT_EQ(BS.StartImage(H, nullptr, nullptr), EFI_INVALID_PARAMETER);
  }
}

TEST_F(Images, ExitHandsBackItsStatusAndDataThroughNestedStarts) {
  for (const std::string &Path : Forms("imagetest")) {
    // Directly: the exit data comes back to the caller, who frees it.
    EFI_HANDLE H = Load(Path);
    // The options tell the test image what to do, so one program plays all the roles below.
    IMAGE_TEST_OPTIONS Exit = {ImageTestExitWithData, nullptr};
    ASSERT_EQ(platform::SetImageLoadOptions(H, &Exit, sizeof Exit), EFI_SUCCESS);
    UINTN Size = 0;
    CHAR16 *Data = nullptr;
    EXPECT_EQ(BS.StartImage(H, &Size, &Data), EFI_ABORTED) << Path;
    // "bye" with its terminator takes 8 bytes, and 4 more bytes of data follow the text. The byte
    // at index 11 is the last of them, so checking it shows that the data came back whole and was
    // not cut at the terminator.
    ASSERT_EQ(Size, 12u);
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(std::u16string(Data), u"bye");
    EXPECT_EQ(reinterpret_cast<UINT8 *>(Data)[11], 4);
    BS.FreePool(Data);
    EXPECT_FALSE(platform::IsHandle(H)) << "an application is unloaded once it ends";

    // Nested: a parent starts a child that exits; the parent then returns normally.
    EFI_HANDLE Child = Load(Path);
    ASSERT_EQ(platform::SetImageLoadOptions(Child, &Exit, sizeof Exit), EFI_SUCCESS);
    EFI_HANDLE Parent = Load(Path);
    // The child is handed over as a handle that is loaded but not started; the parent starts it
    // from inside its own run.
    IMAGE_TEST_OPTIONS Start = {ImageTestStartChild, Child};
    ASSERT_EQ(platform::SetImageLoadOptions(Parent, &Start, sizeof Start), EFI_SUCCESS);
    // The parent's status is its own: the child ended with EFI_ABORTED, and that does not leak
    // into the outer StartImage.
    EXPECT_EQ(BS.StartImage(Parent, nullptr, nullptr), EFI_SUCCESS) << Path;

    // A child may not leave through its parent's StartImage.
    Child = Load(Path);
    IMAGE_TEST_OPTIONS ExitParent = {ImageTestExitParent, nullptr};
    ASSERT_EQ(platform::SetImageLoadOptions(Child, &ExitParent, sizeof ExitParent), EFI_SUCCESS);
    Parent = Load(Path);
    // Start still names the child of the round before, which has ended, so it has to be changed
    // before it is set as the new parent's options.
    Start.Child = Child;
    ASSERT_EQ(platform::SetImageLoadOptions(Parent, &Start, sizeof Start), EFI_SUCCESS);
    EXPECT_EQ(BS.StartImage(Parent, nullptr, nullptr), EFI_SUCCESS) << Path;

    // A returned warning is the start status; exit data that nobody asked for is freed.
    H = Load(Path);
    IMAGE_TEST_OPTIONS Warn = {ImageTestReturnWarning, nullptr};
    ASSERT_EQ(platform::SetImageLoadOptions(H, &Warn, sizeof Warn), EFI_SUCCESS);
    EXPECT_EQ(BS.StartImage(H, nullptr, nullptr), EFI_WARN_STALE_DATA);
    H = Load(Path);
    ASSERT_EQ(platform::SetImageLoadOptions(H, &Exit, sizeof Exit), EFI_SUCCESS);
    EXPECT_EQ(BS.StartImage(H, nullptr, nullptr), EFI_ABORTED);

    // Leaving from a raised level brings the caller back at its own.
    H = Load(Path);
    IMAGE_TEST_OPTIONS Raised = {ImageTestExitRaised, nullptr};
    ASSERT_EQ(platform::SetImageLoadOptions(H, &Raised, sizeof Raised), EFI_SUCCESS);
    EXPECT_EQ(BS.StartImage(H, nullptr, nullptr), EFI_ABORTED);
    // Boot services have no call that just reads the level. RaiseTPL returns the one before, so
    // raising and restoring at once shows where StartImage left the caller.
    EFI_TPL Tpl = BS.RaiseTPL(TPL_HIGH_LEVEL);
    BS.RestoreTPL(Tpl);
    EXPECT_EQ(Tpl, TPL_APPLICATION);

    // Exit on an image that was never started unloads it.
    H = Load(Path);
    // For a running image Exit does not return here but in its StartImage. This one has not
    // started, so the call comes back with a status like any other.
    EXPECT_EQ(BS.Exit(H, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
    EXPECT_FALSE(platform::IsHandle(H));
  }
}

// One file is loaded three times with a different subsystem written into its header, so whatever
// differs between the rounds comes from that field.
TEST_F(Images, ThePeSubsystemDecidesTheMemoryTypes) {
  if (!Exists(FW_IMG_DIR "/hello.efi")) {
    GTEST_SKIP() << "PE32+ images not built";
  }
  std::vector<uint8_t> Efi = ReadFile(FW_IMG_DIR "/hello.efi");
  uint32_t Pe = 0;
  // The PE format keeps the offset of the PE header in the four bytes at 0x3C.
  std::memcpy(&Pe, Efi.data() + 0x3C, 4);
  struct Row {
    uint8_t Subsystem;
    EFI_MEMORY_TYPE Code, Data;
  } Rows[] = {{10, EfiLoaderCode, EfiLoaderData},
              {11, EfiBootServicesCode, EfiBootServicesData},
              {12, EfiRuntimeServicesCode, EfiRuntimeServicesData}};
  for (const Row &R : Rows) {
    // 4 bytes of signature and 20 of file header lead to the optional header, where the subsystem
    // lies at offset 68. Writing the low byte is enough, as the values stay below 256.
    Efi[Pe + 24 + 68] = R.Subsystem;
    EFI_HANDLE H = nullptr;
    ASSERT_EQ(
        BS.LoadImage(FALSE, platform::PlatformImageHandle(), nullptr, Efi.data(), Efi.size(), &H),
        EFI_SUCCESS);
    EFI_LOADED_IMAGE_PROTOCOL *I = Info(H);
    EXPECT_EQ(I->ImageCodeType, R.Code);
    EXPECT_EQ(I->ImageDataType, R.Data);
    EXPECT_EQ(MemoryTypeAt(reinterpret_cast<uint64_t>(I->ImageBase)), UINT32(R.Code));
    EXPECT_EQ(I->FilePath, nullptr) << "no device path given";
    auto Base = reinterpret_cast<uint64_t>(I->ImageBase);
    ASSERT_EQ(BS.UnloadImage(H), EFI_SUCCESS);
    EXPECT_EQ(MemoryTypeAt(Base), UINT32(EfiConventionalMemory)) << "pages given back";
  }
}

// A PCI node of six bytes followed by the end node. All members are made of bytes, so no padding
// comes between them and the structure can be passed as a device path.
struct SlotPath {
  UINT8 Node[6];
  EFI_DEVICE_PATH_PROTOCOL End;
};
// In the node 6, 0 is the length, then comes the function, here 0, and then the device number.
SlotPath PathOfSlot(UINT8 Device) {
  return {{HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, Device},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
}

TEST_F(Images, TheBusDriverImageCreatesAndDestroysChildrenAndUnloads) {
  for (const std::string &Path : Forms("testbus")) {
    // A new platform for each form, so handles left by the round before cannot disturb the counts.
    Create();
    // The platform has drivers of its own.
    auto Bindings = [&] {
      EFI_HANDLE *Handles = nullptr;
      UINTN N = 0;
      BS.LocateHandleBuffer(ByProtocol, &EFI_DRIVER_BINDING_PROTOCOL_GUID, nullptr, &N, &Handles);
      BS.FreePool(Handles);
      return N;
    };
    UINTN PlatformDrivers = Bindings();
    EFI_HANDLE Driver = Load(Path);
    ASSERT_NE(Driver, nullptr);
    EXPECT_EQ(Info(Driver)->ImageCodeType, EfiBootServicesCode);
    ASSERT_EQ(BS.StartImage(Driver, nullptr, nullptr), EFI_SUCCESS) << Path;
    ASSERT_TRUE(platform::IsHandle(Driver)) << "a driver stays resident";
    // A resident driver has already been started, and a second start is an error even though its
    // handle is still valid.
    EXPECT_EQ(BS.StartImage(Driver, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bindings(), PlatformDrivers + 1);

    SlotPath BusPath = PathOfSlot(9);
    int BusIo = 0;
    EFI_HANDLE Bus = nullptr;
    // The handle keeps pointers to BusPath and BusIo, so both have to live until they are
    // uninstalled further down.
    ASSERT_EQ(BS.InstallMultipleProtocolInterfaces(&Bus, &EFI_DEVICE_PATH_PROTOCOL_GUID, &BusPath,
                                                   &TEST_BUS_IO_PROTOCOL_GUID, &BusIo, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(BS.ConnectController(Bus, nullptr, nullptr, TRUE), EFI_SUCCESS) << Path;

    EFI_HANDLE *Children = nullptr;
    UINTN Count = 0;
    ASSERT_EQ(
        BS.LocateHandleBuffer(ByProtocol, &TEST_CHILD_IO_PROTOCOL_GUID, nullptr, &Count, &Children),
        EFI_SUCCESS);
    // Without a remaining device path the driver makes all its children, which are two; the second
    // sits in slot 2.
    ASSERT_EQ(Count, 2u);
    VOID *Io = nullptr;
    ASSERT_EQ(BS.HandleProtocol(Children[1], &TEST_CHILD_IO_PROTOCOL_GUID, &Io), EFI_SUCCESS);
    EXPECT_EQ(static_cast<TEST_CHILD_IO_PROTOCOL *>(Io)->Slot, 2u);
    // The handle is copied before the buffer that held it is freed; it is needed again after the
    // children are gone.
    EFI_HANDLE Second = Children[1];
    BS.FreePool(Children);

    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens = nullptr;
    ASSERT_EQ(BS.OpenProtocolInformation(Bus, &TEST_BUS_IO_PROTOCOL_GUID, &Opens, &Count),
              EFI_SUCCESS);
    // One open is the driver's own and two are made on behalf of the children. These child opens
    // are what ties the children to the bus in the handle database.
    ASSERT_EQ(Count, 3u);
    EXPECT_EQ(Opens[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
    EXPECT_EQ(Opens[1].Attributes, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    EXPECT_EQ(Opens[2].ControllerHandle, Second);
    EXPECT_EQ(Opens[2].AgentHandle, Driver);
    BS.FreePool(Opens);

    // The child's device path is the bus's with its slot below.
    struct {
      UINT8 Bus[6];
      UINT8 Slot[6];
      EFI_DEVICE_PATH_PROTOCOL End;
    } ChildPath = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 9},
                   {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 2},
                   {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
    // LocateDevicePath moves the pointer it is given past the part it matched, so it gets a
    // separate variable.
    auto *Rest = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&ChildPath);
    EFI_HANDLE Found = nullptr;
    // The full path has to lead to the child; the bus's shorter path alone carries no child
    // protocol.
    ASSERT_EQ(BS.LocateDevicePath(&TEST_CHILD_IO_PROTOCOL_GUID, &Rest, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, Second);

    // The driver will not go while it manages a controller.
    EXPECT_EQ(BS.UnloadImage(Driver), EFI_ACCESS_DENIED);
    ASSERT_EQ(BS.DisconnectController(Bus, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_FALSE(platform::IsHandle(Second));
    EXPECT_EQ(
        BS.LocateHandleBuffer(ByProtocol, &TEST_CHILD_IO_PROTOCOL_GUID, nullptr, &Count, &Children),
        EFI_NOT_FOUND);

    // The remaining device path picks one child; uninstalling the bus stops the driver.
    SlotPath Remaining = PathOfSlot(5);
    // With slot 5 as the remaining path the driver makes that one child, a slot the unrestricted
    // connect did not produce.
    ASSERT_EQ(BS.ConnectController(Bus, nullptr,
                                   reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Remaining), FALSE),
              EFI_SUCCESS);
    ASSERT_EQ(BS.LocateProtocol(&TEST_CHILD_IO_PROTOCOL_GUID, nullptr, &Io), EFI_SUCCESS);
    EXPECT_EQ(static_cast<TEST_CHILD_IO_PROTOCOL *>(Io)->Slot, 5u);
    // The driver still has the bus protocol open here, so the platform has to disconnect it first.
    // The interfaces are named by the same pointers as at installation.
    ASSERT_EQ(BS.UninstallMultipleProtocolInterfaces(Bus, &EFI_DEVICE_PATH_PROTOCOL_GUID, &BusPath,
                                                     &TEST_BUS_IO_PROTOCOL_GUID, &BusIo, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(BS.LocateProtocol(&TEST_CHILD_IO_PROTOCOL_GUID, nullptr, &Io), EFI_NOT_FOUND);

    // Allowed now, because no controller is managed any more. The binding count below shows that
    // the driver also took its protocol away.
    ASSERT_EQ(BS.UnloadImage(Driver), EFI_SUCCESS);
    EXPECT_FALSE(platform::IsHandle(Driver));
    EXPECT_EQ(Bindings(), PlatformDrivers);
  }
}

TEST_F(Images, UnloadImageNeedsTheDriversOwnUnload) {
  // hello is an application; started images of it end by themselves. A resident image without
  // an unload routine is refused.
  for (const std::string &Path : Forms("testbus")) {
    Create();
    EFI_HANDLE Driver = Load(Path);
    ASSERT_EQ(BS.StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
    // Removes the routine that the driver set when it started, by writing to the live protocol.
    Info(Driver)->Unload = nullptr;
    EXPECT_EQ(BS.UnloadImage(Driver), EFI_UNSUPPORTED);
    // A refused unload has to leave the image in place.
    EXPECT_TRUE(platform::IsHandle(Driver));
  }
}

// A device that serves one file through LOAD_FILE2.
struct FileServer {
  // Serve is static and ignores its first argument, so the file and the flag are static as well
  // and shared by all instances.
  EFI_LOAD_FILE2_PROTOCOL Protocol{Serve};
  static inline std::vector<uint8_t> File;
  static inline bool SawBootPolicy = false;
  static EFI_STATUS EFIAPI Serve(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *,
                                 BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer) {
    // Stays set once a call came with the boot policy, so the check that it is still false has to
    // come before the load that sets it.
    SawBootPolicy = SawBootPolicy || BootPolicy;
    // A first call without a buffer, or with one that is too small, learns the size; the caller
    // then asks again with enough room.
    if (Buffer == nullptr || *BufferSize < File.size()) {
      *BufferSize = File.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, File.data(), File.size());
    *BufferSize = File.size();
    return EFI_SUCCESS;
  }
};

TEST_F(Images, LoadImageFollowsTheDevicePathToAFileSystemOrALoadFileDevice) {
  // Through the simple file system of a host folder.
  EFI_HANDLE Volume = nullptr;
  std::string Error;
  ASSERT_EQ(platform::AddHostFileSystem(&BS, FW_IMG_DIR, true, &Volume, Error), EFI_SUCCESS)
      << Error;
  VOID *VolumePathI = nullptr;
  ASSERT_EQ(BS.HandleProtocol(Volume, &EFI_DEVICE_PATH_PROTOCOL_GUID, &VolumePathI), EFI_SUCCESS);
  auto *VolumePath = static_cast<UINT8 *>(VolumePathI);
  size_t Prefix = 0;
  // Goes from node to node by the little-endian length in bytes 2 and 3. Prefix ends up as the
  // number of bytes before the end node, which is where the file path is to be added.
  while (VolumePath[Prefix] != END_DEVICE_PATH_TYPE) {
    Prefix += VolumePath[Prefix + 2] | (VolumePath[Prefix + 3] << 8);
  }
  std::vector<UINT8> Path(VolumePath, VolumePath + Prefix);
  const std::u16string Name = u"hello.so";
  // The header, eight characters and the terminator make 4 + 9 * 2 = 22 bytes, so the high byte of
  // the length can be 0.
  UINT16 Length = UINT16(4 + (Name.size() + 1) * 2);
  Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT8(Length), 0});
  for (char16_t C : Name) {
    Path.insert(Path.end(), {UINT8(C), 0});
  }
  // The first two zeros end the name; the other four bytes are the end node of the whole path.
  Path.insert(Path.end(), {0, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // Points into the vector, so nothing may be added to Path from here on. Changing a byte in place
  // is fine and is used below.
  auto *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(BS.LoadImage(FALSE, platform::PlatformImageHandle(), DevicePath, nullptr, 0, &H),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *I = Info(H);
  EXPECT_EQ(I->DeviceHandle, Volume);
  ASSERT_NE(I->FilePath, nullptr);
  // FilePath holds what is left after the volume's own nodes, while the protocol looked up next
  // holds the path as it was given.
  EXPECT_EQ(std::memcmp(I->FilePath, Path.data() + Prefix, Path.size() - Prefix), 0);
  VOID *Whole = nullptr;
  ASSERT_EQ(BS.HandleProtocol(H, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, &Whole), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Whole, Path.data(), Path.size()), 0);
  EXPECT_EQ(BS.StartImage(H, nullptr, nullptr), EFI_SUCCESS);

  // A file the folder does not have.
  Path[Prefix + 4] = 'X';
  EXPECT_EQ(BS.LoadImage(FALSE, platform::PlatformImageHandle(), DevicePath, nullptr, 0, &H),
            EFI_NOT_FOUND);

  // Through LOAD_FILE2 on a device of its own; not with the boot policy, which wants LOAD_FILE.
  FileServer Server;
  FileServer::File = ReadFile(FW_IMG_DIR "/hello.so");
  SlotPath ServerPath = PathOfSlot(3);
  EFI_HANDLE Device = nullptr;
  // From here on the path leads to a device without a file system, so LoadImage has to get the
  // bytes from Serve.
  ASSERT_EQ(BS.InstallMultipleProtocolInterfaces(&Device, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                 &ServerPath, &EFI_LOAD_FILE2_PROTOCOL_GUID,
                                                 &Server.Protocol, nullptr),
            EFI_SUCCESS);
  auto *ServerDevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&ServerPath);
  EXPECT_EQ(BS.LoadImage(TRUE, platform::PlatformImageHandle(), ServerDevicePath, nullptr, 0, &H),
            EFI_NOT_FOUND);
  ASSERT_EQ(BS.LoadImage(FALSE, platform::PlatformImageHandle(), ServerDevicePath, nullptr, 0, &H),
            EFI_SUCCESS);
  // Also covers the refused load above: had it reached Serve with the boot policy, the flag would
  // be set.
  EXPECT_FALSE(FileServer::SawBootPolicy);
  EXPECT_EQ(Info(H)->DeviceHandle, Device);
  // The path named the device and nothing more, so just the end node is left as the file path.
  EXPECT_EQ(Info(H)->FilePath->Type, END_DEVICE_PATH_TYPE);
  EXPECT_EQ(BS.UnloadImage(H), EFI_SUCCESS);

  // The boot policy reaches a LOAD_FILE device, and tells it so.
  SlotPath BootPath = PathOfSlot(4);
  EFI_HANDLE BootDevice = nullptr;
  // The same interface can be installed under the other GUID, because the two protocols have the
  // same layout and differ in how the boot policy is treated.
  ASSERT_EQ(BS.InstallMultipleProtocolInterfaces(&BootDevice, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                 &BootPath, &EFI_LOAD_FILE_PROTOCOL_GUID,
                                                 &Server.Protocol, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(BS.LoadImage(TRUE, platform::PlatformImageHandle(),
                         reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&BootPath), nullptr, 0, &H),
            EFI_SUCCESS);
  EXPECT_TRUE(FileServer::SawBootPolicy);
  EXPECT_EQ(Info(H)->DeviceHandle, BootDevice);
  EXPECT_EQ(BS.UnloadImage(H), EFI_SUCCESS);
}

TEST_F(Images, ADriverThatFailsToStartIsUnloaded) {
  if (!Exists(FW_IMG_DIR "/imagetest.efi")) {
    GTEST_SKIP() << "PE32+ images not built";
  }
  // The test application as a boot driver: without load options it fails.
  std::vector<uint8_t> Efi = ReadFile(FW_IMG_DIR "/imagetest.efi");
  uint32_t Pe = 0;
  std::memcpy(&Pe, Efi.data() + 0x3C, 4);
  // Marks the application as a boot driver. A driver stays loaded after success, so this is the
  // case where its failure has to unload it.
  Efi[Pe + 24 + 68] = 11;
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(
      BS.LoadImage(FALSE, platform::PlatformImageHandle(), nullptr, Efi.data(), Efi.size(), &H),
      EFI_SUCCESS);
  // Read before the start, since the handle and its protocol are expected to be gone afterwards.
  auto Base = reinterpret_cast<uint64_t>(Info(H)->ImageBase);
  EXPECT_EQ(BS.StartImage(H, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(platform::IsHandle(H));
  // The pages went back to the platform, not just the handle.
  EXPECT_EQ(MemoryTypeAt(Base), UINT32(EfiConventionalMemory));
}

TEST_F(Images, LoadImageRefusesWhatItCannotRun) {
  std::vector<uint8_t> Hello = ReadFile(FW_IMG_DIR "/hello.so");
  std::vector<uint8_t> Text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EFI_HANDLE Parent = platform::PlatformImageHandle();
  EFI_HANDLE NotAnImage = nullptr;
  int Dummy = 0;
  const EFI_GUID Other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // A real handle that carries an unrelated protocol, so the refusals below come from its not
  // being an image and not from a bad handle value.
  ASSERT_EQ(BS.InstallProtocolInterface(&NotAnImage, &Other, EFI_NATIVE_INTERFACE, &Dummy),
            EFI_SUCCESS);
  // One refused call. A null Buffer stands for no source, and WantHandle false passes a null
  // pointer for the result.
  struct Row {
    const char *Name;
    EFI_HANDLE Parent;
    std::vector<uint8_t> *Buffer;
    bool WantHandle;
    EFI_STATUS Expected;
  };
  std::vector<Row> Rows = {
      {"a parent that is no image", NotAnImage, &Hello, true, EFI_INVALID_PARAMETER},
      {"no parent", nullptr, &Hello, true, EFI_INVALID_PARAMETER},
      {"no place for the handle", Parent, &Hello, false, EFI_INVALID_PARAMETER},
      {"neither buffer nor path", Parent, nullptr, true, EFI_NOT_FOUND},
      {"bytes that are no image", Parent, &Text, true, EFI_LOAD_ERROR},
  };
  // Declared outside the block because the rows keep pointers to them, which have to be good until
  // the loop at the end has run.
  std::vector<uint8_t> Efi;
  std::vector<uint8_t> OtherMachine;
  std::vector<uint8_t> OtherSubsystem;
  if (Exists(FW_IMG_DIR "/hello.efi")) {
    Efi = ReadFile(FW_IMG_DIR "/hello.efi");
    uint32_t Pe = 0;
    std::memcpy(&Pe, Efi.data() + 0x3C, 4);
    OtherMachine = Efi;
    // The machine field follows the four signature bytes and is little-endian: 0x4C, 0x01 is
    // 0x014C.
    OtherMachine[Pe + 4] = 0x4C; // i386
    OtherMachine[Pe + 5] = 0x01;
    OtherSubsystem = Efi;
    OtherSubsystem[Pe + 24 + 68] = 3; // a console program
    std::vector<uint8_t> Truncated(Efi.begin(), Efi.begin() + 1024);
    Rows.push_back(
        {"a PE image for another machine", Parent, &OtherMachine, true, EFI_UNSUPPORTED});
    Rows.push_back(
        {"a PE image for another subsystem", Parent, &OtherSubsystem, true, EFI_UNSUPPORTED});
    // Efi is shortened last, after the two patched copies were taken from the whole file.
    Efi = Truncated;
    Rows.push_back({"a truncated PE image", Parent, &Efi, true, EFI_LOAD_ERROR});
  }
  for (Row &R : Rows) {
    EFI_HANDLE H = nullptr;
    EXPECT_EQ(BS.LoadImage(FALSE, R.Parent, nullptr, R.Buffer ? R.Buffer->data() : nullptr,
                           R.Buffer ? R.Buffer->size() : 0, R.WantHandle ? &H : nullptr),
              R.Expected)
        << R.Name;
    // A refused load leaves the handle variable as it was. In the row without a place for the
    // handle this holds anyway, as H is not passed.
    EXPECT_EQ(H, nullptr) << R.Name;
  }
  // The three other image services have to recognise the foreign handle as well, not just
  // LoadImage.
  EXPECT_EQ(BS.UnloadImage(NotAnImage), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS.StartImage(NotAnImage, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BS.Exit(NotAnImage, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
