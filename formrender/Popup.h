// The HII popup protocol's member, served from the renderer's handle.
#pragma once

#include "uefi/protocol/HiiPopup.h"

EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                              EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                              EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION *UserSelection);
