// map: lists the shell's mappings by name, by type, with consistent or normal names, verbosely
// or as standard-format records; deletes names, rebuilds the defaults, maps new devices and adds
// a name for a device given by another mapping or by handle number.
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/CharClass.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/mapping/MapList.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellSupport.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/SimpleFileSystem.h"
#include "uefi/protocol/SimpleText.h"

namespace {

constexpr CHAR16 kNameSeparator = u';';
// The ACPI HID of a floppy controller, EISA id PNP0604.
constexpr UINT32 kFloppyControllerHid = (0x0604u << 16) | 0x41D0u;

BOOLEAN EndsWithColon(const CHAR16 *Text) {
  UINTN Length = CountWideChars(Text);
  return Length > 0 && Text[Length - 1] == u':';
}

// Length of Name without its trailing digits and ':' characters (FS0: -> FS, HD0a1: -> HD0a).
UINTN TypePartLength(const CHAR16 *Name, UINTN Length) {
  while (Length > 0 && (IsDigitChar(Name[Length - 1]) || Name[Length - 1] == u':')) {
    --Length;
  }
  return Length;
}

// Walks the elements of NameList between Separator characters (a run of separators counts as
// one); each element, reduced to its type part with UseTypePart, is compared with Target by
// wildcard match or exactly. On a match *FoundName (when given) receives a pool copy of the
// element as it appears in the list. TRUE on a match; FALSE otherwise or when memory runs out.
BOOLEAN FindInNameList(const CHAR16 *NameList, const CHAR16 *Target, CHAR16 **FoundName,
                       BOOLEAN Wildcard, BOOLEAN UseTypePart, CHAR16 Separator) {
  if (NameList == nullptr || Target == nullptr) {
    return FALSE;
  }
  const CHAR16 *Start = NameList;
  while (*Start != 0) {
    while (*Start == Separator) {
      ++Start;
    }
    if (*Start == 0) {
      break;
    }
    UINTN Length = 0;
    while (Start[Length] != 0 && Start[Length] != Separator) {
      ++Length;
    }
    PoolPointer<CHAR16> Element(CopyWidePrefix(Start, Length));
    if (!Element) {
      return FALSE;
    }
    PoolPointer<CHAR16> Compared(UseTypePart ? CopyWidePrefix(Start, TypePartLength(Start, Length))
                                             : nullptr);
    if (UseTypePart && !Compared) {
      return FALSE;
    }
    const CHAR16 *Text = UseTypePart ? Compared.Get() : Element.Get();
    BOOLEAN Match = Wildcard ? MetaiMatch(Text, Target) : CompareWide(Text, Target) == 0;
    if (Match) {
      if (FoundName != nullptr) {
        *FoundName = Element.Release();
      }
      return TRUE;
    }
    Start += Length;
  }
  return FALSE;
}

BOOLEAN AnyTypePartMatches(const CHAR16 *Names, const CHAR16 *const *Patterns, BOOLEAN Wildcard) {
  for (; *Patterns != nullptr; ++Patterns) {
    if (FindInNameList(Names, *Patterns, nullptr, Wildcard, TRUE, kNameSeparator)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Whether a device with the names Names is shown: by the name asked for (wildcards allowed),
// else by consistent or normal names, else (or when those fail) by the type pattern.
BOOLEAN MappingMatches(const CHAR16 *Names, const CHAR16 *Specific, const CHAR16 *TypePattern,
                       BOOLEAN Normal, BOOLEAN Consistent) {
  if (Specific != nullptr) {
    PoolPointer<CHAR16> Wanted(JoinWide(Specific, EndsWithColon(Specific) ? u"" : u":"));
    if (Wanted && FindInNameList(Names, Wanted.Get(), nullptr, TRUE, FALSE, kNameSeparator)) {
      return TRUE;
    }
  } else {
    static const CHAR16 *const kConsistentTypes[] = {u"HD*", u"CD*", u"F*", u"FP*", nullptr};
    static const CHAR16 *const kNormalTypes[] = {u"FS", u"BLK", nullptr};
    if (Consistent && AnyTypePartMatches(Names, kConsistentTypes, TRUE)) {
      return TRUE;
    }
    if (Normal && AnyTypePartMatches(Names, kNormalTypes, FALSE)) {
      return TRUE;
    }
  }
  return TypePattern != nullptr &&
         FindInNameList(Names, TypePattern, nullptr, TRUE, TRUE, kNameSeparator);
}

// The medium the first deciding node of Path names: "HardDisk", "CD-Rom", "Floppy" or "Unknown".
const CHAR16 *GetMediaTypeText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    UINT8 Type = GetNodeType(Node);
    UINT8 SubType = GetNodeSubType(Node);
    if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_HARDDRIVE_DP) {
      return u"HardDisk";
    }
    if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_CDROM_DP) {
      return u"CD-Rom";
    }
    if (Type == ACPI_DEVICE_PATH && SubType == ACPI_DP && GetNodeLength(Node) >= 8) {
      UINT32 Hid = 0;
      MoveBytes(&Hid, reinterpret_cast<const UINT8 *>(Node) + 4, sizeof(Hid));
      if (Hid == kFloppyControllerHid) {
        return u"Floppy";
      }
    }
  }
  return u"Unknown";
}

// TRUE when the first messaging node of Path is SCSI or USB.
BOOLEAN IsRemovableDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    if (GetNodeType(Node) == MESSAGING_DEVICE_PATH) {
      UINT8 SubType = GetNodeSubType(Node);
      return SubType == MSG_SCSI_DP || SubType == MSG_USB_DP;
    }
  }
  return FALSE;
}

// Where one name lies in a ';'-separated name list.
struct NameSpan {
  UINTN Start;
  UINTN Length;
};

// Names without the element Drop (its separator goes with it; a trailing one is dropped).
// Pool string; NULL when memory runs out.
CHAR16 *RemoveName(const CHAR16 *Names, const NameSpan &Drop) {
  UINTN Total = CountWideChars(Names);
  UINTN End = Drop.Start + Drop.Length;
  if (Names[End] == kNameSeparator) {
    ++End;
  }
  PoolPointer<CHAR16> Result(ObtainZeroedPool((Total + 1) * sizeof(CHAR16)));
  if (!Result) {
    return nullptr;
  }
  MoveBytes(Result.Get(), Names, Drop.Start * sizeof(CHAR16));
  MoveBytes(Result.Get() + Drop.Start, Names + End, (Total - End) * sizeof(CHAR16));
  UINTN Length = Total - (End - Drop.Start);
  while (Length > 0 && Result.Get()[Length - 1] == kNameSeparator) {
    Result.Get()[--Length] = 0;
  }
  return Result.Release();
}

// The consistent name a device is shown with: the first name after the primary one that matches
// HD*, then CD*, then FP*, then F*. FALSE when none does.
BOOLEAN FindConsistentName(const CHAR16 *Names, NameSpan *Found) {
  static const CHAR16 *const kOrder[] = {u"HD*", u"CD*", u"FP*", u"F*"};
  for (const CHAR16 *Pattern : kOrder) {
    UINTN Position = 0;
    BOOLEAN First = TRUE;
    while (Names[Position] != 0) {
      while (Names[Position] == kNameSeparator) {
        ++Position;
      }
      UINTN Length = 0;
      while (Names[Position + Length] != 0 && Names[Position + Length] != kNameSeparator) {
        ++Length;
      }
      if (Length == 0) {
        break;
      }
      if (!First) {
        PoolPointer<CHAR16> Element(CopyWidePrefix(Names + Position, Length));
        if (Element && MetaiMatch(Element.Get(), Pattern)) {
          *Found = {Position, Length};
          return TRUE;
        }
      }
      First = FALSE;
      Position += Length;
    }
  }
  return FALSE;
}

// Prints one device's entry when it has names and they pass the filters; EFI_NOT_FOUND
// otherwise.
EFI_STATUS PrintMappingEntry(BOOLEAN Verbose, BOOLEAN Consistent, BOOLEAN Normal,
                             const CHAR16 *TypePattern, BOOLEAN Sfo, const CHAR16 *Specific,
                             EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handle);
  EFI_DEVICE_PATH_PROTOCOL *Cursor = DevicePath;
  const CHAR16 *Names =
      DevicePath == nullptr ? nullptr : BoundShellProtocol->GetMapFromDevicePath(&Cursor);
  if (Names == nullptr || !MappingMatches(Names, Specific, TypePattern, Normal, Consistent)) {
    return EFI_NOT_FOUND;
  }
  UINTN FirstLength = 0;
  while (Names[FirstLength] != 0 && Names[FirstLength] != kNameSeparator) {
    ++FirstLength;
  }
  const CHAR16 *OtherNames = Names[FirstLength] == kNameSeparator ? Names + FirstLength + 1 : u"";
  PoolPointer<CHAR16> Shown;
  PoolPointer<CHAR16> Reduced;
  NameSpan Span{};
  if (Consistent && !Normal && FindConsistentName(Names, &Span)) {
    Shown.Reset(CopyWidePrefix(Names + Span.Start, Span.Length));
    Reduced.Reset(RemoveName(Names, Span));
  } else {
    Shown.Reset(CopyWidePrefix(Names, FirstLength));
  }
  if (!Shown) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<CHAR16> PathText(RenderDevicePathText(DevicePath, TRUE, FALSE));
  const CHAR16 *PathShown = PathText ? PathText.Get() : u"";
  if (Sfo) {
    PrintLevel2(STR_MAP_SFO_MAPPINGS, Shown.Get(), PathShown, Consistent ? u"" : OtherNames);
    return EFI_SUCCESS;
  }
  PrintLevel2(STR_MAP_ENTRY, Shown.Get(), Reduced ? Reduced.Get() : OtherNames, PathShown);
  if (!Verbose) {
    return EFI_SUCCESS;
  }
  const CHAR16 *Media = GetMediaTypeText(DevicePath);
  if (TypePattern != nullptr && FindWideSubstring(TypePattern, Media) == nullptr) {
    return EFI_SUCCESS;
  }
  const CHAR16 *CurrentDirectory = BoundShellProtocol->GetCurDir(Shown.Get());
  PoolPointer<CHAR16> Removable(LookUpHiiString(
      Level2HiiHandle,
      IsRemovableDevicePath(DevicePath) ? STR_MAP_REMOVABLE_YES : STR_MAP_REMOVABLE_NO, nullptr));
  PrintLevel2(STR_MAP_ENTRY_VERBOSE, UINTN(GetHandleIndex(Handle)), Media,
              Removable ? Removable.Get() : u"",
              CurrentDirectory != nullptr ? CurrentDirectory : u"");
  return EFI_SUCCESS;
}

// The handles carrying Protocol as a pool array (*Buffer NULL and *Count 0 when there are none).
// FALSE when the buffer cannot be had.
BOOLEAN LocateHandlesOf(const EFI_GUID *Protocol, UINTN *Count, EFI_HANDLE **Buffer) {
  *Count = 0;
  *Buffer = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->LocateHandleBuffer(ByProtocol, Protocol, nullptr, Count, Buffer);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return FALSE;
  }
  if (EFI_ERROR(Status)) {
    *Count = 0;
    *Buffer = nullptr;
  }
  return TRUE;
}

BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  return !EFI_ERROR(ModuleBootServices->OpenProtocol(Handle, Protocol, nullptr, ModuleImageHandle,
                                                     nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// Lists the file-system devices, then the block devices without a file system, that pass the
// filters; Type is "cd", "hd" or "fp" (only its first two characters count).
SHELL_STATUS ListMappings(BOOLEAN Verbose, BOOLEAN Consistent, BOOLEAN Normal, const CHAR16 *Type,
                          BOOLEAN Sfo, const CHAR16 *Specific, BOOLEAN Header) {
  if (!Consistent && !Normal && Specific == nullptr && Type == nullptr) {
    PrintLevel2(STR_GEN_TOO_FEW, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *TypePattern = nullptr;
  if (Type != nullptr) {
    static const CHAR16 *const kTypes[][2] = {{u"cd", u"cd*"}, {u"hd", u"hd*"}, {u"fp", u"fp*"}};
    for (const auto &Row : kTypes) {
      if (CompareWideCount(Type, Row[0], 2) == 0) {
        TypePattern = Row[1];
      }
    }
    if (TypePattern == nullptr) {
      PrintLevel2(STR_GEN_PARAM_INV, u"map", Type);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Header) {
    if (Sfo) {
      PrintLevel2(STR_GEN_SFO_HEADER, u"map");
    } else {
      PrintLevel2(STR_MAP_HEADER);
    }
  }
  UINTN FileSystemCount = 0;
  EFI_HANDLE *FileSystems = nullptr;
  if (!LocateHandlesOf(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &FileSystemCount, &FileSystems)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  PoolPointer<EFI_HANDLE> FileSystemGuard(FileSystems);
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < FileSystemCount; ++Index) {
    Found |= !EFI_ERROR(PrintMappingEntry(Verbose, Consistent, Normal, TypePattern, Sfo, Specific,
                                          FileSystems[Index]));
  }
  UINTN BlockCount = 0;
  EFI_HANDLE *Blocks = nullptr;
  if (!LocateHandlesOf(&EFI_BLOCK_IO_PROTOCOL_GUID, &BlockCount, &Blocks)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  PoolPointer<EFI_HANDLE> BlockGuard(Blocks);
  for (UINTN Index = 0; Index < BlockCount; ++Index) {
    if (HasProtocol(Blocks[Index], &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) {
      continue;
    }
    Found |= !EFI_ERROR(
        PrintMappingEntry(Verbose, Consistent, Normal, TypePattern, Sfo, Specific, Blocks[Index]));
  }
  if (!Found) {
    // Shown over the line above the cursor, where the header went. Later types of a list have
    // no header of their own: there the line above is an entry of an earlier type, which stays.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
    BOOLEAN OverHeader = Header && Out != nullptr && Out->Mode != nullptr;
    INTN Column = OverHeader ? Out->Mode->CursorColumn : CurrentPosition;
    INTN Row = OverHeader ? Out->Mode->CursorRow - 1 : CurrentPosition;
    if (Specific != nullptr) {
      PrintHiiStringAt(Column, Row, nullptr, Level2HiiHandle, STR_MAP_NF, u"map", Specific);
    } else {
      PrintHiiStringAt(Column, Row, nullptr, Level2HiiHandle, STR_GEN_NO_MAP, u"map");
    }
  }
  return SHELL_SUCCESS;
}

// ListMappings once per type of the comma-separated TypeList (once without a type when it is
// NULL), the header only before the first.
SHELL_STATUS ListMappingsByTypes(BOOLEAN Verbose, BOOLEAN Consistent, BOOLEAN Normal,
                                 const CHAR16 *TypeList, BOOLEAN Sfo, const CHAR16 *Specific) {
  if (TypeList == nullptr) {
    return ListMappings(Verbose, Consistent, Normal, nullptr, Sfo, Specific, TRUE);
  }
  BOOLEAN Header = TRUE;
  const CHAR16 *Start = TypeList;
  for (;;) {
    UINTN Length = 0;
    while (Start[Length] != 0 && Start[Length] != u',') {
      ++Length;
    }
    PoolPointer<CHAR16> Type(CopyWidePrefix(Start, Length));
    if (!Type) {
      PrintLevel2(STR_GEN_OUT_MEM, u"map");
      return SHELL_OUT_OF_RESOURCES;
    }
    SHELL_STATUS Result =
        ListMappings(Verbose, Consistent, Normal, Type.Get(), Sfo, Specific, Header);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
    Header = FALSE;
    if (Start[Length] == 0) {
      return SHELL_SUCCESS;
    }
    Start += Length + 1;
  }
}

// Deletes the first of Handle's names that matches Name (wildcards allowed). EFI_NOT_FOUND when
// the handle has no names or none matches.
EFI_STATUS DeleteHandleMapping(const CHAR16 *Name, EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Cursor = GetHandleDevicePath(Handle);
  const CHAR16 *Names =
      Cursor == nullptr ? nullptr : BoundShellProtocol->GetMapFromDevicePath(&Cursor);
  CHAR16 *Found = nullptr;
  if (!FindInNameList(Names, Name, &Found, TRUE, FALSE, kNameSeparator)) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<CHAR16> FoundGuard(Found);
  return BoundShellProtocol->SetMap(nullptr, Found);
}

// Deletes, on every device, the first name that matches Name. EFI_NOT_FOUND when nothing was
// deleted; a failing handle search gives its error.
EFI_STATUS DeleteMappings(const CHAR16 *Name) {
  UINTN PathCount = 0;
  EFI_HANDLE *WithPaths = nullptr;
  EFI_STATUS Status = ModuleBootServices->LocateHandleBuffer(
      ByProtocol, &EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, &PathCount, &WithPaths);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<EFI_HANDLE> PathGuard(WithPaths);
  BOOLEAN Deleted = FALSE;
  for (UINTN Index = 0; Index < PathCount; ++Index) {
    Deleted |= !EFI_ERROR(DeleteHandleMapping(Name, WithPaths[Index]));
  }
  UINTN BlockCount = 0;
  EFI_HANDLE *Blocks = nullptr;
  Status = ModuleBootServices->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr,
                                                  &BlockCount, &Blocks);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  PoolPointer<EFI_HANDLE> BlockGuard(Blocks);
  for (UINTN Index = 0; Index < BlockCount; ++Index) {
    if (!HasProtocol(Blocks[Index], &EFI_DEVICE_PATH_PROTOCOL_GUID)) {
      Deleted |= !EFI_ERROR(DeleteHandleMapping(Name, Blocks[Index]));
    }
  }
  return Deleted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// TRUE when the first MaxCount characters of Text (fewer when it ends) are ASCII letters and
// digits, and there is at least one.
BOOLEAN IsAlphanumericName(const CHAR16 *Text, UINTN MaxCount) {
  UINTN Index = 0;
  for (; Index < MaxCount && Text[Index] != 0; ++Index) {
    CHAR16 C = UpcaseAsciiLetter(Text[Index]);
    if (!IsDigitChar(C) && !(C >= u'A' && C <= u'Z')) {
      return FALSE;
    }
  }
  return Index > 0;
}

UINTN NameLengthWithoutColon(const CHAR16 *Name) {
  UINTN Length = CountWideChars(Name);
  return EndsWithColon(Name) ? Length - 1 : Length;
}

// *Name becomes a pool copy of NewName with a ':' at its end. SHELL_OUT_OF_RESOURCES, or
// SHELL_INVALID_PARAMETER when the name before the ':' is not letters and digits.
SHELL_STATUS MakeMappingName(const CHAR16 *NewName, PoolPointer<CHAR16> &Name) {
  UINTN Length = NameLengthWithoutColon(NewName);
  PoolPointer<CHAR16> Bare(CopyWidePrefix(NewName, Length));
  Name.Reset(Bare ? JoinWide(Bare.Get(), u":") : nullptr);
  if (!Name) {
    return SHELL_OUT_OF_RESOURCES;
  }
  return IsAlphanumericName(Name.Get(), Length) ? SHELL_SUCCESS : SHELL_INVALID_PARAMETER;
}

// Maps NewName to the device of ExistingMapping.
SHELL_STATUS AddMappingForMapping(const CHAR16 *ExistingMapping, const CHAR16 *NewName) {
  PoolPointer<CHAR16> Name;
  SHELL_STATUS Result = MakeMappingName(NewName, Name);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = BoundShellProtocol->GetDevicePathFromMap(ExistingMapping);
  if (Path == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  return EFI_ERROR(BoundShellProtocol->SetMap(Path, Name.Get())) ? SHELL_DEVICE_ERROR
                                                                 : SHELL_SUCCESS;
}

// Maps NewName to the device path of Handle.
SHELL_STATUS AddMappingForHandle(EFI_HANDLE Handle, const CHAR16 *NewName) {
  PoolPointer<CHAR16> Name;
  SHELL_STATUS Result = MakeMappingName(NewName, Name);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  VOID *Path = nullptr;
  if (EFI_ERROR(ModuleBootServices->OpenProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path,
                                                 ModuleImageHandle, nullptr,
                                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return SHELL_DEVICE_ERROR;
  }
  return EFI_ERROR(
             BoundShellProtocol->SetMap(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), Name.Get()))
             ? SHELL_DEVICE_ERROR
             : SHELL_SUCCESS;
}

// A zero-byte read at block 0 of every block device that is not a partition, so that drivers
// notice a medium changed since their last access.
void RefreshBlockMedia() {
  UINTN Count = 0;
  EFI_HANDLE *Blocks = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                       nullptr, &Count, &Blocks))) {
    return;
  }
  PoolPointer<EFI_HANDLE> Guard(Blocks);
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(ModuleBootServices->HandleProtocol(Blocks[Index], &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                     &Interface))) {
      continue;
    }
    auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
    if (BlockIo->Media == nullptr || BlockIo->Media->LogicalPartition) {
      continue;
    }
    UINT8 Unused = 0;
    BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, &Unused);
  }
}

// Adds the name Name for Target (a handle number or a mapping) and shows the new entry.
SHELL_STATUS AddName(const CHAR16 *Name, const CHAR16 *Target, BOOLEAN Sfo) {
  EFI_HANDLE Handle = nullptr;
  if (IsNumberArgument(Target, TRUE, FALSE)) {
    Handle = GetHandleByIndex(TextToUintn(Target));
  }
  if (Handle == nullptr && !EndsWithColon(Target)) {
    PrintLevel2(STR_GEN_PARAM_INV, u"map", Target);
    return SHELL_INVALID_PARAMETER;
  }
  if (!IsAlphanumericName(Name, NameLengthWithoutColon(Name))) {
    PrintLevel2(STR_GEN_PARAM_INV, u"map", Name);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result =
      Handle != nullptr ? AddMappingForHandle(Handle, Name) : AddMappingForMapping(Target, Name);
  switch (Result) {
  case SHELL_SUCCESS:
    return ListMappings(FALSE, FALSE, FALSE, nullptr, Sfo, Name, TRUE);
  case SHELL_DEVICE_ERROR:
    PrintLevel2(STR_MAP_NOF, u"map", Target);
    break;
  case SHELL_ACCESS_DENIED:
    PrintLevel2(STR_MAP_ACCESS_DENIED, u"map");
    break;
  case SHELL_INVALID_PARAMETER:
    PrintLevel2(STR_GEN_PARAM_INV, u"map", Target);
    break;
  default:
    PrintLevel2(STR_GEN_ERR_UK, u"map", EFI_STATUS(Result) | MAX_BIT);
    break;
  }
  return Result;
}

SHELL_STATUS DeleteNamed(const CHAR16 *Name) {
  EFI_STATUS Status = DeleteMappings(Name);
  if (Status == EFI_SUCCESS) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_ACCESS_DENIED) {
    PrintLevel2(STR_MAP_ACCESS_DENIED, u"map");
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NOT_FOUND) {
    PrintLevel2(STR_MAP_NF, u"map", Name);
    return SHELL_INVALID_PARAMETER;
  }
  PrintLevel2(STR_GEN_ERR_UK, u"map", Status);
  return SHELL_UNSUPPORTED;
}

} // namespace

SHELL_STATUS EFIAPI MapCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {
      {u"-d", OptionKind::Value}, {u"-r", OptionKind::Flag},    {u"-v", OptionKind::Flag},
      {u"-c", OptionKind::Flag},  {u"-f", OptionKind::Flag},    {u"-u", OptionKind::Flag},
      {u"-t", OptionKind::Value}, {u"-sfo", OptionKind::Value}, {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"map", Table, TRUE, Arguments)) {
    return Arguments.Result;
  }
  const ListLink *List = Arguments.List;
  if (HasOption(List, u"-?")) {
    return SHELL_SUCCESS;
  }
  if (CountPositionalArguments(List) > 3) {
    PrintLevel2(STR_GEN_TOO_MANY, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Reset = HasOption(List, u"-r");
  BOOLEAN Verbose = HasOption(List, u"-v");
  BOOLEAN Consistent = HasOption(List, u"-c");
  BOOLEAN Normal = HasOption(List, u"-f");
  BOOLEAN Update = HasOption(List, u"-u");
  BOOLEAN Types = HasOption(List, u"-t");
  BOOLEAN Sfo = HasOption(List, u"-sfo");
  const CHAR16 *Name = GetPositionalArgument(List, 1);
  if (HasOption(List, u"-d")) {
    if (Reset || Consistent || Normal || Verbose || Update || Types) {
      PrintLevel2(STR_GEN_PARAM_CONFLICT, u"map");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Deleted = GetOptionValue(List, u"-d");
    if (Deleted == nullptr) {
      PrintLevel2(STR_GEN_TOO_FEW, u"map");
      return SHELL_INVALID_PARAMETER;
    }
    return DeleteNamed(Deleted);
  }
  if (Reset || Consistent || Normal || Update || Types) {
    RefreshBlockMedia();
    EFI_STATUS Status = EFI_SUCCESS;
    if (Reset) {
      Status = RebuildDefaultMappings();
    }
    if (!EFI_ERROR(Status) && Update) {
      Status = AddMappingsForNewDevices();
    }
    if (EFI_ERROR(Status)) {
      PrintLevel2(STR_GEN_ERR_UK, u"map", Status);
      return SHELL_UNSUPPORTED;
    }
    if (!Types && !Consistent && !Normal) {
      return ListMappings(Verbose, TRUE, TRUE, nullptr, Sfo, Name, TRUE);
    }
    return ListMappingsByTypes(Verbose, Consistent, Normal, GetOptionValue(List, u"-t"), Sfo, Name);
  }
  if (Name == nullptr) {
    return ListMappings(Verbose, TRUE, TRUE, nullptr, Sfo, nullptr, TRUE);
  }
  const CHAR16 *Target = GetPositionalArgument(List, 2);
  if (Target == nullptr) {
    return ListMappings(FALSE, FALSE, FALSE, nullptr, Sfo, Name, TRUE);
  }
  return AddName(Name, Target, Sfo);
}
