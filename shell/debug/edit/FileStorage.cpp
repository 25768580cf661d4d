// Loading the text editor's file and storing it back. A file starting with FF FE is UCS-2, any
// other ASCII; each line keeps the ending it was read with (LF, CR, CR LF or LF CR). A store
// writes the whole new contents to a scratch file beside the target and only then puts it in
// the target's place, so that a failed write (a full volume) leaves the old file as it was.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/debug/common/Debug1Support.h"
#include "shell/debug/edit/FileBuffer.h"
#include "shell/debug/editorcommon/EditorScreen.h"
#include "shell/debug/editorcommon/FileReplace.h"

namespace {

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// The message for a name that could not be created.
const CHAR16 *CreateFailureText(EFI_STATUS Status) {
  if (Status == EFI_WRITE_PROTECTED || Status == EFI_NO_MEDIA || Status == EFI_MEDIA_CHANGED ||
      Status == EFI_ACCESS_DENIED) {
    return u"Access Denied";
  }
  if (Status == EFI_DEVICE_ERROR || Status == EFI_VOLUME_CORRUPTED || Status == EFI_VOLUME_FULL) {
    return u"Disk Error";
  }
  return u"Invalid File Name or Current-working-directory";
}

// Splits Count units of Text into lines at every CR, LF, CR LF and LF CR.
EFI_STATUS SplitIntoLines(const CHAR16 *Text, UINTN Count) {
  for (UINTN Start = 0; Start < Count;) {
    UINTN End = Start;
    while (End < Count && Text[End] != u'\r' && Text[End] != u'\n') {
      ++End;
    }
    UINT32 Kind = kLineEndNone;
    UINTN EndUnits = 0;
    if (End < Count) {
      BOOLEAN Pair = End + 1 < Count && Text[End + 1] != Text[End] &&
                     (Text[End + 1] == u'\r' || Text[End + 1] == u'\n');
      EndUnits = Pair ? 2 : 1;
      Kind = Text[End] == u'\r' ? (Pair ? kLineEndCrLf : kLineEndCr)
                                : (Pair ? kLineEndLfCr : kLineEndLf);
    }
    TextLine *Line = AppendEmptyLine();
    if (Line == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (End > Start) {
      auto *Buffer = static_cast<CHAR16 *>(ObtainPool((End - Start + 1) * sizeof(CHAR16)));
      if (Buffer == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      MoveBytes(Buffer, Text + Start, (End - Start) * sizeof(CHAR16));
      Buffer[End - Start] = u'\0';
      ReleasePool(Line->Buffer);
      Line->Buffer = Buffer;
      Line->Size = End - Start;
      Line->TotalSize = End - Start;
    }
    Line->Type = Kind;
    if (Kind == kLineEndNone) {
      break;
    }
    // A text that ends with a line end has an empty last line.
    if (End + EndUnits == Count && AppendEmptyLine() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Start = End + EndUnits;
  }
  return EFI_SUCCESS;
}

// The text of a file's bytes: UCS-2 after FF FE, else each byte widened. *Text is a new pool
// buffer (or NULL for no text).
EFI_STATUS DecodeText(const UINT8 *Bytes, UINTN Size, CHAR16 **Text, UINTN *Count,
                      UINT32 *FileType) {
  *Text = nullptr;
  *Count = 0;
  if (Size >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) {
    if (Size % 2 != 0) {
      StatusBarPost(u"File Format Wrong");
      return EFI_LOAD_ERROR;
    }
    *FileType = kFileTypeUcs2;
    *Count = Size / 2 - 1;
  } else {
    *FileType = kFileTypeAscii;
    *Count = Size;
  }
  if (*Count == 0) {
    return EFI_SUCCESS;
  }
  *Text = static_cast<CHAR16 *>(ObtainPool(*Count * sizeof(CHAR16)));
  if (*Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN At = 0; At < *Count; ++At) {
    (*Text)[At] = *FileType == kFileTypeUcs2
                      ? CHAR16(Bytes[2 + 2 * At] | (UINT16(Bytes[3 + 2 * At]) << 8))
                      : CHAR16(Bytes[At]);
  }
  return EFI_SUCCESS;
}

// Sets FileName to Name unless it is that already.
EFI_STATUS TakeName(const CHAR16 *Name) {
  if (FileBuffer.FileName != nullptr && CompareWide(FileBuffer.FileName, Name) == 0) {
    return EFI_SUCCESS;
  }
  return FileBufferSetName(Name);
}

// The encoded contents of the buffer: the mark for UCS-2, every line, and every line's end but
// the last. *Bytes is a new pool buffer sized by the contents.
EFI_STATUS EncodeBuffer(UINT8 **Bytes, UINTN *Size) {
  BOOLEAN Wide = FileBuffer.FileType == kFileTypeUcs2;
  UINTN Unit = Wide ? 2 : 1;
  UINTN Total = Wide ? 2 : 0;
  for (TextLine &Line : ListRange<TextLine, &TextLine::Link>(FileBuffer.ListHead)) {
    Total += Line.Size * Unit + 4;
  }
  UINT8 *Out = static_cast<UINT8 *>(ObtainPool(Total != 0 ? Total : 1));
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN At = 0;
  if (Wide) {
    Out[At++] = 0xFF;
    Out[At++] = 0xFE;
  }
  UINT32 Previous = kLineEndCrLf;
  for (TextLine &Line : ListRange<TextLine, &TextLine::Link>(FileBuffer.ListHead)) {
    UINT32 Kind = Line.Type != kLineEndNone ? Line.Type : Previous;
    Previous = Kind;
    if (Wide) {
      for (UINTN Char = 0; Char < Line.Size; ++Char) {
        Out[At++] = UINT8(Line.Buffer[Char]);
        Out[At++] = UINT8(Line.Buffer[Char] >> 8);
      }
    } else {
      NarrowToAscii(Line.Buffer, Line.Size, Out + At);
      At += Line.Size;
    }
    if (!IsLastLine(&Line)) {
      UINTN Length = 0;
      LineEndingBytes(Kind, Out + At, &Length);
      At += Length;
    }
  }
  *Bytes = Out;
  *Size = At;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS FileBufferLoad(const CHAR16 *Name, BOOLEAN Quiet) {
  VOID *Contents = nullptr;
  UINTN Size = 0;
  BOOLEAN ReadOnly = FALSE;
  EFI_STATUS Status = LoadWholeFile(Name, &Contents, &Size, &ReadOnly);
  PoolPointer<UINT8> Bytes(static_cast<UINT8 *>(Contents));
  if (EFI_ERROR(Status)) {
    if (Status == EFI_INVALID_PARAMETER) {
      StatusBarPost(u"Directory Can Not Be Edited");
    } else if (Status == EFI_LOAD_ERROR) {
      StatusBarPost(u"Read File Failed");
    } else if (Status != EFI_OUT_OF_RESOURCES) {
      StatusBarPost(CreateFailureText(Status));
    }
    return Status;
  }
  PoolPointer<CHAR16> Text;
  UINTN Count = 0;
  if (Bytes) {
    CHAR16 *Decoded = nullptr;
    UINT32 FileType = kFileTypeAscii;
    Status = DecodeText(Bytes.Get(), Size, &Decoded, &Count, &FileType);
    Text.Reset(Decoded);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    FileBuffer.FileType = FileType;
  }
  // A name that does not exist yet keeps the file type.
  Status = TakeName(Name);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileBuffer.ReadOnly = ReadOnly;
  FileBufferClear();
  Status = SplitIntoLines(Text.Get(), Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileBuffer.DisplayPosition = {2, 1};
  FileBuffer.LowVisibleRange = {1, 1};
  FileBuffer.FilePosition = {1, 1};
  FileBuffer.MousePosition = {2, 1};
  if (!Quiet) {
    CHAR16 *Message = AppendFormatted(nullptr, u"%lu Lines Read", UINT64(FileBuffer.NumLines));
    StatusBarPost(Message != nullptr ? Message : u"");
    ReleasePool(Message);
  }
  if (FileBuffer.NumLines == 0 && AppendEmptyLine() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  FileBuffer.CurrentLine = FileBuffer.Lines;
  FileBuffer.NeedRefresh = TRUE;
  FileBuffer.MouseNeedRefresh = TRUE;
  FileBuffer.OnlyLineNeedRefresh = FALSE;
  FileBuffer.FileModified = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS FileBufferStore(const CHAR16 *Name) {
  if (CompareWide(Name, FileBuffer.FileName) == 0) {
    if (!FileBuffer.FileModified) {
      return EFI_SUCCESS;
    }
    if (FileBuffer.ReadOnly) {
      StatusBarPost(u"Read Only File Can Not Be Saved");
      return EFI_SUCCESS;
    }
  }
  UINT64 Attributes = 0;
  BOOLEAN Exists = FALSE;
  {
    ShellFileGuard Old;
    EFI_STATUS Status = OpenFileViaShell(Name, Old.Out(), kReadWrite, 0);
    if (!EFI_ERROR(Status) && Old) {
      Exists = TRUE;
      PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(Old.Get()));
      if (Info) {
        if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
          StatusBarPost(u"Directory Can Not Be Saved");
          return EFI_LOAD_ERROR;
        }
        Attributes = Info.Get()->Attribute & ~UINT64(EFI_FILE_READ_ONLY);
      }
    } else if (Status != EFI_NOT_FOUND) {
      // It is there but cannot be replaced (a read-only file or volume).
      StatusBarPost(u"Write File Failed");
      return EFI_LOAD_ERROR;
    }
  }
  UINT8 *Encoded = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = EncodeBuffer(&Encoded, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<UINT8> Bytes(Encoded);
  Status = ReplaceFileContents(Name, Bytes.Get(), Size, Exists, Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileBuffer.FileModified = FALSE;
  CHAR16 *Message = AppendFormatted(nullptr, u"%lu Lines Written", UINT64(FileBuffer.NumLines));
  if (Message == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  StatusBarPost(Message);
  ReleasePool(Message);
  Status = TakeName(Name);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileBuffer.ReadOnly = FALSE;
  return EFI_SUCCESS;
}
