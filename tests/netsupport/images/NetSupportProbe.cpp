// Test image for the network support library on the platform's NIC. The load options name one
// action:
//   mac      for every managed-network service handle: "mac TEXT vlan N" (FormatNicMacString,
//            FindVlanIdOfHandle)
//   rng      "rng STATUS" of FillRandomBytes, then "rng32 STATUS" of GetRandomUint32, and
//            "distinct" when two 16-byte draws differ
//   unload   a driver binding of this image manages the NIC and keeps a managed-network child;
//            its Stop refuses while the child lives. Prints "busy STATUS BOUND" of
//            UnloadDriverImage with the child, then "free STATUS BOUND" after destroying it
//            (BOUND: 1 while the binding is still installed)
//            on the way, "verify S1 S2" of VerifyChildHandle for the child and for the NIC
//            itself, and "nic 1" when LocateNicController finds the NIC behind the opening
//   lock     "lock STATUS TPL": a held TPL lock refused, and the TPL it left
//   dpc      "queued S1 S2" of two QueueDpcAtTpl calls, "before N", then "dispatch S ran N"
//   watch    "watch N" of notify calls after a protocol-watch event is made with an instance
//            installed before, then again after another is installed
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/TplLock.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "net/support/DeferredCalls.h"
#include "net/support/DriverModel.h"
#include "net/support/NetRandom.h"
#include "net/support/NicIdentity.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/ManagedNetwork.h"
#include "uefi/protocol/ServiceBinding.h"

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {LocateDeferredCalls, nullptr},
};
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

namespace {

// The last word of the load options.
bool ActionIs(EFI_HANDLE ImageHandle, const CHAR16 *Action) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image))) ||
      Image->LoadOptions == nullptr) {
    return false;
  }
  const auto *Line = static_cast<const CHAR16 *>(Image->LoadOptions);
  UINTN Chars = Image->LoadOptionsSize / sizeof(CHAR16);
  while (Chars > 0 && (Line[Chars - 1] == 0 || Line[Chars - 1] == u' ')) {
    --Chars;
  }
  UINTN Start = Chars;
  while (Start > 0 && Line[Start - 1] != u' ') {
    --Start;
  }
  UINTN I = 0;
  for (; Start + I < Chars && Action[I] != 0; ++I) {
    if (Line[Start + I] != Action[I]) {
      return false;
    }
  }
  return Start + I == Chars && Action[I] == 0;
}

EFI_STATUS Mac(EFI_HANDLE ImageHandle) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = ModuleBootServices->LocateHandleBuffer(
      ByProtocol, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    PrintToConsole(u"no managed network %lx\n", UINT64(Status));
    return Status;
  }
  for (UINTN I = 0; I < Count; ++I) {
    CHAR16 *Text = nullptr;
    Status = FormatNicMacString(Handles[I], ImageHandle, &Text);
    if (EFI_ERROR(Status)) {
      PrintToConsole(u"mac failed %lx\n", UINT64(Status));
      continue;
    }
    PrintToConsole(u"mac %s vlan %d\n", Text, UINTN(FindVlanIdOfHandle(Handles[I])));
    ReleasePool(Text);
  }
  ModuleBootServices->FreePool(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS Rng() {
  UINT8 A[16] = {}, B[16] = {};
  EFI_STATUS Status = FillRandomBytes(A, sizeof(A));
  PrintToConsole(u"rng %lx\n", UINT64(Status));
  UINT32 Word = 0;
  PrintToConsole(u"rng32 %lx\n", UINT64(GetRandomUint32(&Word)));
  if (!EFI_ERROR(Status) && !EFI_ERROR(FillRandomBytes(B, sizeof(B))) &&
      CompareBytes(A, B, sizeof(A)) != 0) {
    PrintToConsole(u"distinct\n");
  }
  PrintToConsole(u"rng-null %lx\n", UINT64(FillRandomBytes(nullptr, 4)));
  return EFI_SUCCESS;
}

// The test driver: manages one NIC and keeps a managed-network child on it.
EFI_HANDLE gNic = nullptr;
EFI_HANDLE gImage = nullptr;
EFI_HANDLE gChild = nullptr;

EFI_STATUS EFIAPI TestSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *) {
  return Controller == gNic ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TestStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Service = nullptr;
  EFI_STATUS Status = ModuleBootServices->OpenProtocol(
      Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Service,
      This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CreateChildThroughBinding(Controller, gImage,
                                     &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &gChild);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // As a driver marks its children: the parent's interface opened for the child.
  return ModuleBootServices->OpenProtocol(
      Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Service,
      This->DriverBindingHandle, gChild, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

// Like a network driver's Stop: the service stays while a child lives.
EFI_STATUS EFIAPI TestStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                           EFI_HANDLE *) {
  if (gChild != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  return ModuleBootServices->CloseProtocol(Controller,
                                           &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                           This->DriverBindingHandle, Controller);
}

EFI_DRIVER_BINDING_PROTOCOL gBinding = {
    .Supported = TestSupported,
    .Start = TestStart,
    .Stop = TestStop,
    .Version = 0x10,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};

UINTN Bound(EFI_HANDLE ImageHandle) {
  VOID *Found = nullptr;
  return EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle,
                                                      &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Found))
             ? 0
             : 1;
}

EFI_STATUS Unload(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImage = ImageHandle;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = ModuleBootServices->LocateHandleBuffer(
      ByProtocol, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gNic = Handles[0];
  ModuleBootServices->FreePool(Handles);
  Status = InstallDriverBindingAndNames(ImageHandle, SystemTable, &gBinding, ImageHandle, nullptr,
                                        nullptr);
  if (EFI_ERROR(Status)) {
    PrintToConsole(u"install %lx\n", UINT64(Status));
    return Status;
  }
  EFI_HANDLE Drivers[] = {ImageHandle, nullptr};
  Status = ModuleBootServices->ConnectController(gNic, Drivers, nullptr, FALSE);
  PrintToConsole(u"connect %lx child %d\n", UINT64(Status), UINTN(gChild != nullptr));
  PrintToConsole(
      u"verify %lx %lx\n",
      UINT64(VerifyChildHandle(gNic, gChild, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID)),
      UINT64(VerifyChildHandle(gNic, gNic, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID)));
  PrintToConsole(
      u"nic %d\n",
      UINTN(LocateNicController(gNic, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID) == gNic));
  Status = UnloadDriverImage(ImageHandle);
  PrintToConsole(u"busy %lx %d\n", UINT64(Status), Bound(ImageHandle));
  ModuleBootServices->CloseProtocol(gNic, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                    ImageHandle, gChild);
  DestroyChildThroughBinding(gNic, ImageHandle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                             gChild);
  gChild = nullptr;
  Status = UnloadDriverImage(ImageHandle);
  PrintToConsole(u"free %lx %d\n", UINT64(Status), Bound(ImageHandle));
  return EFI_SUCCESS;
}

EFI_STATUS Lock() {
  TplLock L;
  InitTplLock(&L, TPL_NOTIFY);
  TakeTplLock(&L);
  EFI_STATUS Status = TryAcquireTplLock(&L);
  EFI_TPL Held = ModuleBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  ModuleBootServices->RestoreTPL(Held);
  DropTplLock(&L);
  PrintToConsole(u"lock %lx %d\n", UINT64(Status), UINTN(Held));
  return EFI_SUCCESS;
}

UINTN gRan = 0;

VOID EFIAPI CountCall(VOID *Context) {
  ++*static_cast<UINTN *>(Context);
}

EFI_STATUS Dpc() {
  EFI_STATUS First = QueueDpcAtTpl(TPL_CALLBACK, CountCall, &gRan);
  EFI_STATUS Second = QueueDpcAtTpl(TPL_NOTIFY, CountCall, &gRan);
  PrintToConsole(u"queued %lx %lx\n", UINT64(First), UINT64(Second));
  PrintToConsole(u"before %d\n", gRan);
  EFI_STATUS Status = DispatchQueuedDpcs();
  PrintToConsole(u"dispatch %lx ran %d\n", UINT64(Status), gRan);
  return EFI_SUCCESS;
}

constexpr EFI_GUID kWatched = {
    0x5d1c7a3e, 0x2b94, 0x4f60, {0x8e, 0x1a, 0x6c, 0x3b, 0x9d, 0x27, 0x40, 0xf5}};
UINTN gNotified = 0;
UINTN gMarker = 0;

VOID EFIAPI Notified(EFI_EVENT, VOID *Context) {
  ++*static_cast<UINTN *>(Context);
}

EFI_STATUS Watch() {
  EFI_HANDLE Before = nullptr, After = nullptr;
  ModuleBootServices->InstallProtocolInterface(&Before, &kWatched, EFI_NATIVE_INTERFACE, &gMarker);
  VOID *Registration = nullptr;
  EFI_EVENT Event =
      CreateProtocolWatchEvent(&kWatched, TPL_CALLBACK, Notified, &gNotified, &Registration);
  PrintToConsole(u"watch %d\n", gNotified);
  ModuleBootServices->InstallProtocolInterface(&After, &kWatched, EFI_NATIVE_INTERFACE, &gMarker);
  PrintToConsole(u"watch %d\n", gNotified);
  ModuleBootServices->CloseEvent(Event);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (ActionIs(ImageHandle, u"mac")) {
    return Mac(ImageHandle);
  }
  if (ActionIs(ImageHandle, u"rng")) {
    return Rng();
  }
  if (ActionIs(ImageHandle, u"unload")) {
    return Unload(ImageHandle, SystemTable);
  }
  if (ActionIs(ImageHandle, u"lock")) {
    return Lock();
  }
  if (ActionIs(ImageHandle, u"dpc")) {
    return Dpc();
  }
  if (ActionIs(ImageHandle, u"watch")) {
    return Watch();
  }
  return EFI_INVALID_PARAMETER;
}
