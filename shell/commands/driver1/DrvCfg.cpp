// drvcfg: lists configurable devices, exports and imports their HII package lists, and runs the
// driver configuration protocols (set options, options valid, force defaults) with the action
// a driver asks for afterwards.
#include "shell/commands/driver1/DrvCfg.h"

#include "commonlib/pool/Language.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/Prompts.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFileLists.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "uefi/protocol/DriverConfiguration.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/SimpleText.h"

namespace {

// Decides from the command line which of two configuration interfaces a request goes to, then
// carries it out. DrvCfgCommand tries the arguments as an HII request first and, when they do not
// fit, as a driver configuration request. File import and export are handed on directly; other
// work goes through ConfigureDrivers, which walks the drivers, their controllers and, if asked,
// the children, down to ActOn. The request travels in one Configuration, and failures come back
// through one shared SHELL_STATUS.
const OptionDefinition kHiiOptions[] = {{u"-s", OptionKind::Flag},  {u"-l", OptionKind::Value},
                                        {u"-f", OptionKind::Value}, {u"-o", OptionKind::Value},
                                        {u"-i", OptionKind::Value}, {nullptr, OptionKind::Flag}};
const OptionDefinition kConfigOptions[] = {{u"-c", OptionKind::Flag},  {u"-s", OptionKind::Flag},
                                           {u"-v", OptionKind::Flag},  {u"-l", OptionKind::Value},
                                           {u"-f", OptionKind::Value}, {nullptr, OptionKind::Flag}};

// One request, filled from the flags. Language is a bare pointer that nothing here frees, so its
// source has to outlive the struct. DefaultType is read only with ForceDefaults. At most one of
// ForceDefaults, Validate and SetOptions is set, because FlagsConflict refuses each pair of them.
struct Configuration {
  const CHAR8 *Language;
  BOOLEAN ForceDefaults;
  UINT32 DefaultType;
  BOOLEAN AllChildren;
  BOOLEAN Validate;
  BOOLEAN SetOptions;
};

UINT32 Number(EFI_HANDLE Handle) {
  return UINT32(GetHandleIndex(Handle));
}

void ClearScreen() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  if (Out != nullptr) {
    Out->ClearScreen(Out);
  }
}

// WaitForUserResponse hands back its answer in pool memory. The value is not needed, and Guard
// frees it on return.
EFI_STATUS WaitForEnter(const CHAR16 *What) {
  PrintDriver1(STR_DRVCFG_ENTER_S, What);
  VOID *Answer = nullptr;
  EFI_STATUS Status = WaitForUserResponse(PromptEnterContinue, nullptr, &Answer);
  PoolPointer<UINT32> Guard(static_cast<UINT32 *>(Answer));
  return Status;
}

// Carries out what a driver asked for after its options or defaults changed. Each step that stops
// or restarts something waits for the user first. With a null Child, DisconnectController takes
// the driver off the whole controller, children included. An action outside the four handled ones
// changes nothing and gives EFI_INVALID_PARAMETER.
EFI_STATUS RunRequiredAction(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child,
                             EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action) {
  // ConnectController takes a list of driver handles that ends with a null entry, hence the second
  // element.
  EFI_HANDLE Drivers[2] = {Driver, nullptr};
  switch (Action) {
  case EfiDriverConfigurationActionNone:
    PrintDriver1(STR_DRVCFG_NONE);
    return EFI_SUCCESS;
  case EfiDriverConfigurationActionStopController:
    PrintDriver1(STR_DRVCFG_STOP);
    WaitForEnter(u"stop controller");
    ModuleBootServices->DisconnectController(Controller, Driver, Child);
    PrintDriver1(STR_DRVCFG_CTRL_S, u"stopped");
    return EFI_SUCCESS;
  case EfiDriverConfigurationActionRestartController:
    PrintDriver1(STR_DRVCFG_RESTART, u"controller");
    WaitForEnter(u"restart controller");
    ModuleBootServices->DisconnectController(Controller, Driver, Child);
    // This has to follow the disconnect, or the driver would not start afresh with its new
    // options. TRUE connects the child devices again as well.
    ModuleBootServices->ConnectController(Controller, Drivers, nullptr, TRUE);
    PrintDriver1(STR_DRVCFG_CTRL_S, u"restarted");
    return EFI_SUCCESS;
  case EfiDriverConfigurationActionRestartPlatform:
    PrintDriver1(STR_DRVCFG_RESTART, u"platform");
    WaitForEnter(u"restart platform");
    ModuleRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  default:
    return EFI_INVALID_PARAMETER;
  }
}

// The first language of a supported list: up to its ";" (RFC 4646) or its first three letters.
void FirstLanguage(const CHAR8 *Supported, BOOLEAN Iso639, CHAR8 (&First)[32]) {
  // With "en-US;fr-FR" the copy stops at the separator and gives "en-US"; with Iso639 set,
  // "engfra" stops at I = 3 and gives "eng". A null list gives an empty text. The bound I + 1 < 32
  // keeps room for the terminator, so a longer code is cut to 31 characters.
  UINTN I = 0;
  for (; Supported != nullptr && Supported[I] != 0 && Supported[I] != ';' && I + 1 < 32 &&
         (!Iso639 || I < 3);
       ++I) {
    First[I] = Supported[I];
  }
  First[I] = 0;
}

// Force defaults, validate or set options on (Controller, Child) after its line was printed;
// a failure becomes *Result.
void ActOn(const Configuration &C, EFI_DRIVER_CONFIGURATION_PROTOCOL *Protocol, EFI_HANDLE Driver,
           EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
           void (*Line)(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE, const CHAR8 *), SHELL_STATUS *Result) {
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
  if (C.ForceDefaults) {
    EFI_STATUS Status =
        Protocol->ForceDefaults(Protocol, Controller, Child, C.DefaultType, &Action);
    if (EFI_ERROR(Status)) {
      PrintDriver1(STR_DRVCFG_FORCE_FAILED, Status);
      *Result = SHELL_DEVICE_ERROR;
    } else {
      PrintDriver1(STR_DRVCFG_DEF_FORCED);
      RunRequiredAction(Driver, Controller, Child, Action);
    }
  } else if (C.Validate) {
    EFI_STATUS Status = Protocol->OptionsValid(Protocol, Controller, Child);
    if (EFI_ERROR(Status)) {
      PrintDriver1(STR_DRVCFG_OPTION_INV, Status);
      *Result = SHELL_DEVICE_ERROR;
    } else {
      PrintDriver1(STR_DRVCFG_OPTION_VALID);
    }
  } else if (C.SetOptions) {
    // The driver may draw its own screen while it asks for options. Clearing before and after
    // keeps the two outputs apart; this also wipes the line printed earlier, so Line prints it
    // again above the result.
    ClearScreen();
    EFI_STATUS Status = Protocol->SetOptions(Protocol, Controller, Child, Language, &Action);
    ClearScreen();
    Line(Driver, Controller, Child, Protocol->SupportedLanguages);
    if (EFI_ERROR(Status)) {
      PrintDriver1(STR_DRVCFG_NOT_SET, Status);
      *Result = SHELL_DEVICE_ERROR;
    } else {
      PrintDriver1(STR_DRVCFG_OPTIONS_SET);
      RunRequiredAction(Driver, Controller, Child, Action);
    }
  } else {
    // Without an action, moving to the next line is all that happens for a pair, which makes the
    // plain listing.
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
  }
}

void ControllerLine(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE, const CHAR8 *Languages) {
  PrintDriver1(STR_DRVCFG_CTRL_LANG, Number(Driver), Number(Controller), Languages);
}
void ChildLine(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Languages) {
  PrintDriver1(STR_DRVCFG_CHILD_LANG, Number(Driver), Number(Controller), Number(Child), Languages);
}

// Tries the current protocol first and the older one only if that does not open. Both are used
// through the same structure; what differs for the callers is the form of the language list, RFC
// 4646 tags or three-letter codes, which *Iso639 reports. Null means that neither could be opened.
EFI_DRIVER_CONFIGURATION_PROTOCOL *OpenConfiguration(EFI_HANDLE Driver, BOOLEAN *Iso639) {
  *Iso639 = FALSE;
  auto *Protocol = OpenForShell<EFI_DRIVER_CONFIGURATION_PROTOCOL>(
      Driver, &EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID);
  if (Protocol == nullptr) {
    *Iso639 = TRUE;
    Protocol = OpenForShell<EFI_DRIVER_CONFIGURATION_PROTOCOL>(
        Driver, &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID);
  }
  return Protocol;
}

// Applies the request to one driver. *Result is written only on failure, so a driver that works
// does not hide the failure of an earlier one.
void ConfigureDriver(const Configuration &C, EFI_HANDLE Driver, EFI_HANDLE Controller,
                     EFI_HANDLE Child, SHELL_STATUS *Result) {
  BOOLEAN Iso639 = FALSE;
  EFI_DRIVER_CONFIGURATION_PROTOCOL *Protocol = OpenConfiguration(Driver, &Iso639);
  if (Protocol == nullptr) {
    *Result = SHELL_UNSUPPORTED;
    return;
  }
  CHAR8 First[32];
  FirstLanguage(Protocol->SupportedLanguages, Iso639, First);
  PoolPointer<CHAR8> Language(PickBestLanguage(Protocol->SupportedLanguages, Iso639, C.Language,
                                               First, static_cast<const CHAR8 *>(nullptr)));
  if (!Language) {
    PrintDriver1(STR_GEN_NO_VALUE, u"drvcfg", u"-l");
    *Result = SHELL_INVALID_PARAMETER;
    return;
  }
  // Without a controller the options are set once for the driver as a whole. The action it returns
  // belongs to no single controller, so it is carried out for each one the driver manages.
  if (C.SetOptions && Controller == nullptr) {
    ClearScreen();
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
    EFI_STATUS Status = Protocol->SetOptions(Protocol, nullptr, nullptr, Language.Get(), &Action);
    ClearScreen();
    PrintDriver1(STR_DRVCFG_ALL_LANG, Number(Driver), Protocol->SupportedLanguages);
    if (EFI_ERROR(Status)) {
      PrintDriver1(STR_DRVCFG_NOT_SET, Status);
      return;
    }
    PrintDriver1(STR_DRVCFG_OPTIONS_SET);
    RelatedHandles Controllers(Driver, nullptr, HR_CONTROLLER_HANDLE);
    for (UINTN I = 0; I < Controllers.Count; ++I) {
      RunRequiredAction(Driver, Controllers[I], nullptr, Action);
    }
    return;
  }
  RelatedHandles Controllers(Driver, nullptr, HR_CONTROLLER_HANDLE, Controller);
  for (UINTN I = 0; I < Controllers.Count; ++I) {
    EFI_HANDLE Ctrl = Controllers[I];
    // A named child is handled without its controller. Otherwise the controller comes first, and
    // its children follow only with AllChildren.
    if (Child == nullptr) {
      ControllerLine(Driver, Ctrl, nullptr, Protocol->SupportedLanguages);
      ActOn(C, Protocol, Driver, Ctrl, nullptr, Language.Get(), ControllerLine, Result);
    }
    if (!C.AllChildren && Child == nullptr) {
      continue;
    }
    RelatedHandles Children(Driver, Ctrl, HR_CHILD_HANDLE, Child);
    for (UINTN K = 0; K < Children.Count; ++K) {
      ChildLine(Driver, Ctrl, Children[K], Protocol->SupportedLanguages);
      ActOn(C, Protocol, Driver, Ctrl, Children[K], Language.Get(), ChildLine, Result);
    }
  }
}

SHELL_STATUS ConfigureDrivers(Configuration C, EFI_HANDLE Driver, EFI_HANDLE Controller,
                              EFI_HANDLE Child) {
  // With -s -c and no child named, SetOptions is cleared and the run only lists. This must come
  // before the heading is chosen below. C is a copy, so the caller's flag stays as it was.
  if (C.AllChildren && Child == nullptr) {
    C.SetOptions = FALSE;
  }
  if (C.ForceDefaults) {
    PrintDriver1(STR_DRVCFG_FORCE_D, C.DefaultType);
  } else if (C.Validate) {
    PrintDriver1(STR_DRVCFG_VALIDATE);
  } else if (C.SetOptions) {
    PrintDriver1(STR_DRVCFG_SET);
  }
  DriverHandles List(Driver, &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID,
                     &EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID);
  EFI_HANDLE *Drivers = List.Drivers();
  // No message is printed here; ListConfigurableHandles uses the status to decide on its own.
  if (Drivers == nullptr) {
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN D = 0; Drivers[D] != nullptr; ++D) {
    ConfigureDriver(C, Drivers[D], Controller, Child, &Result);
  }
  return Result;
}

// Prints the handles with HII config access, then the pairs of the driver configuration protocols.
// None sets no action, so ActOn only ends each line. The message that nothing was found needs both
// parts to come back without success, and the command succeeds either way.
SHELL_STATUS ListConfigurableHandles(const CHAR8 *Language) {
  PoolPointer<EFI_HANDLE> Handles(LocateHandleArray(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID));
  for (UINTN I = 0; Handles && Handles[I] != nullptr; ++I) {
    PrintDriver1(STR_DRVCFG_LINE_HII, Number(Handles[I]));
  }
  const Configuration None = {Language, FALSE, 0, FALSE, FALSE, FALSE};
  if (ConfigureDrivers(None, nullptr, nullptr, nullptr) != SHELL_SUCCESS && !Handles) {
    PrintDriver1(STR_DRVCFG_NONE_FOUND);
  }
  return SHELL_SUCCESS;
}

// The handles of arguments 1 to 3: a text that is no number counts as not given. FALSE after the
// handle-not-found message for a number without a handle.
BOOLEAN ReadHandles(const CommandArguments &Arguments, EFI_HANDLE (&Handles)[3]) {
  // A skipped argument keeps its place: for "drvcfg x 5" Handles[0] stays null and Handles[1]
  // becomes the handle numbered 5.
  for (UINTN I = 0; I < 3; ++I) {
    const CHAR16 *Text = Arguments.Positional(I + 1);
    UINT64 Value = 0;
    Handles[I] = nullptr;
    if (Text == nullptr || ParseNumber(Text, &Value, TRUE, FALSE) != EFI_SUCCESS) {
      continue;
    }
    Handles[I] = GetHandleByIndex(Value);
    if (Handles[I] == nullptr) {
      PrintDriver1(STR_GEN_INV_HANDLE, u"drvcfg", Text);
      return FALSE;
    }
  }
  return TRUE;
}

// The files of -i and -o: FALSE when the command ends with SHELL_INVALID_PARAMETER.
BOOLEAN CheckFiles(const CommandArguments &Arguments) {
  // -i needs a file that is there and -o one that is not. The second rule matters because
  // ExportHiiPackageList deletes its file when it fails, which would destroy existing data.
  BOOLEAN In = Arguments.Has(u"-i");
  BOOLEAN Out = Arguments.Has(u"-o");
  const CHAR16 *InFile = Arguments.Value(u"-i");
  const CHAR16 *OutFile = Arguments.Value(u"-o");
  if ((In && InFile == nullptr) || (Out && OutFile == nullptr)) {
    return FALSE;
  }
  if (In && Out) {
    BOOLEAN Exists = ProbeFilePattern(OutFile) == EFI_SUCCESS;
    PrintDriver1(Exists ? STR_GEN_FILE_EXIST : STR_GEN_FILE_NF, u"drvcfg", OutFile);
    return FALSE;
  }
  if (In && ProbeFilePattern(InFile) != EFI_SUCCESS) {
    PrintDriver1(STR_GEN_FILE_NF, u"drvcfg", InFile);
    return FALSE;
  }
  if (Out && ProbeFilePattern(OutFile) == EFI_SUCCESS) {
    PrintDriver1(STR_GEN_FILE_EXIST, u"drvcfg", OutFile);
    return FALSE;
  }
  return TRUE;
}

// -f's default type; FALSE after its message.
BOOLEAN ReadDefaultType(const CommandArguments &Arguments, UINT32 *Type) {
  *Type = 0;
  if (!Arguments.Has(u"-f")) {
    return TRUE;
  }
  const CHAR16 *Text = Arguments.Value(u"-f");
  if (Text == nullptr) {
    PrintDriver1(STR_GEN_NO_VALUE, u"drvcfg", u"-f");
    return FALSE;
  }
  UINT64 Value = 0;
  if (ParseNumber(Text, &Value, FALSE, FALSE) != EFI_SUCCESS) {
    PrintDriver1(STR_GEN_PROBLEM_VAL, u"drvcfg", Text, u"-f");
    return FALSE;
  }
  *Type = UINT32(Value);
  return TRUE;
}

BOOLEAN FlagsConflict(const CommandArguments &Arguments) {
  // The first pair found decides the message. In HII mode only -s with -f can match, because
  // kHiiOptions has no -v.
  const CHAR16 *const Pairs[][2] = {{u"-v", u"-f"}, {u"-v", u"-s"}, {u"-s", u"-f"}};
  for (const auto &Pair : Pairs) {
    if (Arguments.Has(Pair[0]) && Arguments.Has(Pair[1])) {
      PrintDriver1(STR_GEN_PARAM_CONFLICT, u"drvcfg", Pair[0], Pair[1]);
      return TRUE;
    }
  }
  return FALSE;
}

SHELL_STATUS NotConfigurable(SHELL_STATUS Result, EFI_HANDLE Driver) {
  if (Result == SHELL_UNSUPPORTED) {
    PrintDriver1(STR_DRVCFG_NOT_SUPPORT, Number(Driver));
  }
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI DrvCfgCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Bound = RebindShellInterfaces();
  if (EFI_ERROR(Bound)) {
    // Shell status codes are the EFI error codes without their top bit: EFI_INVALID_PARAMETER,
    // 0x8000000000000002 on 64-bit, becomes 2, which is SHELL_INVALID_PARAMETER.
    return SHELL_STATUS(Bound & ~MAX_BIT);
  }
  BindUnicodeCollation();
  CommandArguments HiiArguments;
  CommandArguments ConfigArguments;
  const CommandArguments *Arguments = &HiiArguments;
  // HII mode needs a parse without errors and at most one handle. "drvcfg 10" counts 2 with the
  // command name and stays here; "drvcfg 10 20" counts 3 and "drvcfg -c" has a flag this table
  // lacks, so both go on to kConfigOptions. The second parse fills its own object, so nothing is
  // left over from the first.
  BOOLEAN HiiMode = ParseArgumentsAgainstTable(kHiiOptions, &HiiArguments.List,
                                               &HiiArguments.Problem, TRUE, FALSE) == EFI_SUCCESS &&
                    HiiArguments.Count() <= 2;
  if (!HiiMode) {
    // Another failure than an unknown flag leaves no options and no handles.
    if (ParseArgumentsAgainstTable(kConfigOptions, &ConfigArguments.List, &ConfigArguments.Problem,
                                   TRUE, FALSE) == EFI_VOLUME_CORRUPTED &&
        ConfigArguments.Problem != nullptr) {
      PrintDriver1(STR_GEN_PROBLEM, u"drvcfg", ConfigArguments.Problem);
      return SHELL_INVALID_PARAMETER;
    }
    Arguments = &ConfigArguments;
  }
  const CommandArguments &A = *Arguments;
  if (A.Count() > 4) {
    PrintDriver1(STR_GEN_TOO_MANY, u"drvcfg");
    return SHELL_INVALID_PARAMETER;
  }
  CommandLanguage Language;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ReadLanguageOption(u"drvcfg", A, "", Language, &Result)) {
    return Result;
  }
  UINT32 DefaultType = 0;
  EFI_HANDLE Handles[3];
  // The order decides which error is reported first. Handles is not initialised until ReadHandles
  // runs, so it must not be read on this early return.
  if (!CheckFiles(A) || !ReadDefaultType(A, &DefaultType) || !ReadHandles(A, Handles) ||
      FlagsConflict(A)) {
    return SHELL_INVALID_PARAMETER;
  }
  const Configuration C = {Language.Language, A.Has(u"-f"), DefaultType,
                           A.Has(u"-c"),      A.Has(u"-v"), A.Has(u"-s")};
  EFI_HANDLE Driver = Handles[0];
  if (HiiMode) {
    BOOLEAN Files = A.Has(u"-i") || A.Has(u"-o");
    BOOLEAN Accessible =
        Driver == nullptr || HandleCarries(Driver, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID);
    // Files are exchanged only with HII devices, so a handle without config access ends here and
    // does not fall back to the older protocols.
    if (!Accessible && Files) {
      PrintDriver1(STR_DRVCFG_NOT_SUPPORT, Number(Driver));
      return SHELL_UNSUPPORTED;
    }
    if (Accessible && (A.Has(u"-s") || A.Has(u"-f")) && Files) {
      return SHELL_SUCCESS;
    }
    if (Accessible && Files) {
      return NotConfigurable(A.Has(u"-i") ? ImportHiiPackageLists(Driver, A.Value(u"-i"))
                                          : ExportHiiPackageList(Driver, A.Value(u"-o")),
                             Driver);
    }
    if (Accessible && !A.Has(u"-s") && !A.Has(u"-f")) {
      // The text is tested here, not the handle. For "drvcfg abc" Driver is null although an
      // argument was given, so neither branch returns and ConfigureDrivers runs with no driver
      // named.
      if (A.Positional(1) == nullptr) {
        return ListConfigurableHandles(Language.Language);
      }
      if (Driver != nullptr) {
        PrintDriver1(STR_DRVCFG_LINE_HII, Number(Driver));
        return SHELL_SUCCESS;
      }
    }
  }
  // Driver configuration arguments end up here, as do HII-mode requests with -s or -f but no file,
  // and those for a handle without config access.
  return NotConfigurable(ConfigureDrivers(C, Driver, Handles[1], Handles[2]), Driver);
}
