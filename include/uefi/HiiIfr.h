// IFR, the internal forms representation inside forms packages: opcodes, their headers and the
// structures of the opcodes that forms producers and the forms browser exchange.
#pragma once

#include "uefi/Hii.h"

using EFI_VARSTORE_ID = UINT16;
using EFI_IMAGE_ID = UINT16;
using EFI_ANIMATION_ID = UINT16;

// A forms package is this header followed by IFR opcodes up to its length.
struct EFI_HII_FORM_PACKAGE_HDR {
  // Length counts this header too, so the opcodes start at offset 4 and fill Length - 4 bytes; a
  // Length of 4 means a package without opcodes.
  EFI_HII_PACKAGE_HEADER Header;
};
static_assert(sizeof(EFI_HII_FORM_PACKAGE_HDR) == 4);

// Opcodes.
inline constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
inline constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
inline constexpr UINT8 EFI_IFR_TEXT_OP = 0x03;
inline constexpr UINT8 EFI_IFR_IMAGE_OP = 0x04;
inline constexpr UINT8 EFI_IFR_ONE_OF_OP = 0x05;
inline constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
inline constexpr UINT8 EFI_IFR_NUMERIC_OP = 0x07;
inline constexpr UINT8 EFI_IFR_PASSWORD_OP = 0x08;
inline constexpr UINT8 EFI_IFR_ONE_OF_OPTION_OP = 0x09;
inline constexpr UINT8 EFI_IFR_SUPPRESS_IF_OP = 0x0A;
inline constexpr UINT8 EFI_IFR_LOCKED_OP = 0x0B;
// Two layouts share this value: EFI_IFR_ACTION is 15 bytes and EFI_IFR_ACTION_1 is 13, so a reader
// must check the opcode's Length before touching QuestionConfig.
inline constexpr UINT8 EFI_IFR_ACTION_OP = 0x0C;
inline constexpr UINT8 EFI_IFR_RESET_BUTTON_OP = 0x0D;
inline constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0E;
// All five REF layouts carry this one opcode and differ only in Length: 13 for REF5, 15 for REF,
// 17 for REF2, 33 for REF3 and 35 for REF4. Adding a field to one of them would break that
// distinction.
inline constexpr UINT8 EFI_IFR_REF_OP = 0x0F;
inline constexpr UINT8 EFI_IFR_NO_SUBMIT_IF_OP = 0x10;
inline constexpr UINT8 EFI_IFR_INCONSISTENT_IF_OP = 0x11;
inline constexpr UINT8 EFI_IFR_EQ_ID_VAL_OP = 0x12;
inline constexpr UINT8 EFI_IFR_EQ_ID_ID_OP = 0x13;
inline constexpr UINT8 EFI_IFR_EQ_ID_VAL_LIST_OP = 0x14;
inline constexpr UINT8 EFI_IFR_AND_OP = 0x15;
inline constexpr UINT8 EFI_IFR_OR_OP = 0x16;
inline constexpr UINT8 EFI_IFR_NOT_OP = 0x17;
inline constexpr UINT8 EFI_IFR_RULE_OP = 0x18;
inline constexpr UINT8 EFI_IFR_GRAY_OUT_IF_OP = 0x19;
inline constexpr UINT8 EFI_IFR_DATE_OP = 0x1A;
inline constexpr UINT8 EFI_IFR_TIME_OP = 0x1B;
inline constexpr UINT8 EFI_IFR_STRING_OP = 0x1C;
inline constexpr UINT8 EFI_IFR_REFRESH_OP = 0x1D;
inline constexpr UINT8 EFI_IFR_DISABLE_IF_OP = 0x1E;
inline constexpr UINT8 EFI_IFR_ANIMATION_OP = 0x1F;
inline constexpr UINT8 EFI_IFR_TO_LOWER_OP = 0x20;
inline constexpr UINT8 EFI_IFR_TO_UPPER_OP = 0x21;
inline constexpr UINT8 EFI_IFR_MAP_OP = 0x22;
inline constexpr UINT8 EFI_IFR_ORDERED_LIST_OP = 0x23;
inline constexpr UINT8 EFI_IFR_VARSTORE_OP = 0x24;
inline constexpr UINT8 EFI_IFR_VARSTORE_NAME_VALUE_OP = 0x25;
inline constexpr UINT8 EFI_IFR_VARSTORE_EFI_OP = 0x26;
inline constexpr UINT8 EFI_IFR_VARSTORE_DEVICE_OP = 0x27;
inline constexpr UINT8 EFI_IFR_VERSION_OP = 0x28;
// Closes the innermost open scope, so a reader has to keep count of the nesting; there is no
// operand that names the opcode being closed.
inline constexpr UINT8 EFI_IFR_END_OP = 0x29;
inline constexpr UINT8 EFI_IFR_MATCH_OP = 0x2A;
inline constexpr UINT8 EFI_IFR_GET_OP = 0x2B;
inline constexpr UINT8 EFI_IFR_SET_OP = 0x2C;
inline constexpr UINT8 EFI_IFR_READ_OP = 0x2D;
inline constexpr UINT8 EFI_IFR_WRITE_OP = 0x2E;
inline constexpr UINT8 EFI_IFR_EQUAL_OP = 0x2F;
inline constexpr UINT8 EFI_IFR_NOT_EQUAL_OP = 0x30;
inline constexpr UINT8 EFI_IFR_GREATER_THAN_OP = 0x31;
inline constexpr UINT8 EFI_IFR_GREATER_EQUAL_OP = 0x32;
inline constexpr UINT8 EFI_IFR_LESS_THAN_OP = 0x33;
inline constexpr UINT8 EFI_IFR_LESS_EQUAL_OP = 0x34;
inline constexpr UINT8 EFI_IFR_BITWISE_AND_OP = 0x35;
inline constexpr UINT8 EFI_IFR_BITWISE_OR_OP = 0x36;
inline constexpr UINT8 EFI_IFR_BITWISE_NOT_OP = 0x37;
inline constexpr UINT8 EFI_IFR_SHIFT_LEFT_OP = 0x38;
inline constexpr UINT8 EFI_IFR_SHIFT_RIGHT_OP = 0x39;
inline constexpr UINT8 EFI_IFR_ADD_OP = 0x3A;
inline constexpr UINT8 EFI_IFR_SUBTRACT_OP = 0x3B;
inline constexpr UINT8 EFI_IFR_MULTIPLY_OP = 0x3C;
inline constexpr UINT8 EFI_IFR_DIVIDE_OP = 0x3D;
inline constexpr UINT8 EFI_IFR_MODULO_OP = 0x3E;
inline constexpr UINT8 EFI_IFR_RULE_REF_OP = 0x3F;
inline constexpr UINT8 EFI_IFR_QUESTION_REF1_OP = 0x40;
inline constexpr UINT8 EFI_IFR_QUESTION_REF2_OP = 0x41;
inline constexpr UINT8 EFI_IFR_UINT8_OP = 0x42;
inline constexpr UINT8 EFI_IFR_UINT16_OP = 0x43;
inline constexpr UINT8 EFI_IFR_UINT32_OP = 0x44;
inline constexpr UINT8 EFI_IFR_UINT64_OP = 0x45;
inline constexpr UINT8 EFI_IFR_TRUE_OP = 0x46;
inline constexpr UINT8 EFI_IFR_FALSE_OP = 0x47;
inline constexpr UINT8 EFI_IFR_TO_UINT_OP = 0x48;
inline constexpr UINT8 EFI_IFR_TO_STRING_OP = 0x49;
inline constexpr UINT8 EFI_IFR_TO_BOOLEAN_OP = 0x4A;
inline constexpr UINT8 EFI_IFR_MID_OP = 0x4B;
inline constexpr UINT8 EFI_IFR_FIND_OP = 0x4C;
inline constexpr UINT8 EFI_IFR_TOKEN_OP = 0x4D;
inline constexpr UINT8 EFI_IFR_STRING_REF1_OP = 0x4E;
inline constexpr UINT8 EFI_IFR_STRING_REF2_OP = 0x4F;
inline constexpr UINT8 EFI_IFR_CONDITIONAL_OP = 0x50;
// Length selects the layout here as well: EFI_IFR_QUESTION_REF3_2 takes 4 bytes and
// EFI_IFR_QUESTION_REF3_3 takes 20.
inline constexpr UINT8 EFI_IFR_QUESTION_REF3_OP = 0x51;
// The constant opcodes need no operand: ONE takes 2 bytes where a UINT64 opcode holding 1 takes
// 10.
inline constexpr UINT8 EFI_IFR_ZERO_OP = 0x52;
inline constexpr UINT8 EFI_IFR_ONE_OP = 0x53;
inline constexpr UINT8 EFI_IFR_ONES_OP = 0x54;
inline constexpr UINT8 EFI_IFR_UNDEFINED_OP = 0x55;
inline constexpr UINT8 EFI_IFR_LENGTH_OP = 0x56;
inline constexpr UINT8 EFI_IFR_DUP_OP = 0x57;
inline constexpr UINT8 EFI_IFR_THIS_OP = 0x58;
inline constexpr UINT8 EFI_IFR_SPAN_OP = 0x59;
inline constexpr UINT8 EFI_IFR_VALUE_OP = 0x5A;
// Used by both EFI_IFR_DEFAULT and EFI_IFR_DEFAULT_2. A Length of 5 ends right where Value would
// begin, so such an opcode has no inline value to read.
inline constexpr UINT8 EFI_IFR_DEFAULT_OP = 0x5B;
inline constexpr UINT8 EFI_IFR_DEFAULTSTORE_OP = 0x5C;
inline constexpr UINT8 EFI_IFR_FORM_MAP_OP = 0x5D;
inline constexpr UINT8 EFI_IFR_CATENATE_OP = 0x5E;
inline constexpr UINT8 EFI_IFR_GUID_OP = 0x5F;
inline constexpr UINT8 EFI_IFR_SECURITY_OP = 0x60;
inline constexpr UINT8 EFI_IFR_MODAL_TAG_OP = 0x61;
inline constexpr UINT8 EFI_IFR_REFRESH_ID_OP = 0x62;
inline constexpr UINT8 EFI_IFR_WARNING_IF_OP = 0x63;
inline constexpr UINT8 EFI_IFR_MATCH2_OP = 0x64;

// Question flags.
inline constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
// These are independent bits of the question header's Flags and may be combined: read-only with
// callback is 0x05.
inline constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
inline constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;
inline constexpr UINT8 EFI_IFR_FLAG_REST_STYLE = 0x20;
inline constexpr UINT8 EFI_IFR_FLAG_RECONNECT_REQUIRED = 0x40;
inline constexpr UINT8 EFI_IFR_FLAG_OPTIONS_ONLY = 0x80;

// Value types of options and defaults.
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
// For the four integer types the width in bytes is 1 << type, so 0x02 gives 4. The numbers equal
// EFI_IFR_NUMERIC_SIZE_1 to EFI_IFR_NUMERIC_SIZE_8, which lets the masked flags of a numeric or
// one-of serve as the type of its value.
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_16 = 0x01;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_32 = 0x02;
inline constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_64 = 0x03;
inline constexpr UINT8 EFI_IFR_TYPE_BOOLEAN = 0x04;
inline constexpr UINT8 EFI_IFR_TYPE_TIME = 0x05;
inline constexpr UINT8 EFI_IFR_TYPE_DATE = 0x06;
inline constexpr UINT8 EFI_IFR_TYPE_STRING = 0x07;
inline constexpr UINT8 EFI_IFR_TYPE_OTHER = 0x08;
inline constexpr UINT8 EFI_IFR_TYPE_UNDEFINED = 0x09;
inline constexpr UINT8 EFI_IFR_TYPE_ACTION = 0x0A;
// EFI_IFR_TYPE_VALUE has no member for this type; the extent of the bytes follows from the
// opcode's Length less the offset of Value.
inline constexpr UINT8 EFI_IFR_TYPE_BUFFER = 0x0B;
// The widest inline value: EFI_HII_REF is 2 + 2 + 16 + 2 = 22 bytes, which sets the size of
// EFI_IFR_TYPE_VALUE.
inline constexpr UINT8 EFI_IFR_TYPE_REF = 0x0C;

// Default stores.
inline constexpr UINT16 EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
inline constexpr UINT16 EFI_HII_DEFAULT_CLASS_MANUFACTURING = 0x0001;
inline constexpr UINT16 EFI_HII_DEFAULT_CLASS_SAFE = 0x0002;
// The BEGIN values open ranges rather than name single stores: platform ids run from 0x4000 to
// 0x7FFF, hardware ids from 0x8000 to 0xBFFF and firmware ids from 0xC000 up.
inline constexpr UINT16 EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN = 0x4000;
inline constexpr UINT16 EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN = 0x8000;
inline constexpr UINT16 EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN = 0xC000;

// Flags of particular opcodes.
inline constexpr UINT8 EFI_IFR_FLAGS_HORIZONTAL = 0x01; // subtitle
// Low bits are reused from opcode to opcode: 0x01 is also horizontal for a subtitle, multi-line
// for a string and unique for an ordered list. Flags can therefore be read only once the opcode is
// known.
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;
// A mask for a two-bit field, to be compared with the SIZE values after masking;
// EFI_IFR_NUMERIC_SIZE_1 is zero and cannot be found with a plain bit test.
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03; // numeric and one-of: the value's width
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
// Another two-bit mask, beside the size field. Flags of 0x12 split into 0x12 & 0x03 = 2, a 4-byte
// value, and 0x12 & 0x30 = 0x10, shown as unsigned decimal.
inline constexpr UINT8 EFI_IFR_DISPLAY = 0x30;
inline constexpr UINT8 EFI_IFR_DISPLAY_INT_DEC = 0x00;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_DEC = 0x10;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_HEX = 0x20;
inline constexpr UINT8 EFI_IFR_STRING_MULTI_LINE = 0x01;
inline constexpr UINT8 EFI_IFR_UNIQUE_SET = 0x01; // ordered list
inline constexpr UINT8 EFI_IFR_NO_EMPTY_SET = 0x02;
// Separate bits, so one option can be the standard and the manufacturing default at once, with
// 0x30.
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;
inline constexpr UINT8 QF_DATE_YEAR_SUPPRESS = 0x01;
inline constexpr UINT8 QF_DATE_MONTH_SUPPRESS = 0x02;
inline constexpr UINT8 QF_DATE_DAY_SUPPRESS = 0x04;
// Masks the storage choice out of a date's flags; the result is one of the QF_STORAGE values
// below, which time questions share. The suppress bits lie outside the mask and can be set along
// with it.
inline constexpr UINT8 QF_DATE_STORAGE = 0x30;
inline constexpr UINT8 QF_TIME_HOUR_SUPPRESS = 0x01;
inline constexpr UINT8 QF_TIME_MINUTE_SUPPRESS = 0x02;
inline constexpr UINT8 QF_TIME_SECOND_SUPPRESS = 0x04;
inline constexpr UINT8 QF_TIME_STORAGE = 0x30;
inline constexpr UINT8 QF_STORAGE_NORMAL = 0x00;
inline constexpr UINT8 QF_STORAGE_TIME = 0x10;
inline constexpr UINT8 QF_STORAGE_WAKEUP = 0x20;

#pragma pack(push, 1)

// Every opcode starts with this: the opcode, its length (header included, at most 127) and
// whether a scope opens that an END opcode closes.
struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  // Length and Scope share the second byte, Length in the low seven bits: 0x8E is a length of 14
  // with a scope opened. Walking a package means advancing by Length, which also steps over
  // unknown opcodes; a value below 2 cannot cover this header, and 0 would leave the walk in
  // place.
  UINT8 Length : 7;
  UINT8 Scope : 1;
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

struct EFI_IFR_STATEMENT_HEADER {
  // Texts are held as string ids and looked up in the string packages, so the same form serves
  // every language.
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};

struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  // Expressions and REF opcodes find a question by this number, so it has to be unique within the
  // formset; zero is reserved.
  EFI_QUESTION_ID QuestionId;
  // Matches the VarStoreId of a storage opcode declared earlier in the formset; zero means the
  // question has no storage behind it.
  EFI_VARSTORE_ID VarStoreId;
  // The question itself doesn't tell which member applies. The store named by VarStoreId decides:
  // name/value storage uses VarName, while buffer and UEFI variable storage use VarOffset, a byte
  // offset into the store.
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 Flags;
};
// With the 2-byte opcode header in front, the fields of a particular question type begin at offset
// 13.
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);

// The class GUIDs (Flags & 3 of them) follow the fixed part.
struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  // The low two bits give 0 to 3 class GUIDs of 16 bytes from offset 23 on. One GUID makes the
  // opcode 39 bytes and three make it 71, still under the 127 that Length can hold.
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_FORM_SET) == 23);

struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};
static_assert(sizeof(EFI_IFR_FORM) == 6);

struct EFI_IFR_FORM_MAP_METHOD {
  EFI_STRING_ID MethodTitle;
  EFI_GUID MethodIdentifier;
};

// The methods follow the fixed part.
struct EFI_IFR_FORM_MAP {
  EFI_IFR_OP_HEADER Header;
  // No count is stored; it is (Length - 4) / 18, as a method takes 18 bytes. A Length of 40 means
  // two methods, and six are the most that fit in 127 bytes.
  EFI_FORM_ID FormId;
};

struct EFI_IFR_END {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7);

struct EFI_IFR_TEXT {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_STRING_ID TextTwo;
};
static_assert(sizeof(EFI_IFR_TEXT) == 8);

struct EFI_IFR_IMAGE {
  EFI_IFR_OP_HEADER Header;
  EFI_IMAGE_ID Id;
};

struct EFI_IFR_ANIMATION {
  EFI_IFR_OP_HEADER Header;
  EFI_ANIMATION_ID Id;
};

struct EFI_IFR_RESET_BUTTON {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  // Names the default store whose values the button applies; it corresponds to DefaultId in
  // EFI_IFR_DEFAULTSTORE and in the questions' defaults.
  EFI_DEFAULT_ID DefaultId;
};
static_assert(sizeof(EFI_IFR_RESET_BUTTON) == 8);

struct EFI_IFR_ACTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_STRING_ID QuestionConfig;
};
static_assert(sizeof(EFI_IFR_ACTION) == 15);

struct EFI_IFR_ACTION_1 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};

// REF, REF2 ... REF5: a goto to a form, a question, a formset, a device's formset, or the
// target the question's value names.
struct EFI_IFR_REF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
};
static_assert(sizeof(EFI_IFR_REF) == 15);

struct EFI_IFR_REF2 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  // REF2 to REF4 each append to the layout before them, so FormId stays at offset 13 and
  // QuestionId at 15 in all that have them.
  EFI_QUESTION_ID QuestionId;
};
static_assert(sizeof(EFI_IFR_REF2) == 17);

struct EFI_IFR_REF3 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
};
static_assert(sizeof(EFI_IFR_REF3) == 33);

struct EFI_IFR_REF4 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_IFR_REF4) == 35);

// Carries no target of its own: the form, question, formset and device path come from the
// question's value, an EFI_HII_REF.
struct EFI_IFR_REF5 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};

struct EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14);

// Minimum, maximum and step of a numeric or one-of question, in the width its flags give.
union MINMAXSTEP_DATA {
  // The variants overlap from offset 0, so the width must be taken from the flags before any
  // member is read. The bytes 00 0A 01 are minimum 0, maximum 10 and step 1 as u8, but read as u16
  // the minimum becomes 0x0A00, or 2560.
  struct {
    UINT8 MinValue;
    UINT8 MaxValue;
    UINT8 Step;
  } u8;
  struct {
    UINT16 MinValue;
    UINT16 MaxValue;
    UINT16 Step;
  } u16;
  struct {
    UINT32 MinValue;
    UINT32 MaxValue;
    UINT32 Step;
  } u32;
  struct {
    UINT64 MinValue;
    UINT64 MaxValue;
    UINT64 Step;
  } u64;
};
static_assert(sizeof(MINMAXSTEP_DATA) == 24);

// The opcode is as long as its width needs: 14 + 3 x width bytes.
struct EFI_IFR_NUMERIC {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  // Sized for the widest case. A one-byte numeric is 17 bytes long while sizeof(EFI_IFR_NUMERIC)
  // is 38, so copying the whole structure from a package would run into the following opcodes; use
  // Length.
  MINMAXSTEP_DATA data;
};
static_assert(__builtin_offsetof(EFI_IFR_NUMERIC, data) == 14);

// Field for field the same layout as EFI_IFR_NUMERIC, including the width in Flags. The choices
// are ONE_OF_OPTION opcodes within its scope.
struct EFI_IFR_ONE_OF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
  MINMAXSTEP_DATA data;
};
static_assert(__builtin_offsetof(EFI_IFR_ONE_OF, data) == 14);

struct EFI_IFR_STRING {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Sizes count characters, not bytes. Stored as CHAR16, a MaxSize of 20 takes 40 bytes; one byte
  // limits the count to 255.
  UINT8 MinSize;
  UINT8 MaxSize;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_STRING) == 16);

struct EFI_IFR_PASSWORD {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Two bytes wide, unlike the sizes of EFI_IFR_STRING, so the two question types can't share a
  // layout past the question header.
  UINT16 MinSize;
  UINT16 MaxSize;
};
static_assert(sizeof(EFI_IFR_PASSWORD) == 17);

struct EFI_IFR_ORDERED_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // The number of entries the value has room for. Their width isn't stated here and comes from the
  // Type of the nested options.
  UINT8 MaxContainers;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_ORDERED_LIST) == 15);

struct EFI_IFR_DATE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};

struct EFI_IFR_TIME {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};

// The option is as long as its value's type needs: 6 + width bytes.
struct EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  // Only the bytes that Type calls for are present: a boolean option is 7 bytes long, a date
  // option 10 and a REF option 28. Reading a wider member than Type names would take in bytes of
  // the next opcode.
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(__builtin_offsetof(EFI_IFR_ONE_OF_OPTION, Value) == 6);

struct EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  UINT16 DefaultId;
};
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6);

// A default value of the enclosing question; DEFAULT_2 takes it from the VALUE opcode inside.
struct EFI_IFR_DEFAULT {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
  // Starts at offset 5, one byte earlier than in EFI_IFR_ONE_OF_OPTION because there is no Flags
  // byte; a 32-bit default is thus 9 bytes long.
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(__builtin_offsetof(EFI_IFR_DEFAULT, Value) == 5);

struct EFI_IFR_DEFAULT_2 {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
};

// Buffer storage; Name (ASCII, NUL-terminated) follows.
struct EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Size;
  // The one declared byte is room for the NUL of an empty name. "Setup" needs 6 bytes and gives a
  // Length of 28; with 127 as the limit, a name can have at most 104 characters.
  UINT8 Name[1];
};
static_assert(__builtin_offsetof(EFI_IFR_VARSTORE, Name) == 22);

// Storage in a UEFI variable; Name (ASCII, NUL-terminated) follows.
struct EFI_IFR_VARSTORE_EFI {
  EFI_IFR_OP_HEADER Header;
  // The id precedes the GUID here but follows it in EFI_IFR_VARSTORE, so the two storage opcodes
  // can't be read through one structure.
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT16 Size;
  UINT8 Name[1];
};
static_assert(__builtin_offsetof(EFI_IFR_VARSTORE_EFI, Name) == 26);

// Has neither size nor name: each value in this kind of store is found by the VarName string of
// its question.
struct EFI_IFR_VARSTORE_NAME_VALUE {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_VARSTORE_NAME_VALUE) == 20);

struct EFI_IFR_VARSTORE_DEVICE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
};

// A vendor's opcode: its data follows the GUID.
struct EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  // The vendor data is Length - 18 bytes, at most 109. The GUID must be compared before that data
  // is interpreted, since every vendor shares the same opcode.
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_GUID) == 18);

struct EFI_IFR_REFRESH {
  EFI_IFR_OP_HEADER Header;
  // In seconds; zero turns automatic refreshing off.
  UINT8 RefreshInterval;
};

struct EFI_IFR_REFRESH_ID {
  EFI_IFR_OP_HEADER Header;
  // Refreshing is driven by signalling this event group, in place of the polling interval of
  // EFI_IFR_REFRESH.
  EFI_GUID RefreshEventGroupId;
};

struct EFI_IFR_SECURITY {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Permissions;
};

struct EFI_IFR_MODAL_TAG {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_VERSION {
  EFI_IFR_OP_HEADER Header;
};

// Conditions around statements and questions; their expression opcodes follow in scope.
struct EFI_IFR_SUPPRESS_IF {
  // Opens a scope that holds the condition's expression first and then the statements it governs,
  // up to the matching END. Dropping that END would put the statements after it under the
  // condition too.
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_GRAY_OUT_IF {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_DISABLE_IF {
  EFI_IFR_OP_HEADER Header;
};

struct EFI_IFR_NO_SUBMIT_IF {
  EFI_IFR_OP_HEADER Header;
  // The message shown when the condition is true, that is, when the check fails: the expression
  // describes the bad state, not the valid one.
  EFI_STRING_ID Error;
};

struct EFI_IFR_INCONSISTENT_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
};

struct EFI_IFR_WARNING_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Warning;
  // In seconds; with zero the warning stays until the user acknowledges it.
  UINT8 TimeOut;
};

struct EFI_IFR_RULE {
  EFI_IFR_OP_HEADER Header;
  // EFI_IFR_RULE_REF evaluates the rule's expression by this number, so the two must agree.
  UINT8 RuleId;
};

struct EFI_IFR_VALUE {
  EFI_IFR_OP_HEADER Header;
};

// Expression opcodes with operands of their own.
struct EFI_IFR_EQ_ID_VAL {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  // Only a 16-bit constant fits. Comparing with a wider one takes a question reference, a UINT32
  // or UINT64 opcode and EQUAL instead.
  UINT16 Value;
};

struct EFI_IFR_EQ_ID_ID {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId1;
  EFI_QUESTION_ID QuestionId2;
};

struct EFI_IFR_EQ_ID_VAL_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 ListLength;
  // Holds ListLength entries although one is declared, so the opcode is 6 + 2 x ListLength bytes:
  // three values make 12. At most 60 fit within the 127-byte limit.
  UINT16 ValueList[1];
};

struct EFI_IFR_QUESTION_REF1 {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
};

struct EFI_IFR_QUESTION_REF3_2 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
};

struct EFI_IFR_QUESTION_REF3_3 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
  EFI_GUID Guid;
};

struct EFI_IFR_RULE_REF {
  EFI_IFR_OP_HEADER Header;
  UINT8 RuleId;
};

struct EFI_IFR_STRING_REF1 {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID StringId;
};

struct EFI_IFR_UINT8 {
  EFI_IFR_OP_HEADER Header;
  UINT8 Value;
};

struct EFI_IFR_UINT16 {
  EFI_IFR_OP_HEADER Header;
  UINT16 Value;
};

struct EFI_IFR_UINT32 {
  EFI_IFR_OP_HEADER Header;
  UINT32 Value;
};

struct EFI_IFR_UINT64 {
  EFI_IFR_OP_HEADER Header;
  UINT64 Value;
};

struct EFI_IFR_TO_STRING {
  EFI_IFR_OP_HEADER Header;
  UINT8 Format;
};

struct EFI_IFR_FIND {
  EFI_IFR_OP_HEADER Header;
  UINT8 Format;
};

struct EFI_IFR_SPAN {
  EFI_IFR_OP_HEADER Header;
  UINT8 Flags;
};

struct EFI_IFR_GET {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  // As in the question header, the kind of store named by VarStoreId decides between name and
  // offset.
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  // One of the EFI_IFR_TYPE values. It is needed because the access goes straight to storage,
  // without a question that would supply the type and width.
  UINT8 VarStoreType;
};

// Laid out exactly like EFI_IFR_GET, 7 bytes in all; only OpCode tells reading from writing. The
// value to store comes from the expression stack, not from a field.
struct EFI_IFR_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 VarStoreType;
};

struct EFI_IFR_MATCH2 {
  EFI_IFR_OP_HEADER Header;
  // Selects the regular expression syntax of the pattern; the pattern and the string themselves
  // are operands on the expression stack.
  EFI_GUID SyntaxType;
};

#pragma pack(pop)
