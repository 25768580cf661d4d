// Hand-encoded IFR for the browser's tests: each helper appends one opcode, its header's length
// and scope bit computed from the bytes that follow.
#pragma once

#include "uefi/HiiIfr.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace ifrbytes {

using Bytes = std::vector<UINT8>;

// Low byte first, as IFR stores its fields: 0x1234 becomes 34 12.
inline void Put16(Bytes &B, UINT16 V) {
  B.push_back(UINT8(V));
  B.push_back(UINT8(V >> 8));
}

// Copies the GUID as it lies in memory, which matches the encoded form on a little-endian host.
inline void PutGuid(Bytes &B, const EFI_GUID &G) {
  const UINT8 *P = reinterpret_cast<const UINT8 *>(&G);
  B.insert(B.end(), P, P + 16);
}

// One opcode: its code, scope bit and body (the bytes after the header).
inline Bytes Op(UINT8 Code, bool Scope, const Bytes &Body = {}) {
  // The length counts the two header bytes and has seven bits; bit 7 is the scope. A form's 4-byte
  // body gives 6, or 0x86 with scope. A body over 125 bytes would spill into the scope bit, so
  // callers must stay below that.
  Bytes B = {Code, UINT8((Body.size() + 2) | (Scope ? 0x80 : 0))};
  B.insert(B.end(), Body.begin(), Body.end());
  return B;
}

inline Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) {
    Out.insert(Out.end(), P.begin(), P.end());
  }
  return Out;
}

// Closes the innermost open scope. Callers add one for each opcode made with Scope true; no helper
// adds it for them.
inline Bytes End() {
  return Op(EFI_IFR_END_OP, false);
}

// A forms package around Ops.
inline Bytes Package(const Bytes &Ops) {
  // The 24-bit length includes the 4-byte header, and the package type fills the fourth byte.
  UINT32 Length = UINT32(4 + Ops.size());
  Bytes B = {UINT8(Length), UINT8(Length >> 8), UINT8(Length >> 16), EFI_HII_PACKAGE_FORMS};
  B.insert(B.end(), Ops.begin(), Ops.end());
  return B;
}

inline Bytes FormSetOp(const EFI_GUID &Guid, UINT16 Title,
                       std::initializer_list<EFI_GUID> Classes) {
  Bytes Body;
  PutGuid(Body, Guid);
  Put16(Body, Title);
  Put16(Body, 0);
  // The class count goes into the flags byte and tells a parser how many GUIDs follow. The body is
  // 21 bytes plus 16 for each class.
  Body.push_back(UINT8(Classes.size()));
  for (const EFI_GUID &C : Classes) {
    PutGuid(Body, C);
  }
  return Op(EFI_IFR_FORM_SET_OP, true, Body);
}

inline Bytes VarStoreOp(const EFI_GUID &Guid, UINT16 Id, UINT16 Size, const char *Name) {
  Bytes Body;
  PutGuid(Body, Guid);
  Put16(Body, Id);
  Put16(Body, Size);
  // The name is in 8-bit characters and the extra byte is its terminator; "Data" makes a body of
  // 16 + 2 + 2 + 5 = 25 bytes.
  Body.insert(Body.end(), Name, Name + std::strlen(Name) + 1);
  return Op(EFI_IFR_VARSTORE_OP, false, Body);
}

inline Bytes FormOp(UINT16 Id, UINT16 Title) {
  Bytes Body;
  Put16(Body, Id);
  Put16(Body, Title);
  // A form opens a scope even when it is empty, so it needs its End.
  return Op(EFI_IFR_FORM_OP, true, Body);
}

// Eleven bytes: five 16-bit fields and the flags. VarStore 0 stands for a question without
// storage.
inline Bytes QuestionHeader(UINT16 Qid, UINT16 VarStore, UINT16 Offset, UINT8 Flags) {
  Bytes Body;
  Put16(Body, 1); // prompt
  Put16(Body, 2); // help
  Put16(Body, Qid);
  Put16(Body, VarStore);
  Put16(Body, Offset);
  Body.push_back(Flags);
  return Body;
}

// A question opcode: its header, then Extra.
inline Bytes QuestionOp(UINT8 Code, bool Scope, UINT16 Qid, UINT16 VarStore, UINT16 Offset,
                        UINT8 Flags, const Bytes &Extra) {
  Bytes Body = QuestionHeader(Qid, VarStore, Offset, Flags);
  Body.insert(Body.end(), Extra.begin(), Extra.end());
  return Op(Code, Scope, Body);
}

// A one-byte numeric or one-of: flags, then min, max and step of one byte each.
inline Bytes Numeric8(UINT8 Code, bool Scope, UINT16 Qid, UINT16 VarStore, UINT16 Offset, UINT8 Min,
                      UINT8 Max, UINT8 Step) {
  // Min, Max and Step take one byte each because the size flag says so; a wider size flag would
  // need wider fields.
  return QuestionOp(Code, Scope, Qid, VarStore, Offset, 0,
                    {EFI_IFR_NUMERIC_SIZE_1, Min, Max, Step});
}

inline Bytes OptionOp(UINT16 Text, UINT8 Flags, UINT8 Value) {
  Bytes Body;
  Put16(Body, Text);
  Body.push_back(Flags);
  // The type fixes how many value bytes must follow, here one.
  Body.push_back(EFI_IFR_TYPE_NUM_SIZE_8);
  Body.push_back(Value);
  return Op(EFI_IFR_ONE_OF_OPTION_OP, false, Body);
}

inline Bytes DefaultOp(UINT16 DefaultId, UINT8 Value) {
  Bytes Body;
  Put16(Body, DefaultId);
  Body.push_back(EFI_IFR_TYPE_NUM_SIZE_8);
  Body.push_back(Value);
  return Op(EFI_IFR_DEFAULT_OP, false, Body);
}

inline Bytes EqIdVal(UINT16 Qid, UINT16 Value) {
  Bytes Body;
  Put16(Body, Qid);
  Put16(Body, Value);
  return Op(EFI_IFR_EQ_ID_VAL_OP, false, Body);
}

inline Bytes QuestionRef(UINT16 Qid) {
  Bytes Body;
  Put16(Body, Qid);
  return Op(EFI_IFR_QUESTION_REF1_OP, false, Body);
}

inline Bytes U8(UINT8 V) {
  return Op(EFI_IFR_UINT8_OP, false, {V});
}

// With Scope true the statements that follow become its children until the matching End.
inline Bytes Subtitle(UINT16 Prompt, bool Scope) {
  Bytes Body;
  Put16(Body, Prompt);
  Put16(Body, 0);
  Body.push_back(0);
  return Op(EFI_IFR_SUBTITLE_OP, Scope, Body);
}

// Prompt, help and second text make 6 bytes, so the opcode is 8 long.
inline Bytes Text(UINT16 Prompt) {
  Bytes Body;
  Put16(Body, Prompt);
  Put16(Body, 0);
  Put16(Body, 0);
  return Op(EFI_IFR_TEXT_OP, false, Body);
}

} // namespace ifrbytes
