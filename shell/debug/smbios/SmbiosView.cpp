// smbiosview: the command, the two entry points found through the configuration table, the walk
// over a structure table, the statistics table and the query-and-dump loops.
//
// The 2.x table is bounded by its entry point's table length. The 3.0 entry point gives only a
// maximum size, so the table is measured first (up to the end-of-table structure's header); the
// walk stops there, while string lookups may read up to the maximum size, which holds the end
// structure's two NULs.
#include "shell/debug/smbios/SmbiosView.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "shell/core/registry/CommandUtilities.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/common/Debug1Support.h"
#include "uefi/Smbios.h"

namespace {

// State shared by all the lookups and printers here. Its Bounds member always belongs to the table
// walked last, because FindStructure and MeasureSmbios3Table set it and GetSmbiosString reads it.
SmbiosViewState gState;

// The command's section of the Debug1 package runs from its first message to its manual page.
constexpr UINTN kFirstText = STR_SMBIOSVIEW_CANNOT_GET_TABLE;
// Both ends count, hence the + 1. A text is cached at its identifier minus kFirstText, so the
// section's identifiers must stay in one unbroken run that starts and ends with these two
// messages.
constexpr UINTN kTextCount = STR_GET_HELP_SMBIOSVIEW - kFirstText + 1;

// The texts a run has fetched so far; kept only while a run lasts.
struct FetchedTexts {
  // While FALSE, SmbiosText neither reads nor fills the cache, so no text is kept after the
  // command that would have released it.
  BOOLEAN InRun = FALSE;
  CHAR16 *Texts[kTextCount] = {};
};
FetchedTexts gTexts;

// Drops each cached text and closes the run. A SmbiosText served from the cache holds a bare
// pointer into it, so none may be used after this call.
VOID ForgetSmbiosTexts() {
  for (CHAR16 *&Text : gTexts.Texts) {
    if (Text != nullptr) {
      ReleasePool(Text);
      Text = nullptr;
    }
  }
  gTexts.InRun = FALSE;
}

// The options with a value must match kValued in RunSmbiosView, which rejects them when the value
// is absent. The null name ends the list.
const OptionDefinition kSmbiosViewOptions[] = {
    {u"-t", OptionKind::Value}, {u"-h", OptionKind::Value},  {u"-s", OptionKind::Flag},
    {u"-a", OptionKind::Flag},  {nullptr, OptionKind::Flag},
};

// The bytes of the 2.x structure table.
SmbiosTableBounds Table2Bounds() {
  const SmbiosViewState &S = gState;
  const auto *Start = reinterpret_cast<const UINT8 *>(UINTN(S.TableAddress));
  return {Start, Start + ReadU16(S.EntryPoint + 0x16)};
}

// The bytes a 3.0 table may occupy: its maximum size.
SmbiosTableBounds Table3Limit() {
  const auto *Start = reinterpret_cast<const UINT8 *>(UINTN(gState.Table3Address));
  return {Start, Start + ReadU32(gState.EntryPoint3 + 0x0C)};
}

// TRUE when a structure header (and its formatted area) lies at At before End.
BOOLEAN IsReadable(const UINT8 *At, const UINT8 *End) {
  // The order of the tests matters: the length byte At[1] is read only once four bytes are known
  // to remain. Requiring a length of at least 4 keeps the handle at offset 2 inside the structure
  // and makes a walk move forward at each step.
  return At < End && UINTN(End - At) >= 4 && At[1] >= 4 && At[1] <= UINTN(End - At);
}

// GetSmbiosStructure over the structures that start before WalkEnd; strings may be read up to
// Limit.End.
UINT8 FindStructure(SmbiosTableBounds Limit, const UINT8 *WalkEnd, UINT16 *Handle,
                    const UINT8 **Buffer, UINT16 *Length) {
  // Set on every call, since a run may alternate between the 2.x and 3.0 tables and later string
  // lookups on the structure found must stop at the end of its own table.
  gState.Bounds = Limit;
  // Asking with kNoHandle starts a walk: the first structure's handle goes into *Handle, and the
  // result is still kInvalidHandle because no structure is returned. Callers that start a walk
  // therefore ignore the result. With an empty or unreadable table *Handle stays kNoHandle.
  if (*Handle == kNoHandle) {
    if (IsReadable(Limit.Start, WalkEnd)) {
      *Handle = ReadU16(Limit.Start + 2);
    }
    return kInvalidHandle;
  }
  if (Buffer == nullptr || Length == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_NO_BUFFER);
    return kInvalidHandle;
  }
  *Length = 0;
  // Each lookup searches from the start of the table, so the first structure with the wanted
  // handle wins. On success *Handle becomes the next structure's handle, or kNoHandle after the
  // last one. With handles 0, 1 and 2, asking for 1 returns that structure and leaves 2 in
  // *Handle.
  for (const UINT8 *At = Limit.Start; IsReadable(At, WalkEnd);) {
    const UINT8 *Next = At;
    // With kNoHandle as the string number no string is fetched; the call only moves Next past the
    // formatted area and the string set, to where the following structure starts.
    GetSmbiosString(&Next, kNoHandle);
    if (ReadU16(At + 2) == *Handle) {
      *Length = UINT16(Next - At);
      *Buffer = At;
      *Handle = IsReadable(Next, WalkEnd) ? ReadU16(Next + 2) : kNoHandle;
      return 0;
    }
    At = Next;
  }
  *Handle = kNoHandle;
  return kInvalidHandle;
}

// Count "=" characters (at most 60) and a line break, in one print.
VOID PrintSeparator(UINTN Count) {
  // Room for the 60 characters, the line break and the NUL. The line itself is passed as the
  // format, which works because it holds no percent sign.
  CHAR16 Line[62];
  UINTN At = 0;
  for (; At < Count && At < 60; ++At) {
    Line[At] = u'=';
  }
  Line[At++] = u'\n';
  Line[At] = 0;
  PrintFormattedAt(CurrentPosition, CurrentPosition, Line);
}

// The text of Count bytes at Bytes, NUL-ended, in Text (Count + 1 bytes).
VOID AnchorText(const UINT8 *Bytes, UINTN Count, CHAR8 *Text) {
  MoveBytes(Text, Bytes, Count);
  Text[Count] = 0;
}

// Fills Statistics from the walk of one table, at most Count records.
VOID FillStatistics(StructureStatistics *Statistics, UINT64 Count,
                    UINT8 (*Get)(UINT16 *, const UINT8 **, UINT16 *)) {
  UINT16 Handle = kNoHandle;
  // Only fetches the first handle; the null buffers are allowed because Handle is kNoHandle here.
  Get(&Handle, nullptr, nullptr);
  UINT16 Offset = 0;
  // Both limits are needed. Count keeps the writes inside the array and also ends a walk whose
  // handles repeat and lead back to an earlier structure; kNoHandle ends it when the table holds
  // fewer structures than Count.
  for (UINT64 Index = 1; Index <= Count && Handle != kNoHandle; ++Index) {
    const UINT8 *Buffer = nullptr;
    UINT16 Length = 0;
    if (Get(&Handle, &Buffer, &Length) != 0) {
      break;
    }
    // Index is stored from 1 while the array starts at 0. Offset is the sum of the lengths before
    // this record: lengths 30 and 20 give offsets 0, 30 and 50 for the first three.
    Statistics[Index - 1] = {UINT16(Index), Buffer[0], ReadU16(Buffer + 2), Offset, Length};
    Offset = UINT16(Offset + Length);
  }
}

// Works from the records gathered earlier and does not walk the table itself, so the matching
// Build function must have run. SHOW_NONE prints nothing, SHOW_OUTLINE stops after the entry
// point, SHOW_NORMAL adds a row for each structure, and higher levels add offset and length to the
// rows.
EFI_STATUS ShowStatistics(const UINT8 *EntryPoint, const StructureStatistics *Statistics,
                          UINT64 Count, UINT8 Level, VOID (*PrintEntry)(const UINT8 *, UINT8)) {
  if (Level == SHOW_NONE) {
    return EFI_SUCCESS;
  }
  if (EntryPoint == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE);
    return EFI_UNSUPPORTED;
  }
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"\n");
  PrintSeparator(60);
  PrintEntry(EntryPoint, Level);
  if (Level == SHOW_OUTLINE) {
    return EFI_SUCCESS;
  }
  if (Statistics == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_CANNOT_ACCESS_STATS);
    return EFI_NOT_FOUND;
  }
  PrintSeparator(60);
  for (UINT64 I = 0; I < Count; ++I) {
    const StructureStatistics &R = Statistics[I];
    PrintDebug1(STR_SMBIOSVIEW_STATS_ROW, UINTN(R.Index), UINTN(R.Type), UINTN(R.Handle));
    if (Level != SHOW_NORMAL) {
      PrintDebug1(STR_SMBIOSVIEW_STATS_DETAIL, UINTN(R.Offset), UINTN(R.Length));
    }
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"\n");
  }
  return EFI_SUCCESS;
}

// What differs between the 2.x and 3.0 tables, so that ViewStructures can serve both with one
// loop.
struct ViewTable {
  const UINT8 *EntryPoint;
  // Where the major version byte lies in the entry point; the minor version is read from the byte
  // after it.
  UINT8 MajorOffset;
  UINT64 Count;
  VOID (*PrintEntry)(const UINT8 *, UINT8);
  UINT8 (*Get)(UINT16 *, const UINT8 **, UINT16 *);
};

// Prints the entry point and the query, then dumps the structures from QueryHandle onwards.
// QueryHandle is where the walk begins, so a full view needs the first structure's handle, and
// kNoHandle dumps nothing. A handle that is not in the table ends the loop at once and still gives
// EFI_SUCCESS.
EFI_STATUS ViewStructures(const ViewTable &T, UINT8 QueryType, UINT16 QueryHandle, UINT8 Level,
                          BOOLEAN ViewAll) {
  T.PrintEntry(T.EntryPoint, Level);
  // Stored before the loop, so the version of the table being shown is in the shared state by the
  // time its records are printed.
  gState.SmbiosMajorVersion = T.EntryPoint[T.MajorOffset];
  gState.SmbiosMinorVersion = T.EntryPoint[T.MajorOffset + 1];
  PrintSeparator(57);
  PrintDebug1(STR_SMBIOSVIEW_QUERY_HEADER);
  if (QueryType == kAnyType) {
    PrintDebug1(STR_SMBIOSVIEW_QUERY_TYPE_ANY);
  } else {
    PrintDebug1(STR_SMBIOSVIEW_QUERY_TYPE, UINTN(QueryType));
  }
  if (ViewAll) {
    PrintDebug1(STR_SMBIOSVIEW_QUERY_HANDLE_ANY);
  } else {
    PrintDebug1(STR_SMBIOSVIEW_QUERY_HANDLE, UINTN(QueryHandle));
  }
  PrintDebug1(STR_SMBIOSVIEW_SHOW_TYPE);
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s\n\n", ShowLevelName(gState.ShowLevel));

  UINT16 Handle = QueryHandle;
  for (UINT64 Index = 0; Index < T.Count && Handle != kNoHandle;) {
    const UINT8 *Buffer = nullptr;
    UINT16 Length = 0;
    // Get replaces Handle with the following structure's handle, which is what moves this loop on.
    // Buffer points into the table itself and must not be released.
    if (T.Get(&Handle, &Buffer, &Length) != 0) {
      break;
    }
    if (QueryType != kAnyType && Buffer[0] != QueryType) {
      // Structures of other types still count, so the index printed is the position in the walk
      // and not the number of matches. With types 0, 1 and 4 and a query for 4, the dump shows
      // index 2.
      ++Index;
      continue;
    }
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"\n");
    PrintSeparator(57);
    PrintDebug1(STR_SMBIOSVIEW_DUMP_TYPE, UINTN(Buffer[0]), UINTN(ReadU16(Buffer + 2)));
    PrintDebug1(STR_SMBIOSVIEW_DUMP_INDEX, UINTN(Index), UINTN(Length));
    PrintDebug1(STR_SMBIOSVIEW_DUMP_ADDR, Buffer);
    PrintHexDump(0, 0, Length, Buffer);
    if (gState.ShowLevel != SHOW_NONE) {
      // The printer gets the address of a separate pointer, so Buffer is left alone whatever it
      // does to its argument.
      const UINT8 *Copy = Buffer;
      PrintSmbiosRecord(&Copy, gState.ShowLevel);
      PrintFormattedAt(CurrentPosition, CurrentPosition, u"\n");
    }
    // A query by handle wants one structure, though Handle already names the next one.
    if (!ViewAll) {
      break;
    }
    if (IsExecutionBreakRequested()) {
      return EFI_ABORTED;
    }
    ++Index;
  }
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"\n");
  PrintSeparator(57);
  return EFI_SUCCESS;
}

// Clears each pointer after releasing it, so calling this again does nothing.
VOID ReleaseStatistics() {
  if (gState.Statistics != nullptr) {
    ReleasePool(gState.Statistics);
    gState.Statistics = nullptr;
  }
  if (gState.Statistics3 != nullptr) {
    ReleasePool(gState.Statistics3);
    gState.Statistics3 = nullptr;
  }
}

// The handle -h names, or *Handle left as it is without the option.
VOID ReadQueryHandle(const CommandArguments &Arguments, UINT16 *Handle, BOOLEAN *ViewAll) {
  if (Arguments.Has(u"-h")) {
    *Handle = UINT16(TextToUintn(Arguments.Value(u"-h")));
    *ViewAll = FALSE;
  }
}

// Checks the options, finds both entry points, then shows the 2.x table followed by the 3.0 one.
// It may return from many places without cleaning up, because SmbiosViewCommand releases the
// shared state after every return.
SHELL_STATUS RunSmbiosView(const CommandArguments &Arguments) {
  if (Arguments.Count() > 1) {
    PrintDebug1(STR_GEN_TOO_MANY, u"smbiosview");
    return SHELL_INVALID_PARAMETER;
  }
  static const CHAR16 *const kValued[] = {u"-t", u"-h"};
  static const CHAR16 *const kExclusive[] = {u"-t", u"-h", u"-s", u"-a"};
  for (const CHAR16 *Option : kValued) {
    // Caught here because the value is converted further down without another check for null.
    if (Arguments.Has(Option) && Arguments.Value(Option) == nullptr) {
      PrintDebug1(STR_GEN_NO_VALUE, u"smbiosview", Option);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // The four options exclude one another, so a type filter and a handle query never reach
  // ViewStructures together.
  UINTN Given = 0;
  for (const CHAR16 *Option : kExclusive) {
    Given += Arguments.Has(Option) ? 1 : 0;
  }
  if (Given > 1) {
    PrintDebug1(STR_GEN_TOO_MANY, u"smbiosview");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_STATUS Located = LocateSmbiosEntryPoint();
  EFI_STATUS Located3 = LocateSmbios3EntryPoint();
  // One table is enough to go on; the run fails here only when neither entry point was found.
  if (EFI_ERROR(Located) && EFI_ERROR(Located3)) {
    PrintDebug1(STR_SMBIOSVIEW_CANNOT_GET_TABLE);
    return SHELL_NOT_FOUND;
  }
  UINT8 QueryType = kAnyType;
  if (Arguments.Has(u"-t")) {
    QueryType = UINT8(TextToUintn(Arguments.Value(u"-t")));
  }
  if (Arguments.Has(u"-a")) {
    gState.ShowLevel = SHOW_ALL;
  }
  BOOLEAN Statistics = Arguments.Has(u"-s");
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN ViewAll = TRUE;
  if (!EFI_ERROR(Located)) {
    UINT16 Handle = kNoHandle;
    // Puts the first structure's handle in Handle, so that without -h the view starts at the
    // beginning of the table. ReadQueryHandle must come after it, or the user's handle would make
    // this call a lookup with null buffers.
    GetSmbiosStructure(&Handle, nullptr, nullptr);
    ReadQueryHandle(Arguments, &Handle, &ViewAll);
    // A 2.x table that cannot be processed ends the run before the 3.0 table is tried.
    if (EFI_ERROR(BuildSmbiosStatistics())) {
      return SHELL_NOT_FOUND;
    }
    if (Statistics) {
      // A failure to show the statistics is only remembered, so the 3.0 table still gets its turn;
      // a failed view returns at once. ViewStructures also reports an error when the user
      // interrupts it, which keeps the second dump from starting.
      Result = EFI_ERROR(ShowSmbiosStatistics(SHOW_DETAIL)) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
    } else if (EFI_ERROR(ViewSmbiosStructures(QueryType, Handle, gState.ShowLevel, ViewAll))) {
      return SHELL_NOT_FOUND;
    }
  }
  if (!EFI_ERROR(Located3)) {
    // Must precede GetSmbios3Structure, which ends its walk at Table3Size, and that size is
    // measured in this call. The 2.x table takes its length from the entry point and has no such
    // dependency.
    if (EFI_ERROR(BuildSmbios3Statistics())) {
      return SHELL_NOT_FOUND;
    }
    UINT16 Handle = kNoHandle;
    GetSmbios3Structure(&Handle, nullptr, nullptr);
    ReadQueryHandle(Arguments, &Handle, &ViewAll);
    EFI_STATUS Status = Statistics
                            ? ShowSmbios3Statistics(SHOW_DETAIL)
                            : ViewSmbios3Structures(QueryType, Handle, gState.ShowLevel, ViewAll);
    // Result is written only on failure, so success here does not hide an earlier failure from the
    // 2.x statistics.
    if (EFI_ERROR(Status)) {
      Result = SHELL_NOT_FOUND;
    }
  }
  return Result;
}

} // namespace

SmbiosViewState &SmbiosView() {
  return gState;
}

// Inside a run, a text from the command's section comes from the shared cache, which keeps
// ownership. Any other text is looked up for this object alone and held in Owned. Without a
// package handle no lookup is made.
SmbiosText::SmbiosText(UINTN StringId) {
  if (gDebug1HiiHandle == nullptr) {
    return;
  }
  // The lower bound is tested before the subtraction, which would wrap to a huge value for a
  // smaller identifier.
  if (!gTexts.InRun || StringId < kFirstText || StringId - kFirstText >= kTextCount) {
    Owned.Reset(LookUpHiiString(gDebug1HiiHandle, EFI_STRING_ID(StringId), nullptr));
    Text = Owned.Get();
    return;
  }
  CHAR16 *&Fetched = gTexts.Texts[StringId - kFirstText];
  // A lookup that gave null leaves the slot empty, so the next request for the same text tries
  // again.
  if (Fetched == nullptr) {
    Fetched = LookUpHiiString(gDebug1HiiHandle, EFI_STRING_ID(StringId), nullptr);
  }
  Text = Fetched;
}

const CHAR16 *ShowLevelName(UINT8 Level) {
  // Indexed by level, so the order must follow the values of the SHOW_ constants, with SHOW_ALL
  // last.
  static const CHAR16 *const kNames[] = {u"SHOW_NONE", u"SHOW_OUTLINE", u"SHOW_NORMAL",
                                         u"SHOW_DETAIL", u"SHOW_ALL"};
  return Level <= SHOW_ALL ? kNames[Level] : u"Undefined type";
}

// The first success is remembered until ForgetSmbiosEntryPoint, and calls until then return at
// once. EntryPoint points at the firmware's own table, not at a copy.
EFI_STATUS LocateSmbiosEntryPoint() {
  if (gState.Located) {
    return EFI_SUCCESS;
  }
  VOID *Table = nullptr;
  EFI_STATUS Status = FindConfigTableByGuid(&SMBIOS_TABLE_GUID, &Table);
  // Tested before the status so that a system without this table gets EFI_NOT_FOUND and no
  // message; RunSmbiosView may still go on with the 3.0 table.
  if (Table == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    PrintDebug1(STR_SMBIOSVIEW_GET_TABLE_ERROR, Status);
    return Status;
  }
  gState.EntryPoint = static_cast<const UINT8 *>(Table);
  gState.TableAddress = ReadU32(gState.EntryPoint + 0x18);
  gState.Located = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS LocateSmbios3EntryPoint() {
  if (gState.Located3) {
    return EFI_SUCCESS;
  }
  VOID *Table = nullptr;
  EFI_STATUS Status = FindConfigTableByGuid(&SMBIOS3_TABLE_GUID, &Table);
  if (Table == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    PrintDebug1(STR_SMBIOSVIEW_GET_TABLE_ERROR, Status);
    return Status;
  }
  gState.EntryPoint3 = static_cast<const UINT8 *>(Table);
  // Read as 64 bits, where the 2.x entry point holds a 32-bit address.
  gState.Table3Address = ReadU64(gState.EntryPoint3 + 0x10);
  gState.Located3 = TRUE;
  return EFI_SUCCESS;
}

// Clearing Located makes the next run search the configuration table again instead of reusing an
// old address.
VOID ForgetSmbiosEntryPoint() {
  gState.EntryPoint = nullptr;
  gState.Located = FALSE;
}

VOID ForgetSmbios3EntryPoint() {
  gState.EntryPoint3 = nullptr;
  gState.Located3 = FALSE;
}

VOID GetSmbiosEntryPoint(const UINT8 **EntryPoint) {
  *EntryPoint = gState.EntryPoint;
}

VOID GetSmbios3EntryPoint(const UINT8 **EntryPoint) {
  *EntryPoint = gState.EntryPoint3;
}

// Serves two purposes. A normal number returns that string, counted from 1, and leaves *Structure
// alone. kNoHandle returns null and moves *Structure to the next structure. With "AB", NUL, "C",
// NUL, NUL after the formatted area, number 2 gives "C", 3 gives null, and kNoHandle moves past
// all six bytes. Bounds must already describe the table that holds the structure.
const CHAR8 *GetSmbiosString(const UINT8 **Structure, UINT16 StringNumber) {
  const UINT8 *End = gState.Bounds.End;
  const UINT8 *At = *Structure + (*Structure)[1];
  if (StringNumber == 0) {
    return nullptr;
  }
  for (UINT16 K = 1;; ++K) {
    const UINT8 *Text = At;
    while (At < End && *At != 0) {
      ++At;
    }
    if (At >= End) {
      // The string set runs out of the table: nothing here is a string.
      if (StringNumber == kNoHandle) {
        *Structure = End;
      }
      return nullptr;
    }
    // Reached only after the string's NUL was found before End, so a returned string is always
    // terminated inside the table.
    if (K == StringNumber) {
      return reinterpret_cast<const CHAR8 *>(Text);
    }
    ++At;
    // A second NUL straight after the first closes the set. A structure without strings has just
    // these two NULs, so the same test ends it on the first pass.
    if (At >= End || *At == 0) {
      if (StringNumber == kNoHandle) {
        *Structure = At < End ? At + 1 : End;
      }
      return nullptr;
    }
  }
}

UINT8 GetSmbiosStructure(UINT16 *Handle, const UINT8 **Buffer, UINT16 *Length) {
  SmbiosTableBounds Bounds = Table2Bounds();
  return FindStructure(Bounds, Bounds.End, Handle, Buffer, Length);
}

UINT8 GetSmbios3Structure(UINT16 *Handle, const UINT8 **Buffer, UINT16 *Length) {
  SmbiosTableBounds Limit = Table3Limit();
  // Two different ends: structures must start before the measured size, while Limit lets the
  // strings be read up to the maximum size. Until BuildSmbios3Statistics has set Table3Size, this
  // has no valid place to stop.
  return FindStructure(Limit, Limit.Start + gState.Table3Size, Handle, Buffer, Length);
}

// Walks by position, not by handle, until the end-of-table structure, which is counted too. A
// structure with 24 formatted bytes and 6 bytes of strings, followed by the end structure, gives a
// Count of 2 and a Size of 34. On an error the two results hold only what was added up so far.
EFI_STATUS MeasureSmbios3Table(const UINT8 *EntryPoint, UINT64 *Count, UINT64 *Size) {
  *Count = 0;
  *Size = 0;
  const auto *Start = reinterpret_cast<const UINT8 *>(UINTN(ReadU64(EntryPoint + 0x10)));
  UINT64 Maximum = ReadU32(EntryPoint + 0x0C);
  // GetSmbiosString stops at these bounds, so they have to be in place before the first step.
  gState.Bounds = {Start, Start + Maximum};
  for (const UINT8 *At = Start;;) {
    if (!IsReadable(At, gState.Bounds.End)) {
      return EFI_INVALID_PARAMETER;
    }
    // Type 127 marks the end of the table. Only its 4-byte header is added, so the walk in
    // FindStructure can still reach this structure but nothing behind it.
    if (At[0] == 127) {
      *Count += 1;
      *Size += 4;
      return EFI_SUCCESS;
    }
    const UINT8 *Next = At;
    GetSmbiosString(&Next, kNoHandle);
    *Size += UINT64(Next - At);
    // Reaching the very end here means that no end structure can follow, so the table is refused.
    if (*Size > Maximum || Next == gState.Bounds.End) {
      return EFI_INVALID_PARAMETER;
    }
    *Count += 1;
    At = Next;
  }
}

EFI_STATUS BuildSmbiosStatistics() {
  if (gState.EntryPoint == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE);
    return EFI_NOT_FOUND;
  }
  if (CompareBytes(gState.EntryPoint, "_SM_", 4) != 0) {
    PrintDebug1(STR_SMBIOSVIEW_TABLE_DAMAGED);
    return EFI_INVALID_PARAMETER;
  }
  if (gState.Statistics != nullptr) {
    ReleasePool(gState.Statistics);
  }
  UINT16 Count = ReadU16(gState.EntryPoint + 0x1C);
  gState.Statistics =
      static_cast<StructureStatistics *>(ObtainZeroedPool(Count * sizeof(StructureStatistics)));
  // With a Count of 0 a null result is accepted, as FillStatistics then writes nothing.
  if (gState.Statistics == nullptr && Count != 0) {
    PrintDebug1(STR_SMBIOSVIEW_OUT_OF_MEM);
    return EFI_OUT_OF_RESOURCES;
  }
  FillStatistics(gState.Statistics, Count, GetSmbiosStructure);
  return EFI_SUCCESS;
}

EFI_STATUS BuildSmbios3Statistics() {
  if (gState.EntryPoint3 == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE);
    return EFI_NOT_FOUND;
  }
  if (CompareBytes(gState.EntryPoint3, "_SM3_", 5) != 0) {
    PrintDebug1(STR_SMBIOSVIEW_TABLE_DAMAGED);
    return EFI_INVALID_PARAMETER;
  }
  if (gState.Statistics3 != nullptr) {
    ReleasePool(gState.Statistics3);
    // Cleared at once because the measurement below can return early, and ReleaseStatistics would
    // otherwise release the same block twice.
    gState.Statistics3 = nullptr;
  }
  if (EFI_ERROR(MeasureSmbios3Table(gState.EntryPoint3, &gState.Table3Count, &gState.Table3Size)) ||
      gState.Table3Size > ReadU32(gState.EntryPoint3 + 0x0C)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Bytes = gState.Table3Count * sizeof(StructureStatistics);
  gState.Statistics3 = static_cast<StructureStatistics *>(ObtainZeroedPool(UINTN(Bytes)));
  // A successful measurement counts at least the end structure, so the size asked for is never
  // zero and null means the allocation failed.
  if (gState.Statistics3 == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_OUT_OF_MEM);
    return EFI_OUT_OF_RESOURCES;
  }
  FillStatistics(gState.Statistics3, gState.Table3Count, GetSmbios3Structure);
  return EFI_SUCCESS;
}

EFI_STATUS ShowSmbiosStatistics(UINT8 Level) {
  // The null test is needed here because the count is read before ShowStatistics makes its own
  // check of the entry point.
  UINT16 Count = gState.EntryPoint != nullptr ? ReadU16(gState.EntryPoint + 0x1C) : 0;
  return ShowStatistics(gState.EntryPoint, gState.Statistics, Count, Level, PrintEntryPointInfo);
}

EFI_STATUS ShowSmbios3Statistics(UINT8 Level) {
  return ShowStatistics(gState.EntryPoint3, gState.Statistics3, gState.Table3Count, Level,
                        PrintEntryPoint3Info);
}

VOID PrintEntryPointInfo(const UINT8 *EntryPoint, UINT8 Level) {
  if (EntryPoint == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_NULL_TABLE);
    return;
  }
  if (Level == SHOW_NONE) {
    return;
  }
  if (Level != SHOW_OUTLINE) {
    // Holds the longest anchor, the five characters of the intermediate one, and its NUL.
    CHAR8 Anchor[6];
    AnchorText(EntryPoint, 4, Anchor);
    PrintDebug1(STR_SMBIOSVIEW_EPS_TITLE);
    PrintDebug1(STR_SMBIOSVIEW_ANCHOR, Anchor);
    PrintDebug1(STR_SMBIOSVIEW_EPS_CHECKSUM, UINTN(EntryPoint[4]));
    PrintDebug1(STR_SMBIOSVIEW_EPS_LEN, UINTN(EntryPoint[5]));
    PrintDebug1(STR_SMBIOSVIEW_VERSION, UINTN(EntryPoint[6]), UINTN(EntryPoint[7]));
    PrintDebug1(STR_SMBIOSVIEW_STRUCT_COUNT, UINTN(ReadU16(EntryPoint + 0x1C)));
    PrintDebug1(STR_SMBIOSVIEW_MAX_STRUCT, UINTN(ReadU16(EntryPoint + 8)));
    PrintDebug1(STR_SMBIOSVIEW_TABLE_ADDRESS,
                reinterpret_cast<VOID *>(UINTN(ReadU32(EntryPoint + 0x18))));
    PrintDebug1(STR_SMBIOSVIEW_TABLE_LENGTH, UINTN(ReadU16(EntryPoint + 0x16)));
    if (Level != SHOW_NORMAL) {
      PrintDebug1(STR_SMBIOSVIEW_EPS_REVISION, UINTN(EntryPoint[0x0A]));
      PrintDebug1(STR_SMBIOSVIEW_BCD_REVISION, UINTN(EntryPoint[0x1E]));
      AnchorText(EntryPoint + 0x10, 5, Anchor);
      PrintDebug1(STR_SMBIOSVIEW_INTER_ANCHOR, Anchor);
      PrintDebug1(STR_SMBIOSVIEW_INTER_CHECKSUM, UINTN(EntryPoint[0x15]));
      PrintDebug1(STR_SMBIOSVIEW_FORMATTED_AREA);
      // Dumps the five bytes at offsets 0x0B to 0x0F, which end just before the intermediate
      // anchor.
      PrintHexDump(2, 0, 5, EntryPoint + 0x0B);
    }
  }
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"\n");
}

// Follows the same levels as PrintEntryPointInfo, but the 3.0 anchor is one character longer, so
// the checksum, length and version each lie one byte further on. It shows a maximum table size and
// no structure count, because this entry point holds none.
VOID PrintEntryPoint3Info(const UINT8 *EntryPoint, UINT8 Level) {
  if (EntryPoint == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_NULL_TABLE);
    return;
  }
  if (Level == SHOW_NONE) {
    return;
  }
  if (Level != SHOW_OUTLINE) {
    CHAR8 Anchor[6];
    AnchorText(EntryPoint, 5, Anchor);
    PrintDebug1(STR_SMBIOSVIEW_EPS3_TITLE);
    PrintDebug1(STR_SMBIOSVIEW_ANCHOR, Anchor);
    PrintDebug1(STR_SMBIOSVIEW_EPS_CHECKSUM, UINTN(EntryPoint[5]));
    PrintDebug1(STR_SMBIOSVIEW_EPS_LEN, UINTN(EntryPoint[6]));
    PrintDebug1(STR_SMBIOSVIEW_VERSION, UINTN(EntryPoint[7]), UINTN(EntryPoint[8]));
    PrintDebug1(STR_SMBIOSVIEW_DOCREV, UINTN(EntryPoint[9]));
    PrintDebug1(STR_SMBIOSVIEW_TABLE_MAX_SIZE, UINTN(ReadU32(EntryPoint + 0x0C)));
    PrintDebug1(STR_SMBIOSVIEW_TABLE_ADDRESS,
                reinterpret_cast<VOID *>(UINTN(ReadU64(EntryPoint + 0x10))));
    if (Level != SHOW_NORMAL) {
      PrintDebug1(STR_SMBIOSVIEW_EPS_REVISION, UINTN(EntryPoint[0x0A]));
    }
  }
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"\n");
}

EFI_STATUS ViewSmbiosStructures(UINT8 QueryType, UINT16 QueryHandle, UINT8 Level, BOOLEAN ViewAll) {
  if (gState.EntryPoint == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE);
    return EFI_BAD_BUFFER_SIZE;
  }
  if (CompareBytes(gState.EntryPoint, "_SM_", 4) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  ViewTable T = {gState.EntryPoint, 6, ReadU16(gState.EntryPoint + 0x1C), PrintEntryPointInfo,
                 GetSmbiosStructure};
  return ViewStructures(T, QueryType, QueryHandle, Level, ViewAll);
}

EFI_STATUS ViewSmbios3Structures(UINT8 QueryType, UINT16 QueryHandle, UINT8 Level,
                                 BOOLEAN ViewAll) {
  if (gState.EntryPoint3 == nullptr) {
    PrintDebug1(STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE);
    return EFI_BAD_BUFFER_SIZE;
  }
  if (CompareBytes(gState.EntryPoint3, "_SM3_", 5) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The count comes from the measurement, so BuildSmbios3Statistics must have succeeded first; the
  // 2.x view reads its count from the entry point.
  ViewTable T = {gState.EntryPoint3, 7, gState.Table3Count, PrintEntryPoint3Info,
                 GetSmbios3Structure};
  return ViewStructures(T, QueryType, QueryHandle, Level, ViewAll);
}

// Runs the command and then gives back what the run gathered. The parse failure returns early
// without cleanup, which is enough because no statistics, entry points or cached texts have been
// gathered by then.
SHELL_STATUS EFIAPI SmbiosViewCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  gState.Statistics = nullptr;
  gState.Statistics3 = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  {
    // The inner block destroys the arguments before the shared state is released.
    CommandArguments Arguments;
    if (!StartDebug1Command(u"smbiosview", kSmbiosViewOptions, Arguments)) {
      return Arguments.Result;
    }
    gTexts.InRun = TRUE;
    Result = RunSmbiosView(Arguments);
  }
  ReleaseStatistics();
  ForgetSmbiosEntryPoint();
  ForgetSmbios3EntryPoint();
  ForgetSmbiosTexts();
  return Result;
}
