// Question values between their three forms: the bytes in storage, the value the renderer shows
// and edits (a string value is an HII string of the formset's package list), and the value an
// owner's callback receives; defaults from the IFR or from the owner.
#include "platform/forms/Browser.h"

#include <cstring>

namespace platform::forms {
namespace {

bool IsStringQuestion(const Statement &Q) {
  return Q.OpCode == EFI_IFR_STRING_OP || Q.OpCode == EFI_IFR_PASSWORD_OP;
}

// The languages of S's package list, each as a NUL-terminated ASCII tag.
std::vector<std::string> Languages(const Session &S) {
  HiiServices H = Hii();
  std::vector<std::string> Out;
  if (H.Strings == nullptr) {
    return Out;
  }
  UINTN Size = 0;
  CHAR8 Probe = 0;
  // With a size of zero the call is expected to fail as too small and report the size needed; any
  // other result means there is no list to read.
  if (H.Strings->GetLanguages(H.Strings, S.Handle, &Probe, &Size) != EFI_BUFFER_TOO_SMALL) {
    return Out;
  }
  std::vector<CHAR8> Text(Size + 1, 0);
  if (EFI_ERROR(H.Strings->GetLanguages(H.Strings, S.Handle, Text.data(), &Size))) {
    return Out;
  }
  std::string All(reinterpret_cast<const char *>(Text.data()));
  // "en-US;fr-FR" gives two tags. Empty parts are skipped, and a last tag without a semicolon ends
  // at the end of the text.
  for (size_t Start = 0; Start < All.size();) {
    size_t End = All.find(';', Start);
    if (End == std::string::npos) {
      End = All.size();
    }
    if (End > Start) {
      Out.push_back(All.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return Out;
}

// Reads low byte first and stops at a NUL or at Width, so a field filled to its end needs no
// terminator. An odd last byte is ignored.
std::u16string TextOfBytes(const UINT8 *Bytes, UINT16 Width) {
  std::u16string Text;
  for (UINT16 I = 0; I + 1 < Width; I += 2) {
    char16_t C = char16_t(Bytes[I] | (Bytes[I + 1] << 8));
    if (C == 0) {
      break;
    }
    Text.push_back(C);
  }
  return Text;
}

// Text is cut to the field and the rest is zeroed. A width of 6 keeps "abc" of "abcd", with no
// room for a terminator, which TextOfBytes allows for.
void BytesOfText(const std::u16string &Text, UINT16 Width, std::vector<UINT8> &Bytes) {
  Bytes.assign(Width, 0);
  for (size_t I = 0; I < Text.size() && 2 * I + 1 < Width; ++I) {
    Bytes[2 * I] = UINT8(Text[I]);
    Bytes[2 * I + 1] = UINT8(Text[I] >> 8);
  }
}

} // namespace

std::u16string GetString(const Session &S, EFI_STRING_ID Id) {
  HiiServices H = Hii();
  if (H.Strings == nullptr || Id == 0) {
    return {};
  }
  // The languages are tried in the package list's order, and the first that has the string
  // supplies it.
  for (const std::string &Lang : Languages(S)) {
    UINTN Size = 0;
    CHAR16 Probe = 0;
    const auto *Tag = reinterpret_cast<const CHAR8 *>(Lang.c_str());
    if (H.Strings->GetString(H.Strings, Tag, S.Handle, Id, &Probe, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    // Size is in bytes; the extra zero character guarantees a terminator.
    std::vector<CHAR16> Text(Size / sizeof(CHAR16) + 1, 0);
    if (!EFI_ERROR(
            H.Strings->GetString(H.Strings, Tag, S.Handle, Id, Text.data(), &Size, nullptr))) {
      return std::u16string(Text.data());
    }
  }
  return {};
}

// Returns the id that now holds Text, or 0 on failure. Callers keep that id and pass it in again,
// so showing a question repeatedly rewrites one string instead of adding new ones.
EFI_STRING_ID SetString(const Session &S, EFI_STRING_ID Id, const std::u16string &Text) {
  HiiServices H = Hii();
  std::vector<std::string> Langs = Languages(S);
  if (H.Strings == nullptr || Langs.empty()) {
    return 0;
  }
  std::u16string Copy = Text;
  EFI_STRING String = Copy.data();
  if (Id == 0) {
    // A new string is created in one language only; the loop below then gives it the same text in
    // all of them, so the language the renderer picks does not matter.
    const auto *Tag = reinterpret_cast<const CHAR8 *>(Langs.front().c_str());
    if (EFI_ERROR(H.Strings->NewString(H.Strings, S.Handle, &Id, Tag, nullptr, String, nullptr))) {
      return 0;
    }
  }
  for (const std::string &Lang : Langs) {
    H.Strings->SetString(H.Strings, S.Handle, Id, reinterpret_cast<const CHAR8 *>(Lang.c_str()),
                         String, nullptr);
  }
  return Id;
}

bool QuestionNumber(Session &S, const Statement &Q, IfrValue &V) {
  const UINT8 *Bytes = QuestionBytes(S, Q);
  // Strings, dates and times have no number. An ordered list is let through whatever its value
  // type, if it fits in 8 bytes, and its bytes are then read as one number.
  if (Bytes == nullptr || Q.Width > 8 ||
      (Q.ValueType > EFI_IFR_TYPE_BOOLEAN && Q.OpCode != EFI_IFR_ORDERED_LIST_OP)) {
    return false;
  }
  // Starting from zero clears the bytes above the question's width: stored bytes 34 12 read as
  // 0x1234.
  UINT64 N = 0;
  std::memcpy(&N, Bytes, Q.Width);
  V = Q.ValueType == EFI_IFR_TYPE_BOOLEAN ? IfrValue::Bool(N != 0) : IfrValue::Num(N);
  return true;
}

// The lookup holds a reference to the session and must not outlive it. It reads pending bytes, so
// expressions see edits that are not yet submitted.
QuestionLookup LookupIn(Session &S) {
  return [&S](EFI_QUESTION_ID Id, IfrValue &V) {
    const Statement *Q = S.Set->FindQuestion(Id);
    return Q != nullptr && QuestionNumber(S, *Q, V);
  };
}

void FillViewValue(Session &S, Statement &Q, FormViewValue &Out) {
  Out = FormViewValue{};
  Out.Type = Q.ValueType;
  const UINT8 *Bytes = QuestionBytes(S, Q);
  if (Bytes == nullptr) {
    return;
  }
  if (IsStringQuestion(Q)) {
    // A password is never shown: its view is an empty text.
    std::u16string Text = Q.OpCode == EFI_IFR_PASSWORD_OP ? u"" : TextOfBytes(Bytes, Q.Width);
    // The reference into ViewStrings makes the question keep its string id from one display to the
    // next.
    EFI_STRING_ID &Id = S.ViewStrings[Q.QuestionId];
    Id = SetString(S, Id, Text);
    std::vector<UINT8> &View = S.ViewBuffers[Q.QuestionId];
    // The two extra bytes leave a terminator behind a text that fills its field: width 6 with
    // "abc" takes 8 bytes. BufferLen still reports the field alone. The session owns the buffer,
    // and the next fill for this question overwrites it.
    BytesOfText(Text, UINT16(Q.Width + 2), View);
    Out.Buffer = View.data();
    Out.BufferLen = Q.Width;
    Out.Value.string = Id;
    return;
  }
  if (Q.OpCode == EFI_IFR_ORDERED_LIST_OP) {
    std::vector<UINT8> &View = S.ViewBuffers[Q.QuestionId];
    // The renderer gets a copy, so reordering the list on screen does not touch the pending bytes.
    View.assign(Bytes, Bytes + Q.Width);
    Out.Buffer = View.data();
    Out.BufferLen = Q.Width;
    return;
  }
  std::memcpy(&Out.Value, Bytes, Q.Width < sizeof Out.Value ? Q.Width : sizeof Out.Value);
}

bool BytesOfInput(Session &S, const Statement &Q, const FormViewValue &In,
                  std::vector<UINT8> &Bytes) {
  if (IsStringQuestion(Q)) {
    std::u16string Text;
    // Text in the buffer takes precedence; the string id is used only when there is no buffer.
    if (In.Buffer != nullptr) {
      Text = TextOfBytes(In.Buffer, In.BufferLen);
    } else {
      Text = GetString(S, In.Value.string);
    }
    BytesOfText(Text, Q.Width, Bytes);
    return true;
  }
  if (Q.OpCode == EFI_IFR_ORDERED_LIST_OP) {
    // A shorter list is accepted and padded with zeros, while one longer than the field is
    // refused.
    if (In.Buffer == nullptr || In.BufferLen > Q.Width) {
      return false;
    }
    Bytes.assign(Q.Width, 0);
    std::memcpy(Bytes.data(), In.Buffer, In.BufferLen);
    return true;
  }
  if (Q.Width > sizeof In.Value) {
    return false;
  }
  Bytes.assign(Q.Width, 0);
  std::memcpy(Bytes.data(), &In.Value, Q.Width);
  // Any nonzero input is stored as 1, so equal booleans also compare equal byte by byte.
  if (Q.ValueType == EFI_IFR_TYPE_BOOLEAN) {
    Bytes[0] = Bytes[0] != 0;
  }
  return true;
}

void CallbackValueOf(Session &S, Statement &Q, const UINT8 *Bytes, UINT8 &Type,
                     EFI_IFR_TYPE_VALUE &Value) {
  Value = EFI_IFR_TYPE_VALUE{};
  Type = Q.ValueType;
  if (Bytes == nullptr) {
    return;
  }
  if (IsStringQuestion(Q)) {
    // This is the same string id that FillViewValue uses, so the text there is replaced by the one
    // passed to the owner.
    EFI_STRING_ID &Id = S.ViewStrings[Q.QuestionId];
    Id = SetString(S, Id, TextOfBytes(Bytes, Q.Width));
    Value.string = Id;
    return;
  }
  if (Q.OpCode == EFI_IFR_ORDERED_LIST_OP || Q.Width > sizeof Value) {
    return; // the owner reads a buffer value from its storage
  }
  std::memcpy(&Value, Bytes, Q.Width);
}

void BytesOfCallbackValue(Session &S, const Statement &Q, const EFI_IFR_TYPE_VALUE &Value,
                          std::vector<UINT8> &Bytes) {
  if (IsStringQuestion(Q)) {
    BytesOfText(GetString(S, Value.string), Q.Width, Bytes);
    return;
  }
  Bytes.assign(Q.Width, 0);
  if (Q.Width <= sizeof Value) {
    std::memcpy(Bytes.data(), &Value, Q.Width);
  } else if (const UINT8 *Now = QuestionBytes(S, Q)) {
    std::memcpy(Bytes.data(), Now, Q.Width);
  }
}

// DEFAULT statements of the question are searched first, then the default flags of a checkbox or
// of one-of options, then the option order of an ordered list. Bytes is meaningful only when the
// result is true; on false it may hold just zeros.
bool IfrDefault(Session &S, const Statement &Q, UINT16 DefaultId, std::vector<UINT8> &Bytes) {
  Bytes.assign(Q.Width, 0);
  for (const Default &D : Q.Defaults) {
    if (D.DefaultId != DefaultId) {
      continue;
    }
    if (D.HasExpression) {
      IfrValue V = EvaluateExpression(*S.Set, D.Expr, LookupIn(S));
      // An undefined expression ends the search; the flags further down are not consulted.
      if (V.Type == IfrValue::Kind::Undefined) {
        return false;
      }
      std::memcpy(Bytes.data(), &V.Number, Q.Width < 8 ? Q.Width : 8);
      return true;
    }
    if (D.Type == EFI_IFR_TYPE_STRING && (Q.OpCode == EFI_IFR_STRING_OP)) {
      BytesOfText(GetString(S, D.Value.string), Q.Width, Bytes);
      return true;
    }
    UINT16 W = ValueWidth(D.Type);
    // The smaller width limits the copy: a one-byte default for a two-byte question leaves the
    // high byte zero.
    std::memcpy(Bytes.data(), &D.Value, W < Q.Width ? W : Q.Width);
    return true;
  }
  const bool Standard = DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD;
  const bool Manufacturing = DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING;
  if (Q.OpCode == EFI_IFR_CHECKBOX_OP) {
    // The checkbox flags sit at offset 13, behind the 2-byte opcode header and the 11-byte
    // question header.
    UINT8 Flags = S.Set->At(Q.Op)[13];
    if (Standard || Manufacturing) {
      Bytes[0] =
          (Flags & (Standard ? EFI_IFR_CHECKBOX_DEFAULT : EFI_IFR_CHECKBOX_DEFAULT_MFG)) != 0;
      return true;
    }
    return false;
  }
  if (Q.OpCode == EFI_IFR_ONE_OF_OP && (Standard || Manufacturing)) {
    UINT8 Flag = Standard ? EFI_IFR_OPTION_DEFAULT : EFI_IFR_OPTION_DEFAULT_MFG;
    for (const auto &O : Q.Options) {
      const UINT8 *P = S.Set->At(O->Op);
      // In an option opcode the flags are at offset 4, the value type at 5 and the value at 6. The
      // first option carrying the flag wins.
      if (P[4] & Flag) {
        UINT16 W = ValueWidth(P[5]);
        std::memcpy(Bytes.data(), P + 6, W < Q.Width ? W : Q.Width);
        return true;
      }
    }
    return false;
  }
  if (Q.OpCode == EFI_IFR_ORDERED_LIST_OP && !Q.Options.empty()) {
    // The first option's type sets the width for all entries, and DefaultId plays no part here.
    // One-byte options 3, 1, 2 in a field of 4 give 03 01 02 00.
    UINT16 W = ValueWidth(S.Set->At(Q.Options.front()->Op)[5]);
    size_t At = 0;
    for (const auto &O : Q.Options) {
      if (At + W > Q.Width) {
        break;
      }
      std::memcpy(&Bytes[At], S.Set->At(O->Op) + 6, W);
      At += W;
    }
    return true;
  }
  return false;
}

// Value is passed by address, so the owner can replace it. Without a callback, or for a question
// not flagged for one, the result is an error, which LoadDefaults takes as the cue to use the IFR
// default.
EFI_STATUS CallOwner(Session &S, Statement &Q, EFI_BROWSER_ACTION Action, UINT8 Type,
                     EFI_IFR_TYPE_VALUE &Value, EFI_BROWSER_ACTION_REQUEST &Request) {
  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (S.Access == nullptr || S.Access->Callback == nullptr ||
      !(Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK)) {
    return EFI_UNSUPPORTED;
  }
  return S.Access->Callback(S.Access, Action, Q.QuestionId, Type, &Value, &Request);
}

// Each range of default ids maps to its own range of actions, keeping the distance from the start:
// id 0x4001, one past the platform start 0x4000, becomes platform action 0x2001.
EFI_BROWSER_ACTION DefaultAction(UINT16 DefaultId) {
  if (DefaultId < EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN) {
    return EFI_BROWSER_ACTION_DEFAULT_STANDARD + DefaultId;
  }
  if (DefaultId < EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN) {
    return EFI_BROWSER_ACTION_DEFAULT_PLATFORM + (DefaultId - EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN);
  }
  if (DefaultId < EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN) {
    return EFI_BROWSER_ACTION_DEFAULT_HARDWARE + (DefaultId - EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN);
  }
  return EFI_BROWSER_ACTION_DEFAULT_FIRMWARE + (DefaultId - EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN);
}

// Changes pending bytes only. The owner is asked first and the IFR second; a question for which
// neither has a default keeps its value.
void LoadDefaults(Session &S, const std::vector<Statement *> &Questions, UINT16 DefaultId) {
  for (Statement *Q : Questions) {
    UINT8 *At = QuestionBytes(S, *Q);
    if (At == nullptr) {
      continue;
    }
    std::vector<UINT8> Bytes;
    UINT8 Type = 0;
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request;
    // The owner starts from the current value, so one that succeeds without changing it leaves a
    // scalar question as it was.
    CallbackValueOf(S, *Q, At, Type, Value);
    if (!EFI_ERROR(CallOwner(S, *Q, DefaultAction(DefaultId), Type, Value, Request))) {
      BytesOfCallbackValue(S, *Q, Value, Bytes);
    } else if (!IfrDefault(S, *Q, DefaultId, Bytes)) {
      continue;
    }
    // The address is fetched again because the callback may have exchanged storage text through
    // BrowserCallback, which replaces the pending buffer and would leave At dangling.
    std::memcpy(QuestionBytes(S, *Q), Bytes.data(), Q->Width);
  }
}

} // namespace platform::forms
