// bcfg rm and mv: the order variable rewritten without an entry (whose option variable is
// deleted) or with one entry moved; option variables keep their names.
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/memory/Memory.h"
#include "shell/debug/bcfg/BcfgInternal.h"

// Anything but Driver maps to the boot kind, None included, which matches how OptionPrefix and
// OrderVariableName choose their names.
UINT32 LoadOptionKindOf(BcfgTarget Target) {
  return Target == BcfgTarget::Driver ? LoadOptionKindDriver : LoadOptionKindBoot;
}

// Count is in entries and becomes a byte size here; a Count of 0 gives size 0, which deletes the
// order variable.
SHELL_STATUS WriteOrder(BcfgTarget Target, const UINT16 *Order, UINTN Count) {
  if (EFI_ERROR(WriteGlobalVariable(OrderVariableName(Target), Count * sizeof(UINT16), Order))) {
    PrintBcfg(STR_BCFG_WRITE_FAIL, u"bcfg", OrderVariableName(Target));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RemoveLoadOption(const BcfgRequest &Request) {
  UINTN Index = Request.Number1;
  VariableName Name = OptionVariableName(Request.Target, Request.Order[Index]);
  // The option goes before its order entry. If a later step fails, the order still names the
  // missing variable, and a repeated rm can finish because EFI_NOT_FOUND is accepted below.
  EFI_STATUS Status = WriteGlobalVariable(Name.Text, 0, nullptr);
  // An entry whose variable is gone already is still taken out of the order.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    PrintBcfg(STR_BCFG_WRITE_FAIL, u"bcfg", Name.Text);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Remaining = Request.OrderCount - 1;
  // The 2 extra bytes keep the request above zero when the last entry is removed.
  PoolPointer<UINT16> NewOrder(static_cast<UINT16 *>(ObtainPool(Remaining * sizeof(UINT16) + 2)));
  if (!NewOrder) {
    PrintBcfg(STR_BCFG_WRITE_FAIL, u"bcfg", OrderVariableName(Request.Target));
    return SHELL_INVALID_PARAMETER;
  }
  // With order {3, 1, 7} and Index 1, this copies {3} and the next call copies {7} behind it,
  // giving {3, 7}.
  MoveBytes(NewOrder.Get(), Request.Order, Index * sizeof(UINT16));
  MoveBytes(NewOrder.Get() + Index, Request.Order + Index + 1,
            (Remaining - Index) * sizeof(UINT16));
  return WriteOrder(Request.Target, NewOrder.Get(), Remaining);
}

SHELL_STATUS MoveLoadOption(const BcfgRequest &Request) {
  UINTN Count = Request.OrderCount;
  PoolPointer<UINT16> NewOrder(
      static_cast<UINT16 *>(DuplicateIntoPool(Count * sizeof(UINT16), Request.Order)));
  if (!NewOrder) {
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN From = Request.Number1;
  // A destination past the end means the last place. The source index gets no such clamp, so
  // Number1 must already be below OrderCount.
  UINTN To = Request.Number2 < Count ? Request.Number2 : Count - 1;
  UINT16 Moved = NewOrder[From];
  // The entries between the two places shift by one to close the gap, over overlapping ranges.
  // Moving 0 to 2 in {A, B, C} shifts B and C down, then stores A last: {B, C, A}. Equal indexes
  // move zero bytes.
  if (From < To) {
    MoveBytes(NewOrder.Get() + From, NewOrder.Get() + From + 1, (To - From) * sizeof(UINT16));
  } else {
    MoveBytes(NewOrder.Get() + To + 1, NewOrder.Get() + To, (From - To) * sizeof(UINT16));
  }
  NewOrder[To] = Moved;
  return WriteOrder(Request.Target, NewOrder.Get(), Count);
}
