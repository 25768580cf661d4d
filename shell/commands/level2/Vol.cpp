// vol: shows a volume's label and space, and sets or deletes its label.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level2/Level2Helpers.h"
#include "shell/commands/level2/Level2Strings.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellSupport.h"

namespace {

// Reduces the typed path, or the current directory, to the root of its mapping, then reads the
// volume's information, rewrites the label when asked and prints the result. VolCommand parses the
// command line and checks the options and the label's length, ShowVolume checks the label's
// characters and works on the opened root, and ReadVolumeInfo serves it twice. The second read
// comes after the change, so the display shows what the volume reports and not the edited buffer.
constexpr UINTN kMaxLabelChars = 11;

// Compares each character of the label with each forbidden one, the space included. An empty label
// has nothing to compare and passes.
bool HasForbiddenLabelChar(const CHAR16 *Label) {
  static const CHAR16 kForbidden[] = u" \"%^*+=[]|:;<>?/";
  for (; *Label != 0; ++Label) {
    for (const CHAR16 *F = kForbidden; *F != 0; ++F) {
      if (*Label == *F) {
        return true;
      }
    }
  }
  return false;
}

// The volume information of Root as a pool buffer; *Size receives its size. NULL when the size
// probe or the read fails, or when memory runs out (*OutOfMemory then TRUE).
EFI_FILE_SYSTEM_INFO *ReadVolumeInfo(EFI_FILE_PROTOCOL *Root, UINTN *Size, bool *OutOfMemory) {
  *Size = 0;
  *OutOfMemory = false;
  // A probe with size 0 and no buffer must fail with EFI_BUFFER_TOO_SMALL, which leaves the needed
  // size in *Size. Any other status, success included, gives no usable size.
  if (Root->GetInfo(Root, &EFI_FILE_SYSTEM_INFO_ID, Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  PoolPointer<EFI_FILE_SYSTEM_INFO> Info(ObtainZeroedPool(*Size));
  if (!Info) {
    *OutOfMemory = true;
    return nullptr;
  }
  if (EFI_ERROR(Root->GetInfo(Root, &EFI_FILE_SYSTEM_INFO_ID, Size, Info.Get()))) {
    return nullptr;
  }
  // Ownership passes to the caller, which puts the buffer into its own PoolPointer.
  return Info.Release();
}

// Shows the volume whose root is RootPath, after deleting its label (DeleteLabel) or setting
// NewLabel when asked.
SHELL_STATUS ShowVolume(const CHAR16 *RootPath, BOOLEAN DeleteLabel, const CHAR16 *NewLabel) {
  // Runs before the volume is opened, so a refused label leaves the volume untouched.
  if (NewLabel != nullptr && HasForbiddenLabelChar(NewLabel)) {
    PrintLevel2(STR_GEN_PARAM_INV, u"vol", NewLabel);
    return SHELL_INVALID_PARAMETER;
  }
  // Deleting the label writes as well, so it opens for writing too.
  bool Change = DeleteLabel || NewLabel != nullptr;
  SHELL_FILE_HANDLE Handle = nullptr;
  UINT64 Mode = EFI_FILE_MODE_READ | (Change ? EFI_FILE_MODE_WRITE : 0);
  if (EFI_ERROR(BoundShellProtocol->OpenFileByName(RootPath, &Handle, Mode))) {
    PrintLevel2(STR_GEN_FILE_OPEN_FAIL, u"vol", RootPath);
    return SHELL_ACCESS_DENIED;
  }
  // The early returns below contain no close of their own; they leave the handle to this guard.
  ShellFileGuard Opened(Handle);
  auto *Root = static_cast<EFI_FILE_PROTOCOL *>(Handle);
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Size = 0;
  bool OutOfMemory = false;
  PoolPointer<EFI_FILE_SYSTEM_INFO> Info(ReadVolumeInfo(Root, &Size, &OutOfMemory));
  if (OutOfMemory) {
    PrintLevel2(STR_GEN_OUT_MEM, u"vol");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (Info && Change) {
    // A change without DeleteLabel implies that NewLabel is set, so Label is not null here.
    const CHAR16 *Label = DeleteLabel ? u"" : NewLabel;
    UINTN LabelBytes = MeasureWideString(Label);
    // The buffer was sized for the old label. It grows only when the fixed part plus the new label
    // needs more than the bytes read.
    if (SIZE_OF_EFI_FILE_SYSTEM_INFO + LabelBytes > Size) {
      VOID *Larger = ResizePool(Size, SIZE_OF_EFI_FILE_SYSTEM_INFO + LabelBytes, Info.Release());
      if (Larger == nullptr) {
        PrintLevel2(STR_GEN_OUT_MEM, u"vol");
        return SHELL_OUT_OF_RESOURCES;
      }
      Info.Reset(static_cast<EFI_FILE_SYSTEM_INFO *>(Larger));
    }
    MoveBytes(Info.Get()->VolumeLabel, Label, LabelBytes);
    // Set before the write, because SetInfo takes its buffer size from this field. A shorter label
    // makes it smaller than the pool buffer.
    Info.Get()->Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + LabelBytes;
    if (EFI_ERROR(
            Root->SetInfo(Root, &EFI_FILE_SYSTEM_INFO_ID, UINTN(Info.Get()->Size), Info.Get()))) {
      PrintLevel2(STR_GEN_FILE_AD, u"vol", RootPath);
      Result = SHELL_ACCESS_DENIED;
    }
  }
  // Also runs after a refused write: the unchanged volume is still shown, while Result keeps
  // SHELL_ACCESS_DENIED.
  Info.Reset(ReadVolumeInfo(Root, &Size, &OutOfMemory));
  Opened.Close();
  if (!Info) {
    return OutOfMemory ? SHELL_OUT_OF_RESOURCES : Result;
  }
  PrintLevel2AtLineStart(STR_VOL_VOLINFO, Info.Get()->VolumeLabel,
                         Info.Get()->ReadOnly ? u"r" : u"rw", Info.Get()->VolumeSize,
                         Info.Get()->FreeSpace, UINTN(Info.Get()->BlockSize));
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI VolCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const OptionDefinition Table[] = {
      {u"-d", OptionKind::Flag}, {u"-n", OptionKind::Value}, {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!StartLevel2Command(u"vol", Table, TRUE, Arguments)) {
    return Arguments.Result;
  }
  // The count includes the command name at position 0, so "vol fs0: fs1:" counts 3 and is refused.
  if (CountPositionalArguments(Arguments.List) > 2) {
    PrintLevel2(STR_GEN_TOO_MANY, u"vol");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Target = GetPositionalArgument(Arguments.List, 1);
  if (Target == nullptr) {
    Target = BoundShellProtocol->GetCurDir(nullptr);
  }
  if (Target == nullptr) {
    PrintLevel2(STR_GEN_NO_CWD, u"vol");
    return SHELL_NOT_FOUND;
  }
  UINTN NameLength = 0;
  // Stops at the first colon, backslash or end: "fs0:\dir" gives length 3, the name "fs0" and the
  // root path "fs0:\".
  while (Target[NameLength] != 0 && Target[NameLength] != u':' && Target[NameLength] != u'\\') {
    ++NameLength;
  }
  PoolPointer<CHAR16> Name(CopyWidePrefix(Target, NameLength));
  PoolPointer<CHAR16> RootPath(Name ? JoinWide(Name.Get(), u":\\") : nullptr);
  if (!RootPath) {
    PrintLevel2(STR_GEN_OUT_MEM, u"vol");
    return SHELL_OUT_OF_RESOURCES;
  }
  BOOLEAN DeleteLabel = HasOption(Arguments.List, u"-d");
  // Presence and value are asked for separately, so that "-n" with nothing after it can be told
  // from no "-n" at all.
  BOOLEAN SetLabel = HasOption(Arguments.List, u"-n");
  const CHAR16 *NewLabel = GetOptionValue(Arguments.List, u"-n");
  if (DeleteLabel && SetLabel) {
    PrintLevel2(STR_GEN_FLAGS_CONFLICT, u"vol", u"-d", u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  if (SetLabel && NewLabel == nullptr) {
    PrintLevel2(STR_GEN_NO_VALUE, u"vol", u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  if (NewLabel != nullptr && CountWideChars(NewLabel) > kMaxLabelChars) {
    PrintLevel2(STR_GEN_BAD_VALUE, u"vol", NewLabel, u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  return ShowVolume(RootPath.Get(), DeleteLabel, NewLabel);
}
