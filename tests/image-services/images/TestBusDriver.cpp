// Test bus driver: manages controllers that carry the test bus protocol and creates two
// children on each (one slot node below the controller's device path), or the one child that
// the remaining device path names; unloadable once it manages nothing.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/image-services/images/TestProtocols.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/LoadedImage.h"

// Binds to controllers through the driver binding protocol and gives each child handle a device
// path and a slot interface. ImageMain fills the globals and publishes the binding; from then on
// Supported probes a controller, Start claims it and creates children, and Stop removes the
// children first and releases the controller in a separate call with a child count of 0. The fixed
// child table is the shared state: an entry is in use exactly while its Handle is not null, and
// Unload refuses while any entry is in use.
IMAGE_WITHOUT_LIBRARIES();

namespace {

// The limit is for the whole driver: four controllers with two children each fill the table.
constexpr UINTN kMaxChildren = 8;

// Six bytes: the 4-byte node header, then the function and the device number. The slot travels in
// Device.
struct SlotNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};

struct Child {
  EFI_HANDLE Handle;
  EFI_HANDLE Controller;
  EFI_DEVICE_PATH_PROTOCOL *Path;
  TEST_CHILD_IO_PROTOCOL Io;
};

EFI_BOOT_SERVICES *gBS;
EFI_HANDLE gImage;
Child gChildren[kMaxChildren];

// Adds up the node lengths before the first end node, which is not counted: nodes of 12 and 6
// bytes give 18. Every node must have a length above 0, or the walk would not move on.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  while (Path->Type != END_DEVICE_PATH_TYPE) {
    Size += DevicePathNodeLength(Path);
    Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
        reinterpret_cast<const UINT8 *>(Path) + DevicePathNodeLength(Path));
  }
  return Size;
}

// The controller's path, one slot node, the end node: pool memory.
EFI_DEVICE_PATH_PROTOCOL *ChildPath(const EFI_DEVICE_PATH_PROTOCOL *Parent, UINT8 Slot) {
  UINTN Prefix = PathSize(Parent);
  VOID *Buffer = nullptr;
  // The extra 4 bytes hold the end node, which PathSize leaves out.
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Prefix + sizeof(SlotNode) + 4, &Buffer))) {
    return nullptr;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  gBS->CopyMem(Bytes, Parent, Prefix);
  const SlotNode Node = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(SlotNode), 0}}, 0, Slot};
  gBS->CopyMem(Bytes + Prefix, &Node, sizeof Node);
  const EFI_DEVICE_PATH_PROTOCOL End = {
      END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  gBS->CopyMem(Bytes + Prefix + sizeof Node, &End, sizeof End);
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
}

// Takes the first free table entry. The entry itself holds the interface and the handle, so it
// must stay in place as long as the child exists.
EFI_STATUS CreateChild(EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL *Parent, UINT8 Slot) {
  Child *C = nullptr;
  for (Child &Free : gChildren) {
    if (Free.Handle == nullptr) {
      C = &Free;
      break;
    }
  }
  if (C == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  C->Path = ChildPath(Parent, Slot);
  if (C->Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  C->Io.Slot = Slot;
  C->Controller = Controller;
  // The entry's Handle is null here, which makes the firmware create a new handle and store it in
  // the entry; that store also marks the entry as used.
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&C->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, C->Path,
                                             &TEST_CHILD_IO_PROTOCOL_GUID, &C->Io, nullptr);
  if (EFI_ERROR(Status)) {
    gBS->FreePool(C->Path);
    C->Handle = nullptr;
    return Status;
  }
  VOID *Bus = nullptr;
  // Records the child as a user of the controller's bus protocol. The firmware finds a
  // controller's children through these records when it disconnects the driver.
  return gBS->OpenProtocol(Controller, &TEST_BUS_IO_PROTOCOL_GUID, &Bus, gImage, C->Handle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

EFI_STATUS DestroyChild(Child &C) {
  // The record on the parent goes before the child's protocols. If these cannot be removed, the
  // record is put back and the entry kept, so that a later Stop can try again.
  gBS->CloseProtocol(C.Controller, &TEST_BUS_IO_PROTOCOL_GUID, gImage, C.Handle);
  EFI_STATUS Status =
      gBS->UninstallMultipleProtocolInterfaces(C.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, C.Path,
                                               &TEST_CHILD_IO_PROTOCOL_GUID, &C.Io, nullptr);
  if (EFI_ERROR(Status)) {
    VOID *Bus = nullptr;
    gBS->OpenProtocol(C.Controller, &TEST_BUS_IO_PROTOCOL_GUID, &Bus, gImage, C.Handle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  // Only now is the path out of the handle database, so its memory may go; clearing the entry then
  // makes it free for CreateChild.
  gBS->FreePool(C.Path);
  C = Child{};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Bus = nullptr;
  EFI_STATUS Status =
      gBS->OpenProtocol(Controller, &TEST_BUS_IO_PROTOCOL_GUID, &Bus, This->DriverBindingHandle,
                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The open was only a probe. Left open, it would make the same open in Start fail.
  gBS->CloseProtocol(Controller, &TEST_BUS_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  VOID *Bus = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr;
  // Fetched before the bus is claimed, so a controller without a device path is turned down with
  // nothing to close.
  EFI_STATUS Status = gBS->HandleProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                          reinterpret_cast<VOID **>(&Parent));
  if (EFI_ERROR(Status)) {
    return EFI_UNSUPPORTED;
  }
  Status = gBS->OpenProtocol(Controller, &TEST_BUS_IO_PROTOCOL_GUID, &Bus,
                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Remaining != nullptr) {
    // An end node as the remaining path asks for the controller to be started without children.
    if (Remaining->Type == END_DEVICE_PATH_TYPE) {
      return EFI_SUCCESS;
    }
    // A slot node with Device 2 creates the child in slot 2 alone.
    return CreateChild(Controller, Parent, reinterpret_cast<SlotNode *>(Remaining)->Device);
  }
  for (UINT8 Slot = 1; Slot <= 2; ++Slot) {
    Status = CreateChild(Controller, Parent, Slot);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                       UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  // With no children named, the call releases the controller itself, undoing the open made by
  // Start.
  if (NumberOfChildren == 0) {
    return gBS->CloseProtocol(Controller, &TEST_BUS_IO_PROTOCOL_GUID, This->DriverBindingHandle,
                              Controller);
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN N = 0; N < NumberOfChildren; ++N) {
    for (Child &C : gChildren) {
      // The controller is compared too, so a handle that belongs to another controller is passed
      // over. A failure does not end the loop: the other children are still removed.
      if (C.Handle == ChildHandleBuffer[N] && C.Controller == Controller &&
          EFI_ERROR(DestroyChild(C))) {
        Result = EFI_DEVICE_ERROR;
      }
    }
  }
  return Result;
}

EFI_DRIVER_BINDING_PROTOCOL gBinding = {
    .Supported = Supported, .Start = Start, .Stop = Stop, .Version = 0x10};

EFI_STATUS EFIAPI Unload(EFI_HANDLE ImageHandle) {
  for (const Child &C : gChildren) {
    if (C.Handle != nullptr) {
      return EFI_ACCESS_DENIED;
    }
  }
  EFI_STATUS Status =
      gBS->UninstallProtocolInterface(ImageHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gBinding);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return RunImageDestructors(ImageHandle, nullptr);
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gBS = SystemTable->BootServices;
  gImage = ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                          reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Lets the firmware's UnloadImage call back into the driver.
  Image->Unload = Unload;
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  // A copy, since the call takes the handle by address; as it is not null, the binding is added to
  // the image's own handle.
  EFI_HANDLE Handle = ImageHandle;
  return gBS->InstallProtocolInterface(&Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                       EFI_NATIVE_INTERFACE, &gBinding);
}
