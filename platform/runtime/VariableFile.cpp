// Files of the variable store in the efivarfs layout.
#include "platform/runtime/VariableFile.h"

#include "platform/core/HexDigit.h"
#include "platform/core/Utf.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Keeps each variable as one file in a directory: the file name joins the variable's name and
// GUID, and the contents are four attribute bytes, lowest first, followed by the data. A write
// goes to a temporary file that is then renamed over the target, so a reader finds either the old
// contents or the new ones. Open must succeed first, because the other operations work relative to
// its directory descriptor; without it reads find nothing and writes return EBADF. Opening also
// removes temporaries whose writers are gone.
constexpr size_t kGuidTextLength = 36;
constexpr size_t kMaxFileName = 255;
constexpr std::string_view kTemporaryPrefix = ".tmp-";

// Reads Count hexadecimal digits at Text[Pos...] into Value.
bool ParseHex(std::string_view Text, size_t Pos, size_t Count, uint64_t &Value) {
  Value = 0;
  for (size_t I = 0; I < Count; ++I) {
    // There is no bounds check here; ParseGuidText makes sure of the full length before it calls.
    int D = HexDigit(Text[Pos + I]);
    if (D < 0) {
      return false;
    }
    Value = (Value << 4) | uint64_t(D);
  }
  return true;
}

// write may take only part of the data, so the loop goes on from where it stopped. With Size 0 it
// succeeds without touching Data, which lets WriteRecord pass a null header.
bool WriteAll(int Fd, const uint8_t *Data, size_t Size) {
  while (Size > 0) {
    ssize_t N = write(Fd, Data, Size);
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N <= 0) {
      if (N == 0) {
        // A write of zero bytes sets no errno, and Replace would otherwise report a stale value or
        // even 0, meaning success.
        errno = EIO;
      }
      return false;
    }
    Data += N;
    Size -= size_t(N);
  }
  return true;
}

// Reads the regular file Name of DirFd whole. Anything else (a FIFO, a device) is refused
// without blocking: it is opened non-blocking and its type checked before the first read.
// NotRegular tells the two failures apart.
bool ReadFileAt(int DirFd, const char *Name, std::vector<uint8_t> &Out, bool &NotRegular) {
  NotRegular = false;
  int Fd = openat(DirFd, Name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (Fd < 0) {
    // With O_NOFOLLOW a symbolic link fails with ELOOP, and opening a socket file fails with
    // ENXIO; neither is a regular file.
    NotRegular = errno == ELOOP || errno == ENXIO;
    return false;
  }
  struct stat St;
  bool Ok = fstat(Fd, &St) == 0 && S_ISREG(St.st_mode);
  NotRegular = !Ok;
  // ReadAll passes the same buffer for every file, so old bytes have to go first.
  Out.clear();
  uint8_t Buffer[4096];
  while (Ok) {
    ssize_t N = read(Fd, Buffer, sizeof(Buffer));
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N < 0) {
      Ok = false;
      break;
    }
    if (N == 0) {
      break;
    }
    Out.insert(Out.end(), Buffer, Buffer + N);
  }
  close(Fd);
  return Ok;
}

bool MakeDirectories(const std::string &Path) {
  // Starts at 1 so that a leading slash gives no empty prefix: "/a/b" makes "/a" and then "/a/b".
  // EEXIST is accepted even if a plain file is in the way; opening with O_DIRECTORY then fails.
  for (size_t Pos = 1; Pos <= Path.size(); ++Pos) {
    if (Pos != Path.size() && Path[Pos] != '/') {
      continue;
    }
    std::string Prefix = Path.substr(0, Pos);
    if (mkdir(Prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
  }
  return true;
}

} // namespace

std::string GuidText(const EFI_GUID &Guid) {
  char Text[kGuidTextLength + 1];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

bool ParseGuidText(std::string_view Text, EFI_GUID &Guid) {
  // The length is tested first, which keeps the fixed positions used below inside the text.
  if (Text.size() != kGuidTextLength || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    return false;
  }
  uint64_t D1, D2, D3, V;
  if (!ParseHex(Text, 0, 8, D1) || !ParseHex(Text, 9, 4, D2) || !ParseHex(Text, 14, 4, D3)) {
    return false;
  }
  EFI_GUID G{UINT32(D1), UINT16(D2), UINT16(D3), {}};
  // Text positions of the last eight bytes; the step from 21 to 24 skips the dash at 23.
  static constexpr size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t I = 0; I < 8; ++I) {
    if (!ParseHex(Text, kBytePos[I], 2, V)) {
      return false;
    }
    G.Data4[I] = UINT8(V);
  }
  // Guid is written only once the whole text has parsed, so a failure leaves it unchanged.
  Guid = G;
  return true;
}

bool VariableFileName(std::u16string_view Name, const EFI_GUID &Guid, std::string &FileName) {
  // A NUL inside the name would cut the file name short when it is passed on as a C string.
  if (Name.empty() || Name.find(u'\0') != std::u16string_view::npos) {
    return false;
  }
  std::string Utf8 = Utf8FromUcs2(Name.data(), Name.size());
  // A slash would name another directory, and a name that does not survive the conversion to UTF-8
  // and back could not be read again under its own name. The length limit leaves 255 - 1 - 36 =
  // 218 bytes for the name in UTF-8.
  if (Utf8.find('/') != std::string::npos || Ucs2FromUtf8(Utf8) != Name ||
      Utf8.size() + 1 + kGuidTextLength > kMaxFileName) {
    return false;
  }
  FileName = Utf8 + "-" + GuidText(Guid);
  return true;
}

bool ParseVariableFileName(std::string_view FileName, std::u16string &Name, EFI_GUID &Guid) {
  // The shortest name is one byte, a dash and 36 characters of GUID, 38 in all. Shorter files such
  // as ".monotonic-high" are thereby kept out of the variable list.
  if (FileName.size() < kGuidTextLength + 2 ||
      FileName[FileName.size() - kGuidTextLength - 1] != '-') {
    return false;
  }
  if (!ParseGuidText(FileName.substr(FileName.size() - kGuidTextLength), Guid)) {
    return false;
  }
  // The split is counted from the end because the variable's name may itself contain dashes.
  std::string Utf8(FileName.substr(0, FileName.size() - kGuidTextLength - 1));
  Name = Ucs2FromUtf8(Utf8);
  // A name that does not come back to the same bytes would be written to another file.
  return Utf8FromUcs2(Name.data(), Name.size()) == Utf8;
}

VariableDirectory::~VariableDirectory() {
  Close();
}

void VariableDirectory::Close() {
  if (Fd >= 0) {
    close(Fd);
    Fd = -1;
  }
}

bool VariableDirectory::Open(const std::string &Path, std::string &Error) {
  // A directory opened earlier is let go first, so after a failure the object is closed and does
  // not fall back to the old one.
  Close();
  if (Path.empty()) {
    Error = "no variable store directory given";
    return false;
  }
  if (!MakeDirectories(Path)) {
    Error = "cannot create " + Path + ": " + std::strerror(errno);
    return false;
  }
  Fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    Error = Path + ": " + std::strerror(errno);
    return false;
  }
  RemoveStaleTemporaries();
  return true;
}

// A temporary is named ".tmp-PID-N"; it is stale once its writer is gone.
void VariableDirectory::RemoveStaleTemporaries() {
  // closedir closes the descriptor it was given, so the listing works on a duplicate and Fd stays
  // open.
  int ListFd = dup(Fd);
  DIR *D = ListFd < 0 ? nullptr : fdopendir(ListFd);
  if (D == nullptr) {
    if (ListFd >= 0) {
      close(ListFd);
    }
    return;
  }
  // The duplicate shares its read position with Fd; without rewinding, a second listing would
  // start where the last one ended.
  rewinddir(D);
  std::vector<std::string> Stale;
  while (dirent *E = readdir(D)) {
    std::string_view Name = E->d_name;
    if (Name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) {
      continue;
    }
    long Pid = std::strtol(E->d_name + kTemporaryPrefix.size(), nullptr, 10);
    // Signal 0 only tests whether the process exists. ESRCH means it is gone, while a refusal for
    // lack of permission means it still lives and its file stays.
    if (Pid <= 0 || Pid == long(getpid()) || (kill(pid_t(Pid), 0) != 0 && errno == ESRCH)) {
      Stale.emplace_back(Name);
    }
  }
  closedir(D);
  // Deleted only after the listing is finished, so the directory does not change while it is being
  // read.
  for (const auto &Name : Stale) {
    unlinkat(Fd, Name.c_str(), 0);
  }
}

std::vector<VariableFileEntry> VariableDirectory::ReadAll() const {
  std::vector<VariableFileEntry> Entries;
  int ListFd = Fd < 0 ? -1 : dup(Fd);
  DIR *D = ListFd < 0 ? nullptr : fdopendir(ListFd);
  if (D == nullptr) {
    // fdopendir takes over the descriptor only on success; after a failure it still has to be
    // closed here.
    if (ListFd >= 0) {
      close(ListFd);
    }
    return Entries;
  }
  rewinddir(D);
  std::vector<uint8_t> Bytes;
  while (dirent *E = readdir(D)) {
    VariableFileEntry Entry;
    bool NotRegular = false;
    if (!ParseVariableFileName(E->d_name, Entry.Name, Entry.Guid)) {
      continue;
    }
    // Four bytes or fewer hold at most the attributes and no data, which does not count as a
    // variable. Only files of the wrong kind are warned about; the rest are skipped silently.
    if (!ReadFileAt(Fd, E->d_name, Bytes, NotRegular) || Bytes.size() <= 4) {
      if (NotRegular) {
        std::fprintf(stderr, "fwrun: variable store: warning: %s is not a regular file; skipped\n",
                     E->d_name);
      }
      continue;
    }
    Entry.Attributes = uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 |
                       uint32_t(Bytes[3]) << 24;
    Entry.Data.assign(Bytes.begin() + 4, Bytes.end());
    Entries.push_back(std::move(Entry));
  }
  closedir(D);
  return Entries;
}

int VariableDirectory::Write(const std::string &FileName, uint32_t Attributes, const void *Data,
                             size_t Size) {
  const uint8_t Header[4] = {uint8_t(Attributes), uint8_t(Attributes >> 8),
                             uint8_t(Attributes >> 16), uint8_t(Attributes >> 24)};
  return Replace(FileName, Header, sizeof(Header), Data, Size);
}

bool VariableDirectory::ReadRecord(const std::string &FileName, std::vector<uint8_t> &Bytes) const {
  bool NotRegular = false;
  return Fd >= 0 && ReadFileAt(Fd, FileName.c_str(), Bytes, NotRegular);
}

int VariableDirectory::WriteRecord(const std::string &FileName, const std::vector<uint8_t> &Bytes) {
  // Records have no attribute header; ReadRecord returns exactly these bytes.
  return Replace(FileName, nullptr, 0, Bytes.data(), Bytes.size());
}

int VariableDirectory::Replace(const std::string &FileName, const uint8_t *Header,
                               size_t HeaderSize, const void *Data, size_t Size) {
  if (Fd < 0) {
    return EBADF;
  }
  // The process number and the counter keep names apart, and O_EXCL makes a clash fail instead of
  // overwriting. RemoveStaleTemporaries relies on the process number coming right after the
  // prefix.
  std::string Temporary = std::string(kTemporaryPrefix) + std::to_string(getpid()) + "-" +
                          std::to_string(++TemporaryCounter);
  int Out = openat(Fd, Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (Out < 0) {
    return errno;
  }
  // The data is synced before the rename, so that after a crash the final name does not refer to
  // contents that never reached the disk.
  bool Ok = WriteAll(Out, Header, HeaderSize) &&
            WriteAll(Out, static_cast<const uint8_t *>(Data), Size) && fsync(Out) == 0;
  // errno is saved now because close and unlinkat below may change it.
  int Error = Ok ? 0 : errno;
  if (close(Out) != 0 && Ok) {
    Ok = false;
    Error = errno;
  }
  if (Ok && renameat(Fd, Temporary.c_str(), Fd, FileName.c_str()) != 0) {
    Ok = false;
    Error = errno;
  }
  // On failure the target still has its old contents, and only the temporary is removed.
  if (!Ok) {
    unlinkat(Fd, Temporary.c_str(), 0);
    return Error;
  }
  // The rename itself must reach the disk before the write counts as done.
  fsync(Fd);
  return 0;
}

int VariableDirectory::Remove(const std::string &FileName) {
  if (Fd < 0) {
    return EBADF;
  }
  // A missing file is an error too: the caller gets ENOENT.
  if (unlinkat(Fd, FileName.c_str(), 0) != 0) {
    return errno;
  }
  fsync(Fd);
  return 0;
}

} // namespace platform
