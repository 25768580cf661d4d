// Bus test driver: at entry makes a controller with a device path and installs its driver
// binding, component names (the current form in "en-US" and "fr-FR", the older one in "engfra"),
// driver diagnostics and driver configuration (both forms of each), and makes a configuration-
// access handle with a package list and one without. Started on its controller it
// opens the controller's marker and device path BY_DRIVER and makes two children with device
// paths, opening the controller's device path BY_CHILD_CONTROLLER for each. Diagnostics and
// configuration calls are written to the console, so that a test sees what the shell asked for.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/driver1/Driver1TestDrivers.h"
#include "tests/runtime-services/images/ImageOutput.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/DriverConfiguration.h"
#include "uefi/protocol/DriverDiagnostics.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/HiiDatabase.h"

IMAGE_WITHOUT_LIBRARIES();

using namespace driver1test;

namespace {

constexpr UINT32 kChildCount = 2;

// Set first in ImageMain; BS() and the console output go through it, so nothing here may run
// before that.
EFI_SYSTEM_TABLE *gST;
// Null until ImageMain installs the controller's protocols, which creates the handle. Callbacks
// compare against it to recognise the driver's own controller.
EFI_HANDLE gController;
UINT32 gControllerMarker;
// Has static storage because the firmware's handle database keeps a pointer to an installed
// interface, not a copy.
VendorPath gControllerPath;

// One child device. A null Handle means the child doesn't exist at present. Marker and Path are
// the installed interfaces themselves, so they must stay in place as long as the handle lives.
struct Child {
  EFI_HANDLE Handle;
  ChildMarker Marker;
  VendorPath Path;
};
Child gChildren[kChildCount];

EFI_BOOT_SERVICES *BS() {
  return gST->BootServices;
}

// Opens Protocol with the driver as agent and Controller as the controller. BY_DRIVER gives
// exclusive management: the open fails if another driver holds the protocol that way or if this
// driver already does. The interface pointer is not needed and is dropped.
EFI_STATUS OpenByDriver(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        const EFI_GUID *Protocol) {
  VOID *Interface = nullptr;
  return BS()->OpenProtocol(Controller, Protocol, &Interface, This->DriverBindingHandle, Controller,
                            EFI_OPEN_PROTOCOL_BY_DRIVER);
}

// Tests by really opening the marker, so a handle without it, or one already managed, is turned
// down with the firmware's own status.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_STATUS Status = OpenByDriver(This, Controller, &kBusControllerGuid);
  if (!EFI_ERROR(Status)) {
    // The test has to leave no trace; a marker left open would make the open in Start fail.
    BS()->CloseProtocol(Controller, &kBusControllerGuid, This->DriverBindingHandle, Controller);
  }
  return Status;
}

// Takes the marker first, then the device path, then creates the children. Stop relies on both
// opens and on the handles stored in gChildren.
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_STATUS Status = OpenByDriver(This, Controller, &kBusControllerGuid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // As a bus driver does with its parent's path: held while it runs, and by each child.
  Status = OpenByDriver(This, Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID);
  if (EFI_ERROR(Status)) {
    // Gives the marker back, as otherwise the controller would look managed after a failed start.
    BS()->CloseProtocol(Controller, &kBusControllerGuid, This->DriverBindingHandle, Controller);
    return Status;
  }
  for (UINT32 I = 0; I < kChildCount; ++I) {
    Child &C = gChildren[I];
    // A null handle asks the firmware to create a new one, which it writes back here.
    C.Handle = nullptr;
    C.Marker.Index = I + 1;
    // Built from the child's number, 1 or 2. The firmware refuses to install a device path that is
    // already in its database, so the two have to differ.
    BuildVendorPath(C.Path, kBusControllerGuid, TRUE, I + 1);
    Status = BS()->InstallMultipleProtocolInterfaces(&C.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                     &C.Path, &kBusChildGuid, &C.Marker, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    VOID *Path = nullptr;
    // This open records the parent-child link. From such entries the firmware, and a shell listing
    // devices, learn that C.Handle is a child of Controller, and DisconnectController collects the
    // handles it passes to Stop.
    Status = BS()->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path,
                                This->DriverBindingHandle, C.Handle,
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Follows the two-step rule for bus drivers: the firmware first calls with the children to remove,
// then with a count of zero to release the controller itself.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                       UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  // Second step: the children are gone, so the controller's own opens are closed, in the reverse
  // order of Start.
  if (NumberOfChildren == 0) {
    BS()->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle,
                        Controller);
    return BS()->CloseProtocol(Controller, &kBusControllerGuid, This->DriverBindingHandle,
                               Controller);
  }
  // One child's failure doesn't stop the loop; the last error is returned after every requested
  // child was tried.
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN N = 0; N < NumberOfChildren; ++N) {
    for (Child &C : gChildren) {
      // Handles that aren't this driver's children are passed over without an error. The null test
      // keeps an already removed child from matching.
      if (C.Handle == nullptr || C.Handle != ChildHandleBuffer[N]) {
        continue;
      }
      // The link is identified by the child's handle, so it's closed while that handle is still
      // valid; removing the last protocol destroys the handle.
      BS()->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle,
                          C.Handle);
      // Has to name the same interface pointers that Start installed, or the firmware finds
      // nothing to remove.
      EFI_STATUS Status = BS()->UninstallMultipleProtocolInterfaces(
          C.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &C.Path, &kBusChildGuid, &C.Marker, nullptr);
      if (EFI_ERROR(Status)) {
        Result = Status;
      } else {
        // Cleared only on success, so a child that could not be removed is still recognised by the
        // name and mark lookups.
        C.Handle = nullptr;
      }
    }
  }
  return Result;
}

// The two handle fields are filled in ImageMain before installation. When several drivers could
// manage a controller, the firmware tries higher versions first.
EFI_DRIVER_BINDING_PROTOCOL gBinding = {
    .Supported = Supported, .Start = Start, .Stop = Stop, .Version = 0x21};

// Names by language: the current protocol's tag, the older protocol's code, the text.
struct Name {
  const CHAR8 *Tag;
  const CHAR8 *Code;
  const CHAR16 *Text;
};

const Name kDriverNames[] = {{"en-US", "eng", u"Driver1 test bus driver"},
                             {"fr-FR", "fra", u"Pilote de bus de test Driver1"}};
const Name kControllerNames[] = {{"en-US", "eng", u"Test bus controller"},
                                 {"fr-FR", "fra", u"Controleur de bus de test"}};
// Rows are in child order and must stay in step with gChildren.
const Name kChildNames[][2] = {
    {{"en-US", "eng", u"Test child one"}, {"fr-FR", "fra", u"Enfant de test un"}},
    {{"en-US", "eng", u"Test child two"}, {"fr-FR", "fra", u"Enfant de test deux"}}};

// Iso639 chooses the column to compare: "eng" is found only when it is TRUE, "en-US" only when it
// is FALSE. Each table must have exactly two entries, which the array reference enforces at
// compile time.
EFI_STATUS Lookup(const Name (&Names)[2], const CHAR8 *Language, BOOLEAN Iso639, CHAR16 **Text) {
  if (Language == nullptr || Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const Name &N : Names) {
    if (SameAscii(Iso639 ? N.Code : N.Tag, Language)) {
      *Text = const_cast<CHAR16 *>(N.Text);
      // The caller gets a pointer to static text and must neither change nor free it. On the error
      // returns *Text is left as it was.
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Shared by both protocol forms. A null ChildHandle asks for the controller's own name, otherwise
// the handle is looked up among the living children. Anything foreign is unsupported, which tells
// the caller to ask another driver.
EFI_STATUS ControllerName(EFI_HANDLE Controller, EFI_HANDLE ChildHandle, const CHAR8 *Language,
                          BOOLEAN Iso639, CHAR16 **Text) {
  if (Controller != gController) {
    return EFI_UNSUPPORTED;
  }
  if (ChildHandle == nullptr) {
    return Lookup(kControllerNames, Language, Iso639, Text);
  }
  for (UINT32 I = 0; I < kChildCount; ++I) {
    if (gChildren[I].Handle != nullptr && gChildren[I].Handle == ChildHandle) {
      return Lookup(kChildNames[I], Language, Iso639, Text);
    }
  }
  return EFI_UNSUPPORTED;
}

// This and the next three functions only adapt the protocol signatures; the flag they pass selects
// tags for the current form and three-letter codes for the older one.
EFI_STATUS EFIAPI DriverName2(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *Language,
                              CHAR16 **Text) {
  return Lookup(kDriverNames, Language, FALSE, Text);
}
EFI_STATUS EFIAPI ControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE Controller,
                                  EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **Text) {
  return ControllerName(Controller, ChildHandle, Language, FALSE, Text);
}
EFI_STATUS EFIAPI DriverName1(EFI_COMPONENT_NAME_PROTOCOL *, const CHAR8 *Language, CHAR16 **Text) {
  return Lookup(kDriverNames, Language, TRUE, Text);
}
EFI_STATUS EFIAPI ControllerName1(EFI_COMPONENT_NAME_PROTOCOL *, EFI_HANDLE Controller,
                                  EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **Text) {
  return ControllerName(Controller, ChildHandle, Language, TRUE, Text);
}

// The language lists differ in form: tags are separated by semicolons, while the older codes are
// simply strung together, three letters each.
EFI_COMPONENT_NAME2_PROTOCOL gNames2 = {DriverName2, ControllerName2, "en-US;fr-FR"};
EFI_COMPONENT_NAME_PROTOCOL gNames1 = {DriverName1, ControllerName1, "engfra"};

const CHAR16 *const kChildMarks[kChildCount] = {u"1", u"2"};

// The handle's number among the driver's own handles: "C" for the controller, "1"/"2" for the
// children, "-" for none, "?" for any other.
const CHAR16 *HandleMark(EFI_HANDLE Handle) {
  // Has to come before the loop: children that don't exist have a null handle too, so a null
  // argument would otherwise be shown as "1".
  if (Handle == nullptr) {
    return u"-";
  }
  if (Handle == gController) {
    return u"C";
  }
  for (UINT32 I = 0; I < kChildCount; ++I) {
    if (gChildren[I].Handle == Handle) {
      return kChildMarks[I];
    }
  }
  return u"?";
}

// Widens each character for console output. The buffer holds 15 characters and the terminator, so
// longer text is cut; a null pointer prints nothing.
void PrintAscii(const CHAR8 *Text) {
  CHAR16 Wide[16];
  UINTN I = 0;
  for (; Text != nullptr && Text[I] != 0 && I < 15; ++I) {
    Wide[I] = CHAR16(Text[I]);
  }
  Wide[I] = 0;
  image::Print(gST, Wide);
}

// "drv1bus: <What> <controller> <child> <language>"
void Record(const CHAR16 *What, EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
            const CHAR8 *Language) {
  image::Print(gST, u"drv1bus: ");
  image::Print(gST, What);
  image::Print(gST, u" ");
  image::Print(gST, HandleMark(Controller));
  image::Print(gST, u" ");
  image::Print(gST, HandleMark(ChildHandle));
  image::Print(gST, u" ");
  // The validity and defaults calls have no language to show, so they get a dash and the line
  // keeps its three columns.
  PrintAscii(Language != nullptr ? Language : "-");
  image::Print(gST, u"\r\n");
}

// Indexed by EFI_DRIVER_DIAGNOSTIC_TYPE, so the order has to follow the enumeration's values 0 to
// 3.
const CHAR16 *const kTypes[] = {u"diag-standard", u"diag-extended", u"diag-manufacturing",
                                u"diag-cancel"};

// Does no real test. It writes down the request and hands back an empty result, with null pointers
// and size zero, so the caller has no buffer to free.
EFI_STATUS EFIAPI RunDiagnostics(EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE Type,
                                 const CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize,
                                 CHAR16 **Buffer) {
  // Recorded before the controller is checked, so refused requests show up in the output as well.
  // A type past the table is printed as unknown instead of reading beyond its end.
  Record(Type < 4 ? kTypes[Type] : u"diag-unknown", Controller, ChildHandle, Language);
  (void)This;
  *ErrorType = nullptr;
  *BufferSize = 0;
  *Buffer = nullptr;
  return Controller == gController ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Both forms share one function and differ only in the language list, so the output doesn't tell
// which one the shell called.
EFI_DRIVER_DIAGNOSTICS2_PROTOCOL gDiagnostics2 = {RunDiagnostics, "en-US;fr-FR"};
EFI_DRIVER_DIAGNOSTICS_PROTOCOL gDiagnostics1 = {RunDiagnostics, "engfra"};

// Like the two calls after it, succeeds for whatever handles it gets; foreign ones appear as "?"
// in the record. No action is asked of the caller afterwards.
EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION_PROTOCOL *, EFI_HANDLE Controller,
                             EFI_HANDLE ChildHandle, const CHAR8 *Language,
                             EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  Record(u"config-set", Controller, ChildHandle, Language);
  *Action = EfiDriverConfigurationActionNone;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION_PROTOCOL *, EFI_HANDLE Controller,
                               EFI_HANDLE ChildHandle) {
  Record(u"config-valid", Controller, ChildHandle, nullptr);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION_PROTOCOL *, EFI_HANDLE Controller,
                                EFI_HANDLE ChildHandle, UINT32,
                                EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  Record(u"config-defaults", Controller, ChildHandle, nullptr);
  *Action = EfiDriverConfigurationActionNone;
  return EFI_SUCCESS;
}

EFI_DRIVER_CONFIGURATION2_PROTOCOL gConfiguration2 = {SetOptions, OptionsValid, ForceDefaults,
                                                      "en-US;fr-FR"};
EFI_DRIVER_CONFIGURATION_PROTOCOL gConfiguration1 = {SetOptions, OptionsValid, ForceDefaults,
                                                     "engfra"};

// The configuration-access handle: a device path, the protocol (which holds no settings) and a
// package list of one GUID package, published for the handle so that the database adds the
// device-path package.
EFI_HANDLE gConfigHandle;
VendorPath gConfigPath;
EFI_HII_HANDLE gHiiHandle;
// A second configuration-access handle whose device has no package list.
EFI_HANDLE gBareConfigHandle;
VendorPath gBareConfigPath;

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING,
                                EFI_STRING *, EFI_STRING *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING,
                              EFI_STRING *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION,
                           EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}
// Holds no state, so both configuration handles can share this one instance.
EFI_HII_CONFIG_ACCESS_PROTOCOL gConfigAccess = {ExtractConfig, RouteConfig, Callback};

// The terminating null counts in sizeof, so the data is 17 bytes long.
constexpr char kPackageData[] = "drv1bus settings";
// A 4-byte package header, the 16-byte GUID and the data: 4 + 16 + 17 = 37.
constexpr UINT32 kGuidPackageSize = 4 + sizeof(EFI_GUID) + sizeof(kPackageData);
// The 20-byte list header, the GUID package and the 4-byte end package: 20 + 37 + 4 = 61.
// PublishConfiguration fills exactly this many bytes, so a change to the layout there has to be
// made here too.
constexpr UINT32 kListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + kGuidPackageSize + 4;
UINT8 gPackageList[kListSize];

// A package header is a 24-bit length, low byte first, followed by the type. The length counts the
// header itself: 37 is stored as 25 00 00.
void PutPackageHeader(UINT8 *At, UINT32 Length, UINT8 Type) {
  At[0] = UINT8(Length);
  At[1] = UINT8(Length >> 8);
  At[2] = UINT8(Length >> 16);
  At[3] = Type;
}

// Installs both handles before it registers the package list, because the list is published for
// gConfigHandle, which has to exist and carry its device path by then.
EFI_STATUS PublishConfiguration() {
  BuildVendorPath(gConfigPath, kConfigAccessGuid, FALSE, 0);
  EFI_STATUS Status = BS()->InstallMultipleProtocolInterfaces(
      &gConfigHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gConfigPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Other arguments than for the first handle, since two handles can't be given the same device
  // path.
  BuildVendorPath(gBareConfigPath, kConfigAccessGuid, TRUE, 2);
  Status = BS()->InstallMultipleProtocolInterfaces(
      &gBareConfigHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gBareConfigPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Database = nullptr;
  // Without an HII database the entry point fails, although both handles are already installed by
  // then.
  Status = BS()->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, &Database);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *At = gPackageList;
  BS()->CopyMem(At, const_cast<EFI_GUID *>(&kPackageListGuid), sizeof(EFI_GUID));
  At += sizeof(EFI_GUID);
  // Writes the total list length byte by byte, low byte first: 61 becomes 3d 00 00 00. At then
  // stands at offset 20, behind the list header.
  for (UINTN I = 0; I < 4; ++I) {
    *At++ = UINT8(kListSize >> (8 * I));
  }
  PutPackageHeader(At, kGuidPackageSize, EFI_HII_PACKAGE_TYPE_GUID);
  BS()->CopyMem(At + 4, const_cast<EFI_GUID *>(&kConfigAccessGuid), sizeof(EFI_GUID));
  BS()->CopyMem(At + 4 + sizeof(EFI_GUID), const_cast<char *>(kPackageData), sizeof(kPackageData));
  // The end package closes the list at offset 20 + 37 = 57 and is nothing but its header.
  PutPackageHeader(At + kGuidPackageSize, 4, EFI_HII_PACKAGE_END);
  auto *Hii = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Database);
  return Hii->NewPackageList(Hii,
                             reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(gPackageList),
                             gConfigHandle, &gHiiHandle);
}

} // namespace

// Publishes the driver's protocols first, then the controller, then the configuration handles. It
// doesn't connect anything itself: children appear once the firmware calls Start.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *St) {
  gST = St;
  gBinding.ImageHandle = ImageHandle;
  // A handle that isn't null makes the firmware add the protocols to the image's own handle
  // instead of creating a new one.
  gBinding.DriverBindingHandle = ImageHandle;
  EFI_STATUS Status = BS()->InstallMultipleProtocolInterfaces(
      &gBinding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gBinding,
      &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &gNames2, &EFI_COMPONENT_NAME_PROTOCOL_GUID, &gNames1,
      &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID, &gDiagnostics2, &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID,
      &gDiagnostics1, &EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID, &gConfiguration2,
      &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, &gConfiguration1, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BuildVendorPath(gControllerPath, kBusControllerGuid, FALSE, 0);
  // gController is still null here, so this call creates the controller. The marker installed with
  // it is what Supported looks for.
  Status = BS()->InstallMultipleProtocolInterfaces(&gController, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                   &gControllerPath, &kBusControllerGuid,
                                                   &gControllerMarker, nullptr);
  return EFI_ERROR(Status) ? Status : PublishConfiguration();
}
