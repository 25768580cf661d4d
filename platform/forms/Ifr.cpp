// IFR parsing: one walk over the opcodes of a forms package with a stack of open scopes. Every
// opcode is checked against the package's end and its own fixed part before a field is read, so
// a hostile package is refused as a whole and never read past.
//
// Conditions open a scope whose first opcodes are their expression; the first opcode that is no
// expression opcode ends it, and what follows up to the condition's END lies under the condition.
#include "platform/forms/Ifr.h"

#include <cstring>

namespace platform::forms {
namespace {

// Fields of packed opcodes may be unaligned, hence the memcpy. The caller must have checked that
// sizeof(T) bytes are there.
template <typename T> T Read(const UINT8 *P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

// The two size bits are a power of two: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
UINT16 NumericWidth(UINT8 Flags) {
  return UINT16(1U << (Flags & EFI_IFR_NUMERIC_SIZE));
}

// The fixed part of an opcode, given its bytes (at least 2, Length of them); 0 for opcodes the
// browser only steps over.
size_t MinimumLength(const UINT8 *Op, size_t Length) {
  // Where the size depends on a byte inside the opcode, Length is tested before that byte is read.
  // If it is too short, the result is larger than Length, and Run refuses the opcode.
  switch (Op[0]) {
  case EFI_IFR_FORM_SET_OP:
    // The low two bits at offset 22 count the class GUIDs: with one GUID the 23 fixed bytes grow
    // to 39.
    return Length < sizeof(EFI_IFR_FORM_SET) ? sizeof(EFI_IFR_FORM_SET)
                                             : sizeof(EFI_IFR_FORM_SET) + 16 * size_t(Op[22] & 3);
  case EFI_IFR_FORM_OP:
    return sizeof(EFI_IFR_FORM);
  case EFI_IFR_SUBTITLE_OP:
    return sizeof(EFI_IFR_SUBTITLE);
  case EFI_IFR_TEXT_OP:
  case EFI_IFR_RESET_BUTTON_OP:
    return 8;
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_NUMERIC_OP:
    // Minimum, maximum and step follow the flags byte, each of the question's width. A 4-byte
    // numeric therefore needs 14 + 3 * 4 = 26 bytes.
    return Length < 14 ? 14 : 14 + 3 * size_t(NumericWidth(Op[13]));
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
    return 14;
  case EFI_IFR_PASSWORD_OP:
    return sizeof(EFI_IFR_PASSWORD);
  case EFI_IFR_ORDERED_LIST_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_REF_OP:
    return Op[0] == EFI_IFR_ORDERED_LIST_OP ? sizeof(EFI_IFR_ORDERED_LIST) : 13;
  case EFI_IFR_STRING_OP:
    return sizeof(EFI_IFR_STRING);
  case EFI_IFR_ONE_OF_OPTION_OP: {
    // An unknown value type has width 0, so such an option passes with its 6 header bytes.
    UINT16 W = Length < 6 ? 0 : ValueWidth(Op[5]);
    return 6 + W;
  }
  case EFI_IFR_DEFAULT_OP: {
    UINT16 W = Length < 5 ? 0 : ValueWidth(Op[4]);
    // With the scope bit set the default's value comes from an expression in its scope, so no
    // inline value is required.
    return 5 + ((Op[1] & 0x80) ? 0 : W);
  }
  case EFI_IFR_DEFAULTSTORE_OP:
    return sizeof(EFI_IFR_DEFAULTSTORE);
  case EFI_IFR_VARSTORE_OP:
    return 23;
  case EFI_IFR_VARSTORE_EFI_OP:
    return 26;
  case EFI_IFR_VARSTORE_NAME_VALUE_OP:
    return sizeof(EFI_IFR_VARSTORE_NAME_VALUE);
  case EFI_IFR_NO_SUBMIT_IF_OP:
  case EFI_IFR_INCONSISTENT_IF_OP:
  case EFI_IFR_QUESTION_REF1_OP:
  case EFI_IFR_UINT16_OP:
    return 4;
  case EFI_IFR_WARNING_IF_OP:
    return 5;
  case EFI_IFR_REFRESH_OP:
  case EFI_IFR_UINT8_OP:
    return 3;
  case EFI_IFR_GUID_OP:
    return sizeof(EFI_IFR_GUID);
  case EFI_IFR_EQ_ID_VAL_OP:
  case EFI_IFR_EQ_ID_ID_OP:
  case EFI_IFR_UINT32_OP:
    return 6;
  case EFI_IFR_EQ_ID_VAL_LIST_OP:
    // The count at offset 4 says how many 16-bit values follow: three values need 6 + 2 * 3 = 12
    // bytes.
    return Length < 6 ? 6 : 6 + 2 * size_t(Read<UINT16>(Op + 4));
  case EFI_IFR_UINT64_OP:
    return 10;
  default:
    return 2;
  }
}

bool IsConditionOpCode(UINT8 Op) {
  return Op == EFI_IFR_SUPPRESS_IF_OP || Op == EFI_IFR_GRAY_OUT_IF_OP ||
         Op == EFI_IFR_DISABLE_IF_OP;
}

bool IsStatementOpCode(UINT8 Op) {
  switch (Op) {
  case EFI_IFR_SUBTITLE_OP:
  case EFI_IFR_TEXT_OP:
  case EFI_IFR_RESET_BUTTON_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_REF_OP:
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_PASSWORD_OP:
  case EFI_IFR_ORDERED_LIST_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
  case EFI_IFR_STRING_OP:
    return true;
  default:
    return false;
  }
}

// Questions are the statements that carry the question header, whose id, varstore, offset and
// flags AddStatement reads from fixed places. An opcode without that header must not be let in
// here.
bool IsQuestionOpCode(UINT8 Op) {
  return IsStatementOpCode(Op) && Op != EFI_IFR_SUBTITLE_OP && Op != EFI_IFR_TEXT_OP &&
         Op != EFI_IFR_RESET_BUTTON_OP;
}

enum class ScopeKind { FormSet, Form, Statement, Condition, Check, Default, Expression, Other };

// One open scope. Kind decides which of the pointers is set; they point into objects owned by the
// formset, so the stack owns nothing.
struct Scope {
  ScopeKind Kind;
  Statement *Owner = nullptr;  // Statement
  Condition *Cond = nullptr;   // Condition
  Expression *Expr = nullptr;  // Check, Default: where their expression goes
  bool ExpressionOpen = false; // Condition: still reading the expression
  size_t ExpressionDepth = 0;  // scopes opened by expression opcodes inside
};

// Turns the package into formsets in one pass. Run checks an opcode's length, Take decides whether
// it belongs to an expression, Dispatch records the rest, and Finish checks what could not be
// known until the end.
class Parser {
public:
  Parser(std::shared_ptr<const std::vector<UINT8>> Bytes,
         std::vector<std::unique_ptr<FormSet>> &Out)
      : Bytes(std::move(Bytes)), Out(Out) {}

  EFI_STATUS Run() {
    const std::vector<UINT8> &B = *Bytes;
    // The package header is no opcode and is skipped; ParseFormsPackage has made sure that it is
    // there.
    size_t Pos = sizeof(EFI_HII_FORM_PACKAGE_HDR);
    while (Pos < B.size()) {
      if (B.size() - Pos < 2) {
        return EFI_INVALID_PARAMETER;
      }
      // The second byte holds the length in its low seven bits and the scope flag in the top one:
      // 0x8E is a 14-byte opcode that opens a scope.
      size_t Length = B[Pos + 1] & 0x7F;
      // The order matters: a length below 2 could stop the walk from advancing, and MinimumLength
      // may read up to Length bytes, so Length must first be known to fit the package.
      if (Length < 2 || Length > B.size() - Pos || Length < MinimumLength(&B[Pos], Length)) {
        return EFI_INVALID_PARAMETER;
      }
      EFI_STATUS S = Take(Pos, Length, (B[Pos + 1] & 0x80) != 0);
      if (EFI_ERROR(S)) {
        return S;
      }
      Pos += Length;
    }
    // A scope left open makes the package invalid. A package with nothing after its header reaches
    // this point too and succeeds with no formsets.
    return Scopes.empty() ? Finish() : EFI_INVALID_PARAMETER;
  }

private:
  std::shared_ptr<const std::vector<UINT8>> Bytes;
  std::vector<std::unique_ptr<FormSet>> &Out;
  std::vector<Scope> Scopes;
  // Set and CurrentForm point at objects owned by Out and by the formset. They are null while none
  // is open, which is how misplaced opcodes are recognized.
  FormSet *Set = nullptr;
  Form *CurrentForm = nullptr;

  const UINT8 *At(size_t Pos) const { return Bytes->data() + Pos; }

  // The conditions in force, outermost first.
  std::vector<const Condition *> ActiveConditions() const {
    std::vector<const Condition *> Conditions;
    for (const Scope &S : Scopes) {
      // A condition whose expression is still being read is left out, since it does not yet cover
      // anything.
      if (S.Kind == ScopeKind::Condition && !S.ExpressionOpen) {
        Conditions.push_back(S.Cond);
      }
    }
    return Conditions;
  }

  Statement *InnermostStatement() const {
    for (auto It = Scopes.rbegin(); It != Scopes.rend(); ++It) {
      if (It->Kind == ScopeKind::Statement) {
        return It->Owner;
      }
      // The search stops at the form, so an opcode directly in a form has no statement even though
      // scopes are open around it. Condition scopes in between are passed over.
      if (It->Kind == ScopeKind::Form || It->Kind == ScopeKind::FormSet) {
        return nullptr;
      }
    }
    return nullptr;
  }

  // The subtitle whose scope is open around the next statement, if any.
  Statement *EnclosingSubtitle() const {
    for (auto It = Scopes.rbegin(); It != Scopes.rend(); ++It) {
      if (It->Kind == ScopeKind::Statement && It->Owner->OpCode == EFI_IFR_SUBTITLE_OP) {
        return It->Owner;
      }
      if (It->Kind == ScopeKind::Form) {
        return nullptr;
      }
    }
    return nullptr;
  }

  EFI_STATUS Take(size_t Pos, size_t Length, bool OpensScope) {
    UINT8 Op = *At(Pos);
    // END comes before the expression tests, so it closes whichever scope is on top and is not
    // recorded as an operator.
    if (Op == EFI_IFR_END_OP) {
      return Close();
    }
    // Inside an expression: conditions read theirs up to the first other opcode; checks and
    // defaults take everything in their scope.
    if (!Scopes.empty()) {
      Scope &Top = Scopes.back();
      // Opcodes nested in an expression opcode go into the same flat list, in package order. The
      // Expression scope is pushed just so that its END is matched and does not close the
      // condition or check around it.
      if (Top.Kind == ScopeKind::Expression) {
        Top.Expr->Ops.push_back(Pos);
        if (OpensScope) {
          Scopes.push_back({ScopeKind::Expression, nullptr, nullptr, Top.Expr});
        }
        return EFI_SUCCESS;
      }
      if (Top.Kind == ScopeKind::Condition && Top.ExpressionOpen) {
        if (IsExpressionOpCode(Op)) {
          Top.Cond->Expr.Ops.push_back(Pos);
          if (OpensScope) {
            Expression *E = &Top.Cond->Expr;
            Scopes.push_back({ScopeKind::Expression, nullptr, nullptr, E});
          }
          return EFI_SUCCESS;
        }
        // This opcode ends the expression and is then handled as usual. For suppress-if,
        // eq-id-val, text, END, the eq-id-val goes into the condition's list, while the text falls
        // through to Dispatch with the condition in force.
        Top.ExpressionOpen = false;
      }
      // The VALUE opcode is a mere wrapper around a default's expression. It is not recorded, but
      // what its scope holds is.
      if (Top.Kind == ScopeKind::Default && Op == EFI_IFR_VALUE_OP) {
        if (OpensScope) {
          Expression *E = Top.Expr;
          Scopes.push_back({ScopeKind::Expression, nullptr, nullptr, E});
        }
        return EFI_SUCCESS;
      }
      if (Top.Kind == ScopeKind::Check || Top.Kind == ScopeKind::Default) {
        Top.Expr->Ops.push_back(Pos);
        if (OpensScope) {
          Scopes.push_back({ScopeKind::Expression, nullptr, nullptr, Top.Expr});
        }
        return EFI_SUCCESS;
      }
    }
    // Dispatch sets the kind of scope this opcode would open. Those it does not know stay Other,
    // so that their END still has a partner.
    Scope Opened{ScopeKind::Other};
    EFI_STATUS S = Dispatch(Pos, Length, Op, Opened);
    if (EFI_ERROR(S)) {
      return S;
    }
    if (OpensScope) {
      Scopes.push_back(Opened);
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Close() {
    if (Scopes.empty()) {
      return EFI_INVALID_PARAMETER;
    }
    Scope Top = Scopes.back();
    Scopes.pop_back();
    // Forgetting the closed form or formset is what allows the next one to start.
    if (Top.Kind == ScopeKind::Form) {
      CurrentForm = nullptr;
    } else if (Top.Kind == ScopeKind::FormSet) {
      Set = nullptr;
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Dispatch(size_t Pos, size_t Length, UINT8 Op, Scope &Opened) {
    const UINT8 *P = At(Pos);
    if (Op == EFI_IFR_FORM_SET_OP) {
      // Formsets do not nest, and one may not stand inside a stray scope either.
      if (Set != nullptr || !Scopes.empty()) {
        return EFI_INVALID_PARAMETER;
      }
      auto New = std::make_unique<FormSet>();
      New->Package = Bytes;
      New->Op = Pos;
      New->Guid = Read<EFI_GUID>(P + 2);
      New->Title = Read<UINT16>(P + 18);
      New->Help = Read<UINT16>(P + 20);
      // Only the class GUIDs that lie inside the opcode are read.
      for (size_t I = 0; I < size_t(P[22] & 3) && 23 + 16 * (I + 1) <= Length; ++I) {
        New->ClassGuids.push_back(Read<EFI_GUID>(P + 23 + 16 * I));
      }
      Set = New.get();
      Out.push_back(std::move(New));
      // Comes after Set is assigned, because AddOutside appends to the current formset.
      AddOutside(Pos, Op);
      Opened.Kind = ScopeKind::FormSet;
      return EFI_SUCCESS;
    }
    if (Set == nullptr) {
      // Only opcodes that mean nothing outside a formset may stand there.
      return IsStatementOpCode(Op) || Op == EFI_IFR_FORM_OP || Op == EFI_IFR_FORM_MAP_OP
                 ? EFI_INVALID_PARAMETER
                 : EFI_SUCCESS;
    }
    if (IsConditionOpCode(Op)) {
      auto Cond = std::make_unique<Condition>();
      Cond->OpCode = Op;
      Opened.Kind = ScopeKind::Condition;
      // The condition is owned through a unique_ptr, so this pointer and those kept by statements
      // stay valid while Set->Conditions grows.
      Opened.Cond = Cond.get();
      Opened.ExpressionOpen = true;
      Set->Conditions.push_back(std::move(Cond));
      return EFI_SUCCESS;
    }
    switch (Op) {
    case EFI_IFR_FORM_OP:
    case EFI_IFR_FORM_MAP_OP: {
      // Forms do not nest. The length is tested here because MinimumLength knows no fixed part for
      // a form map and lets 2 bytes pass.
      if (CurrentForm != nullptr || Length < 4) {
        return EFI_INVALID_PARAMETER;
      }
      auto F = std::make_unique<Form>();
      F->FormId = Read<UINT16>(P + 2);
      F->Title = Op == EFI_IFR_FORM_OP ? Read<UINT16>(P + 4) : 0;
      if (Op == EFI_IFR_FORM_MAP_OP && Length >= 6) {
        F->Title = Read<UINT16>(P + 4); // the first method's title
      }
      F->Conditions = ActiveConditions();
      CurrentForm = F.get();
      Set->Forms.push_back(std::move(F));
      Opened.Kind = ScopeKind::Form;
      return EFI_SUCCESS;
    }
    case EFI_IFR_VARSTORE_OP:
    case EFI_IFR_VARSTORE_EFI_OP:
    case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      return AddVarStore(P, Length, Op);
    case EFI_IFR_DEFAULTSTORE_OP:
      // The opcode stores the name at offset 2 and the id at offset 4; the entry takes the id
      // first.
      Set->DefaultStores.push_back({Read<UINT16>(P + 4), Read<UINT16>(P + 2)});
      return EFI_SUCCESS;
    case EFI_IFR_GUID_OP:
      // One open scope means directly inside the formset: GUID opcodes in forms, or under a
      // condition, are not recorded.
      if (CurrentForm == nullptr && Scopes.size() == 1) {
        AddOutside(Pos, Op);
      }
      return EFI_SUCCESS;
    case EFI_IFR_MODAL_TAG_OP:
      if (CurrentForm != nullptr && InnermostStatement() == nullptr) {
        CurrentForm->Modal = true;
      }
      return EFI_SUCCESS;
    case EFI_IFR_LOCKED_OP:
      // The tag applies to the innermost statement around it, else to the open form.
      if (Statement *S = InnermostStatement()) {
        S->Locked = true;
      } else if (CurrentForm != nullptr) {
        CurrentForm->Locked = true;
      }
      return EFI_SUCCESS;
    default:
      break;
    }
    Statement *Owner = InnermostStatement();
    if (IsStatementOpCode(Op)) {
      // Statements are taken before the Owner test below, since they need no enclosing statement.
      return AddStatement(Pos, Length, Op, Opened);
    }
    if (Owner == nullptr) {
      return EFI_SUCCESS; // stepped over: labels, images, rules, values outside a question
    }
    switch (Op) {
    case EFI_IFR_ONE_OF_OPTION_OP: {
      auto O = std::make_unique<Option>();
      O->Op = Pos;
      O->View.Signature = FORM_VIEW_OPTION_SIGNATURE;
      // The view points into the parser's copy of the package, which the formset keeps through
      // Package. The cast removes const for the view's pointer type; the bytes are shared by the
      // formsets of the package, so a write would show in them all.
      O->View.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(const_cast<UINT8 *>(P));
      // Conditions around the question are included along with those around the option itself,
      // outermost first.
      O->Conditions = ActiveConditions();
      Owner->Options.push_back(std::move(O));
      return EFI_SUCCESS;
    }
    case EFI_IFR_DEFAULT_OP: {
      Default D;
      D.DefaultId = Read<UINT16>(P + 2);
      D.Type = P[4];
      D.HasExpression = (P[1] & 0x80) != 0;
      if (!D.HasExpression) {
        // MinimumLength has checked that the inline value is there. An unknown type has width 0
        // and copies nothing.
        std::memcpy(&D.Value, P + 5, ValueWidth(D.Type));
      }
      Owner->Defaults.push_back(D);
      if (D.HasExpression) {
        Opened.Kind = ScopeKind::Default;
        // Points into the entry just appended. Until this scope closes, Take sends what follows to
        // the expression and not to Dispatch, so no further default can be added and move the
        // entry.
        Opened.Expr = &Owner->Defaults.back().Expr;
      }
      return EFI_SUCCESS;
    }
    case EFI_IFR_NO_SUBMIT_IF_OP:
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_WARNING_IF_OP: {
      auto C = std::make_unique<Check>();
      C->OpCode = Op;
      C->View.Signature = FORM_VIEW_STATEMENT_SIGNATURE;
      C->View.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(const_cast<UINT8 *>(P));
      Opened.Kind = ScopeKind::Check;
      // Take the address before C is moved: the Check object itself stays where it is, but C is
      // null afterwards.
      Opened.Expr = &C->Expr;
      Owner->Checks.push_back(std::move(C));
      return EFI_SUCCESS;
    }
    case EFI_IFR_REFRESH_OP:
      Owner->RefreshInterval = P[2];
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
    }
  }

  void AddOutside(size_t Pos, UINT8 Op) {
    auto S = std::make_unique<Statement>();
    S->Op = Pos;
    S->OpCode = Op;
    S->View.Signature = FORM_VIEW_STATEMENT_SIGNATURE;
    S->View.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(const_cast<UINT8 *>(At(Pos)));
    Set->Outside.push_back(std::move(S));
  }

  EFI_STATUS AddVarStore(const UINT8 *P, size_t Length, UINT8 Op) {
    // The three varstore opcodes lay out id, GUID and size differently. NameAt is where the name
    // starts, or 0 for a name/value store, which has none and keeps its initial Size.
    VarStore V;
    V.OpCode = Op;
    size_t NameAt = 0;
    if (Op == EFI_IFR_VARSTORE_OP) {
      V.Guid = Read<EFI_GUID>(P + 2);
      V.Id = Read<UINT16>(P + 18);
      V.Size = Read<UINT16>(P + 20);
      NameAt = 22;
    } else if (Op == EFI_IFR_VARSTORE_EFI_OP) {
      V.Id = Read<UINT16>(P + 2);
      V.Guid = Read<EFI_GUID>(P + 4);
      V.Size = Read<UINT16>(P + 24);
      NameAt = 26;
    } else {
      V.Id = Read<UINT16>(P + 2);
      V.Guid = Read<EFI_GUID>(P + 4);
    }
    if (NameAt != 0) {
      size_t End = NameAt;
      // The name is 8-bit text, widened one character at a time. It must end with a zero inside
      // the opcode; reaching Length without one refuses the package.
      while (End < Length && P[End] != 0) {
        V.Name.push_back(char16_t(P[End]));
        ++End;
      }
      if (End == Length) {
        return EFI_INVALID_PARAMETER;
      }
    }
    // Id 0 is refused because a question uses it to say that it has no varstore. A repeated id
    // would make a question's storage ambiguous.
    if (V.Id == 0 || Set->FindVarStore(V.Id) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Set->VarStores.push_back(std::move(V));
    return EFI_SUCCESS;
  }

  EFI_STATUS AddStatement(size_t Pos, size_t Length, UINT8 Op, Scope &Opened) {
    // The two are equal when there is no statement around, or when the nearest one is a subtitle.
    // For a text or question scope they differ: a numeric inside a one-of finds the one-of on one
    // side and null or an outer subtitle on the other.
    if (CurrentForm == nullptr || InnermostStatement() != EnclosingSubtitle()) {
      return EFI_INVALID_PARAMETER; // outside a form, or inside another question
    }
    const UINT8 *P = At(Pos);
    auto S = std::make_unique<Statement>();
    S->Op = Pos;
    S->OpCode = Op;
    S->View.Signature = FORM_VIEW_STATEMENT_SIGNATURE;
    S->View.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(const_cast<UINT8 *>(P));
    S->Conditions = ActiveConditions();
    S->Parent = EnclosingSubtitle();
    if (IsQuestionOpCode(Op)) {
      S->IsQuestion = true;
      S->QuestionId = Read<UINT16>(P + 6);
      S->VarStoreId = Read<UINT16>(P + 8);
      S->VarOffset = Read<UINT16>(P + 10);
      S->QuestionFlags = P[12];
      SetValueShape(*S, P, Length);
    }
    if (S->Parent != nullptr) {
      // Parent, children and the form's list hold plain pointers; Set->Statements owns the object.
      // They are taken before the move below and stay valid after it.
      S->Parent->Children.push_back(S.get());
    }
    CurrentForm->Statements.push_back(S.get());
    Opened.Kind = ScopeKind::Statement;
    Opened.Owner = S.get();
    Set->Statements.push_back(std::move(S));
    return EFI_SUCCESS;
  }

  // Sets how many bytes the value takes in storage and its IFR type. For an ordered list Width is
  // still a count of elements until Finish multiplies it.
  static void SetValueShape(Statement &S, const UINT8 *P, size_t Length) {
    switch (S.OpCode) {
    case EFI_IFR_CHECKBOX_OP:
      S.Width = 1;
      S.ValueType = EFI_IFR_TYPE_BOOLEAN;
      break;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      S.Width = NumericWidth(P[13]);
      // The size bits 0 to 3 are also the type codes of the 8, 16, 32 and 64-bit numbers, so no
      // translation is needed.
      S.ValueType = UINT8(P[13] & EFI_IFR_NUMERIC_SIZE);
      break;
    case EFI_IFR_DATE_OP:
      S.Width = 4;
      S.ValueType = EFI_IFR_TYPE_DATE;
      break;
    case EFI_IFR_TIME_OP:
      S.Width = 3;
      S.ValueType = EFI_IFR_TYPE_TIME;
      break;
    case EFI_IFR_STRING_OP:
      // The byte at offset 14 is the greatest length in characters, stored as two bytes each: 20
      // characters take 40 bytes.
      S.Width = UINT16(P[14] * 2);
      S.ValueType = EFI_IFR_TYPE_STRING;
      break;
    case EFI_IFR_PASSWORD_OP:
      S.Width = UINT16(Read<UINT16>(P + 15) * 2);
      S.ValueType = EFI_IFR_TYPE_STRING;
      break;
    case EFI_IFR_ORDERED_LIST_OP:
      S.Width = P[13]; // times the element width, known once the options are read
      S.ValueType = EFI_IFR_TYPE_BUFFER;
      break;
    case EFI_IFR_REF_OP:
      S.ValueType = EFI_IFR_TYPE_REF;
      S.Width = Length == 13 ? sizeof(EFI_HII_REF) : 0; // a REF5 keeps its target as its value
      break;
    default:
      S.ValueType = EFI_IFR_TYPE_ACTION;
      break;
    }
  }

  // Checks what needs the whole formset: ordered-list widths from their options, every
  // question's storage inside its varstore.
  EFI_STATUS Finish() {
    for (const auto &F : Out) {
      for (const auto &S : F->Statements) {
        if (S->OpCode == EFI_IFR_ORDERED_LIST_OP) {
          // A list without options gives no element type, so its elements count as one byte.
          UINT16 Element = 1;
          if (!S->Options.empty()) {
            // Offset 5 of an option is its value type. Width 0 is an unknown type, and above 8 it
            // is no number, so neither can be an element.
            Element = ValueWidth(At(S->Options.front()->Op)[5]);
            if (Element == 0 || Element > 8) {
              return EFI_INVALID_PARAMETER;
            }
          }
          // The list's elements are of one width: every option's value must be of it.
          for (const auto &O : S->Options) {
            if (ValueWidth(At(O->Op)[5]) != Element) {
              return EFI_INVALID_PARAMETER;
            }
          }
          // With room for 5 elements and 16-bit options, Width goes from 5 to 10. This has to come
          // before the storage check below, which needs the width in bytes.
          S->Width = UINT16(S->Width * Element);
        }
        if (!S->IsQuestion || S->VarStoreId == 0) {
          continue;
        }
        const VarStore *V = F->FindVarStore(S->VarStoreId);
        if (V == nullptr) {
          return EFI_INVALID_PARAMETER;
        }
        // Added as size_t, since offset and width together can exceed 16 bits. A 4-byte value at
        // offset 8 needs a varstore of at least 12 bytes. Other kinds of varstore are not checked,
        // as their questions need not name a byte offset.
        if (V->OpCode == EFI_IFR_VARSTORE_OP && size_t(S->VarOffset) + S->Width > V->Size) {
          return EFI_INVALID_PARAMETER;
        }
      }
    }
    return EFI_SUCCESS;
  }
};

} // namespace

// Relies on the numbering of the opcodes: the ranges cover whole runs of operators and constants.
// More opcodes pass than the evaluator knows; these are still collected as part of the expression
// and then make it undefined.
bool IsExpressionOpCode(UINT8 Op) {
  return (Op >= EFI_IFR_EQ_ID_VAL_OP && Op <= EFI_IFR_NOT_OP) ||
         (Op >= EFI_IFR_TO_LOWER_OP && Op <= EFI_IFR_MAP_OP) ||
         (Op >= EFI_IFR_MATCH_OP && Op <= EFI_IFR_SET_OP) ||
         (Op >= EFI_IFR_EQUAL_OP && Op <= EFI_IFR_SPAN_OP) || Op == EFI_IFR_CATENATE_OP ||
         Op == EFI_IFR_MATCH2_OP;
}

// The bytes a value of this type takes inside an opcode. A string counts as 2 because the opcode
// holds its string id, not its text. Types without a fixed width give 0.
UINT16 ValueWidth(UINT8 Type) {
  switch (Type) {
  case EFI_IFR_TYPE_NUM_SIZE_8:
  case EFI_IFR_TYPE_BOOLEAN:
    return 1;
  case EFI_IFR_TYPE_NUM_SIZE_16:
  case EFI_IFR_TYPE_STRING:
    return 2;
  case EFI_IFR_TYPE_NUM_SIZE_32:
    return 4;
  case EFI_IFR_TYPE_NUM_SIZE_64:
    return 8;
  case EFI_IFR_TYPE_TIME:
    return 3;
  case EFI_IFR_TYPE_DATE:
    return 4;
  case EFI_IFR_TYPE_REF:
    return sizeof(EFI_HII_REF);
  default:
    return 0;
  }
}

// Gives the first match in package order, or null. Repeated form ids are not refused by the
// parser, so a later form with the same id cannot be reached this way.
Form *FormSet::FindForm(EFI_FORM_ID Id) const {
  for (const auto &F : Forms) {
    if (F->FormId == Id) {
      return F.get();
    }
  }
  return nullptr;
}

Statement *FormSet::FindQuestion(EFI_QUESTION_ID Id) const {
  for (const auto &S : Statements) {
    // IsQuestion is tested because subtitles and texts have no id of their own and must not match
    // by their initial value.
    if (S->IsQuestion && S->QuestionId == Id) {
      return S.get();
    }
  }
  return nullptr;
}

const VarStore *FormSet::FindVarStore(EFI_VARSTORE_ID Id) const {
  for (const VarStore &V : VarStores) {
    if (V.Id == Id) {
      return &V;
    }
  }
  return nullptr;
}

// Gives the first varstore that is no buffer varstore, or null when there is none. Parsing accepts
// such stores, so a caller that needs buffer storage has to ask here.
const VarStore *FormSet::UnsupportedVarStore() const {
  for (const VarStore &V : VarStores) {
    if (V.OpCode != EFI_IFR_VARSTORE_OP) {
      return &V;
    }
  }
  return nullptr;
}

EFI_STATUS ParseFormsPackage(const UINT8 *Data, size_t Size,
                             std::vector<std::unique_ptr<FormSet>> &Out) {
  // Cleared before the arguments are checked, so old formsets are gone even when the call fails.
  Out.clear();
  if (Data == nullptr || Size < sizeof(EFI_HII_FORM_PACKAGE_HDR)) {
    return EFI_INVALID_PARAMETER;
  }
  // Parses a copy of its own, because the views and opcode offsets go on referring to the bytes
  // after the caller's buffer may be gone.
  auto Bytes = std::make_shared<const std::vector<UINT8>>(Data, Data + Size);
  Parser P(Bytes, Out);
  EFI_STATUS S = P.Run();
  if (EFI_ERROR(S)) {
    // The parser fills Out as it goes; on failure the formsets already built are dropped, so the
    // caller gets the whole package or nothing.
    Out.clear();
  }
  return S;
}

} // namespace platform::forms
