// The HII popup protocol: a modal message box with a fixed set of buttons, whose text comes from
// a package list, answering which button was chosen.
#pragma once

#include "uefi/Hii.h"

inline constexpr EFI_GUID EFI_HII_POPUP_PROTOCOL_GUID = {
    0x4311edc0, 0x6054, 0x46d4, {0x9e, 0x40, 0x89, 0x3e, 0xa9, 0x52, 0xfc, 0xcc}};
inline constexpr UINT64 EFI_HII_POPUP_PROTOCOL_REVISION = 1;

enum EFI_HII_POPUP_STYLE : UINT32 {
  EfiHiiPopupStyleInfo,
  EfiHiiPopupStyleWarning,
  EfiHiiPopupStyleError,
};

enum EFI_HII_POPUP_TYPE : UINT32 {
  EfiHiiPopupTypeOk,
  EfiHiiPopupTypeOkCancel,
  EfiHiiPopupTypeYesNo,
  EfiHiiPopupTypeYesNoCancel,
};

enum EFI_HII_POPUP_SELECTION : UINT32 {
  EfiHiiPopupSelectionOk,
  EfiHiiPopupSelectionCancel,
  EfiHiiPopupSelectionYes,
  EfiHiiPopupSelectionNo,
};

struct EFI_HII_POPUP_PROTOCOL;

using EFI_HII_CREATE_POPUP = EFI_STATUS(EFIAPI *)(EFI_HII_POPUP_PROTOCOL *This,
                                                  EFI_HII_POPUP_STYLE PopupStyle,
                                                  EFI_HII_POPUP_TYPE PopupType,
                                                  EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message,
                                                  EFI_HII_POPUP_SELECTION *UserSelection);

struct EFI_HII_POPUP_PROTOCOL {
  UINT64 Revision;
  EFI_HII_CREATE_POPUP CreatePopup;
};
static_assert(sizeof(EFI_HII_POPUP_PROTOCOL) == 16);
