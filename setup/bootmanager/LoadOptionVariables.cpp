// Load option collections: Driver, SysPrep and Boot options listed by their order variables, and
// PlatformRecovery options, which have none and are found by walking every variable. An option
// is added by putting its number into the order first and writing its variable second, and the
// number is taken out again when the write fails, so the order never names a half-written option.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/format/Format.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/WideString.h"
#include "setup/bootmanager/BootManagerLib.h"

namespace {

// Reads, adds and deletes load options while keeping each order variable in step with the option
// variables it lists. StoreNewLoadOption picks a number with FindFreeOptionNumber, enters it with
// InsertOptionNumber, and falls back on DeleteLoadOption when the write fails.
// GetLoadOptionsOfKind turns an order into an array of records and drops entries that cannot be
// read; for PlatformRecovery it has ForEachVariable feed a collector that sorts by number. The
// order is read afresh from the variable store in each operation, so nothing is cached between
// calls.
constexpr UINT32 kOrderAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// This table and the next are indexed by option kind, so their entries must stay in the order of
// the LoadOptionKind values.
const CHAR16 *const kPrefixes[kLoadOptionKindCount] = {u"Driver", u"SysPrep", u"Boot",
                                                       u"PlatformRecovery"};
// NULL marks the kind without an order variable. Code that passes an entry on must test it or rule
// that kind out first.
const CHAR16 *const kOrderNames[kLoadOptionKindCount] = {u"DriverOrder", u"SysPrepOrder",
                                                         u"BootOrder", nullptr};

EFI_GUID gGlobalVariable = EFI_GLOBAL_VARIABLE;

// An order variable read into pool; Numbers is NULL and Count 0 when it is absent.
struct OrderVariable {
  PoolPointer<UINT16> Numbers;
  UINTN Count = 0;

  EFI_STATUS Read(const CHAR16 *Name) {
    VOID *Data = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadGlobalVariableIntoPool(Name, &Data, &Size);
    Numbers.Reset(static_cast<UINT16 *>(Data));
    // Size counts bytes: 6 bytes give three numbers, and an odd byte at the end is dropped by the
    // division.
    Count = EFI_ERROR(Status) ? 0 : Size / sizeof(UINT16);
    return Status;
  }
  BOOLEAN Holds(UINTN Number) const {
    for (UINTN I = 0; I < Count; ++I) {
      if (Numbers[I] == Number) {
        return TRUE;
      }
    }
    return FALSE;
  }
};

// With Count 0 this writes no data, which SetVariable takes as deletion, so removing the last
// number removes the order variable itself.
EFI_STATUS WriteOrder(const CHAR16 *Name, const UINT16 *Numbers, UINTN Count) {
  return ModuleRuntimeServices->SetVariable(const_cast<CHAR16 *>(Name), &gGlobalVariable,
                                            kOrderAttributes, Count * sizeof(UINT16),
                                            const_cast<UINT16 *>(Numbers));
}

// TRUE when the variable exists (or cannot be probed for another reason than its absence).
BOOLEAN GlobalVariableExists(const CHAR16 *Name) {
  // With a size of 0 an existing variable answers that the buffer is too small, so its presence
  // shows without reading its data.
  UINTN Size = 0;
  return ModuleRuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), &gGlobalVariable, nullptr,
                                            &Size, nullptr) != EFI_NOT_FOUND;
}

// Number is not compared, which lets a candidate without a number match its stored twin.
// Attributes are, so the same device with other attributes is a different option.
BOOLEAN SameOption(const LoadOptionRecord *Key, const LoadOptionRecord *Entry) {
  if (Entry->Kind != Key->Kind || Entry->Attributes != Key->Attributes ||
      CompareWide(Entry->Description, Key->Description) != 0 ||
      Entry->OptionalDataSize != Key->OptionalDataSize) {
    return FALSE;
  }
  UINTN PathSize = MeasureDevicePath(Key->FilePath);
  // The size includes the end node, so the paths must agree up to and including their end. The
  // length test keeps the comparison from running past a shorter Entry path.
  if (MeasureDevicePath(Entry->FilePath) < PathSize ||
      CompareBytes(Entry->FilePath, Key->FilePath, PathSize) != 0) {
    return FALSE;
  }
  return Key->OptionalDataSize == 0 ||
         CompareBytes(Entry->OptionalData, Key->OptionalData, Key->OptionalDataSize) == 0;
}

} // namespace

const CHAR16 *OrderVariableName(UINT32 Kind) {
  return Kind < kLoadOptionKindCount ? kOrderNames[Kind] : nullptr;
}

VOID FormatOptionVariableName(CHAR16 Name[21], UINT32 Kind, UINTN Number) {
  // The longest name just fits: 16 characters of PlatformRecovery, four hex digits and the
  // terminator make 21. Boot with number 18 gives Boot0012. Kind must be below
  // kLoadOptionKindCount.
  FormatToBuffer(Name, 21 * sizeof(CHAR16), u"%s%04x", kPrefixes[Kind], Number);
}

VOID ForEachVariable(VariableVisitor Callback, VOID *Context) {
  UINTN BufferSize = sizeof(CHAR16);
  // The zeroed buffer holds an empty name, which is how GetNextVariableName is asked for the first
  // variable.
  PoolPointer<CHAR16> Name(ObtainZeroedPool(BufferSize));
  if (!Name) {
    return;
  }
  EFI_GUID Guid{};
  for (;;) {
    // The call overwrites Size with the length of the name, so the true capacity is set again for
    // each round.
    UINTN Size = BufferSize;
    EFI_STATUS Status = ModuleRuntimeServices->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The old name must survive the move, because the repeated call looks for the variable that
      // follows it.
      VOID *Bigger = ResizePool(BufferSize, Size, Name.Get());
      if (Bigger == nullptr) {
        return;
      }
      // ResizePool has already disposed of the old buffer, so the pointer lets go of it before
      // taking the new one; Reset alone would free it twice.
      Name.Release();
      Name.Reset(static_cast<CHAR16 *>(Bigger));
      BufferSize = Size;
      continue;
    }
    // EFI_NOT_FOUND ends the list; any other failure ends the walk too, since repeating the
    // same call would only fail again.
    if (EFI_ERROR(Status)) {
      return;
    }
    // The visitor sees the walk's own buffers. It must copy what it wants to keep and leave them
    // unchanged, since they mark the place in the list.
    Callback(Name.Get(), &Guid, Context);
  }
}

EFI_STATUS FindFreeOptionNumber(UINT32 Kind, UINTN *Number) {
  if (Kind >= kLoadOptionKindCount || Number == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OrderVariable Order;
  if (kOrderNames[Kind] != nullptr) {
    Order.Read(kOrderNames[Kind]);
  }
  BOOLEAN HasNext = FALSE;
  UINT16 Next = 0;
  // A number waiting in BootNext is kept back, or a new option would be started in place of the
  // one that was meant.
  if (Kind == LoadOptionKindBoot) {
    UINTN Size = sizeof Next;
    HasNext = !EFI_ERROR(ModuleRuntimeServices->GetVariable(
                  const_cast<CHAR16 *>(u"BootNext"), &gGlobalVariable, nullptr, &Size, &Next)) &&
              Size == sizeof Next;
  }
  // A number whose variable exists is taken even when no order lists it: another tool or an
  // operating system may have left it there.
  for (UINTN N = 0; N <= 0xFFFF; ++N) {
    // With BootOrder {0, 1}, BootNext 2 and a leftover Boot0003, the result is 4. The tests in
    // memory come first and spare a variable access.
    if (Order.Holds(N) || (HasNext && N == Next)) {
      continue;
    }
    CHAR16 Name[21];
    FormatOptionVariableName(Name, Kind, N);
    if (!GlobalVariableExists(Name)) {
      *Number = N;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS InsertOptionNumber(const CHAR16 *OrderName, UINTN Number, UINTN Position) {
  OrderVariable Order;
  Order.Read(OrderName);
  if (Order.Holds(Number)) {
    return EFI_ALREADY_STARTED;
  }
  // With the order {3, 5}, adding 7 at position 1 gives {3, 7, 5}, and at position 9 it is cut to
  // 2 and gives {3, 5, 7}.
  if (Position > Order.Count) {
    Position = Order.Count;
  }
  PoolPointer<UINT16> Numbers(ObtainPool((Order.Count + 1) * sizeof(UINT16)));
  if (!Numbers) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An absent order leaves Numbers NULL and Count 0; both copies are then skipped and the new
  // number forms the whole order.
  if (Position > 0) {
    MoveBytes(Numbers.Get(), Order.Numbers.Get(), Position * sizeof(UINT16));
  }
  Numbers[Position] = UINT16(Number);
  if (Order.Count > Position) {
    MoveBytes(&Numbers[Position + 1], &Order.Numbers[Position],
              (Order.Count - Position) * sizeof(UINT16));
  }
  return WriteOrder(OrderName, Numbers.Get(), Order.Count + 1);
}

UINTN FindLoadOptionInArray(const LoadOptionRecord *Key, const LoadOptionRecord *Array,
                            UINTN Count) {
  if (Key == nullptr || Array == nullptr) {
    return kLoadOptionNotFound;
  }
  for (UINTN I = 0; I < Count; ++I) {
    if (SameOption(Key, &Array[I])) {
      return I;
    }
  }
  return kLoadOptionNotFound;
}

EFI_STATUS DeleteLoadOption(UINTN Number, UINT32 Kind) {
  if (Kind >= kLoadOptionKindCount || Number > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  if (kOrderNames[Kind] != nullptr) {
    OrderVariable Order;
    Order.Read(kOrderNames[Kind]);
    for (UINTN I = 0; I < Order.Count; ++I) {
      if (Order.Numbers[I] == Number) {
        // Closes the gap: in {3, 7, 5}, deleting 7 moves one number down and leaves {3, 5}. For
        // the last entry nothing is moved.
        MoveBytes(&Order.Numbers[I], &Order.Numbers[I + 1], (Order.Count - I - 1) * sizeof(UINT16));
        WriteOrder(kOrderNames[Kind], Order.Numbers.Get(), Order.Count - 1);
        break;
      }
    }
  }
  CHAR16 Name[21];
  FormatOptionVariableName(Name, Kind, Number);
  // Size 0 deletes the variable. This comes after the order update, so an interruption leaves an
  // unlisted variable rather than an order entry that leads nowhere. The returned status is that
  // of this deletion.
  return ModuleRuntimeServices->SetVariable(Name, &gGlobalVariable, 0, 0, nullptr);
}

EFI_STATUS StoreNewLoadOption(LoadOptionRecord *Option, UINTN Position) {
  // The comparison relies on Boot being the last kind that has an order variable; PlatformRecovery
  // options are refused.
  if (Option == nullptr || Option->Kind > LoadOptionKindBoot) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->Number == kLoadOptionNumberUnassigned) {
    UINTN Free = 0;
    EFI_STATUS Status = FindFreeOptionNumber(Option->Kind, &Free);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The number is written into the caller's record and stays there even if a later step fails.
    Option->Number = Free;
  }
  if (Option->Number > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  // A number already in the order is refused here, before the variable of the option that holds it
  // could be overwritten.
  EFI_STATUS Status = InsertOptionNumber(kOrderNames[Option->Kind], Option->Number, Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WriteLoadOption(Option);
  if (EFI_ERROR(Status)) {
    DeleteLoadOption(Option->Number, Option->Kind);
  }
  return Status;
}

VOID CollectPlatformRecoveryOption(const CHAR16 *Name, const EFI_GUID *VendorGuid, VOID *Context) {
  auto *Collection = static_cast<PlatformRecoveryCollection *>(Context);
  UINT32 Kind = 0;
  if (!IsSameGuid(VendorGuid, Collection->VendorGuid) ||
      !ParseLoadOptionName(Name, &Kind, nullptr) || Kind != Collection->Kind) {
    return;
  }
  LoadOptionRecord Option;
  if (EFI_ERROR(ReadLoadOption(Name, VendorGuid, &Option))) {
    return;
  }
  const UINTN Count = Collection->Count;
  // Until the first option is found Options is NULL and the old size 0, so this is a plain
  // allocation.
  VOID *Grown = ResizePool(Count * sizeof(LoadOptionRecord), (Count + 1) * sizeof(LoadOptionRecord),
                           Collection->Options);
  if (Grown == nullptr) {
    ReleaseLoadOption(&Option);
    return;
  }
  Collection->Options = static_cast<LoadOptionRecord *>(Grown);
  UINTN At = 0;
  // Finds the place that keeps the array sorted: with 0, 2 and 5 present, number 3 goes to index
  // 2, in front of 5.
  while (At < Count && Collection->Options[At].Number <= Option.Number) {
    ++At;
  }
  MoveBytes(&Collection->Options[At + 1], &Collection->Options[At],
            (Count - At) * sizeof(LoadOptionRecord));
  // The plain copy hands the option's pool memory to the array, so Option must not be released on
  // this path.
  Collection->Options[At] = Option;
  Collection->Count = Count + 1;
}

LoadOptionRecord *GetLoadOptionsOfKind(UINTN *Count, UINT32 Kind) {
  *Count = 0;
  if (Kind == LoadOptionKindPlatformRecovery) {
    PlatformRecoveryCollection Collection = {Kind, &gGlobalVariable, nullptr, 0};
    ForEachVariable(CollectPlatformRecoveryOption, &Collection);
    *Count = Collection.Count;
    return Collection.Options;
  }
  if (Kind >= kLoadOptionKindCount) {
    return nullptr;
  }
  OrderVariable Order;
  if (EFI_ERROR(Order.Read(kOrderNames[Kind])) || Order.Count == 0) {
    return nullptr;
  }
  auto *Options =
      static_cast<LoadOptionRecord *>(ObtainZeroedPool(Order.Count * sizeof(LoadOptionRecord)));
  if (Options == nullptr) {
    return nullptr;
  }
  UINTN Read = 0;
  // Order is a private copy, so the deletions in this loop, which rewrite the stored variable, do
  // not shift the numbers still to be visited.
  for (UINTN I = 0; I < Order.Count; ++I) {
    CHAR16 Name[21];
    FormatOptionVariableName(Name, Kind, Order.Numbers[I]);
    // Records are packed from the front: a failed read leaves Read alone, and the next option uses
    // the same slot.
    EFI_STATUS Status = ReadGlobalLoadOption(Name, &Options[Read]);
    if (!EFI_ERROR(Status)) {
      ++Read;
    } else if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) {
      // Missing or malformed: the order heals itself. An option unread for want of memory is
      // kept for a later attempt.
      DeleteLoadOption(Order.Numbers[I], Kind);
    }
  }
  if (Read == 0) {
    ReleasePool(Options);
    return nullptr;
  }
  if (Read < Order.Count) {
    VOID *Shrunk = ResizePool(Order.Count * sizeof(LoadOptionRecord),
                              Read * sizeof(LoadOptionRecord), Options);
    // If shrinking fails the larger block simply stays in use, as *Count tells the caller how many
    // records are filled.
    if (Shrunk != nullptr) {
      Options = static_cast<LoadOptionRecord *>(Shrunk);
    }
  }
  *Count = Read;
  return Options;
}

EFI_STATUS FreeLoadOptionArray(LoadOptionRecord *Array, UINTN Count) {
  if (Array == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The contents of the records go first, since their pointers are lost with the array. Count must
  // be the number of filled records.
  for (UINTN I = 0; I < Count; ++I) {
    ReleaseLoadOption(&Array[I]);
  }
  return ReleasePool(Array);
}
