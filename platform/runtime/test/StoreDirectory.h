// A scratch variable store directory for one test, removed with everything in it afterwards.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
