// The forms browser protocol: shows the forms of HII package lists and gives form producers
// access to the browser's pending (not yet submitted) copy of their buffer storage.
#pragma once

#include "uefi/HiiIfr.h"
#include "uefi/protocol/HiiConfigAccess.h"

inline constexpr EFI_GUID EFI_FORM_BROWSER2_PROTOCOL_GUID = {
    0xb9d4c360, 0xbcfb, 0x4f9b, {0x92, 0x98, 0x53, 0xc1, 0x36, 0x98, 0x22, 0x58}};

// The class GUID of the formsets that make up the platform's setup; SendForm without a formset
// GUID shows the first formset of this class.
inline constexpr EFI_GUID EFI_HII_PLATFORM_SETUP_FORMSET_GUID = {
    0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}};

// The part of the screen the browser may use, in character cells; the right column and the
// bottom row lie just outside it.
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 32);

struct EFI_FORM_BROWSER2_PROTOCOL;

using EFI_SEND_FORM2 = EFI_STATUS(EFIAPI *)(const EFI_FORM_BROWSER2_PROTOCOL *This,
                                            EFI_HII_HANDLE *Handle, UINTN HandleCount,
                                            EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                            const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                            EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// Reads (RetrieveData) or writes the browser's pending copy of a buffer storage as
// "OFFSET=...&WIDTH=...&VALUE=..." elements; ResultsDataSize is in bytes.
using EFI_BROWSER_CALLBACK2 = EFI_STATUS(EFIAPI *)(const EFI_FORM_BROWSER2_PROTOCOL *This,
                                                   UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                                   BOOLEAN RetrieveData,
                                                   const EFI_GUID *VariableGuid,
                                                   const CHAR16 *VariableName);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);
