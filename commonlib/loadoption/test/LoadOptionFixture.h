// What the load option tests share: a started platform with the library's service tables, and
// the bytes of device paths and EFI_LOAD_OPTION data built by hand.
#pragma once

#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace loadoption_test {

using Bytes = std::vector<uint8_t>;

inline void Append16(Bytes &Out, uint16_t Value) {
  Out.push_back(uint8_t(Value));
  Out.push_back(uint8_t(Value >> 8));
}

inline void AppendText(Bytes &Out, const std::u16string &Text) {
  for (char16_t C : Text) {
    Append16(Out, C);
  }
  Append16(Out, 0);
}

// A media file-path node.
inline Bytes FileNode(const std::u16string &Name) {
  Bytes Node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  AppendText(Node, Name);
  Node[2] = uint8_t(Node.size());
  Node[3] = uint8_t(Node.size() >> 8);
  return Node;
}

inline Bytes EndNode(uint8_t SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE) {
  return {END_DEVICE_PATH_TYPE, SubType, 4, 0};
}

inline Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// A file path: one file node and the end node.
inline Bytes FilePath(const std::u16string &Name) {
  return Join({FileNode(Name), EndNode()});
}

// EFI_LOAD_OPTION data; ListLength defaults to the size of List.
inline Bytes OptionData(uint32_t Attributes, const std::u16string &Description, const Bytes &List,
                        const Bytes &Optional = {}, int ListLength = -1) {
  Bytes Out;
  Append16(Out, uint16_t(Attributes));
  Append16(Out, uint16_t(Attributes >> 16));
  Append16(Out, uint16_t(ListLength < 0 ? List.size() : size_t(ListLength)));
  AppendText(Out, Description);
  return Join({Out, List, Optional});
}

struct PlatformFixture : ::testing::Test {
  platform::Platform *P = nullptr;
  // Starts a platform whose variables live in VariableDir (in memory when empty).
  void Start(const std::string &VariableDir = "") {
    platform::RuntimeConfig Config;
    Config.VariableDir = VariableDir;
    std::string Error;
    ASSERT_TRUE(platform::ConfigureRuntime(Config, Error)) << Error;
    P = &platform::CreatePlatform();
    CaptureServiceTables(nullptr, &P->SystemTable);
    CaptureRuntimeServices(nullptr, &P->SystemTable);
    ASSERT_EQ(FindDevicePathUtilities(nullptr, &P->SystemTable), EFI_SUCCESS);
  }
  void SetUp() override { Start(); }

  EFI_STATUS SetGlobal(const char16_t *Name, const Bytes &Data, UINT32 Attributes = 7) {
    return P->RuntimeServices.SetVariable(Name, &EFI_GLOBAL_VARIABLE, Attributes, Data.size(),
                                          Data.data());
  }
  // The variable's data; empty when it does not exist. *Attributes (when given) receives them.
  Bytes GetGlobal(const char16_t *Name, UINT32 *Attributes = nullptr) {
    UINTN Size = 0;
    if (P->RuntimeServices.GetVariable(Name, &EFI_GLOBAL_VARIABLE, Attributes, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    Bytes Data(Size);
    EXPECT_EQ(
        P->RuntimeServices.GetVariable(Name, &EFI_GLOBAL_VARIABLE, Attributes, &Size, Data.data()),
        EFI_SUCCESS);
    return Data;
  }
};

inline Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  auto *B = reinterpret_cast<const uint8_t *>(Path);
  return Bytes(B, B + MeasureDevicePath(Path));
}

} // namespace loadoption_test
