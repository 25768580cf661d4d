// The firmware volume 2 protocol: files and their sections in a firmware volume, with the
// section types a reader asks for.
#pragma once

#include "uefi/SystemTable.h"

// Lets a driver read, enumerate and write the files of one firmware volume without knowing how the
// volume is stored. A reader either knows a file's name GUID and goes straight to ReadFile or
// ReadSection, or walks the volume with GetNextFile and feeds the returned names into those calls.
// The protocol instance stands for the volume, so it is passed as This to each service. Buffers
// returned by the read services belong to the caller.
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220e73b6, 0x6bdb, 0x4413, {0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a}};

using EFI_SECTION_TYPE = UINT8;
// These values are the type byte stored in a section header, so they are fixed by the on-media
// format and are not a dense range to loop over.
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;

using EFI_FV_FILETYPE = UINT8;
using EFI_FV_ATTRIBUTES = UINT64;
using EFI_FV_FILE_ATTRIBUTES = UINT32;
using EFI_FV_WRITE_POLICY = UINT32;

// Declared early because the function pointer types below take a pointer to the protocol, while
// the protocol itself is built from those types.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

// One array element per file for WriteFile, whose NumberOfFiles gives the element count. Alignment
// makes an element 32 bytes: three bytes of padding after Type and four after BufferSize.
struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID *NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  // A 32-bit size, unlike the UINTN sizes of the read services, so a length obtained from ReadFile
  // needs a range check before it is narrowed into this field.
  UINT32 BufferSize;
};

using EFI_FV_GET_ATTRIBUTES = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                   EFI_FV_ATTRIBUTES *FvAttributes);
using EFI_FV_SET_ATTRIBUTES = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                   EFI_FV_ATTRIBUTES *FvAttributes);
// With *Buffer NULL the file is read into a new pool buffer the caller releases.
using EFI_FV_READ_FILE = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                              const EFI_GUID *NameGuid, VOID **Buffer,
                                              UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                              EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                              UINT32 *AuthenticationStatus);
// The data of the SectionInstance'th section of SectionType (without its header); with *Buffer
// NULL into a new pool buffer the caller releases.
using EFI_FV_READ_SECTION = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                 const EFI_GUID *NameGuid,
                                                 EFI_SECTION_TYPE SectionType,
                                                 UINTN SectionInstance, VOID **Buffer,
                                                 UINTN *BufferSize, UINT32 *AuthenticationStatus);
using EFI_FV_WRITE_FILE = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                               UINT32 NumberOfFiles,
                                               EFI_FV_WRITE_POLICY WritePolicy,
                                               EFI_FV_WRITE_FILE_DATA *FileData);
using EFI_FV_GET_NEXT_FILE = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  VOID *Key, EFI_FV_FILETYPE *FileType,
                                                  EFI_GUID *NameGuid,
                                                  EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
using EFI_FV_GET_INFO = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                             const EFI_GUID *InformationType, UINTN *BufferSize,
                                             VOID *Buffer);
using EFI_FV_SET_INFO = EFI_STATUS(EFIAPI *)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                             const EFI_GUID *InformationType, UINTN BufferSize,
                                             const VOID *Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  // Keeps its position in the caller's Key buffer, not in the protocol. Zero the buffer to start,
  // then pass it back unchanged on each call until EFI_NOT_FOUND; clearing it midway restarts the
  // walk.
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Number of bytes the caller must allocate for the Key of GetNextFile. It varies between
  // producers, so read it from the instance. Four bytes of padding follow, putting ParentHandle at
  // offset 56.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
