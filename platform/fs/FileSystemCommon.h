// Pieces the platform's file systems share: FAT-style names and their case folding, UEFI path
// normalisation, terminated-string and time checks, the token forms of the file protocol, and
// the vendor device path that names a platform device.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Upper-case form of C for name comparison: ASCII, Latin-1 and Latin Extended-A, which is what
// FAT's upper-case table covers for the names people type.
char16_t FoldNameChar(char16_t C);
bool SameNameIgnoringCase(const std::u16string &A, const std::u16string &B);

// A long name a FAT volume could hold: 1 to 255 units, not "." or "..", no control characters,
// no surrogates and none of \ / : * ? " < > |.
bool ValidLongName(const std::u16string &Name);

// Splits a UEFI path at '\' and resolves '.' and '..' against Base (the components of the
// directory the path is relative to; a leading '\' starts from the root). Trailing blanks and
// dots of a component are dropped, as FAT does. EFI_NOT_FOUND for '..' above the root,
// EFI_INVALID_PARAMETER for an invalid component.
EFI_STATUS NormaliseUefiPath(const std::vector<std::u16string> &Base, const CHAR16 *Text,
                             std::vector<std::u16string> &Out);

// The string at Text when a NUL ends it within Bytes bytes.
bool TerminatedWithin(const CHAR16 *Text, UINTN Bytes, std::u16string &Out);

bool IsZeroTime(const EFI_TIME &T);
// Field ranges of EFI_TIME with the year limited to [MinYear, MaxYear].
bool ValidFileTime(const EFI_TIME &T, UINT16 MinYear, UINT16 MaxYear);

// EFI_SUCCESS for the three open modes a file protocol takes (read, read-write, read-write-create)
// with valid attributes for a create; EFI_INVALID_PARAMETER otherwise.
EFI_STATUS CheckOpenMode(UINT64 OpenMode, UINT64 Attributes);

// Copies Text and its NUL to Buffer, or says how large Buffer must be (EFI_BUFFER_TOO_SMALL).
EFI_STATUS CopyOutWideText(const std::u16string &Text, UINTN *BufferSize, VOID *Buffer);

// Fills an EFI_FILE_SYSTEM_INFO record, or says how large Buffer must be.
EFI_STATUS FillFileSystemInfo(BOOLEAN ReadOnly, UINT64 VolumeSize, UINT64 FreeSpace,
                              UINT32 BlockSize, const std::u16string &Label, UINTN *BufferSize,
                              VOID *Buffer);

// The label a SetInfo of the file system info or the volume label carries: EFI_BAD_BUFFER_SIZE
// when the record or its text runs past BufferSize, EFI_UNSUPPORTED for another information type.
EFI_STATUS LabelFromSetInfo(const EFI_GUID &Type, UINTN BufferSize, const VOID *Buffer,
                            std::u16string &Label);

// The token forms of the file protocol, completing at once through the handle's own Open, Read,
// Write and Flush members.
EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                             const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes,
                             EFI_FILE_IO_TOKEN *Token);
EFI_STATUS EFIAPI FileReadEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
EFI_STATUS EFIAPI FileWriteEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
EFI_STATUS EFIAPI FileFlushEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);

// A device path of one vendor hardware node (Guid, then Index as u32) and the end node.
std::vector<uint8_t> VendorDevicePath(const EFI_GUID &Guid, uint32_t Index);

} // namespace platform
