// dh: the handles of the system with the names of their protocols (all, those carrying one
// protocol, or one handle), optionally with interfaces, decoded contents and the driver-model
// view; "dh decode" translates between protocol names and GUIDs.
#include "shell/commands/driver1/Driver1Commands.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/HexParse.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/driver1/Driver1Strings.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/core/support/protoinfo/DriverNames.h"
#include "shell/core/support/protoinfo/GuidNames.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/HandleRelations.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/DriverConfiguration.h"
#include "uefi/protocol/DriverDiagnostics.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// Shows what is installed on handles, and translates between protocol names and GUIDs for "dh
// decode". DhCommand turns the options into a DhSettings and picks one of three ways: ListHandles
// for all handles or those with one protocol, DecodeGuids for the translation, or ShowHandleLine
// for a single handle. The list uses ShowHandleLine too, so both share the protocol text built by
// GetProtocolListText and, with -d, the driver-model view. Texts are built in pool memory and
// freed by the function that prints them.
const OptionDefinition kDhOptions[] = {{u"-p", OptionKind::Value},  {u"-d", OptionKind::Flag},
                                       {u"-v", OptionKind::Flag},   {u"-verbose", OptionKind::Flag},
                                       {u"-sfo", OptionKind::Flag}, {u"-l", OptionKind::Value},
                                       {nullptr, OptionKind::Flag}};

// 8 + 4 + 4 + 4 + 12 = 32 digits and 4 hyphens.
constexpr UINTN kGuidTextLength = 36;

struct DhSettings {
  const CHAR8 *Language;
  BOOLEAN Verbose;
  BOOLEAN Sfo;
  BOOLEAN Detailed;
};

// Appends the pieces to *Text; FALSE (and *Text released) when memory runs out.
template <typename... Pieces> BOOLEAN AppendPieces(CHAR16 **Text, Pieces... Piece) {
  // The fold stops at the first piece that fails, so nothing is appended to a text already
  // released.
  return (AppendText(Text, Piece) && ...);
}

// The names of the protocols on Handle, each highlighted, parted by Separator; with the
// interface pointer and the protocol's dump when asked. NULL for a handle without protocols or
// without memory.
CHAR16 *GetProtocolListText(EFI_HANDLE Handle, const CHAR8 *Language, const CHAR16 *Separator,
                            BOOLEAN WithInterface, BOOLEAN WithDump) {
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  // The array is freed below, but the GUIDs it points to belong to the firmware and are left
  // alone.
  if (EFI_ERROR(ModuleBootServices->ProtocolsPerHandle(Handle, &Guids, &Count))) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  BOOLEAN Ok = TRUE;
  for (UINTN I = 0; I < Count && Ok; ++I) {
    if (I > 0) {
      Ok = AppendText(&Text, Separator);
    }
    PoolPointer<CHAR16> Name(LookUpGuidName(Guids[I], Language));
    if (Ok) {
      // The doubled percent signs leave %H and %N in the text as highlight marks for the later
      // print. A protocol without a known name is shown by its GUID.
      CHAR16 *Longer = Name ? AppendFormatted(Text, u"%%H%s%%N", Name.Get())
                            : AppendFormatted(Text, u"%%H%g%%N", Guids[I]);
      // The old text is the start of the longer one, so it can be released only after that has
      // been built. On the first protocol there is no old text yet.
      if (Text != nullptr) {
        ReleasePool(Text);
      }
      Text = Longer;
      Ok = Text != nullptr;
    }
    if (Ok && WithInterface) {
      VOID *Interface = nullptr;
      ModuleBootServices->HandleProtocol(Handle, Guids[I], &Interface);
      // The interface pointer stays NULL if the protocol cannot be fetched, and is then printed as
      // such.
      CHAR16 *Longer = AppendFormatted(Text, u"(%%H%p%%N)", Interface);
      ReleasePool(Text);
      Text = Longer;
      Ok = Text != nullptr;
    }
    if (Ok && WithDump) {
      PoolPointer<CHAR16> Dump(DumpProtocolInfo(Handle, Guids[I], WithInterface));
      if (Dump) {
        // With interfaces the dump stands as a piece of its own after a separator; without them it
        // follows the name in parentheses. A protocol without a dump adds nothing.
        Ok = WithInterface ? AppendPieces(&Text, Separator, Dump.Get())
                           : AppendPieces(&Text, u"(", Dump.Get(), u")");
      }
    }
  }
  ModuleBootServices->FreePool(Guids);
  // The separator also closes the list: protocols A and B with ";" give "A;B;", leaving the
  // highlight marks aside. An empty text stays without one.
  if (Ok && Text != nullptr && Text[0] != 0) {
    Ok = AppendText(&Text, Separator);
  }
  return Ok ? Text : nullptr;
}

// The driver's name from its component name protocols in Language, copied; EFI_NOT_FOUND
// without one.
EFI_STATUS GetDriverNameText(EFI_HANDLE Handle, const CHAR8 *Language, CHAR16 **Name) {
  struct Form {
    const EFI_GUID *Guid;
    BOOLEAN Iso639;
  };
  // The newer protocol is asked first. Both have the same layout, so one interface type serves for
  // the two; they differ in the form of their language codes, which the flag passes on.
  constexpr Form Forms[] = {{&EFI_COMPONENT_NAME2_PROTOCOL_GUID, FALSE},
                            {&EFI_COMPONENT_NAME_PROTOCOL_GUID, TRUE}};
  *Name = nullptr;
  for (const Form &F : Forms) {
    auto *Names = OpenForShell<EFI_COMPONENT_NAME2_PROTOCOL>(Handle, F.Guid);
    if (Names == nullptr) {
      continue;
    }
    PoolPointer<CHAR8> Chosen(ChooseDriverLanguage(Names->SupportedLanguages, Language, F.Iso639));
    CHAR16 *DriverName = nullptr;
    if (!Chosen || EFI_ERROR(Names->GetDriverName(Names, Chosen.Get(), &DriverName)) ||
        DriverName == nullptr) {
      // The first of the two protocols found on the handle decides; the other is not tried after
      // it.
      return EFI_NOT_FOUND;
    }
    *Name = CopyTextIntoPool(DriverName);
    return *Name != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}

// The text of the image's file path (display-only, shortcuts).
EFI_STATUS GetImageNameText(EFI_HANDLE Handle, CHAR16 **Name) {
  if (Handle == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Image = OpenForShell<EFI_LOADED_IMAGE_PROTOCOL>(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID);
  if (Image == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Name = RenderDevicePathText(Image->FilePath, TRUE, TRUE);
  return *Name != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Exactly five groups of 8, 4, 4, 4 and 12 hexadecimal digits joined by "-".
EFI_STATUS ParseProtocolGuidText(const CHAR16 *Text, EFI_GUID *Guid) {
  // Counting up to 37 characters is what tells a longer text from one of exactly 36; with a bound
  // of 36 both would give the same count.
  if (Text == nullptr || CountWideCharsBounded(Text, kGuidTextLength + 1) != kGuidTextLength) {
    return EFI_UNSUPPORTED;
  }
  return ParseGuidText(Text, Guid) == EFI_SUCCESS ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

const CHAR16 *YesNo(BOOLEAN Yes) {
  return Yes ? u"YES" : u"NO";
}

void PrintNamedHandle(UINTN StringId, EFI_HANDLE Handle, const CHAR8 *Language) {
  PoolPointer<CHAR16> Name(DeviceNameOf(
      Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH, Language));
  PrintDriver1In(Language, StringId, UINT32(GetHandleIndex(Handle)),
                 Name ? Name.Get() : u"<Unknown>");
}

void ShowControllerView(EFI_HANDLE Handle, const CHAR8 *Language, const RelatedHandles &Drivers,
                        const RelatedHandles &Parents, EFI_HANDLE *Children, UINTN ChildCount,
                        BOOLEAN Configurable, BOOLEAN Diagnosable) {
  PoolPointer<CHAR16> Name(DeviceNameOf(
      Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH, Language));
  PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER1, Name ? Name.Get() : u"<Unknown>");
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  PoolPointer<CHAR16> PathText(Path != nullptr ? RenderDevicePathText(Path, TRUE, FALSE) : nullptr);
  // No parents makes a root even when there are children; only a handle with parents is told apart
  // as bus or device by its children.
  const CHAR16 *Type = Parents.Count == 0 ? u"ROOT" : ChildCount > 0 ? u"BUS" : u"DEVICE";
  PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER2, PathText ? PathText.Get() : u"<None>", Type,
                 YesNo(Configurable), YesNo(Diagnosable));
  PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER3, Drivers.Count == 0 ? u"<None>" : u"");
  for (UINTN I = 0; I < Drivers.Count; ++I) {
    CHAR16 *DriverName = nullptr;
    if (EFI_ERROR(GetDriverNameText(Drivers[I], Language, &DriverName))) {
      // A driver without a usable component name is shown by its image's file path, and as unknown
      // when that fails too.
      GetImageNameText(Drivers[I], &DriverName);
    }
    PoolPointer<CHAR16> Guard(DriverName);
    PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER4A, UINT32(GetHandleIndex(Drivers[I])),
                   DriverName != nullptr ? DriverName : u"<Unknown>");
  }
  PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER4B, Parents.Count == 0 ? u"<None>" : u"");
  for (UINTN I = 0; I < Parents.Count; ++I) {
    PrintNamedHandle(STR_DH_OUTPUT_DRIVER4C, Parents[I], Language);
  }
  PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER5, ChildCount == 0 ? u"<None>" : u"");
  for (UINTN I = 0; I < ChildCount; ++I) {
    PrintNamedHandle(STR_DH_OUTPUT_DRIVER5B, Children[I], Language);
  }
}

// Shows the handle in its role as a driver: the controllers it manages and, under each, the
// children it made there. The children are queried twice, because the type line is printed before
// the list and depends on their number.
void ShowDriverView(EFI_HANDLE Handle, const CHAR8 *Language, UINT32 Version, BOOLEAN Configurable,
                    BOOLEAN Diagnosable) {
  RelatedHandles Controllers(Handle, nullptr, HR_CONTROLLER_HANDLE | HR_DEVICE_HANDLE);
  UINTN ChildCount = 0;
  for (UINTN I = 0; I < Controllers.Count; ++I) {
    // The temporary is gone after the count is read. The counts add up over the controllers: 2
    // children on one and 3 on another give 5.
    ChildCount += RelatedHandles(Handle, Controllers[I], HR_CHILD_HANDLE | HR_DEVICE_HANDLE).Count;
  }
  CHAR16 *Text = nullptr;
  GetDriverNameText(Handle, Language, &Text);
  PoolPointer<CHAR16> DriverName(Text);
  PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER6, UINT32(GetHandleIndex(Handle)),
                 DriverName ? DriverName.Get() : u"<Unknown>");
  // DriverName already owns the first string. Without this reset a failed image lookup would leave
  // the same pointer for ImageName, and it would be freed twice.
  Text = nullptr;
  GetImageNameText(Handle, &Text);
  PoolPointer<CHAR16> ImageName(Text);
  PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER7, ImageName ? ImageName.Get() : u"<Unknown>");
  // Any child makes the driver a bus driver; controllers without children make it a device driver,
  // and a driver that manages nothing yet has no known type.
  const CHAR16 *Type = ChildCount > 0 ? u"Bus" : Controllers.Count > 0 ? u"Device" : u"<Unknown>";
  PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER8, Version, Type, YesNo(Configurable),
                 YesNo(Diagnosable));
  PrintDriver1In(Language, STR_DH_OUTPUT_DRIVER9, Controllers.Count == 0 ? u"None" : u"");
  for (UINTN I = 0; I < Controllers.Count; ++I) {
    PrintNamedHandle(STR_DH_OUTPUT_DRIVER9B, Controllers[I], Language);
    RelatedHandles Children(Handle, Controllers[I], HR_CHILD_HANDLE | HR_DEVICE_HANDLE);
    for (UINTN C = 0; C < Children.Count; ++C) {
      PrintNamedHandle(STR_DH_OUTPUT_DRIVER6C, Children[C], Language);
    }
  }
}

// A handle can get both views, one or none: the controller view needs at least one driver, parent
// or child, and the driver view needs a driver binding on the handle.
void ShowDriverModelInfo(EFI_HANDLE Handle, const CHAR8 *Language) {
  RelatedHandles Drivers(nullptr, Handle, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER);
  RelatedHandles Parents(nullptr, Handle, HR_PARENT_HANDLE);
  UINTN ChildCount = 0;
  EFI_HANDLE *ChildArray = nullptr;
  if (EFI_ERROR(CollectChildControllers(Handle, &ChildCount, &ChildArray))) {
    // After a failure the count must not let the view read the child array.
    ChildCount = 0;
  }
  PoolPointer<EFI_HANDLE> Children(ChildArray);
  // Both marks are read from the handle itself and go to whichever views are shown.
  BOOLEAN Configurable = AnyCarriesEither(&Handle, 1, &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID,
                                          &EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID);
  BOOLEAN Diagnosable = AnyCarriesEither(&Handle, 1, &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID,
                                         &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID);
  if (Drivers.Count > 0 || Parents.Count > 0 || ChildCount > 0) {
    ShowControllerView(Handle, Language, Drivers, Parents, Children.Get(), ChildCount, Configurable,
                       Diagnosable);
  }
  auto *Binding =
      OpenForShell<EFI_DRIVER_BINDING_PROTOCOL>(Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID);
  if (Binding != nullptr) {
    ShowDriverView(Handle, Language, Binding->Version, Configurable, Diagnosable);
  }
}

void ShowHandleLine(EFI_HANDLE Handle, const DhSettings &S, BOOLEAN ListMode) {
  UINT32 Number = UINT32(GetHandleIndex(Handle));
  // The -sfo line has neither interfaces nor dumps and returns here, so -v and -d change nothing
  // in it.
  if (S.Sfo) {
    PoolPointer<CHAR16> Text(GetProtocolListText(Handle, S.Language, u";", FALSE, FALSE));
    PrintDriver1In(S.Language, STR_DH_OUTPUT_SFO, ListMode ? u"HandlesInfo" : u"HandleInfo",
                   u"DriverName", u"ControllerName", Number, u"DevPath", Text ? Text.Get() : u"");
    return;
  }
  if (ListMode) {
    PoolPointer<CHAR16> Text(GetProtocolListText(Handle, S.Language, u" ", S.Verbose, TRUE));
    PrintDriver1In(S.Language, STR_DH_OUTPUT, Number, Text ? Text.Get() : u"");
  } else {
    // A verbose single handle gets one protocol per line; the list form above keeps to blanks even
    // when verbose.
    const CHAR16 *Separator = S.Verbose ? u"\r\n" : u" ";
    PoolPointer<CHAR16> Text(GetProtocolListText(Handle, S.Language, Separator, S.Verbose, TRUE));
    if (S.Verbose) {
      PrintDriver1In(S.Language, STR_DH_OUTPUT_VERBOSE, Number, Handle, Text ? Text.Get() : u"");
    } else {
      PrintDriver1In(S.Language, STR_DH_OUTPUT_SINGLE, Number, Text ? Text.Get() : u"");
    }
  }
  if (S.Detailed) {
    ShowDriverModelInfo(Handle, S.Language);
  }
}

// The GUID that -p names (GUID text or a protocol name); FALSE after the name-unknown message.
BOOLEAN ResolveProtocolText(const CHAR16 *Text, const CHAR8 *Language, EFI_GUID *Guid) {
  // GUID text is tried first, and only what does not have that form is looked up as a name.
  if (ParseProtocolGuidText(Text, Guid) == EFI_SUCCESS) {
    return TRUE;
  }
  EFI_GUID *Found = nullptr;
  if (EFI_ERROR(LookUpGuidByName(Text, Language, &Found))) {
    PrintDriver1In(Language, STR_DH_NO_NAME_FOUND, Text);
    return FALSE;
  }
  // The value is copied, so the caller's GUID does not depend on the pointer that the lookup
  // returned.
  AssignGuid(Guid, Found);
  return TRUE;
}

SHELL_STATUS ListHandles(const CHAR16 *Protocol, const DhSettings &S) {
  EFI_GUID Guid;
  // Guid has a value only when a protocol was given, and each later use of it is under that same
  // condition. An unknown protocol ends here, before any header.
  if (Protocol != nullptr && !ResolveProtocolText(Protocol, S.Language, &Guid)) {
    return SHELL_NOT_FOUND;
  }
  if (!S.Sfo) {
    if (Protocol == nullptr) {
      PrintDriver1In(S.Language, STR_DH_OUTPUT_HEADER);
    } else {
      PoolPointer<CHAR16> Name(LookUpGuidName(&Guid, S.Language));
      if (Name) {
        PrintDriver1In(S.Language, STR_DH_OUTPUT_NAME_HEADER, Name.Get());
      } else {
        PrintDriver1In(S.Language, STR_DH_OUTPUT_GUID_HEADER, &Guid);
      }
    }
  }
  // NULL asks for every handle. If there are none, the header stands alone and the command still
  // succeeds.
  PoolPointer<EFI_HANDLE> Handles(LocateHandleArray(Protocol != nullptr ? &Guid : nullptr));
  for (UINTN I = 0; Handles && Handles[I] != nullptr; ++I) {
    if (IsExecutionBreakRequested()) {
      return SHELL_ABORTED;
    }
    ShowHandleLine(Handles[I], S, TRUE);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DecodeGuids(const CHAR16 *Protocol, const CHAR8 *Language) {
  if (Protocol == nullptr) {
    UINTN Count = 0;
    // The first call has no buffer and only yields the number of GUIDs; the second fills an array
    // of that size.
    ListKnownGuids(nullptr, &Count);
    PoolPointer<EFI_GUID> Guids(ObtainZeroedPool(Count * sizeof(EFI_GUID)));
    if (!Guids || EFI_ERROR(ListKnownGuids(Guids.Get(), &Count))) {
      return SHELL_OUT_OF_RESOURCES;
    }
    for (UINTN I = 0; I < Count; ++I) {
      PoolPointer<CHAR16> Name(LookUpGuidName(&Guids[I], Language));
      if (Name) {
        PrintDriver1In(Language, STR_DH_OUTPUT_DECODE, Name.Get(), &Guids[I]);
      } else {
        // A GUID without a name gets its own message and the listing goes on.
        PrintDriver1In(Language, STR_DH_NO_GUID_FOUND, &Guids[I]);
      }
    }
    return SHELL_SUCCESS;
  }
  EFI_GUID Guid;
  // The form of the text picks the direction: GUID text is turned into a name, anything else is
  // taken as a name and turned into a GUID. Either way a failed lookup is only reported, and the
  // command ends with success.
  if (ParseProtocolGuidText(Protocol, &Guid) == EFI_SUCCESS) {
    PoolPointer<CHAR16> Name(LookUpGuidName(&Guid, Language));
    if (Name) {
      PrintDriver1In(Language, STR_DH_OUTPUT_DECODE, Name.Get(), &Guid);
    } else {
      PrintDriver1In(Language, STR_DH_NO_GUID_FOUND, &Guid);
    }
    return SHELL_SUCCESS;
  }
  EFI_GUID *Found = nullptr;
  if (EFI_ERROR(LookUpGuidByName(Protocol, Language, &Found))) {
    PrintDriver1In(Language, STR_DH_NO_NAME_FOUND, Protocol);
  } else {
    PrintDriver1In(Language, STR_DH_OUTPUT_DECODE, Protocol, Found);
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI DhCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDriver1Command(u"dh", kDhOptions, TRUE, Arguments)) {
    return Arguments.Result;
  }
  // The count includes the command name, so one handle or the word "decode" is the most that fits.
  if (Arguments.Count() > 2) {
    PrintDriver1(STR_GEN_TOO_MANY, u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  CommandLanguage Language;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ReadLanguageOption(u"dh", Arguments, "en-us", Language, &Result)) {
    return Result;
  }
  // S borrows the language from Language, which lives until the command returns.
  const DhSettings S = {Language.Language, Arguments.Has(u"-v") || Arguments.Has(u"-verbose"),
                        Arguments.Has(u"-sfo"), Arguments.Has(u"-d")};
  BOOLEAN HasProtocol = Arguments.Has(u"-p");
  const CHAR16 *Protocol = Arguments.Value(u"-p");
  const CHAR16 *Argument = Arguments.Positional(1);
  // The word is compared without regard to case and before the argument is read as a handle.
  BOOLEAN Decode = Argument != nullptr && StriColl(Argument, u"decode") == 0;
  if (Argument == nullptr || Decode) {
    // -p without a value is refused here, so from now on a NULL Protocol can only mean that -p was
    // not given.
    if (HasProtocol && Protocol == nullptr) {
      PrintDriver1(STR_GEN_NO_VALUE, u"dh", u"-p");
      return SHELL_INVALID_PARAMETER;
    }
    return Decode ? DecodeGuids(Protocol, S.Language) : ListHandles(Protocol, S);
  }
  // A single handle is shown with all its protocols, so a protocol filter beside it is refused.
  if (HasProtocol) {
    PrintDriver1(STR_GEN_TOO_MANY, u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = HandleFromArgument(Argument);
  if (Handle == nullptr) {
    PrintDriver1(STR_GEN_INV_HANDLE, u"dh", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  ShowHandleLine(Handle, S, FALSE);
  return SHELL_SUCCESS;
}
