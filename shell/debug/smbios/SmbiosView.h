// smbiosview's pieces as they call one another: the tables located through the configuration
// table, the bounded walk over a structure table, the structure printer, the field decoders and
// the system event log display.
//
// Every read of the tables is bounded: a walk never steps past the end of the structure table it
// walks (the 2.x table length, the 3.0 measured size), a string lookup never leaves the table,
// and the printer reads no field beyond the structure's formatted area (a field past it reads
// as 0), so a damaged table ends its dump instead of running through memory.
#pragma once

#include "commonlib/pool/PoolPointer.h"
#include "uefi/Base.h"

inline constexpr UINT8 SHOW_NONE = 0;
inline constexpr UINT8 SHOW_OUTLINE = 1;
inline constexpr UINT8 SHOW_NORMAL = 2;
inline constexpr UINT8 SHOW_DETAIL = 3;
inline constexpr UINT8 SHOW_ALL = 4;

inline constexpr UINT16 kNoHandle = 0xFFFF;
inline constexpr UINT8 kAnyType = 0xFE;
// What the structure lookups return for "not found" (and for the first-handle request).
inline constexpr UINT8 kInvalidHandle = 0x83;

// One row of the statistics table.
struct StructureStatistics {
  UINT16 Index;
  UINT8 Type;
  UINT16 Handle;
  UINT16 Offset;
  UINT16 Length;
};

// The table the printer and the string lookup work on: its bytes are [Start, End).
struct SmbiosTableBounds {
  const UINT8 *Start;
  const UINT8 *End;
};

// The command's state: the show level and the version of the table being dumped outlive a run,
// the rest is set afresh by each run.
struct SmbiosViewState {
  UINT8 ShowLevel = SHOW_DETAIL;
  UINT8 SmbiosMajorVersion = 0;
  UINT8 SmbiosMinorVersion = 0;
  const UINT8 *EntryPoint = nullptr;
  BOOLEAN Located = FALSE;
  UINT64 TableAddress = 0;
  const UINT8 *EntryPoint3 = nullptr;
  BOOLEAN Located3 = FALSE;
  UINT64 Table3Address = 0;
  UINT64 Table3Count = 0;
  UINT64 Table3Size = 0;
  StructureStatistics *Statistics = nullptr;
  StructureStatistics *Statistics3 = nullptr;
  // Where string lookups may read: the table being walked or printed.
  SmbiosTableBounds Bounds = {nullptr, nullptr};
};

SmbiosViewState &SmbiosView();

// TRUE when the table being dumped is of version Major.Minor or later.
inline BOOLEAN VersionAtLeast(UINT8 Major, UINT8 Minor) {
  const SmbiosViewState &S = SmbiosView();
  return S.SmbiosMajorVersion > Major ||
         (S.SmbiosMajorVersion == Major && S.SmbiosMinorVersion >= Minor);
}

// Little-endian reads at any alignment.
inline UINT16 ReadU16(const UINT8 *P) {
  return UINT16(P[0] | (P[1] << 8));
}
inline UINT32 ReadU32(const UINT8 *P) {
  return UINT32(ReadU16(P)) | (UINT32(ReadU16(P + 2)) << 16);
}
inline UINT64 ReadU64(const UINT8 *P) {
  return UINT64(ReadU32(P)) | (UINT64(ReadU32(P + 4)) << 32);
}

// ---- entry points and table access ----
EFI_STATUS LocateSmbiosEntryPoint();
EFI_STATUS LocateSmbios3EntryPoint();
VOID ForgetSmbiosEntryPoint();
VOID ForgetSmbios3EntryPoint();
VOID GetSmbiosEntryPoint(const UINT8 **EntryPoint);
VOID GetSmbios3EntryPoint(const UINT8 **EntryPoint);

// String StringNumber (1-based) of the structure at *Structure, NULL for 0 or one beyond its
// string set. StringNumber 0xFFFF moves *Structure to the next structure and returns NULL. The
// lookup stays within SmbiosView().Bounds: a string set that does not end inside it gives NULL
// (and for the skip request moves *Structure to the bounds' end).
const CHAR8 *GetSmbiosString(const UINT8 **Structure, UINT16 StringNumber);

// The structure whose handle is *Handle into *Buffer and its whole size into *Length; *Handle
// becomes the next structure's handle, or 0xFFFF after the last. 0 when found; 0x83 when not,
// and for *Handle 0xFFFF, which becomes the first structure's handle.
UINT8 GetSmbiosStructure(UINT16 *Handle, const UINT8 **Buffer, UINT16 *Length);
UINT8 GetSmbios3Structure(UINT16 *Handle, const UINT8 **Buffer, UINT16 *Length);

// The number of structures and the size in bytes of the 3.0 table up to the end-of-table
// structure's header; EFI_INVALID_PARAMETER when it runs past the table's maximum size.
EFI_STATUS MeasureSmbios3Table(const UINT8 *EntryPoint, UINT64 *Count, UINT64 *Size);

EFI_STATUS BuildSmbiosStatistics();
EFI_STATUS BuildSmbios3Statistics();
EFI_STATUS ShowSmbiosStatistics(UINT8 Level);
EFI_STATUS ShowSmbios3Statistics(UINT8 Level);
VOID PrintEntryPointInfo(const UINT8 *EntryPoint, UINT8 Level);
VOID PrintEntryPoint3Info(const UINT8 *EntryPoint, UINT8 Level);
EFI_STATUS ViewSmbiosStructures(UINT8 QueryType, UINT16 QueryHandle, UINT8 Level, BOOLEAN ViewAll);
EFI_STATUS ViewSmbios3Structures(UINT8 QueryType, UINT16 QueryHandle, UINT8 Level, BOOLEAN ViewAll);
const CHAR16 *ShowLevelName(UINT8 Level);

// Text StringId of the command's section of the Debug1 package. During a run it is the copy
// fetched once per run (the printer repeats its headings for every structure); outside one (the
// printer called on its own) a copy fetched for this use, released with this object. NULL when
// the package lacks the text.
class SmbiosText {
public:
  explicit SmbiosText(UINTN StringId);
  const CHAR16 *Get() const { return Text; }

private:
  const CHAR16 *Text = nullptr;
  PoolPointer<CHAR16> Owned;
};

// ---- the structure printer ----
// Prints the structure at *Structure at Level. EFI_INVALID_PARAMETER for a NULL pointer,
// EFI_UNSUPPORTED for a system event log it cannot read, EFI_SUCCESS otherwise.
EFI_STATUS PrintSmbiosRecord(const UINT8 **Structure, UINT8 Level);
