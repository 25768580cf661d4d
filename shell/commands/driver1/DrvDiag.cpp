// drvdiag: lists or runs the driver diagnostics of drivers on their controllers and children.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/support/protoinfo/DriverNames.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "uefi/protocol/DriverDiagnostics.h"

namespace {

// Goes through drivers, their controllers and, where asked, the children, and either prints each
// combination or runs the driver's diagnostics on it. DrvDiagCommand turns the flags into one
// DiagnosticsRun, RunDriverDiagnostics does the walk, and RunOne handles a single combination,
// opening the protocol through OpenDiagnostics. Without a mode flag the command only lists. The
// status is shared over the whole walk: a failed run is remembered but does not stop it, while a
// missing language does.
const OptionDefinition kDrvDiagOptions[] = {
    {u"-c", OptionKind::Flag}, {u"-s", OptionKind::Flag},  {u"-e", OptionKind::Flag},
    {u"-m", OptionKind::Flag}, {u"-l", OptionKind::Value}, {nullptr, OptionKind::Flag}};

// Shares one number range with the protocol's diagnostic types, where standard, extended and
// manufacturing are 0 to 2. RunOne must therefore return for this value before Mode is cast to a
// type and handed to a driver.
constexpr UINT32 kListOnly = 3;

// Language may be null, and OpenDiagnostics then tries both protocol forms.
struct DiagnosticsRun {
  UINT32 Mode;
  const CHAR8 *Language;
  BOOLEAN AllChildren;
};

// The diagnostics protocol to run in Language: the current form for an RFC 4646 tag, the older
// one for any other code, the current form then the older one without a language. *Iso639 tells
// which opened.
EFI_DRIVER_DIAGNOSTICS_PROTOCOL *OpenDiagnostics(EFI_HANDLE Driver, const CHAR8 *Language,
                                                 BOOLEAN *Iso639, EFI_STATUS *Status) {
  // A tag is known by the dash in third place: "en-US" selects the current protocol, "eng" the
  // older one. The tests of the first two characters keep a shorter text from being read past its
  // terminator.
  BOOLEAN Tag = Language != nullptr && Language[0] != 0 && Language[1] != 0 && Language[2] == '-';
  BOOLEAN TryCurrent = Language == nullptr || Tag;
  BOOLEAN TryOlder = Language == nullptr || !Tag;
  VOID *Interface = nullptr;
  *Status = EFI_UNSUPPORTED;
  // Opening with GET_PROTOCOL needs no matching close, so the interface can simply be returned.
  if (TryCurrent) {
    *Status = ModuleBootServices->OpenProtocol(Driver, &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID,
                                               &Interface, ModuleImageHandle, nullptr,
                                               EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (!EFI_ERROR(*Status)) {
      *Iso639 = FALSE;
      return static_cast<EFI_DRIVER_DIAGNOSTICS_PROTOCOL *>(Interface);
    }
  }
  if (TryOlder) {
    *Status = ModuleBootServices->OpenProtocol(Driver, &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID,
                                               &Interface, ModuleImageHandle, nullptr,
                                               EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (!EFI_ERROR(*Status)) {
      *Iso639 = TRUE;
      return static_cast<EFI_DRIVER_DIAGNOSTICS_PROTOCOL *>(Interface);
    }
  }
  return nullptr;
}

// One diagnostics run (or listed triple). FALSE when the whole command ends: no language of the
// driver's could be chosen.
BOOLEAN RunOne(const DiagnosticsRun &Run, EFI_HANDLE Driver, EFI_HANDLE Controller,
               EFI_HANDLE Child, EFI_STATUS *Result) {
  UINT32 Numbers[3] = {UINT32(GetHandleIndex(Driver)), UINT32(GetHandleIndex(Controller)),
                       UINT32(GetHandleIndex(Child))};
  // Listing returns before the protocol is opened, so no driver code is run for it.
  if (Run.Mode == kListOnly) {
    PrintDriver1(STR_DRVDIAG_ITEM_LINE, Numbers[0], Numbers[1], Numbers[2]);
    return TRUE;
  }
  BOOLEAN Iso639 = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL *Diagnostics =
      OpenDiagnostics(Driver, Run.Language, &Iso639, &Status);
  if (Diagnostics != nullptr) {
    // The older protocol lists three-letter codes run together.
    PoolPointer<CHAR8> Language(
        ChooseDriverLanguage(Diagnostics->SupportedLanguages, Run.Language, Iso639));
    // Ends the command without a result line; *Result is set first because the caller returns it
    // at once.
    if (!Language) {
      *Result = EFI_NOT_FOUND;
      return FALSE;
    }
    EFI_GUID *ErrorType = nullptr;
    UINTN BufferSize = 0;
    CHAR16 *Buffer = nullptr;
    Status = Diagnostics->RunDiagnostics(Diagnostics, Controller, Child,
                                         EFI_DRIVER_DIAGNOSTIC_TYPE(Run.Mode), Language.Get(),
                                         &ErrorType, &BufferSize, &Buffer);
    // The text is the caller's to free; the error type stays the driver's.
    if (Buffer != nullptr) {
      ModuleBootServices->FreePool(Buffer);
    }
  }
  // Reached also when the protocol could not be opened, with Status then holding that error. So
  // each combination gets its line, and the walk goes on after a failure. *Result keeps the last
  // error, and a later success does not clear it.
  PrintDriver1(STR_3P_RESULT, u"DrvDiag", Numbers[0], Numbers[1], Numbers[2], Status);
  if (EFI_ERROR(Status)) {
    *Result = Status;
  }
  return TRUE;
}

EFI_STATUS RunDriverDiagnostics(const DiagnosticsRun &Run, EFI_HANDLE Driver, EFI_HANDLE Controller,
                                EFI_HANDLE Child) {
  // Naming one child and asking for all of them contradict each other, and a mode above kListOnly
  // has no meaning here.
  if ((Child != nullptr && Run.AllChildren) || Run.Mode > kListOnly) {
    return EFI_INVALID_PARAMETER;
  }
  DriverHandles List(Driver, &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID,
                     &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID);
  EFI_HANDLE *Drivers = List.Drivers();
  if (Drivers == nullptr) {
    PrintDriver1(STR_GEN_PROTOCOL_NF, u"drvdiag", u"gEfiDriverDiagnosticsProtocolGuid",
                 &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID);
    PrintDriver1(STR_GEN_PROTOCOL_NF, u"drvdiag", u"gEfiDriverDiagnostics2ProtocolGuid",
                 &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID);
    return EFI_NOT_FOUND;
  }
  if (Run.Mode == kListOnly) {
    PrintDriver1(STR_DRVDIAG_HEADER);
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN D = 0; Drivers[D] != nullptr; ++D) {
    if (Run.Mode == kListOnly) {
      PrintDriver1(STR_DRVDIAG_DRIVER_HEADER, UINT32(GetHandleIndex(Drivers[D])));
    }
    RelatedHandles Controllers(Drivers[D], nullptr, HR_CONTROLLER_HANDLE | HR_DEVICE_HANDLE,
                               Controller);
    // A driver that manages nothing is passed over; it is no error, and only the listing mentions
    // it.
    if (Controllers.Count == 0) {
      if (Run.Mode == kListOnly) {
        PrintDriver1(STR_DRVDIAG_DRIVER_NO_HANDLES);
      }
      continue;
    }
    if (Run.Mode == kListOnly) {
      PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
    }
    for (UINTN C = 0; C < Controllers.Count; ++C) {
      EFI_HANDLE Ctrl = Controllers[C];
      // Without -c or a child given, the controller alone.
      if (Child == nullptr && !Run.AllChildren) {
        if (!RunOne(Run, Drivers[D], Ctrl, nullptr, &Result)) {
          return Result;
        }
        continue;
      }
      RelatedHandles Children(Drivers[D], Ctrl, HR_CHILD_HANDLE | HR_DEVICE_HANDLE, Child);
      // Runs at least once: with no children found, Which is null and the diagnostics cover the
      // controller alone. With two children there are two runs and none for the controller by
      // itself, unlike drvcfg -c, which handles the controller and then its children.
      for (UINTN I = 0; I < (Children.Count == 0 ? 1 : Children.Count); ++I) {
        EFI_HANDLE Which = Children.Count == 0 ? nullptr : Children[I];
        if (!RunOne(Run, Drivers[D], Ctrl, Which, &Result)) {
          return Result;
        }
      }
    }
  }
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI DrvDiagCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartMappedDriver1Command(u"drvdiag", kDrvDiagOptions, TRUE, Arguments)) {
    return Arguments.Result;
  }
  // Counts the mode flags: "-s -e" gives 2 and is refused, so the order of the choices for Mode
  // below cannot hide a second flag.
  UINTN Modes =
      UINTN(Arguments.Has(u"-s")) + UINTN(Arguments.Has(u"-e")) + UINTN(Arguments.Has(u"-m"));
  if (Arguments.Count() > 4 || Modes > 1) {
    PrintDriver1(STR_GEN_TOO_MANY, u"drvdiag");
    return SHELL_INVALID_PARAMETER;
  }
  UINT32 Mode = Arguments.Has(u"-s")   ? EfiDriverDiagnosticTypeStandard
                : Arguments.Has(u"-e") ? EfiDriverDiagnosticTypeExtended
                : Arguments.Has(u"-m") ? EfiDriverDiagnosticTypeManufacturing
                                       : kListOnly;
  CommandLanguage Language;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ReadLanguageOption(u"drvdiag", Arguments, nullptr, Language, &Result)) {
    return Result;
  }
  const DiagnosticsRun Run = {Mode, Language.Language, Arguments.Has(u"-c")};
  // Run holds only a pointer taken from Language, which has to stay in scope until this call
  // returns.
  return DriverCommandStatus(RunDriverDiagnostics(Run, HandleFromArgument(Arguments.Positional(1)),
                                                  HandleFromArgument(Arguments.Positional(2)),
                                                  HandleFromArgument(Arguments.Positional(3))));
}
