// IFR expressions are postfix: every opcode pops its operands (the right-hand one first) and
// pushes its result. A stack that runs dry, a type that does not fit the operator or an opcode
// the browser does not evaluate gives an undefined result, which no condition takes as true.
#include "platform/forms/Expression.h"

#include <cstring>
#include <optional>
#include <vector>

namespace platform::forms {
namespace {

// Copies the field out with memcpy because opcodes are packed: a field may lie at an odd address,
// where a load through a cast pointer would be undefined.
template <typename T> T Read(const UINT8 *P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

bool IsNumber(const IfrValue &V) {
  return V.Type == IfrValue::Kind::Number;
}

// The result of a binary operator on numbers; nullopt for an undefined one.
std::optional<UINT64> Arithmetic(UINT8 Op, UINT64 L, UINT64 R) {
  // Results wrap at 64 bits, so 2 - 3 gives 0xFFFFFFFFFFFFFFFF. A zero divisor gives nullopt,
  // which makes the whole expression undefined.
  switch (Op) {
  case EFI_IFR_ADD_OP:
    return L + R;
  case EFI_IFR_SUBTRACT_OP:
    return L - R;
  case EFI_IFR_MULTIPLY_OP:
    return L * R;
  case EFI_IFR_DIVIDE_OP:
    return R == 0 ? std::nullopt : std::optional<UINT64>(L / R);
  case EFI_IFR_MODULO_OP:
    return R == 0 ? std::nullopt : std::optional<UINT64>(L % R);
  case EFI_IFR_BITWISE_AND_OP:
    return L & R;
  case EFI_IFR_BITWISE_OR_OP:
    return L | R;
  case EFI_IFR_SHIFT_LEFT_OP:
    // C++ leaves a shift by 64 or more undefined, so such a count is caught first and gives 0, as
    // if the bits had all moved out.
    return R >= 64 ? 0 : L << R;
  case EFI_IFR_SHIFT_RIGHT_OP:
    return R >= 64 ? 0 : L >> R;
  default:
    return std::nullopt;
  }
}

// Nullopt says that Op is no comparison; a comparison that fails is a present false. Step depends
// on that difference.
std::optional<bool> Compare(UINT8 Op, UINT64 L, UINT64 R) {
  switch (Op) {
  case EFI_IFR_EQUAL_OP:
    return L == R;
  case EFI_IFR_NOT_EQUAL_OP:
    return L != R;
  case EFI_IFR_GREATER_THAN_OP:
    return L > R;
  case EFI_IFR_GREATER_EQUAL_OP:
    return L >= R;
  case EFI_IFR_LESS_THAN_OP:
    return L < R;
  case EFI_IFR_LESS_EQUAL_OP:
    return L <= R;
  default:
    return std::nullopt;
  }
}

// A stack machine for one expression: Step takes the opcodes in package order, then Result reads
// the answer. A Step that returned false may already have popped operands, so the machine must not
// be used further.
class Machine {
public:
  explicit Machine(const QuestionLookup &Lookup) : Lookup(Lookup) {}

  // One opcode; false once the result can only be undefined.
  bool Step(const UINT8 *P) {
    // Operands are read without a length check here; the parser has already held the opcode to its
    // MinimumLength.
    UINT8 Op = P[0];
    switch (Op) {
    case EFI_IFR_UINT8_OP:
      return Push(IfrValue::Num(P[2]));
    case EFI_IFR_UINT16_OP:
      return Push(IfrValue::Num(Read<UINT16>(P + 2)));
    case EFI_IFR_UINT32_OP:
      return Push(IfrValue::Num(Read<UINT32>(P + 2)));
    case EFI_IFR_UINT64_OP:
      return Push(IfrValue::Num(Read<UINT64>(P + 2)));
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
      return Push(IfrValue::Bool(Op == EFI_IFR_TRUE_OP));
    case EFI_IFR_ZERO_OP:
    case EFI_IFR_ONE_OP:
      return Push(IfrValue::Num(Op == EFI_IFR_ONE_OP ? 1 : 0));
    case EFI_IFR_ONES_OP:
      return Push(IfrValue::Num(~UINT64(0)));
    case EFI_IFR_QUESTION_REF1_OP: {
      IfrValue V;
      return Lookup(Read<UINT16>(P + 2), V) && Push(V);
    }
    case EFI_IFR_EQ_ID_VAL_OP: {
      IfrValue V;
      return Lookup(Read<UINT16>(P + 2), V) &&
             Push(IfrValue::Bool(V.Number == Read<UINT16>(P + 4)));
    }
    case EFI_IFR_EQ_ID_ID_OP: {
      IfrValue A, B;
      return Lookup(Read<UINT16>(P + 2), A) && Lookup(Read<UINT16>(P + 4), B) &&
             Push(IfrValue::Bool(A.Number == B.Number));
    }
    case EFI_IFR_EQ_ID_VAL_LIST_OP: {
      IfrValue V;
      if (!Lookup(Read<UINT16>(P + 2), V)) {
        return false;
      }
      bool Found = false;
      for (UINT16 I = 0, N = Read<UINT16>(P + 4); I < N; ++I) {
        // The list starts at offset 6 with two bytes a value, so the third one (I = 2) is read at
        // P + 10.
        Found = Found || V.Number == Read<UINT16>(P + 6 + 2 * I);
      }
      return Push(IfrValue::Bool(Found));
    }
    case EFI_IFR_NOT_OP: {
      IfrValue V;
      return Pop(V) && V.Type == IfrValue::Kind::Boolean && Push(IfrValue::Bool(V.Number == 0));
    }
    case EFI_IFR_BITWISE_NOT_OP: {
      IfrValue V;
      return Pop(V) && IsNumber(V) && Push(IfrValue::Num(~V.Number));
    }
    case EFI_IFR_TO_BOOLEAN_OP: {
      IfrValue V;
      return Pop(V) && V.Type != IfrValue::Kind::Undefined && Push(IfrValue::Bool(V.Number != 0));
    }
    case EFI_IFR_TO_UINT_OP: {
      IfrValue V;
      return Pop(V) && V.Type != IfrValue::Kind::Undefined && Push(IfrValue::Num(V.Number));
    }
    case EFI_IFR_DUP_OP:
      // The argument refers into the stack itself; push_back copies it correctly even when the
      // vector has to grow.
      return !Stack.empty() && Push(Stack.back());
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP: {
      IfrValue L, R;
      // There is no short circuit: both sides were evaluated before this opcode, so an undefined
      // left or right side has ended the evaluation even for "TRUE or x".
      if (!Pop(R) || !Pop(L) || L.Type != IfrValue::Kind::Boolean ||
          R.Type != IfrValue::Kind::Boolean) {
        return false;
      }
      bool Result = Op == EFI_IFR_AND_OP ? (L.Number && R.Number) : (L.Number || R.Number);
      return Push(IfrValue::Bool(Result));
    }
    default:
      break;
    }
    IfrValue L, R;
    // A probe with dummy operands that asks whether Op is a comparison. The test is for a present
    // value, so "0 > 0", a present false, still enters the branch.
    if (std::optional<bool> Test = Compare(Op, 0, 0)) {
      // A number and a boolean do not compare, not even 1 with true. Two booleans do, as 0 and 1.
      if (!Pop(R) || !Pop(L) || L.Type == IfrValue::Kind::Undefined || L.Type != R.Type) {
        return false;
      }
      return Push(IfrValue::Bool(*Compare(Op, L.Number, R.Number)));
    }
    // The same probe for arithmetic. The right operand is 1 because a 0 would give nullopt for
    // divide and modulo and hide them.
    if (Arithmetic(Op, 0, 1)) {
      if (!Pop(R) || !Pop(L) || !IsNumber(L) || !IsNumber(R)) {
        return false;
      }
      std::optional<UINT64> Result = Arithmetic(Op, L.Number, R.Number);
      return Result && Push(IfrValue::Num(*Result));
    }
    return false;
  }

  // A well-formed expression leaves exactly one value. Leftover operands, as in "1 2" without an
  // operator, count as undefined just like an empty stack.
  IfrValue Result() const { return Stack.size() == 1 ? Stack.back() : IfrValue{}; }

private:
  // Held by reference, so the lookup must outlive the machine.
  const QuestionLookup &Lookup;
  std::vector<IfrValue> Stack;

  bool Push(const IfrValue &V) {
    Stack.push_back(V);
    return true;
  }
  bool Pop(IfrValue &V) {
    if (Stack.empty()) {
      return false;
    }
    V = Stack.back();
    Stack.pop_back();
    return true;
  }
};

} // namespace

IfrValue EvaluateExpression(const FormSet &Set, const Expression &Expr,
                            const QuestionLookup &Lookup) {
  if (Expr.Ops.empty()) {
    return {};
  }
  Machine M(Lookup);
  // Ops holds the package offsets the parser recorded, already in postfix order.
  for (size_t Op : Expr.Ops) {
    if (!M.Step(Set.At(Op))) {
      return {};
    }
  }
  return M.Result();
}

bool ExpressionHolds(const FormSet &Set, const Expression &Expr, const QuestionLookup &Lookup) {
  IfrValue V = EvaluateExpression(Set, Expr, Lookup);
  // A plain number counts as true when it is not zero, so an expression that yields 4 holds.
  return V.Type != IfrValue::Kind::Undefined && V.Number != 0;
}

} // namespace platform::forms
