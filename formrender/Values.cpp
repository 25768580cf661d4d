// Question values as the rows show them: "[X]" for a checkbox, the bracketed number in its
// display base, the three bracketed parts of a date or time, a string, the chosen one-of option
// and the ordered list's options one per line. A one-of or ordered-list value that its options
// do not account for is corrected for the browser after one dialog (EFI_NOT_FOUND with
// KeepHighlight set), so that the form comes back with a value that has an option.
//
// Selected, each question type runs its editor (the editors' own files).
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "formrender/FormRender.h"
#include "formrender/MenuRows.h"
#include "formrender/decoration/Decoration.h"

namespace {

// The count includes the terminator, so a value text holds at most 511 characters and longer text
// is cut without an error.
constexpr UINTN kTextChars = 512;

UINT8 gAdjustMode = kAdjustInteractive;

// A growing value text: pieces appended, each after a narrow marker where asked.
struct Text {
  // The struct has no destructor, so the pool buffer outlives it: ProcessOptions either releases
  // it or passes it on through TextOut.
  CHAR16 *Buffer = static_cast<CHAR16 *>(ObtainZeroedPool(kTextChars * sizeof(CHAR16)));
  UINTN Used = 0;
  // The terminator is rewritten after every piece, so the buffer is a complete string between
  // calls. Both tests on Used keep one element free for it.
  void Add(const CHAR16 *Piece, bool Marker = false) {
    if (Buffer == nullptr || Piece == nullptr) {
      return;
    }
    if (Marker && Used + 1 < kTextChars) {
      Buffer[Used++] = kNarrowMarker;
    }
    for (; *Piece != 0 && Used + 1 < kTextChars; ++Piece) {
      Buffer[Used++] = *Piece;
    }
    Buffer[Used] = 0;
  }
  // The size goes to FormatToBuffer in bytes. A 64-bit number has at most 20 decimal digits, so 48
  // characters hold it together with a sign.
  void Format(const CHAR16 *Format, UINT64 Value) {
    CHAR16 Piece[48];
    FormatToBuffer(Piece, sizeof Piece, Format, Value);
    Add(Piece);
  }
};

UINTN OpLength(const FormViewStatement *S) {
  return S->OpCode->Length & 0x7F;
}

const UINT8 *Op(const FormViewStatement *S) {
  return reinterpret_cast<const UINT8 *>(S->OpCode);
}

// The number types count up from 0, so the type is also the shift: type 2 gives 1 << 2 = 4 bytes.
// Types above the 64-bit number give 1, which means the result can be used as a divisor.
UINTN SizeOfType(UINT8 Type) {
  return Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? UINTN(1) << Type : 1;
}

// Eight bytes must return early, because shifting a 64-bit value by 64 is undefined. With Size 2
// the mask is 0xFFFF, so 0x12345 becomes 0x2345.
UINT64 Truncated(UINT64 Value, UINTN Size) {
  return Size >= 8 ? Value : Value & ((UINT64(1) << (8 * Size)) - 1);
}

UINT64 OptionValue(const EFI_IFR_ONE_OF_OPTION *O) {
  // Cleared first because the copy fills just the low bytes of a narrower type.
  UINT64 V = 0;
  MoveBytes(&V, &O->Value, SizeOfType(O->Type));
  return V;
}

// Element I of a value array of elements of Type; 0 for a type above the 64-bit numbers.
UINT64 Element(const UINT8 *Buffer, UINT8 Type, UINTN I) {
  if (Type > EFI_IFR_TYPE_NUM_SIZE_64 || Buffer == nullptr) {
    return 0;
  }
  UINT64 V = 0;
  MoveBytes(&V, Buffer + I * SizeOfType(Type), SizeOfType(Type));
  return V;
}

void SetElement(UINT8 *Buffer, UINT8 Type, UINTN I, UINT64 Value) {
  if (Type <= EFI_IFR_TYPE_NUM_SIZE_64) {
    MoveBytes(Buffer + I * SizeOfType(Type), &Value, SizeOfType(Type));
  }
}

// An entry with a foreign signature yields null, and the loops over the option list treat that as
// an entry to skip.
EFI_IFR_ONE_OF_OPTION *OptionOf(FormViewOption &O) {
  return O.Signature == FORM_VIEW_OPTION_SIGNATURE ? O.OptionOpCode : nullptr;
}

// Both sides are cut to Size bytes, so bytes above the question's width cannot spoil a match. When
// two options share a value, the earlier one in the list wins.
EFI_IFR_ONE_OF_OPTION *FindOption(FormViewStatement *S, UINT64 Value, UINTN Size) {
  for (FormViewOption &O : ListRange<FormViewOption, &FormViewOption::Link>(&S->OptionListHead)) {
    EFI_IFR_ONE_OF_OPTION *Opt = OptionOf(O);
    if (Opt != nullptr && Truncated(OptionValue(Opt), Size) == Truncated(Value, Size)) {
      return Opt;
    }
  }
  return nullptr;
}

// This option replaces a one-of value that matches nothing, and its type sets the element width of
// an ordered list.
EFI_IFR_ONE_OF_OPTION *FirstOption(FormViewStatement *S) {
  for (FormViewOption &O : ListRange<FormViewOption, &FormViewOption::Link>(&S->OptionListHead)) {
    if (EFI_IFR_ONE_OF_OPTION *Opt = OptionOf(O)) {
      return Opt;
    }
  }
  return nullptr;
}

void AddOptionText(Text &T, const MenuRowRecord *Row, const EFI_IFR_ONE_OF_OPTION *Opt) {
  CHAR16 *Name = LookUpHiiString(Row->Handle, Opt->Option, nullptr);
  T.Add(u"<", true);
  T.Add(Name != nullptr ? Name : u"!", true);
  T.Add(u">", true);
  // Add has copied the characters by now, so the looked-up string can go. The "!" fallback is a
  // literal and must not be released.
  if (Name != nullptr) {
    ReleasePool(Name);
  }
}

void MismatchDialog() {
  for (;;) {
    EFI_INPUT_KEY Key = {};
    ShowDialogBox(&Key, EngineText(STR_EMPTY), EngineText(STR_OPTION_MISMATCH),
                  EngineText(STR_PRESS_ENTER));
    // Enter closes the dialog, and so does a key that is still all zero after the call; without
    // that second case a dialog that returns no key would be reopened forever. Other keys show it
    // again.
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN ||
        (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_NULL)) {
      return;
    }
  }
}

// The corrected value goes to the browser, which presents the form again with it.
EFI_STATUS HandOver(FormViewStatement *S, UINT8 Type, UINT64 Value, UINT8 *Buffer) {
  RendererState &R = Renderer();
  if (R.Input != nullptr) {
    R.Input->SelectedStatement = S;
    // The whole current value is copied first so that fields not replaced below, such as the
    // buffer length, stay as the statement has them.
    R.Input->InputValue = S->CurrentValue;
    R.Input->InputValue.Type = Type;
    if (Buffer != nullptr) {
      R.Input->InputValue.Buffer = Buffer;
    } else {
      // The union is cleared before a possibly narrower value is copied in, which leaves no old
      // upper bytes behind.
      R.Input->InputValue.Value.u64 = 0;
      MoveBytes(&R.Input->InputValue.Value, &Value, SizeOfType(Type));
    }
  }
  R.KeepHighlight = 1;
  return EFI_NOT_FOUND;
}

EFI_STATUS NumericText(const FormViewStatement *S, Text &T) {
  // The flags sit at offset 13, so a shorter opcode has none to read.
  if (OpLength(S) < 14) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 Flags = Op(S)[13];
  // The low two flag bits are the exponent of the width: 1 means 1 << 1 = 2 bytes.
  const UINTN Size = UINTN(1) << (Flags & 0x03);
  const UINT64 Value = Truncated(S->CurrentValue.Value.u64, Size);
  T.Add(u"[");
  switch (Flags & 0x30) {
  case 0x10:
    T.Format(u"%ld", Value);
    break;
  case 0x20:
    T.Format(u"%lx", Value);
    break;
  case 0x00: {
    // Signed decimal: the magnitude is built by hand after a literal minus. For one byte holding
    // 0xFE, Sign is 0x80 and 0x100 - 0xFE = 2, which prints "-2". At eight bytes the subtraction
    // from 0 wraps to the same result.
    const UINT64 Sign = UINT64(1) << (8 * Size - 1);
    if (Value & Sign) {
      T.Format(u"-%ld", Size >= 8 ? UINT64(0) - Value : (Sign << 1) - Value);
    } else {
      T.Format(u"%ld", Value);
    }
    break;
  }
  default:
    // The opening bracket is already in T here; ProcessOptions drops the buffer when it sees the
    // error.
    return EFI_UNSUPPORTED;
  }
  T.Add(u"]");
  return EFI_SUCCESS;
}

// The part of a date or time: "[MM/", "    DD/", "       YYYY]" (or with ':' for a time), a
// field the opcode suppresses blanked.
void DateTimeText(const MenuRowRecord *Row, Text &T) {
  const FormViewStatement *S = Row->Statement;
  const bool Date = S->OpCode->OpCode == EFI_IFR_DATE_OP;
  // An opcode too short to carry flags counts as suppressing nothing.
  const UINT8 Flags = OpLength(S) > 13 ? Op(S)[13] : 0;
  // 0xFF in the month or hour marks the whole value as unreadable, so the other two parts show
  // question marks as well.
  const bool Unreadable =
      Date ? S->CurrentValue.Value.date.Month == 0xFF : S->CurrentValue.Value.time.Hour == 0xFF;
  const CHAR16 *Separator = Date ? u"/" : u":";
  UINT64 Field;
  UINT8 Hidden;
  switch (Row->Sequence) {
  case 0:
    Field = Date ? S->CurrentValue.Value.date.Month : S->CurrentValue.Value.time.Hour;
    // The suppress bits do not follow the display order for a date: year is 0x01, month 0x02 and
    // day 0x04. For a time they do: hour, minute, second.
    Hidden = Date ? 0x02 : 0x01;
    T.Add(u"[");
    break;
  case 1:
    Field = Date ? S->CurrentValue.Value.date.Day : S->CurrentValue.Value.time.Minute;
    Hidden = Date ? 0x04 : 0x02;
    T.Add(u"    ");
    break;
  default:
    Field = Date ? S->CurrentValue.Value.date.Year : S->CurrentValue.Value.time.Second;
    Hidden = Date ? 0x01 : 0x04;
    T.Add(u"       ");
    break;
  }
  const bool Year = Date && Row->Sequence == 2;
  // Suppression is tested before readability, so a hidden field stays blank even in an unreadable
  // value. The blanks have the field's width, which keeps the separators in place.
  if (Flags & Hidden) {
    T.Add(Year ? u"    " : u"  ");
  } else if (Unreadable) {
    T.Add(Year ? u"????" : u"??");
  } else {
    T.Format(Year ? u"%04d" : u"%02d", Field);
  }
  T.Add(Row->Sequence == 2 ? u"]" : Separator);
}

EFI_STATUS OneOfText(const MenuRowRecord *Row, Text &T, BOOLEAN SkipErrorValue) {
  FormViewStatement *S = Row->Statement;
  EFI_IFR_ONE_OF_OPTION *First = FirstOption(S);
  if (First == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_IFR_ONE_OF_OPTION *Match =
      FindOption(S, S->CurrentValue.Value.u64, SizeOfType(S->CurrentValue.Type));
  // With SkipErrorValue set, an unmatched value is drawn as the first option and nothing is handed
  // to the browser.
  if (Match == nullptr && !SkipErrorValue) {
    MismatchDialog();
    return HandOver(S, First->Type, OptionValue(First), nullptr);
  }
  AddOptionText(T, Row, Match != nullptr ? Match : First);
  return EFI_SUCCESS;
}

// Works in two passes: the first writes a line for each stored element up to a zero, the second
// looks for options the value lacks. Once a correction is handed over, the lines collected in T
// are discarded, because HandOver returns an error status.
EFI_STATUS OrderedListText(const MenuRowRecord *Row, Text &T, BOOLEAN SkipErrorValue) {
  FormViewStatement *S = Row->Statement;
  EFI_IFR_ONE_OF_OPTION *First = FirstOption(S);
  if (First == nullptr || OpLength(S) < 14) {
    return EFI_SUCCESS;
  }
  const UINT8 Type = First->Type;
  const UINTN Size = SizeOfType(Type);
  const UINTN Max = Op(S)[13];
  const UINTN Fits = Size != 0 ? S->CurrentValue.BufferLen / Size : 0;
  // Slots are limited by the opcode's maximum and by the buffer. A maximum of 8 with 6 bytes of
  // 2-byte elements gives 3 slots.
  const UINTN Containers = Max < Fits ? Max : Fits;
  UINTN Count = 0;
  for (; Count < Containers; ++Count) {
    UINT64 V = Element(S->CurrentValue.Buffer, Type, Count);
    // A zero element ends the list, so Count stops at the number of stored entries.
    if (V == 0) {
      break;
    }
    EFI_IFR_ONE_OF_OPTION *Opt = FindOption(S, V, Size);
    if (Opt == nullptr) {
      if (SkipErrorValue) {
        // The unknown element gets no line, but Count still advances past it.
        continue;
      }
      MismatchDialog();
      // Every option in option order.
      auto *Fixed = static_cast<UINT8 *>(ObtainZeroedPool(S->CurrentValue.BufferLen));
      if (Fixed == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      // The stored order is given up here. Slots beyond the last option stay zero from the
      // allocation and so end the list.
      UINTN At = 0;
      for (FormViewOption &O :
           ListRange<FormViewOption, &FormViewOption::Link>(&S->OptionListHead)) {
        if (EFI_IFR_ONE_OF_OPTION *Each = OptionOf(O); Each != nullptr && At < Containers) {
          SetElement(Fixed, Type, At++, OptionValue(Each));
        }
      }
      return HandOver(S, EFI_IFR_TYPE_BUFFER, 0, Fixed);
    }
    AddOptionText(T, Row, Opt);
    T.Add(u"\r");
  }
  // A full value has no slot for another option, so left-out options are not searched for.
  if (Count >= Containers) {
    return EFI_SUCCESS;
  }
  // Options the value leaves out come last.
  UINT8 *Fixed = nullptr;
  // Additions go behind the stored elements. With options 1, 2, 3 and the value {3, 1, 0}, Count
  // is 2, option 2 lands in slot 2 and the result is {3, 1, 2}.
  UINTN At = Count;
  for (FormViewOption &O : ListRange<FormViewOption, &FormViewOption::Link>(&S->OptionListHead)) {
    EFI_IFR_ONE_OF_OPTION *Opt = OptionOf(O);
    if (Opt == nullptr) {
      continue;
    }
    bool Present = false;
    for (UINTN I = 0; I < Count; ++I) {
      Present |= Truncated(Element(S->CurrentValue.Buffer, Type, I), Size) ==
                 Truncated(OptionValue(Opt), Size);
    }
    if (Present) {
      continue;
    }
    if (SkipErrorValue) {
      AddOptionText(T, Row, Opt);
      T.Add(u"\r");
      continue;
    }
    // The first missing option opens the dialog and makes the copy; later ones reuse it, so the
    // user is asked once. A non-null Fixed also tells the return below that there is something to
    // hand over.
    if (Fixed == nullptr) {
      MismatchDialog();
      Fixed = static_cast<UINT8 *>(
          DuplicateIntoPool(S->CurrentValue.BufferLen, S->CurrentValue.Buffer));
      if (Fixed == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    // Missing options that no longer fit are dropped.
    if (At < Containers) {
      SetElement(Fixed, Type, At++, OptionValue(Opt));
    }
  }
  return Fixed != nullptr ? HandOver(S, EFI_IFR_TYPE_BUFFER, 0, Fixed) : EFI_SUCCESS;
}

} // namespace

void SetAdjustMode(UINT8 Mode) {
  gAdjustMode = Mode;
}

// TextOut receives a pool string the caller must release, and just on a successful drawing call.
// It stays null after an editor ran, after an error, and on success when there is nothing to show,
// so callers must test the pointer as well as the status.
EFI_STATUS ProcessOptions(MenuRowRecord *Row, BOOLEAN Selected, CHAR16 **TextOut,
                          BOOLEAN SkipErrorValue) {
  *TextOut = nullptr;
  FormViewStatement *S = Row->Statement;
  const UINT8 Code = S->OpCode->OpCode;
  if (Selected) {
    if (Code == EFI_IFR_NUMERIC_OP || Code == EFI_IFR_DATE_OP || Code == EFI_IFR_TIME_OP) {
      return EditNumericValue(Row, gAdjustMode);
    }
    if (Code == EFI_IFR_ONE_OF_OP || Code == EFI_IFR_ORDERED_LIST_OP) {
      return RunSelectionPopup(Row);
    }
    if (Code == EFI_IFR_STRING_OP) {
      return EditString(Row);
    }
    if (Code == EFI_IFR_PASSWORD_OP) {
      return RunPasswordFlow(Row);
    }
    if (Code != EFI_IFR_CHECKBOX_OP) {
      return EFI_UNSUPPORTED;
    }
    RendererState &R = Renderer();
    if (R.Input != nullptr) {
      R.Input->SelectedStatement = S;
      R.Input->InputValue = S->CurrentValue;
      // The toggle goes into the browser's input; the statement's own CurrentValue is left as it
      // was.
      R.Input->InputValue.Value.b = S->CurrentValue.Value.b ? FALSE : TRUE;
    }
    return EFI_SUCCESS;
  }
  Text T;
  if (T.Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Separates "nothing to show" from failure: an unknown opcode or a question without options
  // returns success with no text.
  bool Shown = true;
  switch (Code) {
  case EFI_IFR_CHECKBOX_OP:
    T.Add(S->CurrentValue.Value.b ? u"[X]" : u"[ ]");
    break;
  case EFI_IFR_NUMERIC_OP:
    Status = NumericText(S, T);
    break;
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
    DateTimeText(Row, T);
    break;
  case EFI_IFR_STRING_OP: {
    const CHAR16 *Value = reinterpret_cast<const CHAR16 *>(S->CurrentValue.Buffer);
    CHAR16 *Looked = nullptr;
    // Text in the buffer takes precedence; the string id is looked up when there is no buffer. An
    // empty result is drawn as "_".
    if (Value == nullptr && S->CurrentValue.Value.string != 0) {
      Looked = LookUpHiiString(Row->Handle, S->CurrentValue.Value.string, nullptr);
      Value = Looked;
    }
    T.Add(Value != nullptr && Value[0] != 0 ? Value : u"_");
    if (Looked != nullptr) {
      ReleasePool(Looked);
    }
    break;
  }
  case EFI_IFR_ONE_OF_OP:
    Shown = FirstOption(S) != nullptr;
    Status = OneOfText(Row, T, SkipErrorValue);
    break;
  case EFI_IFR_ORDERED_LIST_OP:
    Shown = FirstOption(S) != nullptr;
    Status = OrderedListText(Row, T, SkipErrorValue);
    break;
  default:
    Shown = false;
    break;
  }
  // Both outcomes leave TextOut null, so the buffer has no other owner and is released here.
  if (EFI_ERROR(Status) || !Shown) {
    ReleasePool(T.Buffer);
    return Status;
  }
  *TextOut = T.Buffer;
  return EFI_SUCCESS;
}
