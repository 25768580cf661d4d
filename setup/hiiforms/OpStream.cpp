// The growing opcode stream and its builders. Each builder fills a zeroed template of its opcode
// and appends it; a scoped question appends its option and default streams and the closing END
// after it. Growth may move the buffer, so a builder hands back the opcode's place taken after
// its last append; when any append fails the stream is cut back to where the builder began, so
// no half-built opcode is left in it.
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "setup/hiiforms/HiiForms.h"

namespace {

// Builds form opcodes as packed bytes in a pool buffer that grows on demand. The opcode builders
// end in AppendIfrOpcode, which writes the two-byte header, and ReserveIfrOpStreamBytes, which
// enlarges the buffer and moves Used forward. Builders of questions that can hold options or
// defaults go through AppendQuestion, where a StreamMark takes Used back if a later append fails.
// A returned pointer holds good until the next append to the same stream, so keep an offset if you
// need the place for longer. Option and default streams are copied in and stay the caller's to
// destroy.
constexpr UINTN kMaxOpcodeSize = 0x7F;

// Undoes a builder's appends unless it reached its end.
class StreamMark {
public:
  // Start is an offset, not a pointer, so it still names the right place after growth has moved
  // the buffer.
  explicit StreamMark(IfrOpStream *Ops) : Ops(Ops), Start(Ops->Used) {}
  ~StreamMark() {
    if (!Kept) {
      // Capacity gained meanwhile is kept; the bytes past Used are simply written over by later
      // appends.
      Ops->Used = Start;
    }
  }
  StreamMark(const StreamMark &) = delete;
  StreamMark &operator=(const StreamMark &) = delete;
  // The opcode that begins at the mark, in the buffer as it now is.
  UINT8 *Keep() {
    Kept = true;
    // Bytes is read here, after the last append, because an address taken earlier could point into
    // a buffer since replaced.
    return Ops->Bytes + Start;
  }

private:
  IfrOpStream *Ops;
  UINTN Start;
  bool Kept = false;
};

// The size bits hold a power of two: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes. Flags 0x12, for
// example, keep 2 and give 4; the other flag bits do not matter.
UINTN WidthOfSizeFlags(UINT8 Flags) {
  return UINTN(1) << (Flags & EFI_IFR_NUMERIC_SIZE);
}

// Stores the low Width bytes of Value at P.
VOID StoreValue(UINT8 *P, UINT64 Value, UINTN Width) {
  // Low byte first: 0x1234 with Width 2 is stored as 34 12, with Width 1 as 34. Width must not
  // pass 8, or the shift would exceed the 64 bits of Value.
  for (UINTN I = 0; I < Width; ++I) {
    P[I] = static_cast<UINT8>(Value >> (8 * I));
  }
}

// Fills bytes 2 to 12 of the opcode, right after the two header bytes. That is why the callers put
// their own first field at offset 13. The header itself is left for AppendIfrOpcode.
VOID FillQuestionHeader(UINT8 *Op, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                        UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                        UINT8 QuestionFlags) {
  auto *Q = reinterpret_cast<EFI_IFR_QUESTION_HEADER *>(Op + sizeof(EFI_IFR_OP_HEADER));
  Q->Header.Prompt = Prompt;
  Q->Header.Help = Help;
  Q->QuestionId = QuestionId;
  Q->VarStoreId = VarStoreId;
  Q->VarStoreInfo.VarOffset = VarOffset;
  Q->Flags = QuestionFlags;
}

// Appends the question opcode in Template (Size bytes), then Options, Defaults and END when the
// question opens a scope.
UINT8 *AppendQuestion(IfrOpStream *Ops, UINT8 *Template, UINT8 OpCode, UINTN Size, BOOLEAN Scoped,
                      const IfrOpStream *Options, const IfrOpStream *Defaults) {
  // The mark has to be set before the first append, since it records where the cut goes.
  StreamMark Mark(Ops);
  if (AppendIfrOpcode(Ops, Template, OpCode, Size, 0, Scoped ? 1 : 0) == nullptr) {
    return nullptr;
  }
  // The scope bit and the END opcode must go together, so both hang on Scoped. Without a scope,
  // Options and Defaults are not looked at.
  if (Scoped) {
    // Options come first, then defaults, then END, which closes the scope. A null stream is
    // skipped, and an empty one counts as success because reserving zero bytes still returns a
    // place.
    if ((Options != nullptr && AppendIfrOpStream(Ops, Options) == nullptr) ||
        (Defaults != nullptr && AppendIfrOpStream(Ops, Defaults) == nullptr) ||
        AppendEndOp(Ops) == nullptr) {
      return nullptr;
    }
  }
  return Mark.Keep();
}

} // namespace

IfrOpStream *CreateIfrOpStream() {
  // The zeroed block also sets Used to 0, so the first opcode lands at the start of Bytes.
  auto *Ops = static_cast<IfrOpStream *>(ObtainZeroedPool(sizeof(IfrOpStream)));
  if (Ops == nullptr) {
    return nullptr;
  }
  Ops->Bytes = static_cast<UINT8 *>(ObtainZeroedPool(kIfrOpStreamGrowth));
  if (Ops->Bytes == nullptr) {
    ReleasePool(Ops);
    return nullptr;
  }
  Ops->Capacity = kIfrOpStreamGrowth;
  return Ops;
}

// Accepts null, so a caller can clean up without checking whether creation succeeded.
VOID DestroyIfrOpStream(IfrOpStream *Ops) {
  if (Ops == nullptr) {
    return;
  }
  if (Ops->Bytes != nullptr) {
    ReleasePool(Ops->Bytes);
  }
  ReleasePool(Ops);
}

UINT8 *ReserveIfrOpStreamBytes(IfrOpStream *Ops, UINTN Count) {
  // Keeps both sums below from wrapping: Used + Count, and Capacity + Count + kIfrOpStreamGrowth.
  // A wrapped sum would pass as a small size and the copy would run past the buffer.
  if (Count > ~UINTN(0) - Ops->Used - kIfrOpStreamGrowth - Ops->Capacity) {
    return nullptr;
  }
  if (Ops->Capacity < Ops->Used + Count) {
    // Growing from Capacity rather than Used always makes room, as Used does not exceed Capacity.
    // The extra kIfrOpStreamGrowth bytes let the next small appends pass without another resize.
    const UINTN Grown = Ops->Capacity + Count + kIfrOpStreamGrowth;
    auto *Bytes = static_cast<UINT8 *>(ResizePool(Ops->Capacity, Grown, Ops->Bytes));
    // Bytes, Capacity and Used change only after the resize has succeeded, so a refused request
    // leaves the stream's fields as they were.
    if (Bytes == nullptr) {
      return nullptr;
    }
    Ops->Bytes = Bytes;
    Ops->Capacity = Grown;
  }
  // Taken after any growth, so it points into the current buffer. The bytes there may be leftovers
  // of a builder that was cut back, so the caller has to fill all Count of them.
  UINT8 *Place = Ops->Bytes + Ops->Used;
  Ops->Used += Count;
  return Place;
}

UINT8 *AppendIfrOpcode(IfrOpStream *Ops, VOID *Template, UINT8 OpCode, UINTN FixedSize,
                       UINTN ExtraSize, UINT8 Scope) {
  const UINTN Size = FixedSize + ExtraSize;
  // The length field has seven bits, so 8 fixed and 0x78 extra bytes, 0x80 together, are refused.
  // FixedSize > Size catches a sum that wrapped round.
  if (Size < sizeof(EFI_IFR_OP_HEADER) || Size > kMaxOpcodeSize || FixedSize > Size) {
    return nullptr;
  }
  auto *Bytes = static_cast<UINT8 *>(Template);
  // The header is written into the caller's Template, which must therefore be writable and hold at
  // least FixedSize bytes.
  Bytes[0] = OpCode;
  // Length sits in the low seven bits and scope in the top one: a scoped opcode of 6 bytes gets
  // 0x86. Only bit 0 of Scope survives the cast, so pass 0 or 1.
  Bytes[1] = static_cast<UINT8>((Scope << 7) | (Size & kMaxOpcodeSize));
  UINT8 *Place = ReserveIfrOpStreamBytes(Ops, Size);
  if (Place == nullptr) {
    return nullptr;
  }
  // Just the fixed part is copied. The ExtraSize bytes behind it are reserved and counted in the
  // length, but the caller must write them through the returned place.
  MoveBytes(Place, Bytes, FixedSize);
  return Place;
}

UINT8 *AppendPlainIfrOpcode(IfrOpStream *Ops, VOID *Template, UINT8 OpCode, UINTN Size) {
  return AppendIfrOpcode(Ops, Template, OpCode, Size, 0, 0);
}

UINT8 *AppendIfrBytes(IfrOpStream *Ops, const VOID *Data, UINTN Size) {
  // Data must lie outside this stream's own buffer, because growth may move that buffer before the
  // copy is made.
  UINT8 *Place = ReserveIfrOpStreamBytes(Ops, Size);
  if (Place != nullptr) {
    MoveBytes(Place, Data, Size);
  }
  return Place;
}

UINT8 *AppendIfrOpStream(IfrOpStream *Ops, const IfrOpStream *OtherOps) {
  return AppendIfrBytes(Ops, OtherOps->Bytes, OtherOps->Used);
}

UINT8 *AppendEndOp(IfrOpStream *Ops) {
  EFI_IFR_END Op = {};
  return AppendPlainIfrOpcode(Ops, &Op, EFI_IFR_END_OP, sizeof Op);
}

UINT8 *AppendOneOfOptionOp(IfrOpStream *Ops, EFI_STRING_ID StringId, UINT8 Flags, UINT8 Type,
                           UINT64 Value) {
  // Indexed by option type: the 8, 16, 32 and 64 bit numbers, boolean, time, date and string id.
  // Time takes three bytes and date four, packed into Value from the low byte up.
  constexpr UINT8 kWidths[] = {1, 2, 4, 8, 1, 3, 4, 2};
  // Must come before the table is read, as Type is the index; types 8 and up are refused.
  if (Type >= sizeof kWidths) {
    return nullptr;
  }
  UINT8 Op[6 + 8] = {};
  StoreUnaligned16(Op + 2, StringId);
  // Other bits are dropped, so a caller can set just the two default markers here.
  Op[4] = Flags & (EFI_IFR_OPTION_DEFAULT | EFI_IFR_OPTION_DEFAULT_MFG);
  Op[5] = Type;
  StoreValue(Op + 6, Value, kWidths[Type]);
  // The opcode ends with its value: type 1 has a width of 2 and gives 8 bytes, type 5 gives 9.
  return AppendPlainIfrOpcode(Ops, Op, EFI_IFR_ONE_OF_OPTION_OP, 6U + kWidths[Type]);
}

// Template is laid out as a whole opcode of OpSize bytes, but its first 18, header and GUID, are
// ignored and built here instead.
UINT8 *AppendGuidOp(IfrOpStream *Ops, const EFI_GUID *Guid, const VOID *Template, UINTN OpSize) {
  constexpr UINTN kFixed = 2 + sizeof(EFI_GUID);
  // The lower bound keeps OpSize - kFixed from wrapping, and the upper one keeps the copy inside
  // Op.
  if (OpSize < kFixed || OpSize > kMaxOpcodeSize) {
    return nullptr;
  }
  UINT8 Op[kMaxOpcodeSize] = {};
  AssignGuid(reinterpret_cast<EFI_GUID *>(Op + 2), Guid);
  if (Template != nullptr) {
    MoveBytes(Op + kFixed, static_cast<const UINT8 *>(Template) + kFixed, OpSize - kFixed);
  }
  return AppendPlainIfrOpcode(Ops, Op, EFI_IFR_GUID_OP, OpSize);
}

UINT8 *AppendLabelOp(IfrOpStream *Ops, UINT16 LabelNumber) {
  UINT8 Op[kIfrLabelOpSize] = {};
  // Byte 18 is the first after the GUID and tells which extension opcode this is; the label number
  // follows in bytes 19 and 20.
  Op[18] = kIfrExtendLabel;
  StoreUnaligned16(Op + 19, LabelNumber);
  return AppendGuidOp(Ops, &kIfrExtensionGuid, Op, sizeof Op);
}

UINT8 *AppendActionOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                      EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig) {
  UINT8 Op[sizeof(EFI_IFR_ACTION)] = {};
  // Store id 0 and offset 0 mean that the question has no storage behind it.
  FillQuestionHeader(Op, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  StoreUnaligned16(Op + 13, QuestionConfig);
  return AppendPlainIfrOpcode(Ops, Op, EFI_IFR_ACTION_OP, sizeof Op);
}

UINT8 *AppendSubtitleOp(IfrOpStream *Ops, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                        UINT8 Scope) {
  UINT8 Op[sizeof(EFI_IFR_SUBTITLE)] = {};
  StoreUnaligned16(Op + 2, Prompt);
  StoreUnaligned16(Op + 4, Help);
  Op[6] = Flags;
  // With Scope set, the caller must append the subtitle's contents and then call AppendEndOp
  // itself; no END is added here.
  return AppendIfrOpcode(Ops, Op, EFI_IFR_SUBTITLE_OP, sizeof Op, 0, Scope != 0 ? 1 : 0);
}

UINT8 *AppendGotoOp(IfrOpStream *Ops, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                    UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId) {
  UINT8 Op[sizeof(EFI_IFR_REF)] = {};
  FillQuestionHeader(Op, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  StoreUnaligned16(Op + 13, FormId);
  return AppendPlainIfrOpcode(Ops, Op, EFI_IFR_REF_OP, sizeof Op);
}

UINT8 *AppendGotoExOp(IfrOpStream *Ops, EFI_FORM_ID RefFormId, EFI_STRING_ID Prompt,
                      EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                      EFI_QUESTION_ID RefQuestionId, const EFI_GUID *RefFormSetGuid,
                      EFI_STRING_ID RefDevicePathStringId) {
  // The longest form is filled in first, and Size then decides how much of it is appended. The
  // shorter forms are prefixes of it.
  UINT8 Op[sizeof(EFI_IFR_REF4)] = {};
  FillQuestionHeader(Op, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  StoreUnaligned16(Op + 13, RefFormId);
  StoreUnaligned16(Op + 15, RefQuestionId);
  if (RefFormSetGuid != nullptr) {
    AssignGuid(reinterpret_cast<EFI_GUID *>(Op + 17), RefFormSetGuid);
  }
  StoreUnaligned16(Op + 33, RefDevicePathStringId);
  // The last field in use picks the form, so fields before it go along as zeros when not given.
  // With only RefQuestionId set the opcode has 17 bytes; with a device path string it has 35, even
  // without a GUID.
  const UINTN Size = RefDevicePathStringId != 0  ? sizeof(EFI_IFR_REF4)
                     : RefFormSetGuid != nullptr ? sizeof(EFI_IFR_REF3)
                     : RefQuestionId != 0        ? sizeof(EFI_IFR_REF2)
                                                 : sizeof(EFI_IFR_REF);
  return AppendPlainIfrOpcode(Ops, Op, EFI_IFR_REF_OP, Size);
}

UINT8 *AppendTextOp(IfrOpStream *Ops, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                    EFI_STRING_ID TextTwo) {
  UINT8 Op[sizeof(EFI_IFR_TEXT)] = {};
  StoreUnaligned16(Op + 2, Prompt);
  StoreUnaligned16(Op + 4, Help);
  StoreUnaligned16(Op + 6, TextTwo);
  return AppendPlainIfrOpcode(Ops, Op, EFI_IFR_TEXT_OP, sizeof Op);
}

UINT8 *AppendCheckBoxOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                        UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                        UINT8 QuestionFlags, UINT8 CheckBoxFlags, const IfrOpStream *Defaults) {
  UINT8 Op[sizeof(EFI_IFR_CHECKBOX)] = {};
  FillQuestionHeader(Op, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Op[13] = CheckBoxFlags;
  // A scope is opened only when there is a Defaults stream; without one the checkbox stands alone
  // and gets no END.
  return AppendQuestion(Ops, Op, EFI_IFR_CHECKBOX_OP, sizeof Op, Defaults != nullptr, nullptr,
                        Defaults);
}

UINT8 *AppendNumericOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                       UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                       UINT8 QuestionFlags, UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum,
                       UINT64 Step, const IfrOpStream *Defaults) {
  const UINTN Width = WidthOfSizeFlags(NumericFlags);
  // Sized for the widest case, three 8-byte values; narrower numerics use and append just the
  // front part.
  UINT8 Op[14 + 3 * 8] = {};
  FillQuestionHeader(Op, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Op[13] = NumericFlags;
  StoreValue(Op + 14, Minimum, Width);
  // The three values are packed by Width. With Width 2 the minimum is at 14, the maximum at 16 and
  // the step at 18, which makes 20 bytes.
  StoreValue(Op + 14 + Width, Maximum, Width);
  StoreValue(Op + 14 + 2 * Width, Step, Width);
  return AppendQuestion(Ops, Op, EFI_IFR_NUMERIC_OP, 14 + 3 * Width, Defaults != nullptr, nullptr,
                        Defaults);
}

UINT8 *AppendStringOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                      UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                      UINT8 QuestionFlags, UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize,
                      const IfrOpStream *Defaults) {
  UINT8 Op[sizeof(EFI_IFR_STRING)] = {};
  FillQuestionHeader(Op, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Op[13] = MinSize;
  Op[14] = MaxSize;
  Op[15] = StringFlags & EFI_IFR_STRING_MULTI_LINE;
  return AppendQuestion(Ops, Op, EFI_IFR_STRING_OP, sizeof Op, Defaults != nullptr, nullptr,
                        Defaults);
}

UINT8 *AppendOneOfOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                     UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                     UINT8 QuestionFlags, UINT8 OneOfFlags, const IfrOpStream *Options,
                     const IfrOpStream *Defaults) {
  const UINTN Width = WidthOfSizeFlags(OneOfFlags);
  UINT8 Op[14 + 3 * 8] = {};
  FillQuestionHeader(Op, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Op[13] = OneOfFlags;
  // Minimum, maximum and step stay zero, but their room still counts: Width 1 gives 17 bytes. The
  // scope is opened even when both streams are null, so an END always follows.
  return AppendQuestion(Ops, Op, EFI_IFR_ONE_OF_OP, 14 + 3 * Width, TRUE, Options, Defaults);
}

UINT8 *AppendOrderedListOp(IfrOpStream *Ops, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                           UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                           UINT8 QuestionFlags, UINT8 ListFlags, UINT8, UINT8 MaxContainers,
                           const IfrOpStream *Options, const IfrOpStream *Defaults) {
  UINT8 Op[sizeof(EFI_IFR_ORDERED_LIST)] = {};
  FillQuestionHeader(Op, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Op[13] = MaxContainers;
  Op[14] = ListFlags;
  // Scoped whatever the streams are, as with AppendOneOfOp, since the entries of the list live
  // inside the scope.
  return AppendQuestion(Ops, Op, EFI_IFR_ORDERED_LIST_OP, sizeof Op, TRUE, Options, Defaults);
}
