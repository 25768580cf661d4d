// The IPv4 driver's entry and driver binding: Supported asks for the managed-network and ARP
// service bindings, Start builds a service record and installs the IPv4 service binding and the
// configuration service on the controller, Stop undoes it through whichever lower child is being
// stopped (the managed-network child, the default interface's ARP child or the configuration
// service's DHCPv4 child). The component names name the driver and its children.
#include "commonlib/format/Format.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/DeferredCalls.h"
#include "net/support/DriverModel.h"
#include "net/support/NameTable.h"
#include "net/support/NetLists.h"
#include "net/support/NetRandom.h"
#include "uefi/protocol/LoadedImage.h"

// Ties the IPv4 service to the firmware's driver model. ImageMain sets up a watch for the IPsec
// protocol, hooks image unload and installs the binding and name tables defined near the end.
// Ipv4Start builds a service record for a controller, and Ipv4Stop finds that record again through
// the service binding interface embedded in it. What Ipv4Stop then does ranges from dropping one
// lower child to full teardown, depending on the handle and child count it gets. The
// controller-name table, the IPsec pointer and flag and the identification value are image-wide,
// so all controllers share them.
const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {LocateDeferredCalls, nullptr},
};
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

EFI_IPSEC2_PROTOCOL *gIpv4Ipsec = nullptr;
BOOLEAN gIpv4IpsecPresent = FALSE;
UINT16 gIpv4Identification = 0;

namespace {

// Shared by all controllers: a controller-name query that can read the child's mode data replaces
// the table, and a full teardown in Ipv4Stop frees it.
NameTable *gControllerNames = nullptr;
VOID *gIpsecRegistration = nullptr;

CHAR8 kDriverLanguages[] = "eng;en";
CHAR16 kDriverNameText[] = u"IP4 Network Service Driver";
// One entry serves both name protocols because its language string lists the three-letter and the
// two-letter code; the null pair ends the table.
const NameTable kDriverNames[] = {{kDriverLanguages, kDriverNameText}, {nullptr, nullptr}};

VOID EFIAPI RecordIpsecProtocol(EFI_EVENT Event, VOID *) {
  // On failure the event stays open, so a later notification can try again. On success the flag is
  // set last, so a TRUE flag means gIpv4Ipsec is already non-null.
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_IPSEC2_PROTOCOL_GUID, nullptr,
                                                   reinterpret_cast<VOID **>(&gIpv4Ipsec))) ||
      gIpv4Ipsec == nullptr) {
    return;
  }
  ModuleBootServices->CloseEvent(Event);
  gIpv4IpsecPresent = TRUE;
}

// Languages, names -------------------------------------------------------------------------------

EFI_STATUS DriverName(const CHAR8 *Language, CHAR16 **Name, BOOLEAN Iso639) {
  const CHAR8 *Supported =
      Iso639 ? gIpv4ComponentName.SupportedLanguages : gIpv4ComponentName2.SupportedLanguages;
  return LookupNameByLanguage(Language, Supported, kDriverNames, Name, Iso639);
}

// Rebuilds the shared controller-name table for the child behind Ip4.
EFI_STATUS UpdateIpv4ControllerName(EFI_IP4_PROTOCOL *Ip4) {
  EFI_IP4_MODE_DATA Mode;
  EFI_STATUS Status = Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 Name[80];
  if (!Mode.IsStarted || !Mode.IsConfigured) {
    FormatToBuffer(Name, sizeof(Name), u"IPv4 (Not started)");
  } else {
    const UINT8 *A = Mode.ConfigData.StationAddress.Addr;
    FormatToBuffer(Name, sizeof(Name), u"IPv4 (SrcIP=%d.%d.%d.%d)", A[0], A[1], A[2], A[3]);
  }
  // The old table goes only after the mode data was read, so a failed query leaves it in place.
  // Clearing the pointer makes the first AddNameForLanguage start a new table instead of extending
  // freed memory; the second call adds the "en" name to the same table.
  FreeNameTable(gControllerNames);
  gControllerNames = nullptr;
  Status = AddNameForLanguage("eng", gIpv4ComponentName.SupportedLanguages, &gControllerNames, Name,
                              TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return AddNameForLanguage("en", gIpv4ComponentName2.SupportedLanguages, &gControllerNames, Name,
                            FALSE);
}

EFI_STATUS ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
                          CHAR16 **Name, BOOLEAN Iso639) {
  // Names exist only for children; a query about the controller itself ends here.
  if (Child == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // A child that fails this check never has its IPv4 protocol opened. The name is rebuilt on every
  // query because the station address can change between two calls.
  EFI_STATUS Status = VerifyChildHandle(Controller, Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  Status = ModuleBootServices->OpenProtocol(Child, &EFI_IP4_PROTOCOL_GUID,
                                            reinterpret_cast<VOID **>(&Ip4), nullptr, nullptr,
                                            EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (EFI_ERROR(Status = UpdateIpv4ControllerName(Ip4))) {
    return Status;
  }
  const CHAR8 *Supported =
      Iso639 ? gIpv4ComponentName.SupportedLanguages : gIpv4ComponentName2.SupportedLanguages;
  return LookupNameByLanguage(Language, Supported, gControllerNames, Name, Iso639);
}

EFI_STATUS EFIAPI GetDriverName1(EFI_COMPONENT_NAME_PROTOCOL *, const CHAR8 *Language,
                                 CHAR16 **Name) {
  return DriverName(Language, Name, TRUE);
}
EFI_STATUS EFIAPI GetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *Language,
                                 CHAR16 **Name) {
  return DriverName(Language, Name, FALSE);
}
EFI_STATUS EFIAPI GetControllerName1(EFI_COMPONENT_NAME_PROTOCOL *, EFI_HANDLE Controller,
                                     EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(Controller, Child, Language, Name, TRUE);
}
EFI_STATUS EFIAPI GetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE Controller,
                                     EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(Controller, Child, Language, Name, FALSE);
}

// Driver binding ---------------------------------------------------------------------------------

EFI_STATUS EFIAPI Ipv4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *) {
  // Both services must be present, and the first one missing decides the returned error.
  // TEST_PROTOCOL only probes, so nothing has to be closed afterwards.
  const EFI_GUID *const Bindings[] = {&EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                      &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID};
  for (const EFI_GUID *Binding : Bindings) {
    EFI_STATUS Status =
        ModuleBootServices->OpenProtocol(Controller, Binding, nullptr, This->DriverBindingHandle,
                                         Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Names the same GUID and interface pairs that Ipv4Start installed; the two lists must stay in
// step, since the firmware matches on both. It reads Service->Controller, so it has to run before
// the record's pool is released.
EFI_STATUS UninstallServiceProtocols(Ipv4ServiceRecord *Service) {
  return ModuleBootServices->UninstallMultipleProtocolInterfaces(
      Service->Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, &Service->ServiceBinding,
      &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Service->Settings.Config2, nullptr);
}

EFI_STATUS EFIAPI Ipv4Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  // The random value is drawn before anything is allocated or installed, so a failure here needs
  // no cleanup.
  UINT32 Seed = 0;
  EFI_STATUS Status = GetRandomUint32(&Seed);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A successful probe means the controller already carries an IPv4 service binding, so no second
  // record is built.
  if (!EFI_ERROR(ModuleBootServices->OpenProtocol(
          Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr, This->DriverBindingHandle,
          Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  Ipv4ServiceRecord *Service = nullptr;
  if (EFI_ERROR(Status = BuildIpv4ServiceRecord(Controller, This->DriverBindingHandle, &Service))) {
    return Status;
  }
  // The firmware installs both protocols or neither, so the failure branch below has only the
  // record to undo.
  Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, &Service->ServiceBinding,
      &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Service->Settings.Config2, nullptr);
  if (EFI_ERROR(Status)) {
    // ReleaseIpv4ServiceRecord tears down what the record holds but not its own memory, which is
    // why ReleasePool follows it wherever a record is given up.
    ReleaseIpv4ServiceRecord(Service);
    ReleasePool(Service);
    return Status;
  }
  Ipv4SettingsState *Settings = &Service->Settings;
  LoadConfig2Variable(Service->MacText, Settings);
  // Replays loaded settings through Config2SetData in type order, starting at the policy (1) and
  // so skipping the interface information (0). Under a static policy it goes on to manual address
  // (2), gateway (3) and DNS servers (4). Empty items are passed over, and the first failure ends
  // the loop and makes the start fail.
  for (UINT32 Type = Ip4Config2DataTypePolicy;
       Type < Ip4Config2DataTypeMaximum && !EFI_ERROR(Status); ++Type) {
    Ipv4SettingItem &Item = Settings->Items[Type];
    if (Item.Data != nullptr && Item.DataSize != 0) {
      Status = Config2SetData(&Settings->Config2, EFI_IP4_CONFIG2_DATA_TYPE(Type), Item.DataSize,
                              Item.Data);
    }
    // Under DHCP the remaining stored items are not applied. The test reads Settings->Policy after
    // the policy item was replayed, so it sees the policy in force.
    if (Type == Ip4Config2DataTypePolicy && Settings->Policy == Ip4Config2PolicyDhcp) {
      break;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = StartDefaultReception(Service);
  }
  if (!EFI_ERROR(Status)) {
    // Timer periods count units of 100 ns: 10000000 is one second, and the 5000000 used for the
    // media timer is half a second.
    Status = ModuleBootServices->SetTimer(Service->SecondTimer, TimerPeriodic, 10000000);
  }
  if (!EFI_ERROR(Status)) {
    Status = ModuleBootServices->SetTimer(Service->MediaTimer, TimerPeriodic, 5000000);
  }
  if (EFI_ERROR(Status)) {
    // From here on the protocols are installed, so they are withdrawn first, while the record
    // behind them is still intact.
    UninstallServiceProtocols(Service);
    ReleaseIpv4ServiceRecord(Service);
    ReleasePool(Service);
    return Status;
  }
  // Keeps the low 16 bits, so a seed of 0x12345678 gives 0x5678. Only a successful start writes
  // it, and starting another controller overwrites it.
  gIpv4Identification = UINT16(Seed);
  return EFI_SUCCESS;
}

// Context for DestroyListedChild: the record owning the children and the handle buffer passed to
// Ipv4Stop.
struct ListedChildren {
  Ipv4ServiceRecord *Service;
  UINTN Count;
  EFI_HANDLE *Handles;
};

EFI_STATUS EFIAPI DestroyListedChild(ListLink *Entry, VOID *Context) {
  auto *Listed = static_cast<ListedChildren *>(Context);
  Ipv4ChildInstance *Child = ListRecord<Ipv4ChildInstance, &Ipv4ChildInstance::Link>(Entry);
  // Children whose handles were not passed to Ipv4Stop are left alone and count as success.
  if (!IsHandleInArray(Child->Handle, Listed->Count, Listed->Handles)) {
    return EFI_SUCCESS;
  }
  return Ipv4DestroyChild(&Listed->Service->ServiceBinding, Child->Handle);
}

// The ARP driver is stopping the default interface's ARP child: the interface goes and a fresh
// one without address takes its place.
EFI_STATUS RebuildDefaultInterface(Ipv4ServiceRecord *Service) {
  // Reception stops before its interface is freed, and each pointer is cleared at once, so an
  // early return below leaves null rather than a stale pointer.
  if (Service->DefaultInterface != nullptr) {
    StopIpv4Receive(Service->DefaultInterface);
    FreeIpv4LinkInterface(Service->DefaultInterface, nullptr);
    Service->DefaultInterface = nullptr;
  }
  if (Service->DefaultRouteTable != nullptr) {
    ReleaseRouteTable(Service->DefaultRouteTable);
    Service->DefaultRouteTable = nullptr;
  }
  Service->DefaultInterface =
      CreateIpv4LinkInterface(Service->Mnp, Service->Controller, Service->Image);
  if (Service->DefaultInterface == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Service->DefaultRouteTable = CreateRouteTable();
  // Without a route table the new interface is given up too, so the service has either both or
  // neither. The interface joins the service's list only once both exist.
  if (Service->DefaultRouteTable == nullptr) {
    FreeIpv4LinkInterface(Service->DefaultInterface, nullptr);
    Service->DefaultInterface = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  LinkAtBack(&Service->Interfaces, &Service->DefaultInterface->Link);
  StartDefaultReception(Service);
  Service->State = kIpv4Unstarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ipv4Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  // Controller may be a lower child's handle rather than the network controller, so the owner is
  // looked up by managed network, then ARP, then DHCPv4. ThroughDhcp becomes TRUE only when the
  // first two lookups fail and the third succeeds.
  BOOLEAN ThroughDhcp = FALSE;
  EFI_HANDLE Nic = LocateNicController(Controller, &EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  if (Nic == nullptr) {
    Nic = LocateNicController(Controller, &EFI_ARP_PROTOCOL_GUID);
  }
  if (Nic == nullptr) {
    Nic = LocateNicController(Controller, &EFI_DHCP4_PROTOCOL_GUID);
    ThroughDhcp = Nic != nullptr;
  }
  if (Nic == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  if (EFI_ERROR(ModuleBootServices->OpenProtocol(
          Nic, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Binding),
          This->DriverBindingHandle, Nic, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_DEVICE_ERROR;
  }
  auto *Service =
      RecordFromInterface<Ipv4ServiceRecord, &Ipv4ServiceRecord::ServiceBinding>(Binding);
  if (Service == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // Only the configuration service's DHCP child goes; the service record and its protocols stay.
  if (ThroughDhcp) {
    return StopConfig2DhcpChild(&Service->Settings);
  }
  // The null test matters because a failed rebuild can leave the service without a default
  // interface.
  if (NumberOfChildren == 0 && Service->DefaultInterface != nullptr &&
      Controller == Service->DefaultInterface->ArpHandle) {
    RebuildDefaultInterface(Service);
    return EFI_SUCCESS;
  }
  if (NumberOfChildren == 0) {
    // The record must outlive its children, since destroying a child goes through its service
    // binding.
    if (!IsListVacant(&Service->Children)) {
      return EFI_SUCCESS;
    }
    // The state is saved before the release attempt and put back if that fails; the record then
    // stays installed and allocated.
    INTN Previous = Service->State;
    if (EFI_STATUS Status = ReleaseIpv4ServiceRecord(Service); EFI_ERROR(Status)) {
      Service->State = Previous;
      return Status;
    }
    UninstallServiceProtocols(Service);
    FreeNameTable(gControllerNames);
    gControllerNames = nullptr;
    Service->Signature = 0;
    ReleasePool(Service);
    return EFI_SUCCESS;
  }
  // The context lives on this stack frame, which is enough because it is used only during the
  // walk.
  ListedChildren Listed = {Service, NumberOfChildren, ChildHandleBuffer};
  return DestroyListWithCallback(&Service->Children, DestroyListedChild, &Listed, nullptr);
}

} // namespace

// Ipv4Supported and Ipv4Start pass DriverBindingHandle on to OpenProtocol, so it must be filled in
// before the firmware calls them.
EFI_DRIVER_BINDING_PROTOCOL gIpv4DriverBinding = {
    .Supported = Ipv4Supported,
    .Start = Ipv4Start,
    .Stop = Ipv4Stop,
    .Version = 0x10,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};
EFI_COMPONENT_NAME_PROTOCOL gIpv4ComponentName = {
    .GetDriverName = GetDriverName1,
    .GetControllerName = GetControllerName1,
    .SupportedLanguages = "eng",
};
EFI_COMPONENT_NAME2_PROTOCOL gIpv4ComponentName2 = {
    .GetDriverName = GetDriverName2,
    .GetControllerName = GetControllerName2,
    .SupportedLanguages = "en",
};

// Only the final installation decides the returned status. If the IPsec watch or the loaded-image
// lookup fails, the driver still loads.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  CreateProtocolWatchEvent(&EFI_IPSEC2_PROTOCOL_GUID, TPL_CALLBACK, RecordIpsecProtocol, nullptr,
                           &gIpsecRegistration);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                    reinterpret_cast<VOID **>(&Loaded)))) {
    Loaded->Unload = UnloadDriverImage;
  }
  return InstallDriverBindingAndNames(ImageHandle, SystemTable, &gIpv4DriverBinding, ImageHandle,
                                      &gIpv4ComponentName, &gIpv4ComponentName2);
}
