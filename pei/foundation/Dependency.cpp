// Dependency expressions: a stack machine of 64 entries whose PUSHed GUIDs are looked up only
// when an operator needs their value, so AND and OR stop at the first deciding operand.
#include "pei/foundation/Dependency.h"

#include "commonlib/memory/Memory.h"
#include "pei/foundation/PpiDatabase.h"

namespace {

constexpr UINTN kDepexStack = 64;

struct DepexEntry {
  BOOLEAN Value;
  const UINT8 *Guid; // unevaluated PUSH operand, or NULL
};

BOOLEAN ValueOf(const EFI_PEI_SERVICES **PeiServices, DepexEntry &E) {
  if (E.Guid != nullptr) {
    EFI_GUID G;
    MoveBytes(&G, E.Guid, sizeof(G));
    E.Value = LocatePpi(PeiServices, &G, 0, nullptr, nullptr) == EFI_SUCCESS;
    E.Guid = nullptr;
  }
  return E.Value;
}

} // namespace

BOOLEAN EvaluateDepex(const EFI_PEI_SERVICES **PeiServices, const UINT8 *Expression,
                      UINT64 Length) {
  DepexEntry Stack[kDepexStack];
  UINTN Top = 0;
  for (UINT64 At = 0; At < Length;) {
    UINT8 Op = Expression[At++];
    switch (Op) {
    case 0x02: // PUSH
      if (Top == kDepexStack || Length - At < sizeof(EFI_GUID)) {
        return FALSE;
      }
      Stack[Top++] = {FALSE, Expression + At};
      At += sizeof(EFI_GUID);
      break;
    case 0x03: // AND
    case 0x04: // OR
      if (Top < 2) {
        return FALSE;
      }
      if (ValueOf(PeiServices, Stack[--Top]) == (Op == 0x04)) {
        Stack[Top - 1] = {Op == 0x04, nullptr};
      }
      break;
    case 0x05: // NOT
      if (Top < 1) {
        return FALSE;
      }
      Stack[Top - 1] = {!ValueOf(PeiServices, Stack[Top - 1]), nullptr};
      break;
    case 0x06: // TRUE
    case 0x07: // FALSE
      if (Top == kDepexStack) {
        return FALSE;
      }
      Stack[Top++] = {Op == 0x06, nullptr};
      break;
    case 0x08: // END
      return Top == 1 && ValueOf(PeiServices, Stack[0]);
    default: // BEFORE, AFTER, SOR and unknown opcodes
      return FALSE;
    }
  }
  return FALSE;
}

EFI_STATUS AuthorizePeim(PeiFoundationState &State, EFI_PEI_FV_HANDLE FvHandle,
                         EFI_PEI_FILE_HANDLE FileHandle, UINT32 AuthenticationStatus) {
  if (State.SecurityPpi != nullptr) {
    BOOLEAN Defer = FALSE;
    EFI_STATUS Status = State.SecurityPpi->AuthenticationState(
        ServicesOf(State), State.SecurityPpi, AuthenticationStatus, FvHandle, FileHandle, &Defer);
    return Defer ? EFI_SECURITY_VIOLATION : Status;
  }
  if ((AuthenticationStatus & EFI_AUTH_STATUS_IMAGE_SIGNED) == 0) {
    return EFI_NOT_FOUND;
  }
  if ((AuthenticationStatus & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED)) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_NOT_FOUND;
}
