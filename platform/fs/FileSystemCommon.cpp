// Names, paths, times, token forms and vendor paths shared by the platform's file systems.
#include "platform/fs/FileSystemCommon.h"

#include <cstring>
#include <string_view>

namespace platform {

// Maps a character to its upper case for comparing names, one UTF-16 unit at a time. Characters
// outside the ranges below come back as they are.
char16_t FoldNameChar(char16_t C) {
  if (C >= u'a' && C <= u'z') {
    return char16_t(C - 32);
  }
  // Latin-1 letters also lie 32 apart, 0xE9 to 0xC9. 0xF7 is the division sign and would turn into
  // the multiplication sign. 0xFF is left out because its upper case, 0x178, isn't 32 below it.
  if (C >= 0xE0 && C <= 0xFE && C != 0xF7) {
    return char16_t(C - 32);
  }
  // Latin Extended-A pairs: upper case on the even code (odd in two runs).
  if (C >= 0x100 && C <= 0x17F && C != 0x130 && C != 0x131 && C != 0x138 && C != 0x149 &&
      C != 0x17F) {
    // In most pairs the lower case is the odd code, 0x101 to 0x100. In these two runs it is the
    // even one, 0x13A to 0x139. Codes excluded above, such as 0x131 and 0x149, have no partner
    // just below them and would otherwise be folded onto an unrelated letter.
    bool OddUpper = (C >= 0x139 && C <= 0x148) || (C >= 0x179 && C <= 0x17E);
    bool IsLower = OddUpper ? (C & 1) == 0 : (C & 1) == 1;
    if (IsLower) {
      return char16_t(C - 1);
    }
  }
  return C;
}

bool SameNameIgnoringCase(const std::u16string &A, const std::u16string &B) {
  // Folding maps one unit to one unit, so names of different length can't match.
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t I = 0; I < A.size(); ++I) {
    if (FoldNameChar(A[I]) != FoldNameChar(B[I])) {
      return false;
    }
  }
  return true;
}

bool ValidLongName(const std::u16string &Name) {
  // The limit of 255 is in UTF-16 units. The dot names are refused because paths use them for
  // moving about.
  if (Name.empty() || Name.size() > 255 || Name == u"." || Name == u"..") {
    return false;
  }
  for (char16_t C : Name) {
    // Refusing surrogates limits names to characters of a single unit.
    if (C < 0x20 || C == 0x7F || (C >= 0xD800 && C <= 0xDFFF) ||
        std::u16string_view(u"\\/:*?\"<>|").find(C) != std::u16string_view::npos) {
      return false;
    }
  }
  return true;
}

// Resolves Text against Base into a list of names without looking at the disk. With Base A, B the
// text "..\C" gives A, C, and "\C" gives C alone. On an error Out may hold part of the path, so
// callers should use it only on success.
EFI_STATUS NormaliseUefiPath(const std::vector<std::u16string> &Base, const CHAR16 *Text,
                             std::vector<std::u16string> &Out) {
  std::u16string Path(Text);
  Out = Path.empty() || Path[0] != u'\\' ? Base : std::vector<std::u16string>{};
  size_t Start = 0;
  // Start may equal the size, which gives an empty last piece after a trailing backslash; the step
  // to End + 1 then ends the loop. Empty pieces are skipped, so doubled backslashes do no harm.
  while (Start <= Path.size()) {
    size_t End = Path.find(u'\\', Start);
    if (End == std::u16string::npos) {
      End = Path.size();
    }
    std::u16string Part = Path.substr(Start, End - Start);
    Start = End + 1;
    if (Part.empty() || Part == u".") {
      continue;
    }
    if (Part == u"..") {
      // Going up from the root is an error rather than staying there.
      if (Out.empty()) {
        return EFI_NOT_FOUND;
      }
      Out.pop_back();
      continue;
    }
    // Must come after the tests for the dot names, which it would erase. "name. " becomes "name",
    // while "..." becomes empty and is then refused by ValidLongName.
    while (!Part.empty() && (Part.back() == u' ' || Part.back() == u'.')) {
      Part.pop_back();
    }
    if (!ValidLongName(Part)) {
      return EFI_INVALID_PARAMETER;
    }
    Out.push_back(Part);
  }
  return EFI_SUCCESS;
}

bool TerminatedWithin(const CHAR16 *Text, UINTN Bytes, std::u16string &Out) {
  // Looks no further than the whole characters in Bytes, so 5 bytes allow two. Without a
  // terminator among them Out isn't touched.
  for (UINTN I = 0; I < Bytes / sizeof(CHAR16); ++I) {
    if (Text[I] == 0) {
      Out.assign(Text, I);
      return true;
    }
  }
  return false;
}

EFI_STATUS StartFileInfo(const std::u16string &Name, UINTN *BufferSize, VOID *Buffer,
                         EFI_FILE_INFO *&Info) {
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  // The size is checked before the pointer, so a caller can pass a null buffer with size 0 to
  // learn how much to allocate.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize = Needed;
  Info = static_cast<EFI_FILE_INFO *>(Buffer);
  // Clears the fields that this function doesn't set; the caller fills them in through Info.
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  return EFI_SUCCESS;
}

EFI_STATUS CheckSetFileInfo(UINTN BufferSize, const EFI_FILE_INFO *Info, std::u16string &Name) {
  // The order matters: Info->Size is read only once the buffer is known to reach that far. Its
  // lower bound keeps the subtraction below from wrapping, and its upper bound keeps the search
  // for the terminator inside the buffer.
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Info->Size > BufferSize ||
      Info->Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) ||
      !TerminatedWithin(Info->FileName, Info->Size - SIZE_OF_EFI_FILE_INFO, Name)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if ((Info->Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

bool ValidFileInfoTimes(const EFI_FILE_INFO &Info, UINT16 MinYear, UINT16 MaxYear) {
  for (const EFI_TIME *T : {&Info.CreateTime, &Info.LastAccessTime, &Info.ModificationTime}) {
    // A time of all zeros passes without a range check, so a caller can leave a time unset.
    if (!IsZeroTime(*T) && !ValidFileTime(*T, MinYear, MaxYear)) {
      return false;
    }
  }
  return true;
}

// Time zone and daylight are not looked at, so a zero time may carry either.
bool IsZeroTime(const EFI_TIME &T) {
  return T.Year == 0 && T.Month == 0 && T.Day == 0 && T.Hour == 0 && T.Minute == 0 &&
         T.Second == 0 && T.Nanosecond == 0;
}

bool ValidFileTime(const EFI_TIME &T, UINT16 MinYear, UINT16 MaxYear) {
  // The years come from the caller, since file systems differ in what they can store. The zone is
  // in minutes, up to a day either way, or the marker for unspecified.
  return T.Year >= MinYear && T.Year <= MaxYear && T.Month >= 1 && T.Month <= 12 && T.Day >= 1 &&
         T.Day <= 31 && T.Hour <= 23 && T.Minute <= 59 && T.Second <= 59 &&
         T.Nanosecond <= 999999999 &&
         (T.TimeZone == EFI_UNSPECIFIED_TIMEZONE || (T.TimeZone >= -1440 && T.TimeZone <= 1440));
}

EFI_STATUS CheckOpenMode(UINT64 OpenMode, UINT64 Attributes) {
  constexpr UINT64 Read = EFI_FILE_MODE_READ;
  constexpr UINT64 ReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  constexpr UINT64 Create = ReadWrite | EFI_FILE_MODE_CREATE;
  // Whole values are compared, not single bits, so write without read, or create without write, is
  // refused.
  if (OpenMode != Read && OpenMode != ReadWrite && OpenMode != Create) {
    return EFI_INVALID_PARAMETER;
  }
  // Attributes matter only when a file may be created; for the other modes they are ignored.
  if (OpenMode == Create && (Attributes & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CopyOutWideText(const std::u16string &Text, UINTN *BufferSize, VOID *Buffer) {
  // Sizes are in bytes and include the terminator: "abc" needs 8.
  UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Text.c_str(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS FillFileSystemInfo(BOOLEAN ReadOnly, UINT64 VolumeSize, UINT64 FreeSpace,
                              UINT32 BlockSize, const std::u16string &Label, UINTN *BufferSize,
                              VOID *Buffer) {
  // The label follows the fixed part directly, so the size depends on its length. As in
  // StartFileInfo, a short buffer is answered with the size needed before the pointer is checked.
  UINTN Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(Buffer);
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  Info->ReadOnly = ReadOnly;
  Info->VolumeSize = VolumeSize;
  Info->FreeSpace = FreeSpace;
  Info->BlockSize = BlockSize;
  std::memcpy(Info->VolumeLabel, Label.c_str(), (Label.size() + 1) * sizeof(CHAR16));
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS LabelFromSetInfo(const EFI_GUID &Type, UINTN BufferSize, const VOID *Buffer,
                            std::u16string &Label) {
  if (Type == EFI_FILE_SYSTEM_INFO_ID) {
    auto *Info = static_cast<const EFI_FILE_SYSTEM_INFO *>(Buffer);
    // The same order of checks as in CheckSetFileInfo, for the same reasons: Info->Size is trusted
    // only between the fixed part with one character and the real buffer size.
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16) || Info->Size > BufferSize ||
        Info->Size < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16) ||
        !TerminatedWithin(Info->VolumeLabel, Info->Size - SIZE_OF_EFI_FILE_SYSTEM_INFO, Label)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    return EFI_SUCCESS;
  }
  if (Type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID) {
    // This type is a bare string with no size field, so the buffer size alone bounds the search.
    return TerminatedWithin(static_cast<const CHAR16 *>(Buffer), BufferSize, Label)
               ? EFI_SUCCESS
               : EFI_BAD_BUFFER_SIZE;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                             const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes,
                             EFI_FILE_IO_TOKEN *Token) {
  if (This == nullptr || Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Calls through This, so the file system's own Open does the work, and it has finished by the
  // time this returns. The token and the return value carry the same status.
  Token->Status = This->Open(This, NewHandle, FileName, OpenMode, Attributes);
  return Token->Status;
}

EFI_STATUS EFIAPI FileReadEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  if (This == nullptr || Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Read gets the address of the token's size, so the byte count it reports ends up in the token.
  Token->Status = This->Read(This, &Token->BufferSize, Token->Buffer);
  return Token->Status;
}

EFI_STATUS EFIAPI FileWriteEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  if (This == nullptr || Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Token->Status = This->Write(This, &Token->BufferSize, Token->Buffer);
  return Token->Status;
}

EFI_STATUS EFIAPI FileFlushEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  if (This == nullptr || Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Token->Status = This->Flush(This);
  return Token->Status;
}

// Builds a path of one vendor node and the end node, 24 + 4 = 28 bytes. Index follows the GUID and
// tells apart devices that share it.
std::vector<uint8_t> VendorDevicePath(const EFI_GUID &Guid, uint32_t Index) {
  const uint16_t NodeLength = 4 + 16 + 4;
  std::vector<uint8_t> Path(NodeLength + END_DEVICE_PATH_LENGTH);
  uint8_t *P = Path.data();
  P[0] = HARDWARE_DEVICE_PATH;
  P[1] = HW_VENDOR_DP;
  // The node length is 16 bits, low byte first; 24 fits in the low byte, so the high one is zero.
  P[2] = uint8_t(NodeLength);
  P[3] = 0;
  std::memcpy(P + 4, &Guid, 16);
  std::memcpy(P + 20, &Index, 4);
  // The end node tells code that walks the path where to stop, as the path carries no total
  // length.
  P[NodeLength + 0] = END_DEVICE_PATH_TYPE;
  P[NodeLength + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  P[NodeLength + 2] = END_DEVICE_PATH_LENGTH;
  P[NodeLength + 3] = 0;
  return Path;
}

} // namespace platform
