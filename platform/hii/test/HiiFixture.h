// Shared fixture of the HII tests: a database over the platform's pool with fake handle
// services, and builders of string packages and package lists.
#pragma once

#include "platform/hii/HiiBytes.h"
#include "platform/hii/HiiDatabase.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hiitest {

using Bytes = std::vector<UINT8>;

// A handle of the fake handle database: an optional device path and configuration access.
struct FakeHandle {
  Bytes DevicePath;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigAccess = nullptr;
};

inline std::map<EFI_HANDLE, FakeHandle> &Handles() {
  static std::map<EFI_HANDLE, FakeHandle> H;
  return H;
}

inline EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                            VOID **Interface) {
  auto It = Handles().find(Handle);
  if (It == Handles().end()) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Protocol == EFI_DEVICE_PATH_PROTOCOL_GUID && !It->second.DevicePath.empty()) {
    *Interface = It->second.DevicePath.data();
    return EFI_SUCCESS;
  }
  if (*Protocol == EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID && It->second.ConfigAccess != nullptr) {
    *Interface = It->second.ConfigAccess;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// Finds the handle whose whole device path is the path given (this fake knows no prefixes).
inline EFI_STATUS EFIAPI FakeLocateDevicePath(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **Path,
                                              EFI_HANDLE *Device) {
  const auto *P = reinterpret_cast<const UINT8 *>(*Path);
  for (auto &[Handle, H] : Handles()) {
    if (!H.DevicePath.empty() && std::memcmp(P, H.DevicePath.data(), H.DevicePath.size()) == 0) {
      *Device = Handle;
      *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
          const_cast<UINT8 *>(P + H.DevicePath.size() - 4));
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// A vendor hardware node with GUID bytes all Tag, then the end node.
inline Bytes VendorPath(UINT8 Tag) {
  Bytes P = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  P.insert(P.end(), 16, Tag);
  P.insert(P.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return P;
}

inline Bytes Ucs2z(const std::u16string &Text) {
  Bytes B;
  for (char16_t C : Text) {
    platform::hii::Append16(B, C);
  }
  platform::hii::Append16(B, 0);
  return B;
}

// A string block of one UCS-2 text.
inline Bytes Ucs2Block(const std::u16string &Text) {
  Bytes B = {EFI_HII_SIBT_STRING_UCS2};
  Bytes T = Ucs2z(Text);
  B.insert(B.end(), T.begin(), T.end());
  return B;
}

// A string package of Language with the given blocks (the end block is not added).
inline Bytes StringPackage(const std::string &Language, const Bytes &Blocks,
                           UINT16 LanguageName = 0) {
  Bytes P(46, 0);
  P.insert(P.end(), Language.begin(), Language.end());
  P.push_back(0);
  UINT32 Hdr = UINT32(P.size());
  platform::hii::Write32(P.data() + 4, Hdr);
  platform::hii::Write32(P.data() + 8, Hdr);
  P[44] = UINT8(LanguageName);
  P.insert(P.end(), Blocks.begin(), Blocks.end());
  platform::hii::WritePackageHeader(P.data(), UINT32(P.size()), EFI_HII_PACKAGE_STRINGS);
  return P;
}

inline Bytes Package(UINT8 Type, const Bytes &Body) {
  Bytes P(4);
  P.insert(P.end(), Body.begin(), Body.end());
  platform::hii::WritePackageHeader(P.data(), UINT32(P.size()), Type);
  return P;
}

inline constexpr EFI_GUID kListGuid = {
    0x11223344, 0x5566, 0x7788, {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00}};

// A package list of the packages given, with the end package.
inline Bytes PackageList(const std::vector<Bytes> &Packages, const EFI_GUID &Guid = kListGuid) {
  std::vector<platform::hii::Package> P(Packages.begin(), Packages.end());
  return platform::hii::JoinPackageList(Guid, P);
}

inline const EFI_HII_PACKAGE_LIST_HEADER *AsList(const Bytes &B) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(B.data());
}
inline EFI_HII_PACKAGE_LIST_HEADER *AsList(Bytes &B) {
  return reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(B.data());
}

class HiiTest : public ::testing::Test {
protected:
  void SetUp() override {
    Handles().clear();
    platform::PlatformConfig Config;
    Config.RamSize = uint64_t(64) << 20;
    Bs = platform::CreatePlatform(Config).BootServices;
    Bs.HandleProtocol = FakeHandleProtocol;
    Bs.LocateDevicePath = FakeLocateDevicePath;
    Db = platform::hii::CreateHiiDatabase(&Bs);
    Database = &Db->Interfaces.Database;
    Strings = &Db->Interfaces.String;
    Routing = &Db->Interfaces.ConfigRouting;
  }
  void TearDown() override { Handles().clear(); }

  EFI_HII_HANDLE Publish(const Bytes &List, EFI_HANDLE Driver = nullptr) {
    EFI_HII_HANDLE H = nullptr;
    EXPECT_EQ(Database->NewPackageList(Database, AsList(List), Driver, &H), EFI_SUCCESS);
    return H;
  }

  // The string's text, or the failing status as text.
  std::u16string Get(EFI_HII_HANDLE H, const char *Language, EFI_STRING_ID Id,
                     EFI_STATUS *Status = nullptr) {
    UINTN Size = 0;
    EFI_STATUS S = Strings->GetString(Strings, Language, H, Id, nullptr, &Size, nullptr);
    if (S == EFI_BUFFER_TOO_SMALL) {
      std::u16string Buf(Size / 2, u'\0');
      S = Strings->GetString(Strings, Language, H, Id, Buf.data(), &Size, nullptr);
      if (S == EFI_SUCCESS) {
        Buf.resize(Size / 2 - 1);
        if (Status) {
          *Status = S;
        }
        return Buf;
      }
    }
    if (Status) {
      *Status = S;
    }
    return u"<error>";
  }

  std::string Languages(EFI_HII_HANDLE H) {
    UINTN Size = 0;
    if (Strings->GetLanguages(Strings, H, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) {
      return "<error>";
    }
    std::string L(Size, '\0');
    EXPECT_EQ(Strings->GetLanguages(Strings, H, L.data(), &Size), EFI_SUCCESS);
    L.resize(Size - 1);
    return L;
  }

  EFI_BOOT_SERVICES Bs{};
  std::unique_ptr<platform::hii::HiiDatabase> Db;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
};

} // namespace hiitest
