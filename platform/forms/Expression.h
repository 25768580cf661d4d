// Evaluation of IFR expressions: constants, question references, comparison, logic, arithmetic
// and bitwise operators. What the browser does not evaluate makes the result undefined.
#pragma once

#include "platform/forms/Ifr.h"

#include <functional>

namespace platform::forms {

struct IfrValue {
  enum class Kind { Undefined, Number, Boolean } Type = Kind::Undefined;
  UINT64 Number = 0; // the number, or 0/1 for a boolean

  static IfrValue Num(UINT64 N) { return {Kind::Number, N}; }
  static IfrValue Bool(bool B) { return {Kind::Boolean, B ? 1U : 0U}; }
};

// The current value of question Id as an expression value; false when there is no such
// question or its value is no number or boolean.
using QuestionLookup = std::function<bool(EFI_QUESTION_ID Id, IfrValue &Value)>;

IfrValue EvaluateExpression(const FormSet &Set, const Expression &Expr,
                            const QuestionLookup &Lookup);

// A condition holds when its expression is true; an undefined result does not hold.
bool ExpressionHolds(const FormSet &Set, const Expression &Expr, const QuestionLookup &Lookup);

} // namespace platform::forms
