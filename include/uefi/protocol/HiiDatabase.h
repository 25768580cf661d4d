// The HII database protocol: package lists published under HII handles, their notifications and
// keyboard layouts.
#pragma once

#include "uefi/Hii.h"

// Describes how drivers publish packages of strings, forms and other interface data, and how
// others find and watch them. NewPackageList returns the handle that the update, export and remove
// calls take afterwards, and that other HII protocols use to name the list. Registered callbacks
// are told of package events by type. Keyboard layouts are kept apart from those handles and are
// looked up by their own GUID, with packed records because they are stored as byte streams.
inline constexpr EFI_GUID EFI_HII_DATABASE_PROTOCOL_GUID = {
    0xef9fc172, 0xa1b2, 0x4693, {0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42}};

struct EFI_HII_DATABASE_PROTOCOL;

using EFI_HII_DATABASE_NOTIFY_TYPE = UINTN;
// The four events take separate bits: 1, 2, 4 and 8.
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_NEW_PACK = 0x00000001;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_REMOVE_PACK = 0x00000002;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_EXPORT_PACK = 0x00000004;
// Reports a package joining an existing list through an update, while NEW_PACK reports one
// arriving with a new list.
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_ADD_PACK = 0x00000008;

// Called for each package a registered event concerns; PackageGuid is the GUID of a GUID
// package and NULL for every other type.
using EFI_HII_DATABASE_NOTIFY = EFI_STATUS(EFIAPI *)(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                                     const EFI_HII_PACKAGE_HEADER *Package,
                                                     EFI_HII_HANDLE Handle,
                                                     EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

#pragma pack(push, 1)
// Descriptors follow the 23-byte layout header directly, the first at offset 23 and the second at
// 39, so their members can be misaligned. Packing makes the compiler allow for that; a pointer
// taken to a single member loses this protection.
struct EFI_KEY_DESCRIPTOR {
  // Names the physical key by its position, not the character it produces.
  UINT32 Key;
  // This and the next three members are the characters for the key alone, with Shift, with AltGr
  // and with both.
  CHAR16 Unicode;
  CHAR16 ShiftedUnicode;
  CHAR16 AltGrUnicode;
  CHAR16 ShiftedAltGrUnicode;
  UINT16 Modifier;
  // Bit flags telling which of Shift, Caps Lock and Num Lock affect this key.
  UINT16 AffectedAttribute;
};
static_assert(sizeof(EFI_KEY_DESCRIPTOR) == 16);

// A keyboard layout: the descriptors follow at DescriptorCount, the layout's description
// strings at LayoutDescriptorStringOffset.
struct EFI_HII_KEYBOARD_LAYOUT {
  // Length of the whole layout in bytes, descriptors and strings included, so adding it to the
  // layout's address reaches the next one in a package.
  UINT16 LayoutLength;
  EFI_GUID Guid;
  // Counted in bytes from the start of this layout, not from this member.
  UINT32 LayoutDescriptorStringOffset;
  // One byte, so a layout holds at most 255 descriptors. They end at 23 + 16 * DescriptorCount:
  // 105 keys end at offset 1703.
  UINT8 DescriptorCount;
};
// 2 + 16 + 4 + 1 bytes with no padding; natural alignment would move the GUID away from offset 2
// and misread stored layouts.
static_assert(sizeof(EFI_HII_KEYBOARD_LAYOUT) == 23);
#pragma pack(pop)

using EFI_HII_DATABASE_NEW_PACK = EFI_STATUS(EFIAPI *)(
    const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
    EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
using EFI_HII_DATABASE_REMOVE_PACK = EFI_STATUS(EFIAPI *)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                          EFI_HII_HANDLE Handle);
using EFI_HII_DATABASE_UPDATE_PACK =
    EFI_STATUS(EFIAPI *)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                         const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
using EFI_HII_DATABASE_LIST_PACKS = EFI_STATUS(EFIAPI *)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                         UINT8 PackageType,
                                                         const EFI_GUID *PackageGuid,
                                                         UINTN *HandleBufferLength,
                                                         EFI_HII_HANDLE *Handle);
using EFI_HII_DATABASE_EXPORT_PACKS = EFI_STATUS(EFIAPI *)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                           EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                                           EFI_HII_PACKAGE_LIST_HEADER *Buffer);
using EFI_HII_DATABASE_REGISTER_NOTIFY =
    EFI_STATUS(EFIAPI *)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                         const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                         EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle);
using EFI_HII_DATABASE_UNREGISTER_NOTIFY =
    EFI_STATUS(EFIAPI *)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle);
using EFI_HII_FIND_KEYBOARD_LAYOUTS = EFI_STATUS(EFIAPI *)(EFI_HII_DATABASE_PROTOCOL *This,
                                                           UINT16 *KeyGuidBufferLength,
                                                           EFI_GUID *KeyGuidBuffer);
using EFI_HII_GET_KEYBOARD_LAYOUT = EFI_STATUS(EFIAPI *)(EFI_HII_DATABASE_PROTOCOL *This,
                                                         const EFI_GUID *KeyGuid,
                                                         UINT16 *KeyboardLayoutLength,
                                                         EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
using EFI_HII_SET_KEYBOARD_LAYOUT = EFI_STATUS(EFIAPI *)(EFI_HII_DATABASE_PROTOCOL *This,
                                                         const EFI_GUID *KeyGuid);
using EFI_HII_DATABASE_GET_PACK_HANDLE = EFI_STATUS(EFIAPI *)(EFI_HII_DATABASE_PROTOCOL *This,
                                                              EFI_HII_HANDLE PackageListHandle,
                                                              EFI_HANDLE *DriverHandle);

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  // The handle is dead after a successful removal and must not be passed on again.
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  // HandleBufferLength is in bytes, not handles: room for four handles is 32. A buffer that is too
  // small yields EFI_BUFFER_TOO_SMALL and the length needed, so callers usually ask twice.
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  // Takes the NotifyHandle that RegisterPackageNotify returned, not a package list handle.
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};
