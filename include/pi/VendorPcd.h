// The vendor PCD protocol: the platform configuration database's member table, addressed by
// database-wide token number or by token space and space token.
#pragma once

#include "uefi/SystemTable.h"

// Gives typed access to configuration values through a table of function pointers, each getter and
// setter existing once by plain number and once by GUID and number. Getters return the value
// itself, so they have no way to report a failure, while setters return a status. Callbacks are
// registered and cancelled by the same GUID, token number and function. None of the calls takes a
// This pointer, so the table carries no instance state.
inline constexpr EFI_GUID VENDOR_PCD_PROTOCOL_GUID = {
    0x11b34006, 0xd85b, 0x4d0a, {0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7}};

using PCD_CALLBACK = VOID(EFIAPI *)(const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data,
                                    UINTN Size);

struct VENDOR_PCD_PROTOCOL {
  VOID(EFIAPI *SetSku)(UINTN SkuId);
  UINT8(EFIAPI *Get8ByNumber)(UINTN TokenNumber);
  UINT16(EFIAPI *Get16ByNumber)(UINTN TokenNumber);
  UINT32(EFIAPI *Get32ByNumber)(UINTN TokenNumber);
  UINT64(EFIAPI *Get64ByNumber)(UINTN TokenNumber);
  // Returns an untyped pointer without a length; GetSizeByNumber supplies the size for the same
  // token.
  VOID *(EFIAPI *GetPtrByNumber)(UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBoolByNumber)(UINTN TokenNumber);
  UINTN(EFIAPI *GetSizeByNumber)(UINTN TokenNumber);
  UINT8(EFIAPI *Get8InSpace)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16InSpace)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32InSpace)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64InSpace)(const EFI_GUID *Guid, UINTN TokenNumber);
  VOID *(EFIAPI *GetPtrInSpace)(const EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBoolInSpace)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSizeInSpace)(const EFI_GUID *Guid, UINTN TokenNumber);
  // The width is part of the call, so caller and token must agree on it; nothing in the signature
  // checks this.
  EFI_STATUS(EFIAPI *Set8ByNumber)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16ByNumber)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32ByNumber)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64ByNumber)(UINTN TokenNumber, UINT64 Value);
  // The size goes in by pointer, which lets the call hand a size back as well.
  EFI_STATUS(EFIAPI *SetPtrByNumber)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBoolByNumber)(UINTN TokenNumber, BOOLEAN Value);
  EFI_STATUS(EFIAPI *Set8InSpace)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16InSpace)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32InSpace)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64InSpace)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtrInSpace)
  (const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBoolInSpace)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
  EFI_STATUS(EFIAPI *CallbackOnSet)
  (const EFI_GUID *Guid, UINTN TokenNumber, PCD_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *CancelCallback)
  (const EFI_GUID *Guid, UINTN TokenNumber, PCD_CALLBACK CallBackFunction);
  // The token number is both input and output: each call continues from the value the previous one
  // left there.
  EFI_STATUS(EFIAPI *GetNextToken)(const EFI_GUID *Guid, UINTN *TokenNumber);
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(const EFI_GUID **Guid);
};
// Callers reach members by offset, so adding, dropping or reordering one breaks them; this check
// catches only a changed count.
static_assert(sizeof(VENDOR_PCD_PROTOCOL) == 31 * sizeof(VOID *));
