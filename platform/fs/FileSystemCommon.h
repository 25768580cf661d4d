// Pieces the platform's file systems share: the bookkeeping of open file handles, FAT-style
// names and their case folding, UEFI path normalisation, terminated-string and time checks, the
// token forms of the file protocol, and the vendor device path that names a platform device.
#pragma once

#include "platform/core/Records.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {

// The open handles of a file system's file records. Every handle is registered when it is made
// and forgotten when it is released, so that a stale or foreign handle is refused rather than
// followed; each volume counts the handles open on it. File has the members Protocol (the
// EFI_FILE_PROTOCOL handed out), Signature, and Volume (whose OpenHandles counts the handles).
// The records are made with new and freed here.
template <typename File, UINT32 Signature> class OpenFiles {
public:
  // Table: the file protocol every handle carries. Teardown: what releasing a handle undoes
  // besides this bookkeeping (the file system's node, its host descriptor).
  OpenFiles(const EFI_FILE_PROTOCOL &Table, void (*Teardown)(File &F))
      : Table(Table), Teardown(Teardown) {}

  // Gives F (whose Volume is set) the file protocol and registers it; returns F.
  File *Add(File *F) {
    F->Protocol = Table;
    ++F->Volume->OpenHandles;
    Live.insert(F);
    return F;
  }

  // The record behind This when This is a live handle; null otherwise.
  File *From(EFI_FILE_PROTOCOL *This) const {
    return RecordFromInterface<File, &File::Protocol, Signature>(
        This, [this](const File *F) { return Live.count(const_cast<File *>(F)) != 0; });
  }

  // Forgets F, tears it down and frees it.
  void Release(File *F) {
    Live.erase(F);
    Teardown(*F);
    --F->Volume->OpenHandles;
    F->Signature = 0;
    delete F;
  }

  // The Close member of the file protocol: releases a live handle.
  EFI_STATUS Close(EFI_FILE_PROTOCOL *This) {
    File *F = From(This);
    if (F == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Release(F);
    return EFI_SUCCESS;
  }

  // Releases every handle still open on Volume, which is going.
  template <typename Volume> void ReleaseAllOf(const Volume *V) {
    for (File *F : std::vector<File *>(Live.begin(), Live.end())) {
      if (F->Volume == V) {
        Release(F);
      }
    }
  }

private:
  EFI_FILE_PROTOCOL Table;
  void (*Teardown)(File &F);
  std::unordered_set<File *> Live;
};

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

// Starts an EFI_FILE_INFO record for Name in Buffer: the size it needs goes to *BufferSize
// (EFI_BUFFER_TOO_SMALL when Buffer is smaller), then the record is zeroed and gets its Size and
// FileName, and Info points at it. EFI_INVALID_PARAMETER for a null Buffer that is large enough.
EFI_STATUS StartFileInfo(const std::u16string &Name, UINTN *BufferSize, VOID *Buffer,
                         EFI_FILE_INFO *&Info);

// The checks of an EFI_FILE_INFO a SetInfo carries before any is applied: EFI_BAD_BUFFER_SIZE
// when the record or its name runs past BufferSize, EFI_INVALID_PARAMETER for an attribute
// outside EFI_FILE_VALID_ATTR. Name gets the new name.
EFI_STATUS CheckSetFileInfo(UINTN BufferSize, const EFI_FILE_INFO *Info, std::u16string &Name);

// True when each time of Info is zero (unchanged) or valid with the year in [MinYear, MaxYear].
bool ValidFileInfoTimes(const EFI_FILE_INFO &Info, UINT16 MinYear, UINT16 MaxYear);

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
