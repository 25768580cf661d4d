// The graphics console driver's binding: Supported, Start and Stop on the display's handle.
#include "platform/graphics/GraphicsConsole.h"

#include "pi/VendorPcd.h"
#include "platform/console/Console.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/SimpleText.h"

namespace platform {
namespace {

// The tokens Start reads again on every start, so values changed between Stop and Start take
// effect. InstallGraphicsOutput reads 36 and 37 as plain literals, so a change of number here has
// to be made there too.
constexpr UINTN kTokenColumns = 21;
constexpr UINTN kTokenRows = 22;
constexpr UINTN kTokenWidth = 36;
constexpr UINTN kTokenHeight = 37;

// Binding and Name live here because the handle database keeps their addresses, not copies: they
// must stay in place as long as the driver is installed. StartGraphicsConsole fills the state
// before anything can call Supported or Start.
struct State {
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_HANDLE Display = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME2_PROTOCOL Name{};
};

State &S() {
  static State *Instance = new State;
  return *Instance;
}

// Tests by opening the graphics output the way Start will, then closing it again so that Start can
// open it. When this driver already holds the display, OpenProtocol's own status (already started)
// goes back to the caller.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  State &St = S();
  // Only the platform's display: the console's text belongs to it alone.
  if (Controller != St.Display) {
    return EFI_UNSUPPORTED;
  }
  VOID *Gop = nullptr;
  EFI_STATUS Status =
      St.Bs->OpenProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Gop,
                          This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  St.Bs->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, This->DriverBindingHandle,
                       Controller);
  return EFI_SUCCESS;
}

// The graphics mode of Width x Height when the display has one; -1 otherwise.
INT64 GraphicsModeOf(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 Width, UINT32 Height) {
  for (UINT32 M = 0; M < Gop->Mode->MaxMode; ++M) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    // A mode the display cannot describe is skipped rather than ending the search.
    if (EFI_ERROR(Gop->QueryMode(Gop, M, &Size, &Info))) {
      continue;
    }
    bool Match = Info->HorizontalResolution == Width && Info->VerticalResolution == Height;
    // QueryMode allocates a new Info for each call and the caller owns it, so the comparison is
    // made first and the buffer freed on both paths.
    S().Bs->FreePool(Info);
    if (Match) {
      return M;
    }
  }
  return -1;
}

// The first text mode of Columns x Rows; mode 0 when none has that size.
UINTN TextModeOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, UINT32 Columns, UINT32 Rows) {
  for (INT32 M = 0; M < Out->Mode->MaxMode; ++M) {
    UINTN C = 0;
    UINTN R = 0;
    // A failing QueryMode only rules out that mode: text mode numbers may have gaps below MaxMode.
    if (!EFI_ERROR(Out->QueryMode(Out, UINTN(M), &C, &R)) && C == Columns && R == Rows) {
      return UINTN(M);
    }
  }
  return 0;
}

// On success the graphics output stays open by driver until Stop; a failed install of the text
// output closes it again, so that a later connect can retry.
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *) {
  State &St = S();
  VOID *Opened = nullptr;
  EFI_STATUS Status =
      St.Bs->OpenProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Opened,
                          This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Opened);
  UINT32 Width = ReadConsoleToken(*St.Bs, kTokenWidth);
  UINT32 Height = ReadConsoleToken(*St.Bs, kTokenHeight);
  INT64 Wanted = GraphicsModeOf(Gop, Width, Height);
  // Setting the current mode again is avoided because SetMode blackens the frame buffer and counts
  // as graphics use. The sign is tested before the cast, which would turn -1 into a huge mode
  // number.
  if (Wanted >= 0 && UINT32(Wanted) != Gop->Mode->Mode) {
    Gop->SetMode(Gop, UINT32(Wanted));
  }
  // Only after SetMode, when Mode->Info describes the resolution really in use, and before
  // TextModeOf searches the text modes that depend on it.
  SetConsoleDisplay(Gop->Mode->Info->HorizontalResolution, Gop->Mode->Info->VerticalResolution);

  // The text mode first, so that whoever waits for the output finds it in its new mode.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ConsoleTextOutput();
  UINTN Mode = TextModeOf(Out, ReadConsoleToken(*St.Bs, kTokenColumns),
                          ReadConsoleToken(*St.Bs, kTokenRows));
  if (INT32(Mode) != Out->Mode->Mode) {
    Out->SetMode(Out, Mode);
  }
  VOID *Present = nullptr;
  if (EFI_ERROR(
          St.Bs->HandleProtocol(Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Present))) {
    // At start-up the console put its output there already.
    Status = St.Bs->InstallProtocolInterface(&Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                             EFI_NATIVE_INTERFACE, Out);
    if (EFI_ERROR(Status)) {
      St.Bs->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                           This->DriverBindingHandle, Controller);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// The text output goes first: if it cannot be uninstalled, the graphics output stays open and the
// driver remains bound to the display.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                       EFI_HANDLE *) {
  State &St = S();
  EFI_STATUS Status = St.Bs->UninstallProtocolInterface(
      Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, ConsoleTextOutput());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  St.Bs->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, This->DriverBindingHandle,
                       Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *Language, CHAR16 **Name) {
  static CHAR16 kName[] = u"Platform Graphics Console Driver";
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the first two letters count, so "en" and "en-US" both match. An empty string fails on its
  // first character and the second is not read.
  if (Language[0] != 'e' || Language[1] != 'n') {
    return EFI_UNSUPPORTED;
  }
  *Name = kName;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE,
                                 const CHAR8 *, CHAR16 **) {
  return EFI_UNSUPPORTED;
}

} // namespace

// The protocol is located anew on each call. A 0 may also be the token's real value; either way it
// matches no resolution in kModes, so the callers fall back to their defaults.
UINT32 ReadConsoleToken(EFI_BOOT_SERVICES &Bs, UINTN Token) {
  VOID *Found = nullptr;
  if (EFI_ERROR(Bs.LocateProtocol(&VENDOR_PCD_PROTOCOL_GUID, nullptr, &Found)) ||
      Found == nullptr) {
    return 0;
  }
  return static_cast<VENDOR_PCD_PROTOCOL *>(Found)->Get32ByNumber(Token);
}

void StartGraphicsConsole(Platform &P, EFI_HANDLE Display, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  State &St = S();
  St.Bs = &P.BootServices;
  St.Display = Display;
  St.Gop = Gop;
  static CHAR8 kLanguages[] = "en-US";
  St.Name = EFI_COMPONENT_NAME2_PROTOCOL{
      .GetDriverName = DriverName,
      .GetControllerName = ControllerName,
      .SupportedLanguages = kLanguages,
  };
  St.Binding = EFI_DRIVER_BINDING_PROTOCOL{
      .Supported = Supported,
      .Start = Start,
      .Stop = Stop,
      .Version = 0x10,
      .ImageHandle = nullptr,
      .DriverBindingHandle = nullptr,
  };
  // A null handle makes the install create a new one, which then serves as both image and binding
  // handle.
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(P.BootServices.InstallMultipleProtocolInterfaces(
          &Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &St.Binding,
          &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &St.Name, nullptr))) {
    return;
  }
  // Needed before ConnectController: Supported and Start name this handle as the agent that opens
  // the graphics output.
  St.Binding.ImageHandle = Handle;
  St.Binding.DriverBindingHandle = Handle;
  // The list ends with null and names this driver to be tried first; FALSE keeps the connect from
  // going on to child handles. Supported and Start run inside this call.
  EFI_HANDLE Driver[] = {Handle, nullptr};
  P.BootServices.ConnectController(Display, Driver, nullptr, FALSE);
}

} // namespace platform
