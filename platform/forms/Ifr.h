// The forms browser's picture of a formset: the IFR of a forms package parsed, with bounds, into
// forms, statements, options, defaults, varstores and the conditions around them.
//
// The parser keeps its own copy of the package; every opcode pointer below points into it. A
// statement record embeds the FormViewStatement the renderer sees, so the record behind a
// selected statement is found from the view by a fixed offset and a signature check.
#pragma once

#include "uefi/HiiIfr.h"
#include "uefi/protocol/FormRendering.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::forms {

// An expression: the offsets of its opcodes in the package, in postfix order.
struct Expression {
  std::vector<size_t> Ops;
};

// SUPPRESS_IF, GRAY_OUT_IF or DISABLE_IF around statements, options or forms.
struct Condition {
  UINT8 OpCode = 0;
  Expression Expr;
};

// NO_SUBMIT_IF, INCONSISTENT_IF or WARNING_IF of a question. The view's opcode is the check's
// own opcode: a browser status refers to it as the highlight statement.
struct Check {
  FormViewStatement View{};
  UINT8 OpCode = 0;
  Expression Expr;
};

struct Default {
  UINT16 DefaultId = 0;
  UINT8 Type = 0;
  EFI_IFR_TYPE_VALUE Value{};
  bool HasExpression = false;
  Expression Expr;
};

struct Option {
  FormViewOption View{};
  size_t Op = 0;
  std::vector<const Condition *> Conditions;
};

struct Statement {
  static constexpr UINT64 SignatureValue = FORM_VIEW_STATEMENT_SIGNATURE;
  FormViewStatement View{};
  size_t Op = 0;
  UINT8 OpCode = 0;
  bool IsQuestion = false;
  EFI_QUESTION_ID QuestionId = 0;
  EFI_VARSTORE_ID VarStoreId = 0;
  UINT16 VarOffset = 0;
  UINT8 QuestionFlags = 0;
  UINT16 Width = 0;    // bytes of its value in storage
  UINT8 ValueType = 0; // EFI_IFR_TYPE_* of its value
  UINT8 RefreshInterval = 0;
  bool Locked = false;
  std::vector<const Condition *> Conditions; // outermost first
  std::vector<std::unique_ptr<Check>> Checks;
  std::vector<std::unique_ptr<Option>> Options;
  std::vector<Default> Defaults;
  Statement *Parent = nullptr; // the subtitle it is nested in
  std::vector<Statement *> Children;
};

struct Form {
  EFI_FORM_ID FormId = 0;
  EFI_STRING_ID Title = 0;
  bool Modal = false;
  bool Locked = false;
  std::vector<const Condition *> Conditions;
  std::vector<Statement *> Statements; // every statement of the form, in IFR order
};

struct VarStore {
  UINT8 OpCode = 0; // EFI_IFR_VARSTORE_OP, or a kind the browser refuses
  EFI_VARSTORE_ID Id = 0;
  EFI_GUID Guid{};
  std::u16string Name;
  UINT16 Size = 0;
};

struct DefaultStore {
  UINT16 DefaultId = 0;
  EFI_STRING_ID Name = 0;
};

struct FormSet {
  std::shared_ptr<const std::vector<UINT8>> Package; // the forms package, header included
  size_t Op = 0;
  EFI_GUID Guid{};
  std::vector<EFI_GUID> ClassGuids;
  EFI_STRING_ID Title = 0;
  EFI_STRING_ID Help = 0;
  std::vector<VarStore> VarStores;
  std::vector<DefaultStore> DefaultStores;
  std::vector<std::unique_ptr<Form>> Forms;
  std::vector<std::unique_ptr<Statement>> Statements; // of every form
  std::vector<std::unique_ptr<Condition>> Conditions;
  // The formset opcode and the GUID opcodes at formset level, as the renderer sees them.
  std::vector<std::unique_ptr<Statement>> Outside;

  const UINT8 *At(size_t Offset) const { return Package->data() + Offset; }
  Form *FindForm(EFI_FORM_ID Id) const;
  Statement *FindQuestion(EFI_QUESTION_ID Id) const;
  const VarStore *FindVarStore(EFI_VARSTORE_ID Id) const;
  // The first varstore that is not a buffer varstore; NULL when there is none.
  const VarStore *UnsupportedVarStore() const;
};

// Parses every formset of the forms package at Data (Size bytes, its package header included).
// Refuses the whole package with EFI_INVALID_PARAMETER when an opcode is shorter than 2 bytes or
// than its fixed part, runs past the package, closes a scope that is not open or leaves one
// open; when a form or statement lies outside a formset or form; when a question's field lies
// outside its varstore or names none; when a varstore name is not terminated.
EFI_STATUS ParseFormsPackage(const UINT8 *Data, size_t Size,
                             std::vector<std::unique_ptr<FormSet>> &Out);

// Whether Op is an expression opcode (a value, an operator or a question reference).
bool IsExpressionOpCode(UINT8 Op);

// Bytes of a value of IFR Type; 0 for types without a fixed width.
UINT16 ValueWidth(UINT8 Type);

} // namespace platform::forms
