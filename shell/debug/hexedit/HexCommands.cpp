// The hex editor's menu commands, run by function keys and Ctrl-letters: go to offset, save,
// exit, select start and end, cut, paste, open a file, a disk range or a memory range, and the
// help screen. Each asks through the prompt line and works on the buffer and the clipboard.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Support.h"
#include "shell/debug/hexedit/HexEditor.h"

namespace {

// Carries out the editor's commands, which the two tables at the end tie to function keys and
// Ctrl-letters. A command asks what it needs through AskText, AskNumber or Choose, then changes
// the shared BufferImage and raises its refresh flags or calls a load or save. Selection offsets
// in HexMainEditor count from 1, so 0 can stand for unset, while the buffer functions count from
// 0. The Open commands first offer to save changes, then keep the old source so that it can be
// loaded again if the new one fails.
constexpr UINTN kFileNameChars = 100;
constexpr UINTN kNumberChars = 8;
constexpr UINTN kBlockNumberChars = 16;
// A prompt longer than 49 characters is cut to its first 46 plus the four of "...]", 50 in all.
constexpr UINTN kSavePromptChars = 49;
constexpr UINTN kSavePromptKept = 46;

const CHAR16 *const kModifiedQuestion = u"Buffer modified. Save (Yes/No/Cancel) ? ";

UINTN Rows() {
  return HexMainEditor.ScreenSize.Row;
}
UINTN Columns() {
  return HexMainEditor.ScreenSize.Column;
}

// Asks Prompt for at most MaxChars characters: a pool copy of the answer, or EFI_NOT_READY
// for ESC.
EFI_STATUS AskText(const CHAR16 *Prompt, UINTN MaxChars, PoolPointer<CHAR16> &Answer) {
  EFI_STATUS Status = PromptLineSetPrompt(Prompt);
  if (!EFI_ERROR(Status)) {
    Status = PromptLineSetLimit(MaxChars);
  }
  if (!EFI_ERROR(Status)) {
    Status = PromptLineAsk(Rows(), Columns());
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The copy belongs to the caller, so the answer does not depend on what the prompt line holds
  // once another question is asked.
  Answer.Reset(CopyTextIntoPool(PromptLineAnswer()));
  return Answer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Asks Prompt until the answer is a hexadecimal number (above 0 unless ZeroAllowed).
EFI_STATUS AskNumber(const CHAR16 *Prompt, UINTN MaxChars, BOOLEAN ZeroAllowed, UINT64 *Value) {
  for (;;) {
    PoolPointer<CHAR16> Answer;
    EFI_STATUS Status = AskText(Prompt, MaxChars, Answer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The value is looked at only after the parse has succeeded. An empty, malformed or refused
    // zero answer asks again without a message, and ESC leaves the loop as EFI_NOT_READY.
    if (Answer.Get()[0] != u'\0' && !EFI_ERROR(ParseNumber(Answer.Get(), Value, TRUE, FALSE)) &&
        (ZeroAllowed || *Value != 0)) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS Choose(const CHAR16 *Question, CHAR16 *Choice) {
  EFI_STATUS Status = PromptLineChoose(Question, u"YNC", Rows(), Columns(), Choice);
  // ESC is turned into the Cancel answer with success, so callers handle the two alike and an
  // error status means a real failure.
  if (Status == EFI_NOT_READY) {
    *Choice = u'C';
    return EFI_SUCCESS;
  }
  return Status;
}

// Passes the details of the three sources together; BufferSave picks those that belong to the
// current type.
EFI_STATUS SaveCurrentSource() {
  const BufferImageState &B = BufferImage;
  return BufferSave(B.FileSource.FileName, B.DiskSource.Name, B.DiskSource.Offset,
                    B.DiskSource.Size, B.MemorySource.Offset, B.MemorySource.Size);
}

// The 1-based offset of the cursor's byte; FALSE at the append position.
BOOLEAN CursorByte(UINTN *Offset) {
  const BufferImageState &B = BufferImage;
  *Offset = (B.BufferPosition.Row - 1) * kHexLineBytes + B.BufferPosition.Column;
  return B.BufferPosition.Column <= B.CurrentLine->Size;
}

// Before an Open: asks to save a modified buffer. *GoOn FALSE when the command ends here.
EFI_STATUS SaveBeforeOpen(BOOLEAN *GoOn) {
  *GoOn = TRUE;
  // There are three ways out: an error with GoOn FALSE, Cancel as success with GoOn FALSE, and
  // GoOn TRUE for an unmodified buffer, a completed save or No. Callers must therefore test GoOn
  // and not the status.
  if (!BufferImage.Modified) {
    return EFI_SUCCESS;
  }
  CHAR16 Choice = u'C';
  EFI_STATUS Status = Choose(kModifiedQuestion, &Choice);
  if (EFI_ERROR(Status)) {
    *GoOn = FALSE;
    return Status;
  }
  if (Choice == u'C') {
    *GoOn = FALSE;
    return EFI_SUCCESS;
  }
  if (Choice == u'Y') {
    Status = SaveCurrentSource();
    if (EFI_ERROR(Status)) {
      *GoOn = FALSE;
      return Status;
    }
    PaintHexTitle();
  }
  return EFI_SUCCESS;
}

EFI_STATUS GoToOffsetCommand() {
  UINT64 Offset = 0;
  for (;;) {
    PoolPointer<CHAR16> Answer;
    EFI_STATUS Status = AskText(u"Go To Offset: ", kNumberChars, Answer);
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Answer.Get()[0] == u'\0') {
      continue;
    }
    // The bound shuts out the append position, and it is tested on the 64-bit value before that is
    // narrowed to UINTN. An offset that is out of range ends the command, while an empty answer
    // asks again.
    if (EFI_ERROR(ParseNumber(Answer.Get(), &Offset, TRUE, FALSE)) || Offset >= BufferByteCount()) {
      StatusBarPost(u"Invalid Offset");
      return EFI_SUCCESS;
    }
    break;
  }
  HexMoveCursorTo(UINTN(Offset / kHexLineBytes + 1), UINTN(Offset % kHexLineBytes + 1), TRUE);
  BufferImage.NeedRefresh = TRUE;
  BufferImage.MouseNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SaveFileBuffer() {
  BufferImageState &B = BufferImage;
  const CHAR16 *Current = B.FileSource.FileName != nullptr ? B.FileSource.FileName : u"";
  PoolPointer<CHAR16> Prompt(AppendFormatted(nullptr, u"File to Save: [%s]", Current));
  if (!Prompt) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (CountWideChars(Prompt.Get()) > kSavePromptChars) {
    // The five characters copied include the terminator. The shortest prompt that gets here has 50
    // characters and a terminator, so indexes 46 to 50 lie inside the buffer.
    MoveBytes(Prompt.Get() + kSavePromptKept, u"...]", 5 * sizeof(CHAR16));
  }
  PoolPointer<CHAR16> Answer;
  EFI_STATUS Status = AskText(Prompt.Get(), kFileNameChars, Answer);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An empty answer accepts the name shown in the prompt. The prompt may be shortened, so the full
  // current name is used and not the displayed text.
  PoolPointer<CHAR16> Name(CopyTextIntoPool(Answer.Get()[0] == u'\0' ? Current : Answer.Get()));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!IsFileNameAcceptable(Name.Get())) {
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  // The comparison ignores case, so retyping the current name in other letters still counts as the
  // same file. The ReadOnly flag describes the loaded file and says nothing about another name,
  // which is why the other branch reads the attributes from the disk.
  if (StriColl(Name.Get(), Current) == 0) {
    if (B.FileSource.ReadOnly) {
      StatusBarPost(u"Access Denied");
      return EFI_SUCCESS;
    }
  } else {
    ShellFileGuard Existing;
    // Opening for reading is the test for existence; a failed open is taken as a new file and goes
    // straight to the save.
    if (!EFI_ERROR(OpenFileViaShell(Name.Get(), Existing.Out(), EFI_FILE_MODE_READ, 0)) &&
        Existing) {
      PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(Existing.Get()));
      if (!Info || (Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
        StatusBarPost(u"Access Denied");
        return EFI_SUCCESS;
      }
      // The handle is closed before the question and the save, so the file is not still held open
      // for reading when it is written.
      Existing.Close();
      CHAR16 Choice = u'C';
      Status = Choose(u"File exists. Overwrite (Yes/No/Cancel) ? ", &Choice);
      // No and Cancel both leave here with the success status from Choose, and nothing is written.
      if (EFI_ERROR(Status) || Choice != u'Y') {
        return Status;
      }
    }
  }
  Status = BufferSave(Name.Get(), nullptr, 0, 0, 0, 0);
  return EFI_ERROR(Status) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS SaveBufferCommand() {
  BufferImageState &B = BufferImage;
  // A file buffer can be saved unmodified, for instance under a new name. The other two kinds
  // write back to where they came from, so without changes there is nothing to do.
  if (B.BufferType == kFileTypeFileBuffer) {
    return SaveFileBuffer();
  }
  if (!B.Modified) {
    return EFI_SUCCESS;
  }
  CHAR16 Choice = u'C';
  EFI_STATUS Status =
      Choose(u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ", &Choice);
  if (EFI_ERROR(Status) || Choice != u'Y') {
    return Status;
  }
  Status = SaveCurrentSource();
  if (EFI_ERROR(Status)) {
    StatusBarPost(u"BufferSave: Problems Writing");
  }
  return Status;
}

EFI_STATUS ExitCommand() {
  if (!BufferImage.Modified) {
    HexEditorExit = TRUE;
    return EFI_SUCCESS;
  }
  CHAR16 Choice = u'C';
  EFI_STATUS Status = Choose(kModifiedQuestion, &Choice);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Choice == u'Y') {
    // The exit flag is set only after the save has succeeded, so a failed save returns its error
    // with the flag still unset and the changes still in the buffer.
    Status = SaveCurrentSource();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    HexEditorExit = TRUE;
  } else if (Choice == u'N') {
    HexEditorExit = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SelectStartCommand() {
  UINTN Offset = 0;
  // Start may equal the end, which selects one byte. While the end is still 0, no order is
  // enforced.
  if (!CursorByte(&Offset) || (HexMainEditor.SelectEnd != 0 && HexMainEditor.SelectEnd < Offset)) {
    StatusBarPost(u"Invalid Block Start");
    return EFI_LOAD_ERROR;
  }
  HexMainEditor.SelectStart = Offset;
  BufferImage.NeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SelectEndCommand() {
  UINTN Offset = 0;
  if (!CursorByte(&Offset)) {
    StatusBarPost(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  // An unset start is 0 and lies below any cursor offset, so the end can be marked before the
  // start.
  if (Offset < HexMainEditor.SelectStart) {
    StatusBarPost(u"Invalid Block End");
    return EFI_SUCCESS;
  }
  HexMainEditor.SelectEnd = Offset;
  BufferImage.NeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS CutCommand() {
  UINTN Start = HexMainEditor.SelectStart;
  UINTN End = HexMainEditor.SelectEnd;
  if (Start == 0 || End == 0) {
    StatusBarPost(u"No Block is Selected");
    return EFI_SUCCESS;
  }
  // Deleting bytes can leave the selection reaching beyond the data: it is cut to the data.
  UINTN Total = BufferByteCount();
  if (Start > Total) {
    StatusBarPost(u"No Block is Selected");
    return EFI_SUCCESS;
  }
  if (End > Total) {
    End = Total;
  }
  // Both ends are included: 3 to 7 is 5 bytes, deleted from 0-based offset 2. With 20 bytes of
  // data, a selection of 18 to 24 has been cut to 18 to 20, which is 3 bytes.
  UINTN Count = End - Start + 1;
  // Allocated before anything is deleted, so running out of memory here leaves the data, the
  // selection and the clipboard as they were.
  auto *Block = static_cast<UINT8 *>(ObtainZeroedPool(Count));
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = DeleteBytes(Start - 1, Count, Block);
  if (EFI_ERROR(Status)) {
    ReleasePool(Block);
    return Status;
  }
  // The clipboard owns Block from here on, so it must not be freed below. This waits for the
  // deletion to succeed, which keeps the earlier clipboard contents through a failed cut.
  ClipBoardPut(Block, Count);
  BufferImage.NeedRefresh = TRUE;
  BufferImage.OnlyLineNeedRefresh = FALSE;
  BufferImage.Modified = TRUE;
  // The selected bytes are gone, and the old offsets would now mark the bytes that moved into
  // their place.
  HexMainEditor.SelectStart = 0;
  HexMainEditor.SelectEnd = 0;
  return EFI_SUCCESS;
}

EFI_STATUS PasteCommand() {
  const UINT8 *Bytes = nullptr;
  UINTN Size = ClipBoardPeek(&Bytes);
  if (Bytes == nullptr || Size == 0) {
    StatusBarPost(u"Nothing to Paste");
    return EFI_SUCCESS;
  }
  BufferImageState &B = BufferImage;
  // Worked out before the insert, which frees the line CurrentLine points to. The limit is 15
  // because a line that reaches 16 gets an empty line after it: 10 + 5 changes one line, while 10
  // + 6 also adds a line.
  BOOLEAN LineOnly = IsLastHexLine(B.CurrentLine) && B.CurrentLine->Size + Size <= 15;
  UINTN Offset = 0;
  CursorByte(&Offset);
  // The bytes go in before the cursor's byte, and the cursor moves on past them. They are copied
  // out of the clipboard, so the same block can be pasted again.
  EFI_STATUS Status = InsertBytes(Offset - 1, Size, Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  B.Modified = TRUE;
  if (LineOnly) {
    B.OnlyLineNeedRefresh = TRUE;
  } else {
    B.NeedRefresh = TRUE;
  }
  return EFI_SUCCESS;
}

// The source before an Open, to reload when the new one fails.
struct PreviousSource {
  // Copies of the names, as a load may replace the strings the image owns. The plain numbers have
  // no initial values, so Reload may be called only after Keep has succeeded.
  PoolPointer<CHAR16> FileName;
  PoolPointer<CHAR16> DiskName;
  UINTN DiskOffset;
  UINTN DiskSize;
  UINTN MemOffset;
  UINTN MemSize;
  UINT32 Type;

  EFI_STATUS Keep() {
    const BufferImageState &B = BufferImage;
    FileName.Reset(B.FileSource.FileName != nullptr ? CopyTextIntoPool(B.FileSource.FileName)
                                                    : nullptr);
    DiskName.Reset(B.DiskSource.Name != nullptr ? CopyTextIntoPool(B.DiskSource.Name) : nullptr);
    DiskOffset = B.DiskSource.Offset;
    DiskSize = B.DiskSource.Size;
    MemOffset = B.MemorySource.Offset;
    MemSize = B.MemorySource.Size;
    Type = B.BufferType;
    // A null copy is an error only when there was a name to copy; a source that is not in use may
    // have none.
    if ((B.FileSource.FileName != nullptr && !FileName) ||
        (B.DiskSource.Name != nullptr && !DiskName)) {
      return EFI_OUT_OF_RESOURCES;
    }
    return EFI_SUCCESS;
  }
  // The result is dropped, so the caller reports the failure of the open and not that of the
  // reload.
  VOID Reload() {
    BufferLoad(FileName.Get(), DiskName.Get(), DiskOffset, DiskSize, MemOffset, MemSize, Type,
               TRUE);
  }
};

EFI_STATUS OpenFileCommand() {
  BOOLEAN GoOn = TRUE;
  EFI_STATUS Status = SaveBeforeOpen(&GoOn);
  if (!GoOn) {
    return Status;
  }
  PoolPointer<CHAR16> Name;
  for (;;) {
    Status = AskText(u"File Name to Open: ", kFileNameChars, Name);
    if (Status == EFI_NOT_READY) {
      return BufferReloadQuietly();
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Name.Get()[0] != u'\0') {
      break;
    }
  }
  PreviousSource Previous;
  // Must come before the load below, which overwrites BufferType and may replace the names.
  if (EFI_ERROR(Previous.Keep())) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!IsFileNameAcceptable(Name.Get())) {
    Previous.Reload();
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(BufferLoad(Name.Get(), nullptr, 0, 0, 0, 0, kFileTypeFileBuffer, FALSE))) {
    // Puts the old source and its buffer type back before the error is returned.
    Previous.Reload();
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpenDiskCommand() {
  BOOLEAN GoOn = TRUE;
  EFI_STATUS Status = SaveBeforeOpen(&GoOn);
  if (!GoOn) {
    return Status;
  }
  PoolPointer<CHAR16> Device;
  for (;;) {
    Status = AskText(u"Block Device to Open: ", kFileNameChars, Device);
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Device.Get()[0] != u'\0') {
      break;
    }
  }
  UINT64 First = 0;
  UINT64 Count = 0;
  Status = AskNumber(u"First Block No.: ", kBlockNumberChars, TRUE, &First);
  // ESC at the first number skips the second question, and one test below handles ESC from both.
  // Block 0 is a valid start, but a count of 0 is asked for again.
  if (!EFI_ERROR(Status)) {
    Status = AskNumber(u"Number of Blocks: ", kNumberChars, FALSE, &Count);
  }
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PreviousSource Previous;
  if (EFI_ERROR(Previous.Keep())) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(BufferLoad(nullptr, Device.Get(), UINTN(First), UINTN(Count), 0, 0,
                           kFileTypeDiskBuffer, FALSE))) {
    Previous.Reload();
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpenMemoryCommand() {
  BOOLEAN GoOn = TRUE;
  EFI_STATUS Status = SaveBeforeOpen(&GoOn);
  if (!GoOn) {
    return Status;
  }
  UINT64 Start = 0;
  UINT64 Size = 0;
  Status = AskNumber(u"Starting Offset: ", kNumberChars, TRUE, &Start);
  if (!EFI_ERROR(Status)) {
    // Zero is refused here, so the subtraction in the range check below cannot wrap. A start of
    // FFFFFFF0 with size 10 ends at FFFFFFFF and passes; size 11 does not.
    Status = AskNumber(u"Buffer Size: ", kNumberChars, FALSE, &Size);
  }
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The last byte must lie at or below 0xFFFFFFFF; both values have at most 8 digits.
  if (Start + Size - 1 > 0xFFFFFFFFull) {
    StatusBarPost(u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  PreviousSource Previous;
  if (EFI_ERROR(Previous.Keep())) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(BufferLoad(nullptr, nullptr, 0, 0, UINTN(Start), UINTN(Size), kFileTypeMemBuffer,
                           FALSE))) {
    StatusBarPost(u"Read Device Error!");
    Previous.Reload();
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexHelpCommand() {
  static const CHAR16 *const kHelp[] = {
      u"Help",
      u"",
      u"Control Key   Function Key   Command                                     ",
      u"-----------   ------------   -----------------                           ",
      u"Ctrl-G        F1             Go To Offset                                ",
      u"Ctrl-S        F2             Save Buffer                                 ",
      u"Ctrl-Q        F3             Exit                                        ",
      u"Ctrl-T        F4             Select Start                                ",
      u"Ctrl-D        F5             Select End                                  ",
      u"Ctrl-X        F6             Cut                                         ",
      u"Ctrl-V        F7             Paste                                       ",
      u"Ctrl-O        F8             Open File                                   ",
      u"Ctrl-I        F9             Open Disk                                   ",
      u"Ctrl-M        F10            Open Memory                                 ",
      u"",
      u"Use Ctrl-W to exit this help",
      u"",
      u"",
      u"",
      u"",
      u"",
      u"",
      u"-----------   ------------   -----------------                           ",
  };
  // The count comes from the table itself, so help lines can be added or removed without changing
  // a number.
  ShowEditorHelp(kHelp, sizeof(kHelp) / sizeof(kHelp[0]));
  BufferImage.NeedRefresh = TRUE;
  PaintHexArea();
  return EFI_SUCCESS;
}

} // namespace

// The row of nulls ends the list. The key labels here, the help text and the control key table
// repeat the same bindings, so a change to one has to be made in the others.
const MenuItem kHexEditMenuItems[] = {
    {u"Go To Offset", u"F1", GoToOffsetCommand},
    {u"Save Buffer", u"F2", SaveBufferCommand},
    {u"Exit", u"F3", ExitCommand},
    {u"Select Start", u"F4", SelectStartCommand},
    {u"Select End", u"F5", SelectEndCommand},
    {u"Cut", u"F6", CutCommand},
    {u"Paste", u"F7", PasteCommand},
    {u"Open File", u"F8", OpenFileCommand},
    {u"Open Disk", u"F9", OpenDiskCommand},
    {u"Open Memory", u"F10", OpenMemoryCommand},
    {nullptr, nullptr, nullptr},
};

// Slot N is Ctrl and the N-th letter.
const EditorCommand kHexEditControlKeys[kControlKeySlots] = {
    nullptr,            // -
    nullptr,            // A
    nullptr,            // B
    nullptr,            // C
    SelectEndCommand,   // D
    HexHelpCommand,     // E
    nullptr,            // F
    GoToOffsetCommand,  // G
    nullptr,            // H
    OpenDiskCommand,    // I
    nullptr,            // J
    nullptr,            // K
    nullptr,            // L
    OpenMemoryCommand,  // M
    nullptr,            // N
    OpenFileCommand,    // O
    nullptr,            // P
    ExitCommand,        // Q
    nullptr,            // R
    SaveBufferCommand,  // S
    SelectStartCommand, // T
    nullptr,            // U
    PasteCommand,       // V
    nullptr,            // W
    CutCommand,         // X
    nullptr,            // Y
    nullptr,            // Z
};
