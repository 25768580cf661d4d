// The HII configuration routing protocol: configuration strings routed by their PATH to the
// configuration access protocol of the driver that owns them, and converted to and from blocks.
#include "platform/hii/HiiDatabase.h"

#include "platform/hii/ConfigString.h"
#include "platform/hii/HiiBytes.h"
#include "uefi/DevicePath.h"

namespace platform::hii {
namespace {

// "&OFFSET=<n>&WIDTH=<n>", in a response followed by "&VALUE=<digits>".
struct BlockElement {
  size_t End = 0; // the '&' or NUL after the element
  UINT64 Offset = 0;
  UINT64 Width = 0;
  ConfigText OffsetText, WidthText, Value;
};

// Parses the element at S[Pos] (its leading '&'). False for anything that is not a block
// element, a number that is malformed or does not fit, a zero width, or a value wider than its
// width (leading zeros aside).
bool ParseBlockElement(ConfigText S, size_t Pos, bool WithValue, BlockElement &E) {
  if (!ParseField(S, Pos, u"&OFFSET=", E.OffsetText) || !ParseHexNumber(E.OffsetText, E.Offset) ||
      !ParseField(S, Pos, u"&WIDTH=", E.WidthText) || !ParseHexNumber(E.WidthText, E.Width) ||
      E.Width == 0 || E.Offset + E.Width < E.Offset) {
    return false;
  }
  if (WithValue) {
    if (!ParseField(S, Pos, u"&VALUE=", E.Value) || E.Value.empty()) {
      return false;
    }
    // Every digit must be hexadecimal; those beyond the width's digits must be zeros.
    for (size_t I = 0; I < E.Value.size(); ++I) {
      UINT64 Digit;
      if (!ParseHexNumber(E.Value.substr(I, 1), Digit) ||
          (E.Value.size() - I > 2 * E.Width && Digit != 0)) {
        return false;
      }
    }
  }
  E.End = Pos;
  return true;
}

// Writes the value of E into Block, least significant byte at the offset.
void StoreValue(const BlockElement &E, UINT8 *Block) {
  std::u16string Digits(E.Value);
  if (Digits.size() > 2 * E.Width) {
    Digits.erase(0, Digits.size() - 2 * E.Width);
  }
  Digits.insert(0, 2 * E.Width - Digits.size(), u'0');
  std::vector<UINT8> BigEndian;
  ParseHexBytes(Digits, BigEndian);
  for (UINT64 I = 0; I < E.Width; ++I) {
    Block[E.Offset + I] = BigEndian[E.Width - 1 - I];
  }
}

EFI_STRING PoolString(HiiDatabase &Db, const std::u16string &Text) {
  return static_cast<EFI_STRING>(PoolCopy(Db, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16)));
}

EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigAccessOf(HiiDatabase &Db, EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (Handle == nullptr || EFI_ERROR(Db.BootServices->HandleProtocol(
                               Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
}

// The configuration access protocol of the driver whose device path is exactly Path: first a
// package list published with that path, then the handle database.
EFI_HII_CONFIG_ACCESS_PROTOCOL *FindConfigAccess(HiiDatabase &Db, const std::vector<UINT8> &Path) {
  EFI_BOOT_SERVICES *Bs = Db.BootServices;
  if (Bs == nullptr || Bs->HandleProtocol == nullptr || Path.empty() ||
      MeasureDevicePath(Path.data(), Path.size()) != Path.size()) {
    return nullptr;
  }
  std::vector<EFI_HANDLE> Candidates;
  for (const auto &List : Db.Lists) {
    for (const Package &P : List->Packages) {
      if (PackageType(P.data()) == EFI_HII_PACKAGE_DEVICE_PATH && P.size() - 4 == Path.size() &&
          std::memcmp(P.data() + 4, Path.data(), Path.size()) == 0) {
        Candidates.push_back(List->DriverHandle);
      }
    }
  }
  for (EFI_HANDLE H : Candidates) {
    if (auto *Access = ConfigAccessOf(Db, H)) {
      return Access;
    }
  }
  if (Bs->LocateDevicePath == nullptr) {
    return nullptr;
  }
  std::vector<UINT8> Copy = Path;
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy.data());
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(Bs->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Device)) ||
      Remaining == nullptr || Remaining->Type != END_DEVICE_PATH_TYPE) {
    return nullptr; // only a handle for the whole path owns the configuration
  }
  return ConfigAccessOf(Db, Device);
}

// The parts of a multi-string, each [Begin, End) without the '&' that joins it to the next.
struct Part {
  size_t Begin;
  size_t End;
};

bool SplitParts(ConfigText S, std::vector<Part> &Out) {
  std::vector<size_t> Starts = PartStarts(S);
  if (Starts.empty() || Starts[0] != 0) {
    return false;
  }
  for (size_t I = 0; I < Starts.size(); ++I) {
    Out.push_back({Starts[I], I + 1 < Starts.size() ? Starts[I + 1] - 1 : S.size()});
  }
  return true;
}

// Where a driver's progress in its copy of a part lies in the caller's string.
EFI_STRING MapProgress(EFI_STRING Caller, const Part &P, const std::u16string &Copy,
                       EFI_STRING DriverProgress) {
  auto At = reinterpret_cast<std::uintptr_t>(DriverProgress);
  auto Begin = reinterpret_cast<std::uintptr_t>(Copy.data());
  if (DriverProgress == nullptr || At < Begin || At > Begin + Copy.size() * sizeof(CHAR16)) {
    return Caller + P.Begin;
  }
  return Caller + P.Begin + (At - Begin) / sizeof(CHAR16);
}

// Routes each part of Text to its driver: Extract asks for results and gathers them into
// Results; otherwise the part is handed over as configuration.
EFI_STATUS Route(HiiDatabase &Db, EFI_STRING Text, EFI_STRING *Progress, EFI_STRING *Results) {
  ConfigText S(Text);
  std::vector<Part> Parts;
  if (!SplitParts(S, Parts)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Gathered;
  for (const Part &P : Parts) {
    ConfigHeader H;
    if (!ParseConfigHeader(S.substr(0, P.End), P.Begin, H)) {
      *Progress = Text + (P.Begin == 0 ? 0 : P.Begin - 1);
      return EFI_INVALID_PARAMETER;
    }
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = FindConfigAccess(Db, H.Path);
    if (Access == nullptr) {
      *Progress = Text + P.Begin;
      return EFI_NOT_FOUND;
    }
    std::u16string Copy(S.substr(P.Begin, P.End - P.Begin));
    EFI_STRING DriverProgress = nullptr;
    EFI_STRING DriverResults = nullptr;
    EFI_STATUS Status =
        Results != nullptr
            ? Access->ExtractConfig(Access, Copy.data(), &DriverProgress, &DriverResults)
            : Access->RouteConfig(Access, Copy.data(), &DriverProgress);
    if (EFI_ERROR(Status)) {
      *Progress = MapProgress(Text, P, Copy, DriverProgress);
      return Status;
    }
    if (DriverResults != nullptr) {
      Gathered += (Gathered.empty() ? u"" : u"&") + std::u16string(DriverResults);
      FreePool(Db, DriverResults);
    }
  }
  if (Results != nullptr) {
    *Results = PoolString(Db, Gathered);
    if (*Results == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *Progress = Text + S.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                const EFI_STRING Request, EFI_STRING *Progress,
                                EFI_STRING *Results) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  if (Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Route(*Db, Request, Progress, Results);
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                              const EFI_STRING Configuration, EFI_STRING *Progress) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Route(*Db, Configuration, Progress, nullptr);
}

EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Drivers run while we gather; they may publish or withdraw lists, so work from a snapshot.
  std::vector<EFI_HANDLE> Drivers;
  for (const auto &List : Db->Lists) {
    bool Seen = List->DriverHandle == nullptr;
    for (EFI_HANDLE H : Drivers) {
      Seen |= H == List->DriverHandle;
    }
    if (!Seen) {
      Drivers.push_back(List->DriverHandle);
    }
  }
  std::u16string Gathered;
  if (Db->BootServices != nullptr && Db->BootServices->HandleProtocol != nullptr) {
    for (EFI_HANDLE H : Drivers) {
      EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = ConfigAccessOf(*Db, H);
      EFI_STRING Progress = nullptr;
      EFI_STRING Part = nullptr;
      // A driver without storage answers an error; it has nothing to export.
      if (Access == nullptr ||
          EFI_ERROR(Access->ExtractConfig(Access, nullptr, &Progress, &Part)) || Part == nullptr) {
        continue;
      }
      Gathered += (Gathered.empty() ? u"" : u"&") + std::u16string(Part);
      FreePool(*Db, Part);
    }
  }
  *Results = PoolString(*Db, Gathered);
  return *Results == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                const EFI_STRING ConfigRequest, const UINT8 *Block,
                                const UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || Progress == nullptr || Config == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigRequest;
  if (ConfigRequest == nullptr || Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ConfigText S(ConfigRequest);
  ConfigHeader H;
  if (!ParseConfigHeader(S, 0, H)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out(S.substr(0, H.End));
  for (size_t Pos = H.End; Pos < S.size();) {
    BlockElement E;
    if (!ParseBlockElement(S, Pos, false, E)) {
      *Progress = ConfigRequest + Pos;
      return EFI_INVALID_PARAMETER;
    }
    if (E.Offset + E.Width > BlockSize) {
      *Progress = ConfigRequest + Pos;
      return EFI_DEVICE_ERROR;
    }
    Out += u"&OFFSET=";
    Out += E.OffsetText;
    Out += u"&WIDTH=";
    Out += E.WidthText;
    Out += u"&VALUE=";
    for (UINT64 I = E.Width; I-- > 0;) {
      Out += HexBytes(Block + E.Offset + I, 1);
    }
    Pos = E.End;
  }
  *Config = PoolString(*Db, Out);
  if (*Config == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Progress = ConfigRequest + S.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                const EFI_STRING ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                EFI_STRING *Progress) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || Progress == nullptr || BlockSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigResp;
  if (ConfigResp == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ConfigText S(ConfigResp);
  ConfigHeader H;
  if (!ParseConfigHeader(S, 0, H)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<BlockElement> Elements;
  size_t Pos = H.End;
  bool Malformed = false;
  while (Pos < S.size()) {
    BlockElement E;
    if (!ParseBlockElement(S, Pos, true, E)) {
      Malformed = true;
      break;
    }
    Elements.push_back(E);
    Pos = E.End;
  }
  UINT64 Needed = 0;
  for (const BlockElement &E : Elements) {
    Needed = E.Offset + E.Width > Needed ? E.Offset + E.Width : Needed;
  }
  // Nothing is written unless every element read so far fits; what precedes a malformed
  // element is written, as the caller may want the block as far as it goes.
  bool Fits = Needed <= *BlockSize && (Block != nullptr || Needed == 0);
  if (Fits) {
    for (const BlockElement &E : Elements) {
      StoreValue(E, Block);
    }
  }
  if (Malformed) {
    *Progress = ConfigResp + Pos;
    return EFI_INVALID_PARAMETER;
  }
  if (!Fits) {
    *BlockSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *BlockSize = Needed == 0 ? 0 : Needed - 1; // the index of the last byte written
  *Progress = ConfigResp + S.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                               const EFI_STRING ConfigResp, const EFI_GUID *Guid,
                               const EFI_STRING Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                               const UINT16 *AltCfgId, EFI_STRING *AltCfgResp) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || ConfigResp == nullptr || AltCfgResp == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<UINT8> Path;
  if (DevicePath != nullptr) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(DevicePath);
    UINTN Size = MeasureDevicePath(Bytes, 0xFFFFFF);
    if (Size == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Path.assign(Bytes, Bytes + Size);
  }
  ConfigText S(ConfigResp);
  std::vector<Part> Parts;
  if (!SplitParts(S, Parts)) {
    return EFI_NOT_FOUND;
  }
  for (const Part &P : Parts) {
    ConfigHeader H;
    ConfigText Text = S.substr(0, P.End);
    if (!ParseConfigHeader(Text, P.Begin, H) ||
        (Guid != nullptr && std::memcmp(H.Guid.data(), Guid, sizeof(EFI_GUID)) != 0) ||
        (Name != nullptr && H.Name != Name) || (DevicePath != nullptr && H.Path != Path)) {
      continue;
    }
    size_t Body = H.End;
    bool IsAlt = StartsWithAt(Text, Body, u"&ALTCFG=");
    if (IsAlt) {
      size_t Digits = Body + 8;
      Body = FieldEnd(Text, Digits);
      UINT64 Id;
      if (AltCfgId == nullptr || Body - Digits != 4 ||
          !ParseHexNumber(Text.substr(Digits, 4), Id) || Id != *AltCfgId) {
        continue;
      }
    } else if (AltCfgId != nullptr) {
      continue;
    }
    // The answer is a plain response: the header and the body, without the ALTCFG element.
    std::u16string Out(Text.substr(P.Begin, H.End - P.Begin));
    Out += Text.substr(Body);
    *AltCfgResp = PoolString(*Db, Out);
    return *AltCfgResp == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

} // namespace

void FillConfigRoutingProtocol(EFI_HII_CONFIG_ROUTING_PROTOCOL &P) {
  P = {
      .ExtractConfig = ExtractConfig,
      .ExportConfig = ExportConfig,
      .RouteConfig = RouteConfig,
      .BlockToConfig = BlockToConfig,
      .ConfigToBlock = ConfigToBlock,
      .GetAltConfig = GetAltConfig,
  };
}

} // namespace platform::hii
