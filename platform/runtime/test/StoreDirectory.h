// A scratch variable store directory for one test, removed with everything in it afterwards.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <vector>

// What tells one version of a file from the next: its inode and modification time (a rename puts
// a new inode in place, though the file system may hand an old number out again).
struct FileVersion {
  ino_t Inode = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const FileVersion &) const = default;
};

inline FileVersion VersionOf(const std::string &Path) {
  struct stat S {};
  if (stat(Path.c_str(), &S) != 0) {
    return {};
  }
  return {S.st_ino, int64_t(S.st_mtim.tv_sec) * 1000000000 + S.st_mtim.tv_nsec};
}

// Waits up to TimeoutMs for Path to be replaced by a version other than Before.
inline bool WaitForNewVersion(const std::string &Path, const FileVersion &Before, int TimeoutMs) {
  for (int Waited = 0; Waited < TimeoutMs; ++Waited) {
    if (FileVersion Now = VersionOf(Path); Now.Inode != 0 && !(Now == Before)) {
      return true;
    }
    timespec Millisecond{0, 1000000};
    nanosleep(&Millisecond, nullptr);
  }
  return false;
}

class StoreDirectory {
public:
  StoreDirectory() {
    std::string Template = (std::filesystem::temp_directory_path() / "fwvars-XXXXXX").string();
    Path = mkdtemp(Template.data());
  }
  ~StoreDirectory() { std::filesystem::remove_all(Path); }

  std::string File(const std::string &Name) const { return Path + "/" + Name; }

  std::vector<unsigned char> Read(const std::string &Name) const {
    std::ifstream In(File(Name), std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  void Write(const std::string &Name, const std::vector<unsigned char> &Bytes) const {
    std::ofstream Out(File(Name), std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> Out;
    for (const auto &E : std::filesystem::directory_iterator(Path)) {
      Out.push_back(E.path().filename().string());
    }
    std::sort(Out.begin(), Out.end());
    return Out;
  }

  std::string Path;
};
