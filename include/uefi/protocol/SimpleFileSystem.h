// The simple file system protocol, the file protocol (revision 2, with its asynchronous token
// members) and the information types GetInfo/SetInfo exchange.
#pragma once

#include "uefi/SystemTable.h"

// Describes the in-memory tables a caller uses to reach files on a volume. OpenVolume yields the
// root EFI_FILE_PROTOCOL, and Open on that handle yields further handles of the same type, each
// passed back as This in later calls. GetInfo and SetInfo move untyped buffers, so the GUID given
// with the call decides which of the information records the bytes are read as. The order and
// width of the members are the binary contract with the firmware, and the static_asserts stop the
// build when a checked size or offset moves.
inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr UINT64 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION = 0x00010000;

inline constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_FILE_SYSTEM_INFO_ID = {
    0x09576e93, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_FILE_SYSTEM_VOLUME_LABEL_ID = {
    0xdb47d7d3, 0xfe81, 0x11d3, {0x9a, 0x35, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;
// A revision 1 table ends after Flush, so a caller has to check Revision against this value before
// it reads OpenEx or a member behind it.
inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;
inline constexpr UINT64 EFI_FILE_PROTOCOL_LATEST_REVISION = EFI_FILE_PROTOCOL_REVISION2;

// Open modes.
inline constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
// The top bit, apart from the two access bits. Creating also needs read and write access, so the
// full mode is 0x8000000000000003.
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

// File attributes.
inline constexpr UINT64 EFI_FILE_READ_ONLY = 0x0000000000000001ULL;
inline constexpr UINT64 EFI_FILE_HIDDEN = 0x0000000000000002ULL;
inline constexpr UINT64 EFI_FILE_SYSTEM = 0x0000000000000004ULL;
inline constexpr UINT64 EFI_FILE_RESERVED = 0x0000000000000008ULL;
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010ULL;
inline constexpr UINT64 EFI_FILE_ARCHIVE = 0x0000000000000020ULL;
// The settable bits: 0x01 + 0x02 + 0x04 + 0x10 + 0x20 = 0x37. Only EFI_FILE_RESERVED (0x08) is
// left out.
inline constexpr UINT64 EFI_FILE_VALID_ATTR = 0x0000000000000037ULL;

struct EFI_FILE_PROTOCOL;
using EFI_FILE_HANDLE = EFI_FILE_PROTOCOL *;

// Carries one request of the Ex members. With an Event the call may return before the transfer
// ends, so the token and its Buffer have to stay valid until the event is signalled; Status then
// holds the result.
struct EFI_FILE_IO_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // Used in both directions: the bytes wanted before the call, the bytes transferred after it.
  UINTN BufferSize;
  VOID *Buffer;
};

using EFI_FILE_OPEN = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                           const CHAR16 *FileName, UINT64 OpenMode,
                                           UINT64 Attributes);
using EFI_FILE_CLOSE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);
using EFI_FILE_DELETE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);
using EFI_FILE_READ = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                           VOID *Buffer);
using EFI_FILE_WRITE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                            const VOID *Buffer);
using EFI_FILE_GET_POSITION = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
using EFI_FILE_SET_POSITION = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINT64 Position);
using EFI_FILE_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This,
                                               const EFI_GUID *InformationType, UINTN *BufferSize,
                                               VOID *Buffer);
using EFI_FILE_SET_INFO = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This,
                                               const EFI_GUID *InformationType, UINTN BufferSize,
                                               const VOID *Buffer);
using EFI_FILE_FLUSH = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);
using EFI_FILE_OPEN_EX = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This,
                                              EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                              UINT64 OpenMode, UINT64 Attributes,
                                              EFI_FILE_IO_TOKEN *Token);
using EFI_FILE_READ_EX = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
using EFI_FILE_WRITE_EX = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
using EFI_FILE_FLUSH_EX = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  // Closes the handle as well, even when the file could not be deleted, so This must not be used
  // again afterwards.
  EFI_FILE_DELETE Delete;
  // BufferSize is updated to the bytes read, and success with 0 marks the end of the file. On a
  // directory handle each read returns one EFI_FILE_INFO record instead of raw bytes.
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  // With a buffer that is too small the call fails and stores the needed size in BufferSize, so
  // callers can ask once for the size, allocate, and ask again.
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
  EFI_FILE_OPEN_EX OpenEx;
  EFI_FILE_READ_EX ReadEx;
  EFI_FILE_WRITE_EX WriteEx;
  EFI_FILE_FLUSH_EX FlushEx;
};
// One UINT64 and fourteen function pointers give 120 bytes, which holds only where pointers are 8
// bytes wide.
static_assert(sizeof(EFI_FILE_PROTOCOL) == 15 * 8);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
using EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME =
    EFI_STATUS(EFIAPI *)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};

// EFI_FILE_INFO: FileName runs to the end of the record (Size counts the whole record).
struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
};
// Three UINT64 (24), three EFI_TIME (48) and Attribute (8) make 80. Use this rather than sizeof,
// which also counts FileName[1] and tail padding. A five-character name with its terminator takes
// 12 bytes, so its record has a Size of 92.
inline constexpr UINTN SIZE_OF_EFI_FILE_INFO = 80; // the record without FileName
static_assert(__builtin_offsetof(EFI_FILE_INFO, FileName) == SIZE_OF_EFI_FILE_INFO);

// Natural alignment: ReadOnly is padded to 8 bytes and VolumeLabel starts at offset 36.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
};
// 8 for Size, 8 for ReadOnly with its padding, 16 for the two volume counters and 4 for BlockSize.
// sizeof gives 40, because the struct is rounded up to 8-byte alignment, so it must not serve as
// the label's offset.
inline constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = 36;
static_assert(__builtin_offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) ==
              SIZE_OF_EFI_FILE_SYSTEM_INFO);

// Unlike the two records above, this one has no Size member; its length is known only from the
// BufferSize of the call that moves it.
struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  CHAR16 VolumeLabel[1];
};
