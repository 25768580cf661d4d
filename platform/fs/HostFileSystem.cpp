// Host-folder volumes. Confinement rests on three rules: a UEFI path is normalised textually
// ('.' and '..' resolved against the handle's own position, never above the root), every host
// name is opened one component at a time relative to its parent's descriptor, and every open
// uses O_NOFOLLOW, so neither '..', an absolute name nor a symbolic link can leave the folder.
// Symbolic links and special files are invisible: they are neither listed nor opened, and so are
// names FAT cannot hold (a path drops a trailing dot or blank, so such a name would not open as
// listed). A subdirectory reads its "." and ".." first, as a FAT subdirectory stores them.
#include "platform/fs/HostFileSystem.h"

#include "platform/core/Utf.h"
#include "platform/fs/FileSystemCommon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace platform {

constexpr UINT32 kVolumeSignature = SIGNATURE_32('H', 'V', 'O', 'L');
constexpr UINT32 kFileSignature = SIGNATURE_32('H', 'F', 'I', 'L');
constexpr UINT64 kModeCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

struct HostVolume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol; // first: the interface pointer is the record
  UINT32 Signature = kVolumeSignature;
  int RootFd = -1;
  bool ReadOnly = false;
  uint32_t Index = 0;
  std::u16string Label;
  std::vector<uint8_t> DevicePath;
  size_t OpenHandles = 0;
  // Directories met on the way to a name, by the UEFI path asked for, so that opening below a
  // deep folder (or its "..") starts at the nearest one instead of walking from the root. A
  // rename or delete through the volume empties it; a folder removed behind the volume's back
  // is dropped when met (it has no links left).
  struct WalkedDirectory {
    std::vector<std::string> HostPath;
    int Fd = -1;
  };
  std::map<std::vector<std::u16string>, WalkedDirectory> Walked;
  // The names of folders a case-insensitive look-up had to list, by folder identity, so that
  // creating many files in one folder does not list it once per file. A folder's names hold
  // while its modification and change times are those they were read at; the volume's own
  // creates, renames and deletes update them, and a change on the host makes them read again.
  struct FolderNames {
    struct timespec Modified {};
    struct timespec Changed {};
    // Host names by their folded shown name, each list in sorted order.
    std::unordered_map<std::u16string, std::vector<std::string>> ByFoldedName;
  };
  std::map<std::pair<dev_t, ino_t>, FolderNames> Names;
};

constexpr size_t kWalkedDirectoryLimit = 256;
constexpr size_t kFolderNamesLimit = 64;

void ForgetWalkedDirectories(HostVolume &Volume) {
  for (auto &Entry : Volume.Walked) {
    close(Entry.second.Fd);
  }
  Volume.Walked.clear();
}

struct HostFile {
  EFI_FILE_PROTOCOL Protocol; // first: the interface pointer is the record
  UINT32 Signature = kFileSignature;
  HostVolume *Volume = nullptr;
  std::vector<std::string> Path; // host names from the root; empty for the root itself
  int Fd = -1;
  bool OwnsFd = true; // FALSE for the root's handles, which use the volume's descriptor
  bool IsDirectory = false;
  bool Writable = false; // opened with EFI_FILE_MODE_WRITE
  UINT64 Position = 0;
  std::vector<std::string> Entries; // directory listing, taken when reading starts
  bool Listed = false;
  size_t NextEntry = 0;
};

namespace {

using HostFiles = OpenFiles<HostFile, kFileSignature>;
HostFiles &Files();

std::vector<HostVolumePtr> &InstalledVolumes() {
  static auto *Volumes = new std::vector<HostVolumePtr>();
  return *Volumes;
}

HostFile *FileFrom(EFI_FILE_PROTOCOL *This) {
  return Files().From(This);
}

HostVolume *VolumeFrom(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This) {
  return RecordFromInterface<HostVolume, &HostVolume::Protocol, kVolumeSignature>(This);
}

EFI_STATUS StatusFromErrno(int Error) {
  switch (Error) {
  case ENOENT:
  case ENOTDIR:
  case ELOOP:
    return EFI_NOT_FOUND;
  case EACCES:
  case EPERM:
  case EEXIST:
  case ENOTEMPTY:
  case EBUSY:
  case EINVAL:
    return EFI_ACCESS_DENIED;
  case EROFS:
    return EFI_WRITE_PROTECTED;
  case ENOSPC:
  case EDQUOT:
  case EFBIG:
    return EFI_VOLUME_FULL;
  case ENOMEM:
    return EFI_OUT_OF_RESOURCES;
  default:
    return EFI_DEVICE_ERROR;
  }
}

// The host name as the volume shows it, or an empty string when it cannot be shown.
std::u16string ShownName(const std::string &HostName) {
  std::u16string Name = Ucs2FromUtf8(HostName);
  if (Name.find(u'\uFFFD') != std::u16string::npos || Utf8FromUcs2(Name.c_str()) != HostName ||
      !ValidLongName(Name) || Name.back() == u'.' || Name.back() == u' ') {
    return {};
  }
  return Name;
}

bool Visible(int DirFd, const std::string &HostName, struct stat *St) {
  if (fstatat(DirFd, HostName.c_str(), St, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return (S_ISREG(St->st_mode) || S_ISDIR(St->st_mode)) && !ShownName(HostName).empty();
}

std::u16string FoldedName(const std::u16string &Name) {
  std::u16string Folded = Name;
  for (char16_t &C : Folded) {
    C = FoldNameChar(C);
  }
  return Folded;
}

bool SameTime(const struct timespec &A, const struct timespec &B) {
  return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

bool NamesStillHold(const HostVolume::FolderNames &Names, const struct stat &Folder) {
  return SameTime(Names.Modified, Folder.st_mtim) && SameTime(Names.Changed, Folder.st_ctim);
}

void AddFolderName(HostVolume::FolderNames &Names, const std::string &HostName) {
  std::u16string Shown = ShownName(HostName);
  if (Shown.empty()) {
    return;
  }
  std::vector<std::string> &Spellings = Names.ByFoldedName[FoldedName(Shown)];
  auto At = std::lower_bound(Spellings.begin(), Spellings.end(), HostName);
  if (At == Spellings.end() || *At != HostName) {
    Spellings.insert(At, HostName);
  }
}

void RemoveFolderName(HostVolume::FolderNames &Names, const std::string &HostName) {
  std::u16string Shown = ShownName(HostName);
  auto Found = Names.ByFoldedName.find(FoldedName(Shown));
  if (Shown.empty() || Found == Names.ByFoldedName.end()) {
    return;
  }
  std::vector<std::string> &Spellings = Found->second;
  Spellings.erase(std::remove(Spellings.begin(), Spellings.end(), HostName), Spellings.end());
  if (Spellings.empty()) {
    Names.ByFoldedName.erase(Found);
  }
}

// The names of the folder at DirFd as they are now (listed again when the folder changed since
// they were read); NULL when it cannot be listed.
HostVolume::FolderNames *CurrentNames(HostVolume &Volume, int DirFd) {
  struct stat Folder {};
  if (fstat(DirFd, &Folder) != 0) {
    return nullptr;
  }
  auto Key = std::make_pair(Folder.st_dev, Folder.st_ino);
  auto Known = Volume.Names.find(Key);
  if (Known != Volume.Names.end() && NamesStillHold(Known->second, Folder)) {
    return &Known->second;
  }
  if (Known != Volume.Names.end()) {
    Volume.Names.erase(Known);
  }
  int Fd = openat(DirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    return nullptr;
  }
  DIR *D = fdopendir(Fd);
  if (D == nullptr) {
    close(Fd);
    return nullptr;
  }
  if (Volume.Names.size() >= kFolderNamesLimit) {
    Volume.Names.clear();
  }
  // The times are those from before the listing: a change made while it is read shows as one.
  HostVolume::FolderNames &Names = Volume.Names[Key];
  Names.Modified = Folder.st_mtim;
  Names.Changed = Folder.st_ctim;
  while (dirent *E = readdir(D)) {
    AddFolderName(Names, E->d_name);
  }
  closedir(D);
  return &Names;
}

// Keeps the names of the folder at DirFd right across one change the volume makes in it. The
// folder's status is taken before the change: names that no longer held then are dropped
// rather than updated, since the host changed the folder as well.
class FolderChange {
public:
  FolderChange(HostVolume &Volume, int DirFd)
      : Volume(Volume), DirFd(DirFd), Known(fstat(DirFd, &Before) == 0) {}

  // After the change succeeded: Removed left the folder and Added entered it (either may be
  // NULL).
  void Made(const std::string *Removed, const std::string *Added) {
    if (!Known) {
      return;
    }
    auto Found = Volume.Names.find(std::make_pair(Before.st_dev, Before.st_ino));
    if (Found == Volume.Names.end()) {
      return;
    }
    struct stat After {};
    if (!NamesStillHold(Found->second, Before) || fstat(DirFd, &After) != 0) {
      Volume.Names.erase(Found);
      return;
    }
    if (Removed != nullptr) {
      RemoveFolderName(Found->second, *Removed);
    }
    if (Added != nullptr) {
      AddFolderName(Found->second, *Added);
    }
    Found->second.Modified = After.st_mtim;
    Found->second.Changed = After.st_ctim;
  }

private:
  HostVolume &Volume;
  int DirFd;
  struct stat Before {};
  bool Known;
};

// Finds the host name of Name in DirFd: the exact spelling first, then a case-insensitive match
// (the first in sorted order, so the choice is stable).
bool LookUp(HostVolume &Volume, int DirFd, const std::u16string &Name, std::string &HostName,
            struct stat *St) {
  std::string Exact = Utf8FromUcs2(Name.c_str());
  if (Visible(DirFd, Exact, St)) {
    HostName = Exact;
    return true;
  }
  HostVolume::FolderNames *Names = CurrentNames(Volume, DirFd);
  if (Names == nullptr) {
    return false;
  }
  auto Found = Names->ByFoldedName.find(FoldedName(Name));
  if (Found == Names->ByFoldedName.end()) {
    return false;
  }
  for (const auto &Spelling : Found->second) {
    if (Visible(DirFd, Spelling, St)) {
      HostName = Spelling;
      return true;
    }
  }
  return false;
}

std::vector<std::u16string> ShownPath(const std::vector<std::string> &HostPath) {
  std::vector<std::u16string> Out;
  for (const auto &P : HostPath) {
    Out.push_back(ShownName(P));
  }
  return Out;
}

// Opens the directory at HostPath (host names from the root), one component at a time.
int OpenDirectory(const HostVolume &Volume, const std::vector<std::string> &HostPath) {
  int Fd = fcntl(Volume.RootFd, F_DUPFD_CLOEXEC, 0);
  for (const auto &Name : HostPath) {
    if (Fd < 0) {
      return -1;
    }
    int Next = openat(Fd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(Fd);
    Fd = Next;
  }
  return Fd;
}

void TimeFromHost(const struct timespec &Ts, EFI_TIME &Out) {
  Out = EFI_TIME{};
  struct tm Tm {};
  time_t Seconds = Ts.tv_sec;
  if (localtime_r(&Seconds, &Tm) == nullptr) {
    return;
  }
  Out.Year = UINT16(Tm.tm_year + 1900);
  Out.Month = UINT8(Tm.tm_mon + 1);
  Out.Day = UINT8(Tm.tm_mday);
  Out.Hour = UINT8(Tm.tm_hour);
  Out.Minute = UINT8(Tm.tm_min);
  Out.Second = UINT8(Tm.tm_sec);
  Out.Nanosecond = UINT32(Ts.tv_nsec);
  Out.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
}

struct timespec TimeToHost(const EFI_TIME &T) {
  struct tm Tm {};
  Tm.tm_year = T.Year - 1900;
  Tm.tm_mon = T.Month - 1;
  Tm.tm_mday = T.Day;
  Tm.tm_hour = T.Hour;
  Tm.tm_min = T.Minute;
  Tm.tm_sec = T.Second;
  time_t Seconds;
  if (T.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    Tm.tm_isdst = -1;
    Seconds = mktime(&Tm);
  } else {
    // EFI time zones are minutes to add to local time to reach UTC.
    Seconds = timegm(&Tm) + time_t(T.TimeZone) * 60;
  }
  return {Seconds, long(T.Nanosecond)};
}

UINT64 AttributesOf(const struct stat &St) {
  UINT64 A = S_ISDIR(St.st_mode) ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  if ((St.st_mode & S_IWUSR) == 0) {
    A |= EFI_FILE_READ_ONLY;
  }
  return A;
}

// Fills an EFI_FILE_INFO for St and Name into Buffer; the size needed goes to *BufferSize.
EFI_STATUS FillFileInfo(const struct stat &St, const std::u16string &Name, UINTN *BufferSize,
                        VOID *Buffer) {
  EFI_FILE_INFO *Info = nullptr;
  EFI_STATUS Status = StartFileInfo(Name, BufferSize, Buffer, Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Info->FileSize = S_ISDIR(St.st_mode) ? 0 : UINT64(St.st_size);
  Info->PhysicalSize = S_ISDIR(St.st_mode) ? 0 : UINT64(St.st_blocks) * 512;
  TimeFromHost(St.st_ctim, Info->CreateTime);
  TimeFromHost(St.st_atim, Info->LastAccessTime);
  TimeFromHost(St.st_mtim, Info->ModificationTime);
  Info->Attribute = AttributesOf(St);
  return EFI_SUCCESS;
}

// A directory descriptor that is either a walk's own or borrowed from the volume (its root or a
// walked directory, which outlive the call that borrows them); only its own is closed.
class DirDescriptor {
public:
  DirDescriptor() = default;
  DirDescriptor(const DirDescriptor &) = delete;
  DirDescriptor &operator=(const DirDescriptor &) = delete;
  ~DirDescriptor() { Reset(-1, false); }
  void Reset(int NewFd, bool Owned) {
    if (Owns && Fd >= 0) {
      close(Fd);
    }
    Fd = NewFd;
    Owns = Owned;
  }
  int Get() const { return Fd; }

private:
  int Fd = -1;
  bool Owns = false;
};

// Opens the directory that holds the last of Parts (each before it must be a visible directory,
// St gets the last one's status): Dir gets its descriptor, HostPath its host names from the root.
// EFI_NOT_FOUND when one is missing or no directory.
EFI_STATUS OpenParent(HostVolume &Volume, const std::vector<std::u16string> &Parts,
                      DirDescriptor &Dir, std::vector<std::string> &HostPath, struct stat &St) {
  size_t Start = 0;
  Dir.Reset(-1, false);
  for (size_t Known = Parts.empty() ? 0 : Parts.size() - 1; Known > 0 && Dir.Get() < 0; --Known) {
    auto It = Volume.Walked.find(std::vector<std::u16string>(Parts.begin(), Parts.begin() + Known));
    if (It == Volume.Walked.end()) {
      continue;
    }
    if (fstat(It->second.Fd, &St) != 0 || St.st_nlink == 0) {
      close(It->second.Fd);
      Volume.Walked.erase(It);
      continue;
    }
    Dir.Reset(It->second.Fd, false);
    HostPath = It->second.HostPath;
    Start = Known;
  }
  if (Dir.Get() < 0) {
    Dir.Reset(Volume.RootFd, false);
    HostPath.clear();
    Start = 0;
  }
  for (size_t I = Start; I + 1 < Parts.size(); ++I) {
    std::string Host;
    if (!LookUp(Volume, Dir.Get(), Parts[I], Host, &St) || !S_ISDIR(St.st_mode)) {
      return EFI_NOT_FOUND;
    }
    int Next = openat(Dir.Get(), Host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Next < 0) {
      return StatusFromErrno(errno);
    }
    Dir.Reset(Next, true);
    HostPath.push_back(Host);
    if (Volume.Walked.size() >= kWalkedDirectoryLimit) {
      ForgetWalkedDirectories(Volume);
    }
    int Kept = fcntl(Next, F_DUPFD_CLOEXEC, 0);
    if (Kept >= 0) {
      Volume.Walked[std::vector<std::u16string>(Parts.begin(), Parts.begin() + I + 1)] = {HostPath,
                                                                                          Kept};
    }
  }
  return EFI_SUCCESS;
}

HostFile *NewFile(HostVolume *Volume);
void Release(HostFile *File) {
  Files().Release(File);
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                           const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  HostFile *Dir = FileFrom(This);
  if (Dir == nullptr || NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS ModeStatus = CheckOpenMode(OpenMode, Attributes);
  if (EFI_ERROR(ModeStatus)) {
    return ModeStatus;
  }
  HostVolume *Volume = Dir->Volume;
  bool Write = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (Write && Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // A name relative to a plain file resolves against the file's own path: "." is the file,
  // ".." its directory, and anything below it is not found.
  std::vector<std::u16string> Parts;
  EFI_STATUS Status = NormaliseUefiPath(ShownPath(Dir->Path), FileName, Parts);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Walk the parents; each must be a visible directory.
  std::vector<std::string> HostPath;
  DirDescriptor Parent;
  struct stat St {};
  Status = OpenParent(*Volume, Parts, Parent, HostPath, St);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  int ParentFd = Parent.Get();

  auto *File = NewFile(Volume);
  auto Discard = [File](EFI_STATUS Why) {
    Release(File);
    return Why;
  };
  if (Parts.empty()) {
    // The root itself.
    File->Fd = Volume->RootFd;
    File->OwnsFd = false;
    File->IsDirectory = true;
  } else {
    std::string Host;
    bool Found = LookUp(*Volume, ParentFd, Parts.back(), Host, &St);
    if (!Found && OpenMode != kModeCreate) {
      return Discard(EFI_NOT_FOUND);
    }
    if (!Found) {
      Host = Utf8FromUcs2(Parts.back().c_str());
      mode_t Mode = (Attributes & EFI_FILE_READ_ONLY) ? 0444 : 0666;
      FolderChange Change(*Volume, ParentFd);
      if (Attributes & EFI_FILE_DIRECTORY) {
        if (mkdirat(ParentFd, Host.c_str(), Mode | 0111) != 0) {
          return Discard(StatusFromErrno(errno));
        }
        Change.Made(nullptr, &Host);
      } else {
        // Created writable so that this handle can write; the read-only mode is applied after.
        int Fd = openat(ParentFd, Host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (Fd < 0) {
          return Discard(StatusFromErrno(errno));
        }
        Change.Made(nullptr, &Host);
        if (Attributes & EFI_FILE_READ_ONLY) {
          fchmod(Fd, Mode);
        }
        File->Fd = Fd;
      }
      // A created file is asked through its descriptor, without a second lookup of its name.
      if ((File->Fd >= 0 ? fstat(File->Fd, &St)
                         : fstatat(ParentFd, Host.c_str(), &St, AT_SYMLINK_NOFOLLOW)) != 0) {
        return Discard(EFI_NOT_FOUND);
      }
    }
    File->IsDirectory = S_ISDIR(St.st_mode);
    if (File->Fd < 0) {
      if (File->IsDirectory) {
        File->Fd = openat(ParentFd, Host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      } else {
        if (Write && (St.st_mode & S_IWUSR) == 0) {
          return Discard(EFI_ACCESS_DENIED);
        }
        File->Fd =
            openat(ParentFd, Host.c_str(), (Write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
      }
    }
    if (File->Fd < 0) {
      return Discard(StatusFromErrno(errno));
    }
    HostPath.push_back(Host);
  }
  File->Path = HostPath;
  File->Writable = Write;
  *NewHandle = &File->Protocol;
  return EFI_SUCCESS;
}

// What releasing a handle undoes besides the bookkeeping: its host descriptor.
void CloseDescriptor(HostFile &File) {
  if (File.Fd >= 0 && File.OwnsFd) {
    close(File.Fd);
  }
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  return Files().Close(This);
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  HostFile *File = FileFrom(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Removed = false;
  if (File->Writable && !File->Path.empty() && !File->Volume->ReadOnly) {
    std::vector<std::string> Parent(File->Path.begin(), File->Path.end() - 1);
    int ParentFd = OpenDirectory(*File->Volume, Parent);
    if (ParentFd >= 0) {
      FolderChange Change(*File->Volume, ParentFd);
      Removed =
          unlinkat(ParentFd, File->Path.back().c_str(), File->IsDirectory ? AT_REMOVEDIR : 0) == 0;
      if (Removed) {
        Change.Made(&File->Path.back(), nullptr);
      }
      close(ParentFd);
      if (Removed && File->IsDirectory) {
        ForgetWalkedDirectories(*File->Volume);
      }
    }
  }
  Release(File);
  return Removed ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

void TakeListing(HostFile *File) {
  File->Entries.clear();
  File->NextEntry = 0;
  File->Listed = true;
  int Fd = openat(File->Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    return;
  }
  DIR *D = fdopendir(Fd);
  if (D == nullptr) {
    close(Fd);
    return;
  }
  // Reading checks each entry again (it may have gone since), so the listing leaves out only what
  // it can tell without asking the host: names the volume cannot show and, where the folder
  // says, what is neither a file nor a directory.
  while (dirent *E = readdir(D)) {
    std::string Name = E->d_name;
    bool Kind = E->d_type == DT_REG || E->d_type == DT_DIR || E->d_type == DT_UNKNOWN;
    if (Name != "." && Name != ".." && Kind && !ShownName(Name).empty()) {
      File->Entries.push_back(Name);
    }
  }
  closedir(D);
  std::sort(File->Entries.begin(), File->Entries.end());
  if (!File->Path.empty()) {
    File->Entries.insert(File->Entries.begin(), {".", ".."});
  }
}

bool IsDotName(const std::string &Name) {
  return Name == "." || Name == "..";
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  HostFile *File = FileFrom(This);
  if (File == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->IsDirectory) {
    if (!File->Listed) {
      TakeListing(File);
    }
    // Entries removed since the listing was taken are skipped.
    while (File->NextEntry < File->Entries.size()) {
      struct stat St {};
      const std::string &Name = File->Entries[File->NextEntry];
      // ".." of a subdirectory is still inside the volume.
      bool Dots = IsDotName(Name) && fstatat(File->Fd, Name.c_str(), &St, 0) == 0;
      if (!Dots && !Visible(File->Fd, Name, &St)) {
        ++File->NextEntry;
        continue;
      }
      EFI_STATUS Status =
          FillFileInfo(St, Dots ? Ucs2FromUtf8(Name) : ShownName(Name), BufferSize, Buffer);
      if (!EFI_ERROR(Status)) {
        ++File->NextEntry;
      }
      return Status;
    }
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  UINTN Done = 0;
  while (Done < *BufferSize) {
    ssize_t N = pread(File->Fd, static_cast<UINT8 *>(Buffer) + Done, *BufferSize - Done,
                      off_t(File->Position + Done));
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      *BufferSize = Done;
      File->Position += Done;
      return EFI_DEVICE_ERROR;
    }
    if (N == 0) {
      // The end: only a read that starts past it is an error (the size is asked for here only).
      struct stat St {};
      if (Done == 0 && (fstat(File->Fd, &St) != 0 || File->Position > UINT64(St.st_size))) {
        return EFI_DEVICE_ERROR;
      }
      break;
    }
    Done += UINTN(N);
  }
  *BufferSize = Done;
  File->Position += Done;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  HostFile *File = FileFrom(This);
  if (File == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  if (File->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (!File->Writable) {
    return EFI_ACCESS_DENIED;
  }
  UINTN Done = 0;
  while (Done < *BufferSize) {
    ssize_t N = pwrite(File->Fd, static_cast<const UINT8 *>(Buffer) + Done, *BufferSize - Done,
                       off_t(File->Position + Done));
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      int Error = errno;
      *BufferSize = Done;
      File->Position += Done;
      return StatusFromErrno(Error);
    }
    Done += UINTN(N);
  }
  File->Position += Done;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  HostFile *File = FileFrom(This);
  if (File == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  *Position = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  HostFile *File = FileFrom(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->IsDirectory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    File->Listed = false;
    return EFI_SUCCESS;
  }
  if (Position == ~UINT64(0)) {
    struct stat St {};
    if (fstat(File->Fd, &St) != 0) {
      return EFI_DEVICE_ERROR;
    }
    Position = UINT64(St.st_size);
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS FileSystemInfo(HostVolume *Volume, UINTN *BufferSize, VOID *Buffer) {
  // A caller asking for the size first learns it without the host being asked.
  UINTN Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Volume->Label.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  struct statvfs Vfs {};
  if (fstatvfs(Volume->RootFd, &Vfs) != 0) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Free = Volume->ReadOnly ? 0 : UINT64(Vfs.f_bavail) * Vfs.f_frsize;
  return FillFileSystemInfo(Volume->ReadOnly, UINT64(Vfs.f_blocks) * Vfs.f_frsize, Free, 512,
                            Volume->Label, BufferSize, Buffer);
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize,
                              VOID *Buffer) {
  HostFile *File = FileFrom(This);
  if (File == nullptr || Type == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Type == EFI_FILE_INFO_ID) {
    std::u16string Name = File->Path.empty() ? u"" : ShownName(File->Path.back());
    UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
    if (*BufferSize < Needed) {
      *BufferSize = Needed; // the size alone, without the host being asked
      return EFI_BUFFER_TOO_SMALL;
    }
    struct stat St {};
    if (fstat(File->Fd, &St) != 0) {
      return EFI_DEVICE_ERROR;
    }
    return FillFileInfo(St, Name, BufferSize, Buffer);
  }
  if (*Type == EFI_FILE_SYSTEM_INFO_ID) {
    return FileSystemInfo(File->Volume, BufferSize, Buffer);
  }
  if (*Type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID) {
    return CopyOutWideText(File->Volume->Label, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS SetLabel(HostFile *File, const std::u16string &Label) {
  if (File->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Label.size() > 32) {
    return EFI_INVALID_PARAMETER;
  }
  File->Volume->Label = Label;
  return EFI_SUCCESS;
}

EFI_STATUS Rename(HostFile *File, const std::u16string &NewName) {
  std::vector<std::u16string> ParentShown = ShownPath(File->Path);
  ParentShown.pop_back();
  std::vector<std::u16string> Target;
  EFI_STATUS Status = NormaliseUefiPath(ParentShown, NewName.c_str(), Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Target.empty()) {
    return EFI_ACCESS_DENIED;
  }
  // The target's parent must exist; the target itself must not (another name for the same
  // file, differing in case only, is a rename in place).
  std::vector<std::string> TargetParent;
  DirDescriptor TargetDir;
  struct stat St {};
  Status = OpenParent(*File->Volume, Target, TargetDir, TargetParent, St);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  int TargetFd = TargetDir.Get();
  std::vector<std::string> OldParent(File->Path.begin(), File->Path.end() - 1);
  int OldFd = OpenDirectory(*File->Volume, OldParent);
  if (OldFd < 0) {
    return EFI_NOT_FOUND;
  }
  std::string NewHost = Utf8FromUcs2(Target.back().c_str());
  std::string Existing;
  bool SameParent = TargetParent == OldParent;
  if (LookUp(*File->Volume, TargetFd, Target.back(), Existing, &St) &&
      !(SameParent && Existing == File->Path.back())) {
    close(OldFd);
    return EFI_ACCESS_DENIED;
  }
  // A directory cannot move below itself.
  if (File->IsDirectory && TargetParent.size() >= File->Path.size() &&
      std::equal(File->Path.begin(), File->Path.end(), TargetParent.begin())) {
    close(OldFd);
    return EFI_ACCESS_DENIED;
  }
  FolderChange LeftFolder(*File->Volume, OldFd);
  FolderChange EnteredFolder(*File->Volume, TargetFd);
  int Result = renameat2(OldFd, File->Path.back().c_str(), TargetFd, NewHost.c_str(),
                         SameParent && Existing == File->Path.back() ? 0 : RENAME_NOREPLACE);
  int Error = errno;
  if (Result == 0 && SameParent) {
    LeftFolder.Made(&File->Path.back(), &NewHost);
  } else if (Result == 0) {
    LeftFolder.Made(&File->Path.back(), nullptr);
    EnteredFolder.Made(nullptr, &NewHost);
  }
  close(OldFd);
  if (Result != 0) {
    return StatusFromErrno(Error);
  }
  if (File->IsDirectory) {
    ForgetWalkedDirectories(*File->Volume);
  }
  TargetParent.push_back(NewHost);
  File->Path = TargetParent;
  return EFI_SUCCESS;
}

EFI_STATUS SetFileInfo(HostFile *File, UINTN BufferSize, const EFI_FILE_INFO *Info) {
  std::u16string Name;
  EFI_STATUS Checked = CheckSetFileInfo(BufferSize, Info, Name);
  if (EFI_ERROR(Checked)) {
    return Checked;
  }
  struct stat St {};
  if (fstat(File->Fd, &St) != 0) {
    return EFI_DEVICE_ERROR;
  }
  if (((Info->Attribute & EFI_FILE_DIRECTORY) != 0) != File->IsDirectory) {
    return EFI_ACCESS_DENIED;
  }
  if (!ValidFileInfoTimes(*Info, 1900, 9999)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string CurrentName = File->Path.empty() ? u"" : ShownName(File->Path.back());
  bool NameChange = Name != CurrentName;
  bool SizeChange = !File->IsDirectory && Info->FileSize != UINT64(St.st_size);
  // Times count as changed only when given (non-zero) and different from the file's own, so
  // that a record read with GetInfo and written back unchanged changes nothing.
  EFI_TIME Accessed{};
  EFI_TIME Modified{};
  TimeFromHost(St.st_atim, Accessed);
  TimeFromHost(St.st_mtim, Modified);
  bool AccessChange = !IsZeroTime(Info->LastAccessTime) &&
                      std::memcmp(&Info->LastAccessTime, &Accessed, sizeof(EFI_TIME)) != 0;
  bool ModifyChange = !IsZeroTime(Info->ModificationTime) &&
                      std::memcmp(&Info->ModificationTime, &Modified, sizeof(EFI_TIME)) != 0;
  bool TimeChange = AccessChange || ModifyChange;
  bool ReadOnlyNow = (St.st_mode & S_IWUSR) == 0;
  bool ReadOnlyWanted = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  if (!NameChange && !SizeChange && !TimeChange && ReadOnlyNow == ReadOnlyWanted) {
    return EFI_SUCCESS;
  }
  if (File->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // A handle opened for reading may change the attributes only.
  if (!File->Writable && (NameChange || SizeChange || TimeChange)) {
    return EFI_ACCESS_DENIED;
  }
  if (File->Path.empty() && NameChange) {
    return EFI_ACCESS_DENIED;
  }
  if (ReadOnlyNow && ReadOnlyWanted && (NameChange || SizeChange)) {
    return EFI_ACCESS_DENIED;
  }
  if (SizeChange && ftruncate(File->Fd, off_t(Info->FileSize)) != 0) {
    return StatusFromErrno(errno);
  }
  if (TimeChange) {
    struct timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (AccessChange) {
      Times[0] = TimeToHost(Info->LastAccessTime);
    }
    if (ModifyChange) {
      Times[1] = TimeToHost(Info->ModificationTime);
    }
    if (futimens(File->Fd, Times) != 0) {
      return StatusFromErrno(errno);
    }
  }
  if (NameChange) {
    EFI_STATUS Status = Rename(File, Name);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (ReadOnlyNow != ReadOnlyWanted) {
    mode_t Mode = St.st_mode & 07777;
    Mode = ReadOnlyWanted ? (Mode & ~mode_t(0222)) : (Mode | S_IWUSR);
    if (fchmod(File->Fd, Mode) != 0) {
      return StatusFromErrno(errno);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN BufferSize,
                              const VOID *Buffer) {
  HostFile *File = FileFrom(This);
  if (File == nullptr || Type == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Type == EFI_FILE_INFO_ID) {
    return SetFileInfo(File, BufferSize, static_cast<const EFI_FILE_INFO *>(Buffer));
  }
  std::u16string Label;
  EFI_STATUS Status = LabelFromSetInfo(*Type, BufferSize, Buffer, Label);
  return EFI_ERROR(Status) ? Status : SetLabel(File, Label);
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This) {
  HostFile *File = FileFrom(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (!File->Writable) {
    return EFI_ACCESS_DENIED;
  }
  return fsync(File->Fd) == 0 || File->IsDirectory ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

constexpr EFI_FILE_PROTOCOL kFileProtocol = {
    .Revision = EFI_FILE_PROTOCOL_REVISION2,
    .Open = FileOpen,
    .Close = FileClose,
    .Delete = FileDelete,
    .Read = FileRead,
    .Write = FileWrite,
    .GetPosition = FileGetPosition,
    .SetPosition = FileSetPosition,
    .GetInfo = FileGetInfo,
    .SetInfo = FileSetInfo,
    .Flush = FileFlush,
    .OpenEx = FileOpenEx,
    .ReadEx = FileReadEx,
    .WriteEx = FileWriteEx,
    .FlushEx = FileFlushEx,
};

HostFiles &Files() {
  static auto *Files = new HostFiles(kFileProtocol, CloseDescriptor);
  return *Files;
}

HostFile *NewFile(HostVolume *Volume) {
  auto *File = new HostFile();
  File->Volume = Volume;
  return Files().Add(File);
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  HostVolume *Volume = VolumeFrom(This);
  if (Volume == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HostFile *File = NewFile(Volume);
  File->Fd = Volume->RootFd;
  File->OwnsFd = false;
  File->IsDirectory = true;
  File->Writable = !Volume->ReadOnly;
  *Root = &File->Protocol;
  return EFI_SUCCESS;
}

} // namespace

HostVolumePtr OpenHostVolume(const std::string &Dir, bool ReadOnly, uint32_t Index,
                             std::string &Error) {
  int Fd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    Error = Dir + ": " + std::strerror(errno);
    return nullptr;
  }
  HostVolumePtr Volume(new HostVolume());
  Volume->Protocol = {.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION,
                      .OpenVolume = OpenVolume};
  Volume->RootFd = Fd;
  Volume->ReadOnly = ReadOnly || faccessat(Fd, ".", W_OK, AT_EACCESS) != 0;
  Volume->Index = Index;
  // The label starts as the folder's own name, cut to what a FAT label holds.
  std::string Base = Dir;
  while (Base.size() > 1 && Base.back() == '/') {
    Base.pop_back();
  }
  Base = Base.substr(Base.find_last_of('/') + 1);
  Volume->Label = Ucs2FromUtf8(Base).substr(0, 11);

  Volume->DevicePath = VendorDevicePath(kHostVolumeVendorGuid, Index);
  return Volume;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *HostVolumeProtocol(HostVolume &Volume) {
  return &Volume.Protocol;
}

EFI_DEVICE_PATH_PROTOCOL *HostVolumeDevicePath(HostVolume &Volume) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Volume.DevicePath.data());
}

size_t HostVolumeOpenHandles(const HostVolume &Volume) {
  return Volume.OpenHandles;
}

void HostVolumeDeleter::operator()(HostVolume *Volume) const {
  Files().ReleaseAllOf(Volume);
  ForgetWalkedDirectories(*Volume);
  close(Volume->RootFd);
  Volume->Signature = 0;
  delete Volume;
}

void CloseHostVolume(HostVolumePtr &Volume) {
  Volume.reset();
}

EFI_STATUS AddHostFileSystem(EFI_BOOT_SERVICES *BootServices, const std::string &Dir, bool ReadOnly,
                             EFI_HANDLE *Handle, std::string &Error) {
  auto &Volumes = InstalledVolumes();
  auto Volume = OpenHostVolume(Dir, ReadOnly, uint32_t(Volumes.size()), Error);
  if (!Volume) {
    return EFI_NOT_FOUND;
  }
  *Handle = nullptr;
  EFI_STATUS Status = BootServices->InstallMultipleProtocolInterfaces(
      Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, HostVolumeDevicePath(*Volume),
      &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, HostVolumeProtocol(*Volume), nullptr);
  if (EFI_ERROR(Status)) {
    Error = Dir + ": the file system could not be installed";
    return Status;
  }
  Volumes.push_back(std::move(Volume));
  return EFI_SUCCESS;
}

} // namespace platform
