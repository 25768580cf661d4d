// The emulated model-specific registers that trapped RDMSR/WRMSR instructions read and write.
#pragma once

#include <cstdint>
#include <map>

namespace platform {

class MsrFile {
public:
  // An MSR never written reads as 0.
  uint64_t Read(uint32_t Index) const {
    auto It = Values.find(Index);
    return It == Values.end() ? 0 : It->second;
  }
  void Write(uint32_t Index, uint64_t Value) { Values[Index] = Value; }
  void Clear() { Values.clear(); }

private:
  std::map<uint32_t, uint64_t> Values;
};

} // namespace platform
