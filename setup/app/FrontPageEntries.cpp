// The front page's dynamic entries, rebuilt between its labels on every visit: the language
// selector over "PlatformLangCodes", a blank line, the class gotos, a blank line, Continue and
// Reset. The selector's option texts are each language's own name (string 1 of the front page in
// that language), made into strings of the front page once per run.
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/NarrowString.h"
#include "setup/app/FrontPage.h"
#include "setup/app/FrontPageStrings.h"
#include "setup/helpers/SetupHelpers.h"
#include "setup/hiiforms/HiiForms.h"

UINT8 gSelectedLanguage = 0;

namespace {

constexpr CHAR8 kDefaultLanguageCodes[] = "en;fr;en-US;fr-FR";
constexpr UINTN kMaxLanguageCode = 64;

// One string id per language code, built on the first visit of the run.
EFI_STRING_ID *gLanguageStringIds = nullptr;
UINTN gLanguageCount = 0;

// Copies the code at *Codes (up to ';' or the end, at most kMaxLanguageCode - 1 characters) into
// Code and steps past it and its ';'.
VOID TakeNextLanguageCode(const CHAR8 **Codes, CHAR8 *Code) {
  UINTN N = 0;
  const CHAR8 *C = *Codes;
  for (; *C != 0 && *C != ';'; ++C) {
    if (N + 1 < kMaxLanguageCode) {
      Code[N++] = *C;
    }
  }
  Code[N] = 0;
  *Codes = *C == ';' ? C + 1 : C;
}

UINTN CountLanguageCodes(const CHAR8 *Codes) {
  UINTN Count = 0;
  CHAR8 Code[kMaxLanguageCode];
  while (*Codes != 0) {
    TakeNextLanguageCode(&Codes, Code);
    ++Count;
  }
  return Count;
}

// "PlatformLangCodes", or the built-in list when it is absent; a pool string.
CHAR8 *ReadLanguageCodes() {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(ReadGlobalVariableIntoPool(u"PlatformLangCodes", &Value, &Size)) &&
      Value != nullptr) {
    // The variable's text need not end with a NUL: a copy one byte longer always does.
    auto *Codes = static_cast<CHAR8 *>(ObtainZeroedPool(Size + 1));
    if (Codes != nullptr) {
      MoveBytes(Codes, Value, Size);
    }
    ReleasePool(Value);
    return Codes;
  }
  return static_cast<CHAR8 *>(
      DuplicateIntoPool(sizeof kDefaultLanguageCodes, kDefaultLanguageCodes));
}

// The language's own name, or the code widened when the front page has none in it.
CHAR16 *LanguageName(const CHAR8 *Code) {
  UINTN Size = 0;
  CHAR16 Probe = 0;
  if (ModuleHiiString != nullptr &&
      ModuleHiiString->GetString(ModuleHiiString, Code, gFrontPageHiiHandle, STR_LANGUAGE_NAME,
                                 &Probe, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    PoolPointer<CHAR16> Name(ObtainZeroedPool(Size + sizeof(CHAR16)));
    if (Name &&
        !EFI_ERROR(ModuleHiiString->GetString(ModuleHiiString, Code, gFrontPageHiiHandle,
                                              STR_LANGUAGE_NAME, Name.Get(), &Size, nullptr))) {
      return Name.Release();
    }
  }
  const UINTN Length = CountNarrowChars(Code);
  auto *Wide = static_cast<CHAR16 *>(ObtainPool((Length + 1) * sizeof(CHAR16)));
  if (Wide != nullptr) {
    for (UINTN I = 0; I <= Length; ++I) {
      Wide[I] = static_cast<UINT8>(Code[I]);
    }
  }
  return Wide;
}

VOID BuildLanguageStrings(const CHAR8 *Codes) {
  gLanguageCount = CountLanguageCodes(Codes);
  gLanguageStringIds =
      static_cast<EFI_STRING_ID *>(ObtainZeroedPool((gLanguageCount + 1) * sizeof(EFI_STRING_ID)));
  if (gLanguageStringIds == nullptr) {
    gLanguageCount = 0;
    return;
  }
  CHAR8 Code[kMaxLanguageCode];
  for (UINTN I = 0; I < gLanguageCount; ++I) {
    TakeNextLanguageCode(&Codes, Code);
    PoolPointer<CHAR16> Name(LanguageName(Code));
    if (Name) {
      gLanguageStringIds[I] = StoreHiiString(gFrontPageHiiHandle, 0, Name.Get(), nullptr);
    }
  }
}

} // namespace

EFI_STATUS AppendLanguageOneOf(IfrOpStream *Ops) {
  PoolPointer<CHAR8> Current;
  {
    VOID *Value = nullptr;
    UINTN Size = 0;
    if (!EFI_ERROR(ReadGlobalVariableIntoPool(u"PlatformLang", &Value, &Size)) && Size != 0) {
      auto *Text = static_cast<CHAR8 *>(ObtainZeroedPool(Size + 1));
      if (Text != nullptr) {
        MoveBytes(Text, Value, Size);
      }
      Current.Reset(Text);
    }
    if (Value != nullptr) {
      ReleasePool(Value);
    }
  }
  PoolPointer<CHAR8> Codes(ReadLanguageCodes());
  if (!Codes) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (gLanguageStringIds == nullptr) {
    BuildLanguageStrings(Codes.Get());
  }
  IfrOpStream *Options = CreateIfrOpStream();
  if (Options == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const CHAR8 *Next = Codes.Get();
  CHAR8 Code[kMaxLanguageCode];
  for (UINTN I = 0; *Next != 0 && I < gLanguageCount && I <= 0xFF; ++I) {
    TakeNextLanguageCode(&Next, Code);
    UINT8 Flags = 0;
    if (Current && CompareAsciiStrings(Current.Get(), Code) == 0) {
      Flags = EFI_IFR_OPTION_DEFAULT;
      gSelectedLanguage = static_cast<UINT8>(I);
    }
    AppendOneOfOptionOp(Options, gLanguageStringIds[I], Flags, EFI_IFR_TYPE_NUM_SIZE_8, I);
  }
  UINT8 *Op =
      AppendOneOfOp(Ops, kLanguageQuestionId, 0, 0, STR_LANGUAGE_SELECT, STR_LANGUAGE_SELECT_HELP,
                    EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
  DestroyIfrOpStream(Options);
  return Op != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS ApplyLanguageSelection(UINT8 Index) {
  PoolPointer<CHAR8> Codes(ReadLanguageCodes());
  if (!Codes) {
    return EFI_OUT_OF_RESOURCES;
  }
  const CHAR8 *Next = Codes.Get();
  CHAR8 Code[kMaxLanguageCode];
  for (UINTN I = 0; *Next != 0; ++I) {
    TakeNextLanguageCode(&Next, Code);
    if (I != Index) {
      continue;
    }
    gSelectedLanguage = Index;
    EFI_STATUS Status = ModuleRuntimeServices->SetVariable(
        u"PlatformLang", &EFI_GLOBAL_VARIABLE,
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
        CountNarrowChars(Code) + 1, Code);
    return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BuildFrontPageForm() {
  IfrOpStream *StartOps = CreateIfrOpStream();
  IfrOpStream *EndOps = CreateIfrOpStream();
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (StartOps != nullptr && EndOps != nullptr && AppendLabelOp(StartOps, kFrontPageStartLabel) &&
      AppendLabelOp(EndOps, kIfrEndLabel)) {
    AppendLanguageOneOf(StartOps);
    AppendSubtitleOp(StartOps, STR_NULL_STRING, 0, 0, 0);
    AppendClassGotos(StartOps, &kFrontPageClassGuid);
    AppendSubtitleOp(StartOps, STR_NULL_STRING, 0, 0, 0);
    AppendActionOp(StartOps, kContinueQuestionId, STR_CONTINUE_PROMPT, STR_CONTINUE_PROMPT,
                   EFI_IFR_FLAG_CALLBACK, 0);
    AppendActionOp(StartOps, kResetQuestionId, STR_RESET_STRING, STR_RESET_STRING,
                   EFI_IFR_FLAG_CALLBACK, 0);
    Status = ReplaceFormOpsBetweenLabels(gFrontPageHiiHandle, &kFrontPageFormSetGuid,
                                         kFrontPageFormId, StartOps, EndOps);
  }
  DestroyIfrOpStream(StartOps);
  DestroyIfrOpStream(EndOps);
  return Status;
}
