// The FAT driver's directories and names: entry sets with long names, 8.3 names with numeric
// tails, lookups, the nodes open handles share, renames and the volume label.
//
// The volume keeps the directories it read. A change is made to a copy and written back, only
// the sectors that differ from the cached one; a new entry set and a file's entry are written
// into the cached directory in place, with their sectors alone. Lookups go through an index of
// folded names that follows a created or deleted entry set; any other change makes the next
// lookup build it again. A cached directory is read again when its cluster chain in the FAT is
// no longer the one it was read along; the chain is walked to find out only after the FAT entry
// of one of its clusters changed. A name is a set of consecutive entries: long-name entries (with
// the 8.3 name's checksum) followed by the 8.3 entry; a name that fits 8.3 in one case gets the
// lower-case flags instead of long entries. Lookups ignore case. A node (one per entry that is
// open) is found again by its directory's cluster and its 8.3 entry's index, so every handle to
// a file sees one size.
#include "platform/disk/FatInternal.h"

#include "platform/fs/FileSystemCommon.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

namespace platform::fat {

namespace {

bool ShortNameChar(char16_t C) {
  return (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
         std::u16string_view(u"$%'-_@~`!(){}^#&").find(C) != std::u16string_view::npos;
}

bool OnPath(const std::vector<UINT32> &Walked, UINT32 Cluster) {
  return std::find(Walked.begin(), Walked.end(), Cluster) != Walked.end();
}

UINT8 Checksum(const UINT8 *ShortName) {
  UINT8 Sum = 0;
  for (int I = 0; I < 11; ++I) {
    Sum = UINT8(((Sum & 1) ? 0x80 : 0) + (Sum >> 1) + ShortName[I]);
  }
  return Sum;
}

// The name an 8.3 entry shows: "NAME.EXT", with the lower-case flags applied.
std::u16string ShortDisplayName(const UINT8 *E) {
  std::u16string Base;
  std::u16string Ext;
  for (int I = 0; I < 8; ++I) {
    UINT8 C = (I == 0 && E[0] == 0x05) ? 0xE5 : E[I];
    Base += char16_t(C);
  }
  for (int I = 8; I < 11; ++I) {
    Ext += char16_t(E[I]);
  }
  while (!Base.empty() && Base.back() == u' ') {
    Base.pop_back();
  }
  while (!Ext.empty() && Ext.back() == u' ') {
    Ext.pop_back();
  }
  auto Lower = [](std::u16string &S) {
    for (auto &C : S) {
      if (C >= u'A' && C <= u'Z') {
        C = char16_t(C + 32);
      }
    }
  };
  if (E[12] & kNtLowerBase) {
    Lower(Base);
  }
  if (E[12] & kNtLowerExt) {
    Lower(Ext);
  }
  return Ext.empty() ? Base : Base + u"." + Ext;
}

EFI_TIME Now() {
  EFI_TIME T{};
  time_t Seconds = time(nullptr);
  struct tm Tm {};
  localtime_r(&Seconds, &Tm);
  T.Year = UINT16(Tm.tm_year + 1900);
  T.Month = UINT8(Tm.tm_mon + 1);
  T.Day = UINT8(Tm.tm_mday);
  T.Hour = UINT8(Tm.tm_hour);
  T.Minute = UINT8(Tm.tm_min);
  T.Second = UINT8(Tm.tm_sec);
  T.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return T;
}

// Builds the 8.3 name for Name in D: the name itself when it is a valid upper-case (or uniformly
// lower-case) 8.3 name, else a basis name with a numeric tail unique in the directory. NtFlags
// gets the lower-case flags; NeedsLong says whether long-name entries must accompany it.
void MakeShortName(DirImage &D, const std::u16string &Name, UINT8 Out[11], UINT8 &NtFlags,
                   bool &NeedsLong) {
  std::memset(Out, ' ', 11);
  NtFlags = 0;
  size_t Dot = Name.rfind(u'.');
  std::u16string Base = Dot == std::u16string::npos || Dot == 0 ? Name : Name.substr(0, Dot);
  std::u16string Ext = Dot == std::u16string::npos || Dot == 0 ? u"" : Name.substr(Dot + 1);
  auto Uniform = [](const std::u16string &S, bool &Lower) {
    bool HasUpper = false;
    bool HasLower = false;
    for (char16_t C : S) {
      HasUpper |= C >= u'A' && C <= u'Z';
      HasLower |= C >= u'a' && C <= u'z';
    }
    Lower = HasLower;
    return !(HasUpper && HasLower);
  };
  bool BaseLower = false;
  bool ExtLower = false;
  bool Exact = !Base.empty() && Base.size() <= 8 && Ext.size() <= 3 && Uniform(Base, BaseLower) &&
               Uniform(Ext, ExtLower);
  auto Convert = [&](const std::u16string &S, size_t Max, UINT8 *Dest, bool &Lossy) {
    size_t N = 0;
    for (char16_t C : S) {
      if (C == u' ' || C == u'.') {
        Lossy = true;
        continue;
      }
      char16_t U = FoldNameChar(C);
      if (!ShortNameChar(U)) {
        U = u'_';
        Lossy = true;
      }
      if (N < Max) {
        Dest[N++] = UINT8(U);
      } else {
        Lossy = true;
      }
    }
    return N;
  };
  bool Lossy = false;
  size_t BaseLen = Convert(Base, 8, Out, Lossy);
  Convert(Ext, 3, Out + 8, Lossy);
  if (Exact && !Lossy && BaseLen > 0) {
    NtFlags = UINT8((BaseLower ? kNtLowerBase : 0) | (ExtLower ? kNtLowerExt : 0));
    NeedsLong = false;
    if (Out[0] == kEntryFree) {
      Out[0] = 0x05;
    }
    return;
  }
  NeedsLong = true;
  if (BaseLen == 0) {
    Out[0] = '_';
    BaseLen = 1;
  }
  std::vector<std::vector<UINT8>> Taken;
  for (size_t I = 0; I < D.Entries(); ++I) {
    const UINT8 *E = D.Entry(I);
    if (E[0] == 0) {
      break;
    }
    if (E[0] != kEntryFree && (E[11] & 0x3F) != kAttrLongName) {
      Taken.emplace_back(E, E + 11);
    }
  }
  for (unsigned N = 1; N < 1000000; ++N) {
    std::string Tail = "~" + std::to_string(N);
    size_t Keep = std::min(BaseLen, 8 - Tail.size());
    UINT8 Candidate[11];
    std::memcpy(Candidate, Out, 11);
    std::memset(Candidate + Keep, ' ', 8 - Keep);
    std::memcpy(Candidate + Keep, Tail.data(), Tail.size());
    bool Clash = std::any_of(Taken.begin(), Taken.end(), [&](const std::vector<UINT8> &T) {
      return std::memcmp(T.data(), Candidate, 11) == 0;
    });
    if (!Clash) {
      std::memcpy(Out, Candidate, 11);
      if (Out[0] == kEntryFree) {
        Out[0] = 0x05;
      }
      return;
    }
  }
}

// Finds (or makes, by growing a cluster directory) Count consecutive free entries at *Start.
// From: no entry before it is free, so the search may start there; *FirstFree (when given) gets
// the first free entry the search met.
EFI_STATUS ReserveEntries(FatVolume &V, DirImage &D, size_t Count, size_t &Start, size_t From = 0,
                          size_t *FirstFree = nullptr) {
  size_t Run = 0;
  size_t Met = SIZE_MAX;
  auto Found = [&](size_t At) {
    Start = At;
    if (FirstFree != nullptr) {
      *FirstFree = Met == SIZE_MAX ? At : Met;
    }
    return EFI_SUCCESS;
  };
  for (size_t I = std::min(From, D.Entries()); I < D.Entries(); ++I) {
    UINT8 First = D.Entry(I)[0];
    if ((First == 0x00 || First == kEntryFree) && Met == SIZE_MAX) {
      Met = I;
    }
    if (First == 0x00) {
      // Everything from here on is free.
      if (D.Entries() - I >= Count - Run) {
        return Found(I - Run);
      }
      Run += D.Entries() - I;
      break;
    }
    Run = First == kEntryFree ? Run + 1 : 0;
    if (Run == Count) {
      return Found(I + 1 - Count);
    }
  }
  if (D.Cluster == 0) {
    return EFI_VOLUME_FULL;
  }
  size_t Begin = D.Entries() - Run;
  while (D.Entries() - Begin < Count) {
    UINT32 C = 0;
    EFI_STATUS Status = AllocateCluster(V, D.Chain.back(), C);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    D.Chain.push_back(C);
    D.Data.resize(D.Data.size() + V.ClusterSize, 0);
  }
  // A directory that grew must not end early: the old end marker moves to the new clusters.
  return Found(Begin);
}

// Writes the entry set for Name (long-name entries, then the 8.3 entry from Short) into D at
// Start. Short already holds everything but the name bytes.
void PlaceEntries(DirImage &D, size_t Start, const std::u16string &Name, UINT8 *Short,
                  const UINT8 ShortName[11], UINT8 NtFlags, bool NeedsLong) {
  std::memcpy(Short, ShortName, 11);
  Short[12] = UINT8((Short[12] & ~(kNtLowerBase | kNtLowerExt)) | NtFlags);
  size_t LongCount = NeedsLong ? (Name.size() + 12) / 13 : 0;
  UINT8 Sum = Checksum(ShortName);
  static const int Offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t K = 0; K < LongCount; ++K) {
    size_t Ord = LongCount - K;
    UINT8 *E = D.Entry(Start + K);
    std::memset(E, 0, kEntrySize);
    E[0] = UINT8(Ord | (K == 0 ? 0x40 : 0));
    E[11] = kAttrLongName;
    E[13] = Sum;
    for (int C = 0; C < 13; ++C) {
      size_t At = (Ord - 1) * 13 + size_t(C);
      UINT16 Unit = At < Name.size() ? UINT16(Name[At]) : At == Name.size() ? 0x0000 : 0xFFFF;
      Put16(E + Offsets[C], Unit);
    }
  }
  std::memcpy(D.Entry(Start + LongCount), Short, kEntrySize);
}

size_t EntriesNeeded(const std::u16string &Name, bool NeedsLong) {
  return 1 + (NeedsLong ? (Name.size() + 12) / 13 : 0);
}

// Walks Parts[0..Count) from the root; DirCluster gets the last directory's cluster, Walked the
// clusters passed (the root's first). A directory met twice is a loop in the tree.
EFI_STATUS WalkDirectories(FatVolume &V, const std::vector<std::u16string> &Parts, size_t Count,
                           UINT32 &DirCluster, std::vector<std::u16string> &Shown,
                           std::vector<UINT32> &Walked) {
  DirCluster = RootClusterOf(V);
  Shown.clear();
  Walked.assign(1, DirCluster);
  for (size_t I = 0; I < Count; ++I) {
    EFI_STATUS Status = EFI_SUCCESS;
    Listed L;
    if (!FindEntry(V, DirCluster, Parts[I], L, Status)) {
      return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    }
    if ((L.Entry[11] & kAttrDirectory) == 0) {
      return EFI_NOT_FOUND;
    }
    DirCluster = EntryCluster(V, L.Entry);
    if (!ValidCluster(V, DirCluster) || OnPath(Walked, DirCluster)) {
      return EFI_VOLUME_CORRUPTED;
    }
    Walked.push_back(DirCluster);
    Shown.push_back(L.Name);
  }
  return EFI_SUCCESS;
}

// TRUE when the 8.3 name bytes can stand for a file: none of the characters a name never holds
// (separators, wildcards, control characters, a dot inside the name).
bool UsableShortName(const UINT8 *E) {
  for (int I = 0; I < 11; ++I) {
    UINT8 C = E[I];
    if (I == 0 && C == 0x05) {
      continue; // a stored 0xE5
    }
    if (C < 0x20 || C == 0x7F ||
        std::string_view("\\/:*?\"<>|.").find(char(C)) != std::string_view::npos) {
      return false;
    }
  }
  return E[0] != ' ';
}

// TRUE when a listed name opens as it is shown: a valid long name without the trailing dots and
// blanks a path loses.
bool UsableName(const std::u16string &Name) {
  return ValidLongName(Name) && Name.back() != u'.' && Name.back() != u' ';
}

bool IsDotEntry(const UINT8 *E) {
  return std::memcmp(E, ".          ", 11) == 0 || std::memcmp(E, "..         ", 11) == 0;
}

constexpr size_t kCachedDirLimit = 64;

std::u16string FoldedName(const std::u16string &Name) {
  std::u16string Folded = Name;
  for (char16_t &C : Folded) {
    C = FoldNameChar(C);
  }
  return Folded;
}

bool IsLongNameEntry(const UINT8 *E) {
  return E[0] != 0x00 && E[0] != kEntryFree && (E[11] & 0x3F) == kAttrLongName;
}

// Reads the directory at Cluster from the disk.
EFI_STATUS ReadDir(FatVolume &V, UINT32 Cluster, DirImage &D) {
  D = DirImage{};
  D.Cluster = Cluster;
  if (Cluster == 0) {
    D.Data.resize(size_t(V.RootDirSectors) * V.BytesPerSector);
    return ReadSectors(V, V.RootDirStart, V.RootDirSectors, D.Data.data());
  }
  EFI_STATUS Status = GetChain(V, Cluster, D.Chain);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  D.Data.resize(D.Chain.size() * V.ClusterSize);
  for (size_t I = 0; I < D.Chain.size(); ++I) {
    Status = ReadSectors(V, ClusterSector(V, D.Chain[I]), V.SectorsPerCluster,
                         &D.Data[I * V.ClusterSize]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Notes that the chain of Cached's image is the FAT's as it stands: it is not walked again until
// the FAT entry of one of its clusters changes.
void MarkDirChain(FatVolume &V, CachedDir &Cached) {
  if (V.DirLinkClusters.size() < size_t(V.ClusterCount) + 2) {
    V.DirLinkClusters.resize(size_t(V.ClusterCount) + 2);
  }
  for (UINT32 C : Cached.Image.Chain) {
    V.DirLinkClusters[C] = true;
  }
  Cached.ChainCheckedAt = V.DirLinkChanges;
}

// The cached directory at Cluster: read when it is not cached, and read again when its chain
// in the FAT is no longer the one it was read along. NULL with *Status set when it cannot be.
CachedDir *CachedDirectory(FatVolume &V, UINT32 Cluster, EFI_STATUS &Status) {
  auto Found = V.Dirs.find(Cluster);
  if (Found != V.Dirs.end()) {
    if (Cluster == 0 || Found->second.ChainCheckedAt == V.DirLinkChanges) {
      return &Found->second;
    }
    std::vector<UINT32> Chain;
    Status = GetChain(V, Cluster, Chain);
    if (EFI_ERROR(Status)) {
      V.Dirs.erase(Found);
      return nullptr;
    }
    if (Chain == Found->second.Image.Chain) {
      MarkDirChain(V, Found->second);
      return &Found->second;
    }
    V.Dirs.erase(Found);
  }
  DirImage D;
  Status = ReadDir(V, Cluster, D);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  if (V.Dirs.size() >= kCachedDirLimit) {
    V.Dirs.clear();
  }
  CachedDir &Cached = V.Dirs[Cluster];
  Cached.Image = std::move(D);
  if (Cluster != 0) {
    MarkDirChain(V, Cached);
  }
  return &Cached;
}

// The disk sectors of D's entries from byte Offset, Sectors long (within one cluster).
UINT64 DirSector(const FatVolume &V, const DirImage &D, size_t Offset) {
  if (D.Cluster == 0) {
    return V.RootDirStart + Offset / V.BytesPerSector;
  }
  return ClusterSector(V, D.Chain[Offset / V.ClusterSize]) +
         (Offset % V.ClusterSize) / V.BytesPerSector;
}

// Writes the sectors of D that differ from Old (the disk's content, or NULL when not known),
// each run of neighbouring sectors in one write.
EFI_STATUS WriteChangedSectors(FatVolume &V, const DirImage &D, const DirImage *Old) {
  size_t Sector = V.BytesPerSector;
  size_t Span = D.Cluster == 0 ? D.Data.size() : V.ClusterSize; // sectors that are neighbours
  size_t Known = 0; // bytes of D whose place on the disk Old shares
  if (Old != nullptr && Old->Cluster == D.Cluster) {
    if (D.Cluster == 0) {
      Known = std::min(Old->Data.size(), D.Data.size());
    } else {
      size_t Clusters = 0;
      while (Clusters < D.Chain.size() && Clusters < Old->Chain.size() &&
             D.Chain[Clusters] == Old->Chain[Clusters]) {
        ++Clusters;
      }
      Known = Clusters * V.ClusterSize;
    }
  }
  for (size_t Start = 0; Start < D.Data.size(); Start += Span) {
    size_t End = std::min(Start + Span, D.Data.size());
    size_t At = Start;
    while (At < End) {
      auto Differs = [&](size_t Offset) {
        return Offset >= Known || std::memcmp(&D.Data[Offset], &Old->Data[Offset], Sector) != 0;
      };
      if (!Differs(At)) {
        At += Sector;
        continue;
      }
      size_t RunEnd = At + Sector;
      while (RunEnd < End && Differs(RunEnd)) {
        RunEnd += Sector;
      }
      EFI_STATUS Status = WriteSectors(V, DirSector(V, D, At), (RunEnd - At) / Sector, &D.Data[At]);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      At = RunEnd;
    }
  }
  return EFI_SUCCESS;
}

// TRUE when an 8.3 entry changed from Before to After lists as it did: the same name and case
// flags, and no attribute changed but those a listing does not look at.
bool ListedAlike(const UINT8 *Before, const UINT8 *After) {
  constexpr UINT8 Unlooked = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
  return std::memcmp(Before, After, 11) == 0 && Before[12] == After[12] &&
         ((Before[11] ^ After[11]) & ~Unlooked) == 0 && (Before[11] & 0x3F) != kAttrLongName &&
         (After[11] & 0x3F) != kAttrLongName;
}

void IndexSet(CachedDir &Cached, const Listed &L) {
  Listed Kept = L;
  Kept.Entry = nullptr;
  Cached.ByName[FoldedName(L.Name)].insert(L.Index);
  Cached.ByName[FoldedName(L.ShortName)].insert(L.Index);
  Cached.Sets[L.Index] = std::move(Kept);
}

void UnindexSet(CachedDir &Cached, size_t Index) {
  auto Set = Cached.Sets.find(Index);
  if (Set == Cached.Sets.end()) {
    return;
  }
  for (const std::u16string *Name : {&Set->second.Name, &Set->second.ShortName}) {
    auto Named = Cached.ByName.find(FoldedName(*Name));
    if (Named != Cached.ByName.end()) {
      Named->second.erase(Index);
      if (Named->second.empty()) {
        Cached.ByName.erase(Named);
      }
    }
  }
  Cached.Sets.erase(Set);
}

void DropIndex(CachedDir &Cached) {
  Cached.Indexed = false;
  Cached.Sets.clear();
  Cached.ByName.clear();
}

// Indexes the set First..Last just placed in Cached's image over free entries that came before
// any end marker (TookEnd: one of them was the end marker). FALSE when the set would not read
// alone as it reads in the directory: a long name before it that it could continue, or entries
// behind an end marker it replaced, which the listing now reaches.
bool IndexAddedSet(CachedDir &Cached, size_t First, size_t Last, bool TookEnd) {
  DirImage &D = Cached.Image;
  if (First > 0 && IsLongNameEntry(D.Entry(First - 1))) {
    return false;
  }
  if (TookEnd && Last + 1 < D.Entries() && D.Entry(Last + 1)[0] != 0x00) {
    return false;
  }
  DirImage Alone;
  Alone.Data.assign(D.Entry(First), D.Entry(First) + (Last - First + 1) * kEntrySize);
  std::vector<Listed> Read = ListDir(Alone);
  if (Read.size() != 1 || Read[0].FirstIndex != 0 || Read[0].Index != Last - First) {
    return false;
  }
  Read[0].FirstIndex = First;
  Read[0].Index = Last;
  IndexSet(Cached, Read[0]);
  return true;
}

// Brings the index of Cached (whose image is still the old one) to New when Change says
// exactly what differs; FALSE when it cannot, and the index is to be built again.
bool IndexFollows(CachedDir &Cached, DirImage &New, const DirChange &Change) {
  size_t First = Change.FirstIndex;
  size_t Last = Change.Index;
  if (Change.What != DirChange::Kind::Removed || First > Last || Last >= New.Entries()) {
    return false;
  }
  auto Set = Cached.Sets.find(Last);
  if (Set == Cached.Sets.end() || Set->second.FirstIndex != First) {
    return false;
  }
  for (size_t I = First; I <= Last; ++I) {
    if (New.Entry(I)[0] != kEntryFree) {
      return false;
    }
  }
  UnindexSet(Cached, Last);
  return true;
}

} // namespace

// FAT date/time <-> EFI_TIME (FAT keeps local time without a zone).
void DecodeTime(UINT16 Date, UINT16 Time, UINT8 Tenths, EFI_TIME &Out) {
  Out = EFI_TIME{};
  if (Date == 0) {
    return;
  }
  Out.Year = UINT16(1980 + (Date >> 9));
  Out.Month = UINT8((Date >> 5) & 0x0F);
  Out.Day = UINT8(Date & 0x1F);
  Out.Hour = UINT8(Time >> 11);
  Out.Minute = UINT8((Time >> 5) & 0x3F);
  Out.Second = UINT8((Time & 0x1F) * 2 + Tenths / 100);
  Out.Nanosecond = UINT32(Tenths % 100) * 10000000u;
  Out.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
}

void EncodeTime(const EFI_TIME &T, UINT16 &Date, UINT16 &Time, UINT8 *Tenths) {
  UINT16 Year = T.Year < 1980 ? 1980 : (T.Year > 2107 ? 2107 : T.Year);
  Date = UINT16(((Year - 1980) << 9) | (T.Month << 5) | T.Day);
  Time = UINT16((T.Hour << 11) | (T.Minute << 5) | (T.Second / 2));
  if (Tenths != nullptr) {
    *Tenths = UINT8((T.Second % 2) * 100 + T.Nanosecond / 10000000u);
  }
}

EFI_STATUS LoadDir(FatVolume &V, UINT32 Cluster, DirImage &D) {
  EFI_STATUS Status = EFI_SUCCESS;
  CachedDir *Cached = CachedDirectory(V, Cluster, Status);
  if (Cached == nullptr) {
    return Status;
  }
  D = Cached->Image;
  return EFI_SUCCESS;
}

EFI_STATUS StoreDir(FatVolume &V, DirImage &D, DirChange Change) {
  auto Found = V.Dirs.find(D.Cluster);
  const DirImage *Old = Found != V.Dirs.end() ? &Found->second.Image : nullptr;
  EFI_STATUS Status = WriteChangedSectors(V, D, Old);
  if (EFI_ERROR(Status)) {
    // What the disk holds now is not known: it is read again when next needed.
    if (Found != V.Dirs.end()) {
      V.Dirs.erase(Found);
    }
    return Status;
  }
  if (Found == V.Dirs.end()) {
    if (V.Dirs.size() >= kCachedDirLimit) {
      V.Dirs.clear();
    }
    Found = V.Dirs.emplace(D.Cluster, CachedDir{}).first;
  }
  CachedDir &Cached = Found->second;
  bool Follows = Cached.Indexed && Old != nullptr && IndexFollows(Cached, D, Change);
  // A copy taken along another chain than the cached one is checked against the FAT again.
  if (Old == nullptr || D.Chain != Old->Chain) {
    Cached.ChainCheckedAt = ~UINT64(0);
  }
  Cached.Image = D;
  if (!Follows) {
    DropIndex(Cached);
  }
  // A removal frees its entries; any other change may have freed any.
  Cached.NoFreeBefore = Change.What == DirChange::Kind::Removed && Old != nullptr
                            ? std::min(Cached.NoFreeBefore, Change.FirstIndex)
                            : 0;
  return EFI_SUCCESS;
}

void ForgetDir(FatVolume &V, UINT32 Cluster) {
  V.Dirs.erase(Cluster);
}

EFI_STATUS CheckDirChain(FatVolume &V, UINT32 Cluster) {
  auto Found = V.Dirs.find(Cluster);
  if (Cluster != 0 && Found != V.Dirs.end() && Found->second.ChainCheckedAt == V.DirLinkChanges) {
    return EFI_SUCCESS;
  }
  std::vector<UINT32> Chain;
  return GetChain(V, Cluster, Chain);
}

bool FindEntry(FatVolume &V, UINT32 Cluster, const std::u16string &Name, Listed &Out,
               EFI_STATUS &Status) {
  Status = EFI_SUCCESS;
  CachedDir *Cached = CachedDirectory(V, Cluster, Status);
  if (Cached == nullptr) {
    return false;
  }
  if (!Cached->Indexed) {
    for (const Listed &L : ListDir(Cached->Image)) {
      IndexSet(*Cached, L);
    }
    Cached->Indexed = true;
  }
  auto Named = Cached->ByName.find(FoldedName(Name));
  if (Named == Cached->ByName.end() || Named->second.empty()) {
    return false;
  }
  // The first in the directory's order, as a walk of the listing finds it.
  size_t Index = *Named->second.begin();
  Out = Cached->Sets[Index];
  Out.Entry = Cached->Image.Entry(Index);
  return true;
}

// The visible entries of a directory (and with WithDots its "." and ".."), leaving out every
// entry whose name FAT cannot hold.
std::vector<Listed> ListDir(DirImage &D, bool WithDots) {
  std::vector<Listed> Out;
  std::u16string Long;
  int Expect = -1;
  UINT8 Sum = 0;
  size_t LongStart = 0;
  for (size_t I = 0; I < D.Entries(); ++I) {
    const UINT8 *E = D.Entry(I);
    if (E[0] == 0x00) {
      break;
    }
    if (E[0] == kEntryFree) {
      Expect = -1;
      continue;
    }
    if ((E[11] & 0x3F) == kAttrLongName) {
      int Ord = E[0] & 0x1F;
      if (E[0] & 0x40) {
        Expect = Ord;
        Sum = E[13];
        Long.assign(size_t(Ord) * 13, u'\0');
        LongStart = I;
      } else if (Ord != Expect || E[13] != Sum) {
        Expect = -1;
        continue;
      }
      if (Expect < 1 || Ord != Expect) {
        Expect = -1;
        continue;
      }
      static const int Offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int K = 0; K < 13; ++K) {
        Long[size_t(Ord - 1) * 13 + K] = char16_t(Get16(E + Offsets[K]));
      }
      --Expect;
      continue;
    }
    bool HaveLong = Expect == 0 && Checksum(E) == Sum;
    Expect = -1;
    if (E[11] & kAttrVolumeId) {
      continue;
    }
    Listed L;
    L.Index = I;
    L.Entry = E;
    if (IsDotEntry(E)) {
      if (WithDots && (E[11] & kAttrDirectory)) {
        L.FirstIndex = I;
        L.Name = L.ShortName = E[1] == '.' ? u".." : u".";
        Out.push_back(L);
      }
      continue;
    }
    if (!UsableShortName(E)) {
      continue;
    }
    L.ShortName = ShortDisplayName(E);
    L.FirstIndex = HaveLong ? LongStart : I;
    if (HaveLong) {
      size_t End = Long.find(u'\0');
      L.Name = Long.substr(0, End == std::u16string::npos ? Long.size() : End);
      if (L.Name.empty()) {
        L.Name = L.ShortName;
      }
    } else {
      L.Name = L.ShortName;
    }
    // A crafted name such as "..\x" must never reach a caller that joins it to a path.
    if (!UsableName(L.Name) || !UsableName(L.ShortName)) {
      continue;
    }
    Out.push_back(L);
  }
  return Out;
}

bool HoldsEntries(DirImage &D) {
  for (size_t I = 0; I < D.Entries(); ++I) {
    const UINT8 *E = D.Entry(I);
    if (E[0] == 0x00) {
      break;
    }
    if (E[0] != kEntryFree && (E[11] & 0x3F) != kAttrLongName && !(E[11] & kAttrVolumeId) &&
        !IsDotEntry(E)) {
      return true;
    }
  }
  return false;
}

bool FindInDir(DirImage &D, const std::u16string &Name, Listed &Out) {
  for (const Listed &L : ListDir(D)) {
    if (SameNameIgnoringCase(L.Name, Name) || SameNameIgnoringCase(L.ShortName, Name)) {
      Out = L;
      return true;
    }
  }
  return false;
}

UINT32 EntryCluster(const FatVolume &V, const UINT8 *E) {
  UINT32 High = V.Type == FatType::Fat32 ? Get16(E + 20) : 0;
  return (High << 16) | Get16(E + 26);
}

void SetEntryCluster(UINT8 *E, UINT32 Cluster) {
  Put16(E + 20, UINT16(Cluster >> 16));
  Put16(E + 26, UINT16(Cluster));
}

void MarkDeleted(DirImage &D, size_t First, size_t Last) {
  for (size_t I = First; I <= Last; ++I) {
    D.Entry(I)[0] = kEntryFree;
  }
}

void StampEntry(UINT8 *E, bool Created, bool Modified) {
  EFI_TIME T = Now();
  UINT16 Date;
  UINT16 Time;
  UINT8 Tenths;
  EncodeTime(T, Date, Time, &Tenths);
  if (Created) {
    E[13] = Tenths;
    Put16(E + 14, Time);
    Put16(E + 16, Date);
  }
  if (Modified) {
    Put16(E + 22, Time);
    Put16(E + 24, Date);
  }
  Put16(E + 18, Date);
}

// Writes a node's 8.3 entry back to its directory.
EFI_STATUS StoreNode(FatVolume &V, FatNode &N) {
  if (N.IsRoot) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  CachedDir *Cached = CachedDirectory(V, N.DirCluster, Status);
  if (Cached == nullptr) {
    return Status;
  }
  DirImage &D = Cached->Image;
  if (N.EntryIndex >= D.Entries()) {
    return EFI_VOLUME_CORRUPTED;
  }
  // Only the sector holding the entry changes.
  UINT8 *E = D.Entry(N.EntryIndex);
  UINT8 Before[kEntrySize];
  std::memcpy(Before, E, kEntrySize);
  std::memcpy(E, N.Entry, kEntrySize);
  E[11] = N.Attributes;
  SetEntryCluster(E, N.FirstCluster);
  Put32(E + 28, N.IsDirectory ? 0 : N.Size);
  std::memcpy(N.Entry, E, kEntrySize);
  if (!ListedAlike(Before, E)) {
    DropIndex(*Cached);
    Cached->NoFreeBefore = std::min(Cached->NoFreeBefore, N.EntryIndex);
  }
  size_t Offset = N.EntryIndex * kEntrySize;
  Offset -= Offset % V.BytesPerSector;
  Status = WriteSectors(V, DirSector(V, D, Offset), 1, &D.Data[Offset]);
  if (EFI_ERROR(Status)) {
    ForgetDir(V, N.DirCluster);
    return Status;
  }
  N.EntryDirty = false;
  return EFI_SUCCESS;
}

EFI_STATUS StorePending(FatVolume &V, FatNode &N) {
  EFI_STATUS Status = FlushFat(V);
  if (EFI_ERROR(Status) || !N.EntryDirty || N.EntryIndex == ~size_t(0)) {
    return Status;
  }
  return StoreNode(V, N);
}

EFI_STATUS NodeChain(FatVolume &V, FatNode &N, std::vector<UINT32> *&Chain) {
  if (!N.ChainKnown) {
    EFI_STATUS Status = GetChain(V, N.FirstCluster, N.Chain);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    N.ChainKnown = true;
  }
  Chain = &N.Chain;
  return EFI_SUCCESS;
}

FatNode *NodeFor(FatVolume &V, UINT32 DirCluster, const Listed &L,
                 const std::vector<std::u16string> &Path) {
  auto Key = std::make_pair(DirCluster, L.Index);
  auto It = V.Nodes.find(Key);
  if (It != V.Nodes.end()) {
    return It->second;
  }
  auto *N = new FatNode();
  N->Path = Path;
  N->DirCluster = DirCluster;
  N->EntryIndex = L.Index;
  N->FirstIndex = L.FirstIndex;
  std::memcpy(N->Entry, L.Entry, kEntrySize);
  N->Attributes = L.Entry[11];
  N->IsDirectory = (L.Entry[11] & kAttrDirectory) != 0;
  N->FirstCluster = EntryCluster(V, L.Entry);
  N->Size = N->IsDirectory ? 0 : Get32(L.Entry + 28);
  V.Nodes[Key] = N;
  return N;
}

void DropNode(FatVolume &V, FatNode *N) {
  if (--N->References > 0 || N->IsRoot) {
    return;
  }
  auto It = V.Nodes.find({N->DirCluster, N->EntryIndex});
  if (It != V.Nodes.end() && It->second == N) {
    V.Nodes.erase(It);
  }
  delete N;
}

UINT32 DirClusterOf(const FatVolume &V, const FatNode &N) {
  return N.IsRoot ? RootClusterOf(V) : N.FirstCluster;
}

EFI_STATUS ResolveParent(FatVolume &V, const std::vector<std::u16string> &Base, const CHAR16 *Text,
                         std::vector<std::u16string> &Parts, UINT32 &Parent,
                         std::vector<std::u16string> &Shown, std::vector<UINT32> *Walked) {
  EFI_STATUS Status = NormaliseUefiPath(Base, Text, Parts);
  if (EFI_ERROR(Status) || Parts.empty()) {
    return Status;
  }
  std::vector<UINT32> Clusters;
  Status = WalkDirectories(V, Parts, Parts.size() - 1, Parent, Shown, Clusters);
  if (Walked != nullptr) {
    *Walked = std::move(Clusters);
  }
  return Status;
}

EFI_STATUS CreateEntry(FatVolume &V, UINT32 DirCluster, const std::u16string &Name,
                       UINT64 Attributes, Listed &Created) {
  EFI_STATUS Status = EFI_SUCCESS;
  CachedDir *Cached = CachedDirectory(V, DirCluster, Status);
  if (Cached == nullptr) {
    return Status;
  }
  // The cached directory is changed in place and only the sectors of the new entries are
  // written; on any failure it is dropped, and the next use reads the disk again.
  DirImage &D = Cached->Image;
  auto Fail = [&V, DirCluster](EFI_STATUS Why) {
    ForgetDir(V, DirCluster);
    return Why;
  };
  UINT8 ShortName[11];
  UINT8 Nt = 0;
  bool NeedsLong = false;
  MakeShortName(D, Name, ShortName, Nt, NeedsLong);
  size_t Count = EntriesNeeded(Name, NeedsLong);
  size_t Start = 0;
  size_t HadEntries = D.Entries();
  size_t FirstFree = 0;
  Status = ReserveEntries(V, D, Count, Start, Cached->NoFreeBefore, &FirstFree);
  if (EFI_ERROR(Status)) {
    return Fail(Status);
  }
  size_t Last = Start + Count - 1;
  bool IsDir = (Attributes & EFI_FILE_DIRECTORY) != 0;
  UINT8 Short[kEntrySize] = {};
  Short[11] = UINT8((Attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) |
                    (IsDir ? kAttrDirectory : kAttrArchive));
  StampEntry(Short, true, true);
  UINT32 Cluster = 0;
  if (IsDir) {
    Status = AllocateCluster(V, 0, Cluster);
    if (EFI_ERROR(Status)) {
      return Fail(Status);
    }
    ForgetDir(V, Cluster);
    // "." and ".." (a parent that is the root is cluster 0, also on FAT32).
    std::vector<UINT8> Block(V.ClusterSize, 0);
    std::memcpy(Block.data(), Short, kEntrySize);
    std::memset(Block.data(), ' ', 11);
    Block[0] = '.';
    SetEntryCluster(Block.data(), Cluster);
    std::memcpy(Block.data() + kEntrySize, Block.data(), kEntrySize);
    Block[kEntrySize + 1] = '.';
    SetEntryCluster(Block.data() + kEntrySize, DirCluster == RootClusterOf(V) ? 0 : DirCluster);
    Status = WriteSectors(V, ClusterSector(V, Cluster), V.SectorsPerCluster, Block.data());
    if (EFI_ERROR(Status)) {
      FatSet(V, Cluster, 0);
      return Fail(Status);
    }
  }
  // ReserveEntries gives free entries before any end marker; whether the set takes the place of
  // the end marker decides whether the index can follow it.
  bool TookEnd = false;
  for (size_t I = Start; I <= Last && I < HadEntries; ++I) {
    TookEnd = TookEnd || D.Entry(I)[0] == 0x00;
  }
  SetEntryCluster(Short, Cluster);
  PlaceEntries(D, Start, Name, Short, ShortName, Nt, NeedsLong);
  Cached->NoFreeBefore = FirstFree == Start ? Last + 1 : FirstFree;
  // Clusters the directory grew by were zeroed on the disk when they were allocated.
  size_t From = Start * kEntrySize / V.BytesPerSector * V.BytesPerSector;
  for (size_t Offset = From; Offset < (Last + 1) * kEntrySize; Offset += V.BytesPerSector) {
    Status = WriteSectors(V, DirSector(V, D, Offset), 1, &D.Data[Offset]);
    if (EFI_ERROR(Status)) {
      return Fail(Status);
    }
  }
  if (Cached->Indexed && !IndexAddedSet(*Cached, Start, Last, TookEnd)) {
    DropIndex(*Cached);
  }
  Created = Listed{};
  Created.FirstIndex = Start;
  Created.Index = Last;
  Created.Entry = D.Entry(Created.Index);
  Created.Name = Name;
  Created.ShortName = ShortDisplayName(Created.Entry);
  return EFI_SUCCESS;
}

// The label: the root directory's volume entry, else the boot sector's; "NO NAME" is none.
std::u16string ReadLabel(FatVolume &V) {
  std::string Raw;
  DirImage D;
  if (!EFI_ERROR(LoadDir(V, RootClusterOf(V), D))) {
    for (size_t I = 0; I < D.Entries(); ++I) {
      const UINT8 *E = D.Entry(I);
      if (E[0] == 0) {
        break;
      }
      if (E[0] != kEntryFree && (E[11] & 0x3F) != kAttrLongName && (E[11] & kAttrVolumeId)) {
        Raw.assign(reinterpret_cast<const char *>(E), 11);
        break;
      }
    }
  }
  if (Raw.empty()) {
    size_t At = V.Type == FatType::Fat32 ? 71 : 43;
    Raw.assign(reinterpret_cast<const char *>(&V.BootSector[At]), 11);
  }
  while (!Raw.empty() && Raw.back() == ' ') {
    Raw.pop_back();
  }
  if (Raw == "NO NAME") {
    Raw.clear();
  }
  return std::u16string(Raw.begin(), Raw.end());
}

EFI_STATUS WriteLabel(FatVolume &V, const std::u16string &Label) {
  if (V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  UINT8 Raw[11];
  std::memset(Raw, ' ', 11);
  if (Label.size() > 11) {
    return EFI_INVALID_PARAMETER;
  }
  for (size_t I = 0; I < Label.size(); ++I) {
    char16_t C = FoldNameChar(Label[I]);
    if (!(ShortNameChar(C) || C == u' ')) {
      return EFI_INVALID_PARAMETER;
    }
    Raw[I] = UINT8(C);
  }
  DirImage D;
  EFI_STATUS Status = LoadDir(V, RootClusterOf(V), D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  size_t Found = ~size_t(0);
  for (size_t I = 0; I < D.Entries(); ++I) {
    const UINT8 *E = D.Entry(I);
    if (E[0] == 0) {
      break;
    }
    if (E[0] != kEntryFree && (E[11] & 0x3F) != kAttrLongName && (E[11] & kAttrVolumeId)) {
      Found = I;
      break;
    }
  }
  if (Label.empty()) {
    if (Found != ~size_t(0)) {
      D.Entry(Found)[0] = kEntryFree;
    }
  } else {
    if (Found == ~size_t(0)) {
      Status = ReserveEntries(V, D, 1, Found);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      std::memset(D.Entry(Found), 0, kEntrySize);
      D.Entry(Found)[11] = kAttrVolumeId;
    }
    std::memcpy(D.Entry(Found), Raw, 11);
    StampEntry(D.Entry(Found), false, true);
  }
  Status = StoreDir(V, D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  size_t At = V.Type == FatType::Fat32 ? 71 : 43;
  if (Label.empty()) {
    std::memcpy(&V.BootSector[At], "NO NAME    ", 11);
  } else {
    std::memcpy(&V.BootSector[At], Raw, 11);
  }
  Status = WriteSectors(V, 0, 1, V.BootSector.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FlushFat(V);
}

// Moves N's entry set to NewName (relative to its directory, or root-relative with '\').
EFI_STATUS RenameNode(FatVolume &V, FatNode &N, const std::u16string &NewName) {
  std::vector<std::u16string> ParentPath(N.Path.begin(), N.Path.end() - 1);
  std::vector<std::u16string> Target;
  UINT32 NewParent = 0;
  std::vector<std::u16string> Shown;
  EFI_STATUS Status = ResolveParent(V, ParentPath, NewName.c_str(), Target, NewParent, Shown);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Target.empty()) {
    return EFI_ACCESS_DENIED;
  }
  // A directory cannot move below itself.
  if (N.IsDirectory && Shown.size() >= N.Path.size()) {
    bool Below = true;
    for (size_t I = 0; I < N.Path.size(); ++I) {
      Below = Below && SameNameIgnoringCase(Shown[I], N.Path[I]);
    }
    if (Below) {
      return EFI_ACCESS_DENIED;
    }
  }
  DirImage Dest;
  Status = LoadDir(V, NewParent, Dest);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Listed Existing;
  if (FindInDir(Dest, Target.back(), Existing) &&
      !(NewParent == N.DirCluster && Existing.Index == N.EntryIndex)) {
    return EFI_ACCESS_DENIED;
  }
  // Remove the old set first when both are in one directory, so the new one may reuse it.
  bool Same = NewParent == N.DirCluster;
  DirImage Old;
  Status = LoadDir(V, N.DirCluster, Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Short[kEntrySize];
  std::memcpy(Short, Old.Entry(N.EntryIndex), kEntrySize);
  DirImage &Into = Same ? Old : Dest;
  if (Same) {
    MarkDeleted(Old, N.FirstIndex, N.EntryIndex);
  }
  UINT8 ShortName[11];
  UINT8 Nt = 0;
  bool NeedsLong = false;
  MakeShortName(Into, Target.back(), ShortName, Nt, NeedsLong);
  size_t Count = EntriesNeeded(Target.back(), NeedsLong);
  size_t Start = 0;
  Status = ReserveEntries(V, Into, Count, Start);
  if (EFI_ERROR(Status)) {
    FlushFat(V);
    return Status;
  }
  PlaceEntries(Into, Start, Target.back(), Short, ShortName, Nt, NeedsLong);
  if (!Same) {
    MarkDeleted(Old, N.FirstIndex, N.EntryIndex);
    Status = StoreDir(V, Dest);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = StoreDir(V, Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A moved directory's ".." follows it.
  if (N.IsDirectory && !Same && N.FirstCluster != 0) {
    DirImage Sub;
    if (!EFI_ERROR(LoadDir(V, N.FirstCluster, Sub)) && Sub.Entries() > 1) {
      SetEntryCluster(Sub.Entry(1), NewParent == RootClusterOf(V) ? 0 : NewParent);
      StoreDir(V, Sub);
    }
  }
  V.Nodes.erase({N.DirCluster, N.EntryIndex});
  N.DirCluster = NewParent;
  N.FirstIndex = Start;
  N.EntryIndex = Start + Count - 1;
  std::memcpy(N.Entry, Into.Entry(N.EntryIndex), kEntrySize);
  Shown.push_back(Target.back());
  N.Path = Shown;
  V.Nodes[{N.DirCluster, N.EntryIndex}] = &N;
  return FlushFat(V);
}

} // namespace platform::fat
