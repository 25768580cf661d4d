// The form-building library every form producer links: package lists and their formsets,
// configuration strings and the browser's pending varstore data, a growing stream of IFR
// opcodes with one builder per opcode, and the replacement of a form's opcodes between two
// labels in the HII database. Each image keeps its own located forms browser; the HII protocols
// are those FindHiiProtocols located. Every pool result belongs to the caller.
#pragma once

#include "uefi/Hii.h"
#include "uefi/HiiIfr.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/HiiConfigAccess.h"

// HII handles and packages -------------------------------------------------------------------

// Every package list, or those whose GUID is PackageListGuid, as a pool array ending with NULL;
// NULL when there is none or memory runs out.
EFI_HII_HANDLE *ListHiiHandles(const EFI_GUID *PackageListGuid);

// The GUID in the header of HiiHandle's package list; the export's failure otherwise.
EFI_STATUS GetPackageListGuid(EFI_HII_HANDLE HiiHandle, EFI_GUID *Guid);

// The first FORM_SET opcode of every forms package of HiiHandle's list, concatenated in a pool
// buffer (NULL and 0 when none was found). A forms package whose opcodes are malformed before
// its FORM_SET contributes nothing. EFI_NOT_FOUND when nothing was collected;
// EFI_OUT_OF_RESOURCES hands back what was collected before memory ran out.
EFI_STATUS CollectFormSetOpcodes(EFI_HII_HANDLE HiiHandle, UINT8 **Buffer, UINTN *BufferSize);

// Configuration strings ----------------------------------------------------------------------

// "GUID=...&NAME=...&PATH=..." of a varstore: the GUID's bytes in memory order, each name
// character as four digits, the driver handle's device path bytes (none without a handle);
// values in lower case. NULL when memory runs out or DriverHandle has no device path.
CHAR16 *ComposeConfigHeader(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle);

// ExtractConfig and RouteConfig of a form producer that keeps no storage: nothing to give or
// take (EFI_NOT_FOUND with Progress at the start), EFI_INVALID_PARAMETER without the pointers.
EFI_STATUS EFIAPI NoStorageExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                         const EFI_STRING Request, EFI_STRING *Progress,
                                         EFI_STRING *Results);
EFI_STATUS EFIAPI NoStorageRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                       const EFI_STRING Configuration, EFI_STRING *Progress);

// Lowers A-F in every value (after '=' up to the next '&') in place; returns ConfigString.
CHAR16 *LowerCaseConfigValues(CHAR16 *ConfigString);

// TRUE when both strings hold StartMarker and, after it, EndMarker, and the two fields from
// StartMarker up to EndMarker are equal (case-sensitive).
BOOLEAN CompareConfigField(const CHAR16 *ConfigA, const CHAR16 *ConfigB, const CHAR16 *StartMarker,
                           const CHAR16 *EndMarker);

// TRUE when ConfigString's GUID field (unless Guid is NULL) and NAME field (unless Name is NULL)
// are those of the header composed for Guid and Name.
BOOLEAN TestConfigHeaderMatch(const CHAR16 *ConfigString, const EFI_GUID *Guid, const CHAR16 *Name);

// The configuration routing's BlockToConfig of ConfigRequest over Block; NULL on failure.
CHAR16 *BlockToConfigString(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize);

// The forms browser's pending results of the varstore (Results NULL: a pool string, empty when
// the browser has none), or Results handed to the browser (Results itself on success). NULL
// when the browser is absent or refuses.
CHAR16 *ExchangeBrowserResults(const EFI_GUID *VarGuid, const CHAR16 *VarName, CHAR16 *Results);

// The browser's pending bytes of the varstore into Buffer (BufferSize bytes); FALSE when the
// browser, the routing protocol or the conversion fails.
BOOLEAN FetchBrowserVarstoreData(const EFI_GUID *VarGuid, const CHAR16 *VarName, UINTN BufferSize,
                                 UINT8 *Buffer);

// Hands the browser Buffer's bytes as the varstore's pending data: the block RequestElement
// names ("&OFFSET=...&WIDTH=..."), or the whole buffer. TRUE when the browser took them.
BOOLEAN StoreBrowserVarstoreData(const EFI_GUID *VarGuid, const CHAR16 *VarName, UINTN BufferSize,
                                 const UINT8 *Buffer, const CHAR16 *RequestElement);

// Opcode streams -----------------------------------------------------------------------------

// A growing buffer of IFR opcodes; it owns Bytes, its creator owns it.
struct IfrOpStream {
  UINT8 *Bytes;
  UINTN Capacity;
  UINTN Used;
};

inline constexpr UINTN kIfrOpStreamGrowth = 512;

// The IFR extension GUID of label and banner opcodes, its kinds (byte 18), and the size of a
// label opcode (the label number in bytes 19-20).
inline constexpr EFI_GUID kIfrExtensionGuid = {
    0x0f0b1735, 0x87a0, 0x4193, {0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce}};
inline constexpr UINT8 kIfrExtendLabel = 0;
inline constexpr UINT8 kIfrExtendBanner = 1;
inline constexpr UINT8 kIfrLabelOpSize = 21;
inline constexpr UINT16 kIfrEndLabel = 0xFFFF;

// A stream with a 512-byte buffer; NULL when memory runs out.
IfrOpStream *CreateIfrOpStream();
VOID DestroyIfrOpStream(IfrOpStream *Ops);

// Count bytes at the end of the stream (Used grows by Count); a buffer that must grow grows by
// Count + 512 bytes. NULL, with the stream unchanged, when it cannot grow.
UINT8 *ReserveIfrOpStreamBytes(IfrOpStream *Ops, UINTN Count);

// Writes OpCode and the length byte ((Scope << 7) | FixedSize + ExtraSize) into Template and
// appends its first FixedSize bytes and ExtraSize bytes left for the caller; the new opcode, or
// NULL when the stream cannot grow or the opcode would not be 2 to 127 bytes long.
UINT8 *AppendIfrOpcode(IfrOpStream *Ops, VOID *Template, UINT8 OpCode, UINTN FixedSize,
                       UINTN ExtraSize, UINT8 Scope);
UINT8 *AppendPlainIfrOpcode(IfrOpStream *Ops, VOID *Template, UINT8 OpCode, UINTN Size);
// Raw copies: Size bytes of Data, or OtherOps' used bytes. NULL when the stream cannot grow.
UINT8 *AppendIfrBytes(IfrOpStream *Ops, const VOID *Data, UINTN Size);
UINT8 *AppendIfrOpStream(IfrOpStream *Ops, const IfrOpStream *OtherOps);

// The builders. Each returns the new opcode in the stream, or NULL with the stream as it was
// when the stream cannot grow (or an argument cannot be encoded). Builders of scoped questions
// append the Options and Defaults streams given and the closing END.
UINT8 *AppendEndOp(IfrOpStream *Ops);
// Type 0-7 (u8, u16, u32, u64, boolean, time, date, string); only the default bits of Flags.
UINT8 *AppendOneOfOptionOp(IfrOpStream *Ops, EFI_STRING_ID StringId, UINT8 Flags, UINT8 Type,
                           UINT64 Value);
// OpSize 18 to 127; bytes 18 onwards from Template when given, else zero.
UINT8 *AppendGuidOp(IfrOpStream *Ops, const EFI_GUID *Guid, const VOID *Template, UINTN OpSize);
// A label of the IFR extension GUID (a GUID opcode of kIfrLabelOpSize bytes).
UINT8 *AppendLabelOp(IfrOpStream *Ops, UINT16 LabelNumber);
UINT8 *AppendActionOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                      EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig);
UINT8 *AppendSubtitleOp(IfrOpStream *Ops, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                        UINT8 Scope);
UINT8 *AppendGotoOp(IfrOpStream *Ops, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                    UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);
// 35 bytes with a device path string, else 33 with a formset GUID, else 17 with a question
// reference, else 15.
UINT8 *AppendGotoExOp(IfrOpStream *Ops, EFI_FORM_ID RefFormId, EFI_STRING_ID Prompt,
                      EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                      EFI_QUESTION_ID RefQuestionId, const EFI_GUID *RefFormSetGuid,
                      EFI_STRING_ID RefDevicePathStringId);
UINT8 *AppendTextOp(IfrOpStream *Ops, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                    EFI_STRING_ID TextTwo);
UINT8 *AppendCheckBoxOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                        UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                        UINT8 QuestionFlags, UINT8 CheckBoxFlags, const IfrOpStream *Defaults);
// Minimum, Maximum and Step in the width NumericFlags & 3 gives (1, 2, 4 or 8 bytes).
UINT8 *AppendNumericOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                       UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                       UINT8 QuestionFlags, UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum,
                       UINT64 Step, const IfrOpStream *Defaults);
UINT8 *AppendStringOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                      UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                      UINT8 QuestionFlags, UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize,
                      const IfrOpStream *Defaults);
UINT8 *AppendOneOfOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                     UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                     UINT8 QuestionFlags, UINT8 OneOfFlags, const IfrOpStream *Options,
                     const IfrOpStream *Defaults);
// DataType is not stored: the options say it.
UINT8 *AppendOrderedListOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                           UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                           UINT8 QuestionFlags, UINT8 ListFlags, UINT8 DataType,
                           UINT8 MaxContainers, const IfrOpStream *Options,
                           const IfrOpStream *Defaults);

// Form update --------------------------------------------------------------------------------

// In form FormId (of formset FormSetGuid, any when NULL) of HiiHandle's package list, puts the
// opcodes of StartOps after its first opcode (the start label) right after the matching start
// label: with EndOps (whose first opcode is the end label) in place of everything up to the end
// label, without it in front of what follows. EFI_NOT_FOUND, the database unchanged, when no
// forms package has the start label (or the end label after it) in such a form.
EFI_STATUS ReplaceFormOpsBetweenLabels(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                                       EFI_FORM_ID FormId, const IfrOpStream *StartOps,
                                       const IfrOpStream *EndOps);

// The worker for one forms package: the changed package written to Out, which has room for the
// package and StartOps. EFI_NOT_FOUND when the labels are not found or an opcode before them
// is shorter than 2 bytes or runs past the package.
EFI_STATUS SpliceFormsPackage(const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const UINT8 *Package,
                              const IfrOpStream *StartOps, const IfrOpStream *EndOps, UINT8 *Out);
