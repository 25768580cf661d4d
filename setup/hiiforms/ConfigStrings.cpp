// Configuration strings in the UEFI form and the exchange of a varstore's pending data with the
// forms browser. The browser speaks block elements without a header; the routing protocol wants
// one, so a zero header stands in front of what goes to it and is cut off again before the
// browser sees the result.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/BoundedCopy.h"
#include "commonlib/strings/WideString.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/protocol/FormBrowser2.h"

namespace {

constexpr CHAR16 kZeroHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
// sizeof counts the terminating NUL, which is taken off here; buffer sizes below add their own.
constexpr UINTN kZeroHeaderChars = sizeof kZeroHeader / sizeof(CHAR16) - 1;

EFI_FORM_BROWSER2_PROTOCOL *gFormBrowser = nullptr;

// Locates the browser on first use and keeps it. A failure is not remembered, so a later call can
// succeed once the protocol has been installed.
EFI_FORM_BROWSER2_PROTOCOL *FormBrowser() {
  if (gFormBrowser == nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr,
                                                      &Interface))) {
      gFormBrowser = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
    }
  }
  return gFormBrowser;
}

// Writes Value as Width zero-padded hexadecimal digits at *At (upper case: the finished header
// is lowered as a whole).
VOID AppendHexDigits(CHAR16 *Text, UINTN *At, UINTN Value, UINTN Width) {
  // The size leaves room for a terminator after the digits. At moves on by Width alone, so the
  // next part starts where a terminator would stand.
  ConvertValueToWideText(Text + *At, (Width + 1) * sizeof(CHAR16),
                         VALUE_TEXT_ZERO_PAD | VALUE_TEXT_HEX, static_cast<INT64>(Value), Width);
  *At += Width;
}

// Writes no NUL and checks no bounds; the caller sizes the buffer and ends the text.
VOID AppendText(CHAR16 *Text, UINTN *At, const CHAR16 *Part) {
  for (; *Part != 0; ++Part) {
    Text[(*At)++] = *Part;
  }
}

} // namespace

CHAR16 *ComposeConfigHeader(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle) {
  const UINTN NameChars = Name != nullptr ? CountWideChars(Name) : 0;
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  UINTN PathSize = 0;
  if (DriverHandle != nullptr) {
    Path = GetHandleDevicePath(DriverHandle);
    // A handle without a path fails the whole header, while a null handle simply leaves the PATH
    // value empty.
    if (Path == nullptr) {
      return nullptr;
    }
    PathSize = MeasureDevicePath(Path);
  }
  // The labels take 17 characters, the GUID 32 and the NUL 1, with 4 per name character and 2 per
  // path byte. At 2 bytes each that is 100 + 8 * NameChars + 4 * PathSize, which is this product.
  // A five-character name without a path needs 70 characters: (25 + 10) * 4 = 140 bytes. Changing
  // a label or a digit width means changing this sum.
  auto *Text = static_cast<CHAR16 *>(ObtainPool((25 + 2 * NameChars + PathSize) * 4));
  if (Text == nullptr) {
    return nullptr;
  }
  UINTN At = 0;
  AppendText(Text, &At, u"GUID=");
  if (Guid != nullptr) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Guid);
    for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) {
      AppendHexDigits(Text, &At, Bytes[I], 2);
    }
  }
  AppendText(Text, &At, u"&NAME=");
  for (UINTN I = 0; I < NameChars; ++I) {
    AppendHexDigits(Text, &At, Name[I], 4);
  }
  AppendText(Text, &At, u"&PATH=");
  const auto *PathBytes = reinterpret_cast<const UINT8 *>(Path);
  // Without a handle PathSize is 0, so the null PathBytes is not read.
  for (UINTN I = 0; I < PathSize; ++I) {
    AppendHexDigits(Text, &At, PathBytes[I], 2);
  }
  Text[At] = 0;
  return LowerCaseConfigValues(Text);
}

// InValue follows the position between '=' and '&', so labels keep their capitals:
// "PATH=0A&WIDTH=1F" becomes "PATH=0a&WIDTH=1f". The length does not change, which is what allows
// working in place. ConfigString must not be null.
CHAR16 *LowerCaseConfigValues(CHAR16 *ConfigString) {
  BOOLEAN InValue = FALSE;
  for (CHAR16 *C = ConfigString; *C != 0; ++C) {
    if (*C == u'=') {
      InValue = TRUE;
    } else if (*C == u'&') {
      InValue = FALSE;
    } else if (InValue && *C >= u'A' && *C <= u'F') {
      *C = static_cast<CHAR16>(*C - u'A' + u'a');
    }
  }
  return ConfigString;
}

// Each start pointer stands on the marker itself, so the marker is part of the compared range. The
// first occurrence in each string is used, and the end marker is searched from there.
BOOLEAN CompareConfigField(const CHAR16 *ConfigA, const CHAR16 *ConfigB, const CHAR16 *StartMarker,
                           const CHAR16 *EndMarker) {
  const CHAR16 *StartA = FindWideSubstring(ConfigA, StartMarker);
  const CHAR16 *StartB = FindWideSubstring(ConfigB, StartMarker);
  if (StartA == nullptr || StartB == nullptr) {
    return FALSE;
  }
  const CHAR16 *EndA = FindWideSubstring(StartA, EndMarker);
  const CHAR16 *EndB = FindWideSubstring(StartB, EndMarker);
  // Lengths must agree first; otherwise a field that is only the beginning of the other would
  // compare equal over the shorter count.
  if (EndA == nullptr || EndB == nullptr || EndA - StartA != EndB - StartB) {
    return FALSE;
  }
  return CompareWideCount(StartA, StartB, static_cast<UINTN>(EndA - StartA)) == 0;
}

BOOLEAN TestConfigHeaderMatch(const CHAR16 *ConfigString, const EFI_GUID *Guid,
                              const CHAR16 *Name) {
  // No handle is needed: the composed header still ends in "&PATH=", which closes the NAME field.
  // Its values are lower case and the comparison is case-sensitive, so upper-case hexadecimal
  // digits in ConfigString do not match.
  PoolPointer<CHAR16> Header(ComposeConfigHeader(Guid, Name, nullptr));
  if (!Header) {
    return FALSE;
  }
  return (Guid == nullptr || CompareConfigField(ConfigString, Header.Get(), u"GUID=", u"&NAME=")) &&
         (Name == nullptr || CompareConfigField(ConfigString, Header.Get(), u"&NAME=", u"&PATH="));
}

// The string in Config is allocated by the routing protocol and passes to the caller, who frees
// it. Progress is required by the call but not used.
CHAR16 *BlockToConfigString(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize) {
  if (ModuleHiiConfigRouting == nullptr) {
    return nullptr;
  }
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  if (EFI_ERROR(ModuleHiiConfigRouting->BlockToConfig(ModuleHiiConfigRouting,
                                                      const_cast<CHAR16 *>(ConfigRequest), Block,
                                                      BlockSize, &Config, &Progress))) {
    return nullptr;
  }
  return Config;
}

// Results chooses the direction: non-null is sent to the browser, null fetches. Only the fetch
// returns a new pool string; after sending, the caller gets its own pointer back and must not free
// it twice.
CHAR16 *ExchangeBrowserResults(const EFI_GUID *VarGuid, const CHAR16 *VarName, CHAR16 *Results) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = FormBrowser();
  if (Browser == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  if (Results != nullptr) {
    return EFI_ERROR(Browser->BrowserCallback(Browser, &Size, Results, FALSE, VarGuid, VarName))
               ? nullptr
               : Results;
  }
  CHAR16 Probe[1] = {0};
  // With Size 0 this only asks how much is pending. Success means there is nothing to copy, while
  // EFI_BUFFER_TOO_SMALL leaves the needed byte count in Size for the second call.
  EFI_STATUS Status = Browser->BrowserCallback(Browser, &Size, Probe, TRUE, VarGuid, VarName);
  if (!EFI_ERROR(Status)) {
    // An allocated empty string rather than a constant, so the caller can free every fetched
    // result alike.
    return static_cast<CHAR16 *>(ObtainZeroedPool(sizeof(CHAR16)));
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One more character than asked for, so that the text ends with a NUL whatever the browser
  // wrote.
  PoolPointer<CHAR16> Text(ObtainZeroedPool(Size + sizeof(CHAR16)));
  if (!Text ||
      EFI_ERROR(Browser->BrowserCallback(Browser, &Size, Text.Get(), TRUE, VarGuid, VarName))) {
    return nullptr;
  }
  // Hands the buffer over to the caller; otherwise PoolPointer would free it on return.
  return Text.Release();
}

BOOLEAN FetchBrowserVarstoreData(const EFI_GUID *VarGuid, const CHAR16 *VarName, UINTN BufferSize,
                                 UINT8 *Buffer) {
  PoolPointer<CHAR16> Results(ExchangeBrowserResults(VarGuid, VarName, nullptr));
  if (!Results || ModuleHiiConfigRouting == nullptr) {
    return FALSE;
  }
  // The 2 covers the '&' joining header and results, and the NUL.
  const UINTN Chars = kZeroHeaderChars + CountWideChars(Results.Get()) + 2;
  PoolPointer<CHAR16> Config(ObtainPool(Chars * sizeof(CHAR16)));
  if (!Config) {
    return FALSE;
  }
  CopyWideBounded(Config.Get(), Chars, kZeroHeader);
  AppendWideBounded(Config.Get(), Chars, u"&");
  AppendWideBounded(Config.Get(), Chars, Results.Get());
  Results.Reset();
  EFI_STRING Progress = nullptr;
  // BufferSize is this function's own copy, so any size the protocol writes back does not reach
  // the caller.
  return EFI_ERROR(ModuleHiiConfigRouting->ConfigToBlock(ModuleHiiConfigRouting, Config.Get(),
                                                         Buffer, &BufferSize, &Progress))
             ? FALSE
             : TRUE;
}

BOOLEAN StoreBrowserVarstoreData(const EFI_GUID *VarGuid, const CHAR16 *VarName, UINTN BufferSize,
                                 const UINT8 *Buffer, const CHAR16 *RequestElement) {
  // Without an element, "&OFFSET=0&WIDTH=" takes 16 characters, the padded width 16 digits and the
  // NUL 1, giving 33. With one, only the NUL is added, because the element brings its own leading
  // '&'.
  const UINTN Chars =
      kZeroHeaderChars + (RequestElement != nullptr ? CountWideChars(RequestElement) + 1 : 33);
  PoolPointer<CHAR16> Request(ObtainPool(Chars * sizeof(CHAR16)));
  if (!Request) {
    return FALSE;
  }
  if (RequestElement != nullptr) {
    CopyWideBounded(Request.Get(), Chars, kZeroHeader);
    AppendWideBounded(Request.Get(), Chars, RequestElement);
  } else {
    FormatToBuffer(Request.Get(), Chars * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%016LX", kZeroHeader,
                   static_cast<UINT64>(BufferSize));
  }
  PoolPointer<CHAR16> Config(BlockToConfigString(Request.Get(), Buffer, BufferSize));
  Request.Reset();
  // The routing protocol repeats the request's header; a shorter answer has no results.
  if (!Config || CountWideChars(Config.Get()) <= kZeroHeaderChars) {
    return FALSE;
  }
  // Skips the header and the '&' after it. The length check above guarantees a character at that
  // position, so the pointer reaches the NUL at worst. A successful return points into Config, so
  // it is only tested for null; Config frees the text.
  return ExchangeBrowserResults(VarGuid, VarName, Config.Get() + kZeroHeaderChars + 1) != nullptr
             ? TRUE
             : FALSE;
}

EFI_STATUS EFIAPI NoStorageExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                         const EFI_STRING Request, EFI_STRING *Progress,
                                         EFI_STRING *Results) {
  // A null Request is accepted and simply handed back through Progress; Results is not written.
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NoStorageRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                       const EFI_STRING Configuration, EFI_STRING *Progress) {
  // Unlike extraction, routing refuses a null string, since there would be nothing to route.
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}
