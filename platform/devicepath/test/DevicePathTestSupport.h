// Helpers of the device path tests: hex fixtures, a fresh platform for the pool, pool results
// turned into host values.
#pragma once

#include "platform/core/Utf.h"
#include "platform/devicepath/DevicePathProtocols.h"
#include "platform/devicepath/DevicePathWalk.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::test {

inline std::vector<uint8_t> FromHex(const std::string &Hex) {
  std::vector<uint8_t> Out;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    Out.push_back(uint8_t(std::stoul(Hex.substr(I, 2), nullptr, 16)));
  }
  return Out;
}

inline std::string ToHex(const std::vector<uint8_t> &Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (uint8_t B : Bytes) {
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}

inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const std::vector<uint8_t> &Bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

// A path of the given nodes (hex) and an end-of-path node.
inline std::vector<uint8_t> PathOf(const std::string &NodesHex) {
  return FromHex(NodesHex + "7fff0400");
}

class DevicePathFixture : public ::testing::Test {
protected:
  void SetUp() override { CreatePlatform(); }

  EFI_DEVICE_PATH_UTILITIES_PROTOCOL &Utils = DevicePathUtilities();
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL &ToText = DevicePathToText();
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL &FromText = DevicePathFromText();

  static void Free(void *Buffer) { Current().BootServices.FreePool(Buffer); }

  // Takes pool text: its UTF-8 form, or "<null>".
  static std::string TakeText(CHAR16 *Text) {
    if (Text == nullptr) {
      return "<null>";
    }
    std::string Out = Utf8FromUcs2(Text);
    Free(Text);
    return Out;
  }
  // Takes a pool path: its bytes up to and including the end of the path; empty for NULL.
  static std::vector<uint8_t> TakePath(EFI_DEVICE_PATH_PROTOCOL *Path) {
    if (Path == nullptr) {
      return {};
    }
    size_t Size = MeasureDevicePath(Path);
    std::vector<uint8_t> Out(Bytes(Path), Bytes(Path) + Size);
    Free(Path);
    return Out;
  }
  std::string Text(const std::vector<uint8_t> &Path, bool Display = false, bool Shortcuts = true) {
    return TakeText(ToText.ConvertDevicePathToText(AsPath(Path), Display, Shortcuts));
  }
  std::vector<uint8_t> Parse(const std::string &Text) {
    std::u16string T = Ucs2FromUtf8(Text);
    return TakePath(FromText.ConvertTextToDevicePath(T.c_str()));
  }
};

} // namespace platform::test
