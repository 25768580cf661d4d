// cd: shows or changes the current directory within the current mapping.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Index of the first ':' of Text, or -1.
INTN ColonIndex(const CHAR16 *Text) {
  for (INTN I = 0; Text[I] != 0; ++I) {
    if (Text[I] == u':') {
      return I;
    }
  }
  return -1;
}

// TRUE when Path names no mapping, or the same one as CurrentDirectory (without case).
BOOLEAN IsSameMappingName(const CHAR16 *Path, const CHAR16 *CurrentDirectory) {
  INTN Colon = ColonIndex(Path);
  if (Colon < 0) {
    return TRUE;
  }
  return ColonIndex(CurrentDirectory) == Colon &&
         CompareFirstChars(Path, CurrentDirectory, UINTN(Colon)) == 0;
}

// A path whose ':' is followed by neither '\' nor '/' continues CurrentDirectory: *Path becomes
// CurrentDirectory, '\' and the text after the ':'.
EFI_STATUS ExpandMappingRelativePath(CHAR16 **Path, const CHAR16 *CurrentDirectory) {
  INTN Colon = ColonIndex(*Path);
  if (Colon < 0) {
    return EFI_SUCCESS;
  }
  const CHAR16 *Rest = *Path + Colon + 1;
  if (*Rest == u'\\' || *Rest == u'/') {
    return EFI_SUCCESS;
  }
  CHAR16 *Expanded = JoinWide(CurrentDirectory, u"\\", Rest);
  if (Expanded == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReleasePool(*Path);
  *Path = Expanded;
  return EFI_SUCCESS;
}

// Splits Path at its first ':': *MappingName gets the text up to and including it (NULL when
// there is none), *DirectoryPart the rest (NULL when Path ends at the ':'). Pool strings.
EFI_STATUS SplitMappingAndPath(const CHAR16 *Path, CHAR16 **MappingName, CHAR16 **DirectoryPart) {
  *MappingName = nullptr;
  *DirectoryPart = nullptr;
  INTN Colon = ColonIndex(Path);
  if (Colon < 0) {
    *DirectoryPart = JoinWide(Path, nullptr);
    return *DirectoryPart == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (Path[Colon + 1] == 0) {
    *MappingName = JoinWide(Path, nullptr);
    return *MappingName == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  *MappingName = CopyWidePrefix(Path, UINTN(Colon) + 1);
  *DirectoryPart = JoinWide(Path + Colon + 1, nullptr);
  if (*MappingName == nullptr || *DirectoryPart == nullptr) {
    PoolPointer<CHAR16> Mapping(*MappingName);
    PoolPointer<CHAR16> Directory(*DirectoryPart);
    *MappingName = *DirectoryPart = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI CdCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {{nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  BOOLEAN Parsed = StartLevel2Command(u"cd", Table, TRUE, Arguments);
  // An unknown flag is reported and the command goes on as if it had no argument.
  if (!Parsed && Arguments.Problem == nullptr) {
    return Arguments.Result;
  }
  SHELL_STATUS Result = Arguments.Result;
  if (HasOption(Arguments.List, u"-?")) {
    return Result;
  }
  if (CountPositionalArguments(Arguments.List) > 2) {
    PrintLevel2(STR_GEN_TOO_MANY, u"cd");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Cwd = BoundShellProtocol->GetCurDir(nullptr);
  if (Cwd == nullptr) {
    PrintLevel2(STR_GEN_NO_CWD, u"cd");
    return SHELL_NOT_FOUND;
  }
  const CHAR16 *Argument = GetPositionalArgument(Arguments.List, 1);
  if (Argument == nullptr) {
    PrintLevel2(STR_GEN_TEXT_LINE, Cwd);
    return Result;
  }
  CHAR16 *Raw = nullptr;
  EFI_STATUS CopyStatus = CopyWithoutQuotes(Argument, &Raw);
  PoolPointer<CHAR16> Copy(Raw);
  if (EFI_ERROR(CopyStatus) || !IsSameMappingName(Raw, Cwd)) {
    PrintLevel2(STR_GEN_NO_MAP, u"cd");
    return Result;
  }
  Raw = Copy.Release();
  EFI_STATUS ExpandStatus = ExpandMappingRelativePath(&Raw, Cwd);
  Copy.Reset(Raw);
  if (EFI_ERROR(ExpandStatus)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  PoolPointer<CHAR16> Path;
  INTN CwdColon = ColonIndex(Cwd);
  if (Raw[0] == u'\\') {
    PoolPointer<CHAR16> Mapping(CopyWidePrefix(Cwd, UINTN(CwdColon + 1)));
    Path.Reset(Mapping ? JoinWide(Mapping.Get(), Raw) : nullptr);
  } else if (ColonIndex(Raw) < 0) {
    Path.Reset(JoinWide(Cwd, u"\\", Raw));
  } else {
    Path.Reset(JoinWide(Raw, nullptr));
  }
  if (!Path || NormalizePath(Path.Get()) == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  CHAR16 *MappingName = nullptr;
  CHAR16 *DirectoryPart = nullptr;
  if (EFI_ERROR(SplitMappingAndPath(Path.Get(), &MappingName, &DirectoryPart))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  PoolPointer<CHAR16> Mapping(MappingName);
  PoolPointer<CHAR16> Directory(DirectoryPart);
  if (DirectoryPart == nullptr) {
    return Result;
  }
  if (EFI_ERROR(IsDirectoryPath(Path.Get()))) {
    PrintLevel2(STR_GEN_NOT_DIR, u"cd", Path.Get());
    return SHELL_NOT_FOUND;
  }
  // The whole path names the mapping and its directory; the shell makes that mapping current.
  if (EFI_ERROR(BoundShellProtocol->SetCurDir(nullptr, Path.Get()))) {
    PrintLevel2(STR_GEN_DIR_NF, u"cd", Path.Get());
    return SHELL_NOT_FOUND;
  }
  return Result;
}
