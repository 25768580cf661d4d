// The browser's storage: buffer varstores are extracted from their owner through configuration
// routing into a pending and a submitted copy, edited in the pending copy and routed back per
// changed varstore; questions without storage are kept here, dates and times on the clock.
#include "platform/forms/Browser.h"

#include "platform/hii/ConfigString.h"
#include "platform/hii/PackageList.h"
#include "uefi/DevicePath.h"

#include <cstdio>
#include <cstring>

namespace platform::forms {
namespace {

// A well-formed header for text that travels without one: ExchangeStoreText puts it in front for
// the routing protocol and cuts it off again before returning text.
constexpr char16_t kZeroHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

// Lower-case digits without leading zeros: 26 gives "1a" and 0 gives "0". A 64-bit value needs at
// most 16 digits and a terminator, which fits Text.
std::u16string Hex(UINT64 V) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%llx", static_cast<unsigned long long>(V));
  return std::u16string(Text, Text + std::strlen(Text));
}

// Both numbers are hexadecimal: Element(0, 16) gives "&OFFSET=0&WIDTH=10".
std::u16string Element(UINT64 Offset, UINT64 Width) {
  return u"&OFFSET=" + Hex(Offset) + u"&WIDTH=" + Hex(Width);
}

// Four hex digits per character, so "Ab" becomes "00410062".
std::u16string NameDigits(const std::u16string &Name) {
  std::u16string Out;
  for (char16_t C : Name) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "%04x", unsigned(C));
    Out.append(Text, Text + 4);
  }
  return Out;
}

// Block elements of Bytes turned into a configuration string by the routing protocol: Request
// (a header and elements) with their values. Empty on failure.
std::u16string BlockToConfig(std::u16string Request, const std::vector<UINT8> &Bytes) {
  HiiServices H = Hii();
  if (H.Routing == nullptr) {
    return {};
  }
  EFI_STRING Config = nullptr, Progress = nullptr;
  if (EFI_ERROR(H.Routing->BlockToConfig(H.Routing, Request.data(), Bytes.data(), Bytes.size(),
                                         &Config, &Progress)) ||
      Config == nullptr) {
    return {};
  }
  // The routing protocol allocates the result and leaves freeing it to the caller, hence the copy
  // before FreePool.
  std::u16string Out(Config);
  Browser().Bs->FreePool(Config);
  return Out;
}

bool ConfigToBlock(std::u16string Config, std::vector<UINT8> &Bytes) {
  HiiServices H = Hii();
  if (H.Routing == nullptr) {
    return false;
  }
  // The conversion works on a copy, so a string that fails halfway leaves Bytes as they were.
  // Starting from the current contents keeps the bytes that the string does not mention. On
  // success Bytes takes over the copy's buffer, so pointers into the old one are no longer valid.
  std::vector<UINT8> Copy = Bytes;
  UINTN Size = Copy.size();
  EFI_STRING Progress = nullptr;
  if (EFI_ERROR(
          H.Routing->ConfigToBlock(H.Routing, Config.data(), Copy.data(), &Size, &Progress))) {
    return false;
  }
  Bytes = std::move(Copy);
  return true;
}

Store *StoreOf(Session &S, EFI_VARSTORE_ID Id) {
  for (Store &St : S.Stores) {
    if (St.Id == Id) {
      return &St;
    }
  }
  return nullptr;
}

// A date or time that names a varstore is not a clock question; it is loaded and routed with its
// store like other values.
bool IsClockQuestion(const Statement &Q) {
  return Q.VarStoreId == 0 && (Q.OpCode == EFI_IFR_DATE_OP || Q.OpCode == EFI_IFR_TIME_OP);
}

// A whole EFI_HII_DATE or EFI_HII_TIME is copied, so Bytes must already have room for it;
// LoadStorage sizes it to the question's width first.
void ReadClock(const Statement &Q, std::vector<UINT8> &Bytes) {
  EFI_TIME Now{};
  if (Browser().Rs == nullptr || EFI_ERROR(Browser().Rs->GetTime(&Now, nullptr))) {
    // An unreadable clock shows as "??": month or hour 0xFF.
    Now.Year = 0xFF;
    Now.Month = 0xFF;
    Now.Hour = 0xFF;
  }
  if (Q.OpCode == EFI_IFR_DATE_OP) {
    EFI_HII_DATE D{Now.Year, Now.Month, Now.Day};
    std::memcpy(Bytes.data(), &D, sizeof D);
  } else {
    EFI_HII_TIME T{Now.Hour, Now.Minute, Now.Second};
    std::memcpy(Bytes.data(), &T, sizeof T);
  }
}

void WriteClock(const Statement &Q, const std::vector<UINT8> &Bytes) {
  EFI_RUNTIME_SERVICES *Rs = Browser().Rs;
  // The current time is read first because SetTime takes a complete time: changing the date keeps
  // the running time of day, and the reverse. If the clock cannot be read, nothing is written.
  EFI_TIME Now{};
  if (Rs == nullptr || EFI_ERROR(Rs->GetTime(&Now, nullptr))) {
    return;
  }
  if (Q.OpCode == EFI_IFR_DATE_OP) {
    EFI_HII_DATE D;
    std::memcpy(&D, Bytes.data(), sizeof D);
    Now.Year = D.Year;
    Now.Month = D.Month;
    Now.Day = D.Day;
  } else {
    EFI_HII_TIME T;
    std::memcpy(&T, Bytes.data(), sizeof T);
    Now.Hour = T.Hour;
    Now.Minute = T.Minute;
    Now.Second = T.Second;
  }
  Rs->SetTime(&Now);
}

std::vector<Statement *> AllQuestions(const Session &S) {
  std::vector<Statement *> Out;
  for (const auto &Q : S.Set->Statements) {
    if (Q->IsQuestion && Q->Width != 0) {
      Out.push_back(Q.get());
    }
  }
  return Out;
}

} // namespace

// Builds the routing header that names a store: GUID bytes in memory order, the name as digits,
// and the bytes of the driver handle's device path. PATH stays empty when there is no handle or it
// has no device path.
std::u16string ConfigHeaderOf(const Session &S, const Store &St) {
  std::u16string Out = u"GUID=" + hii::HexBytes(reinterpret_cast<const UINT8 *>(&St.Guid), 16) +
                       u"&NAME=" + NameDigits(St.Name) + u"&PATH=";
  VOID *Path = nullptr;
  if (S.DriverHandle != nullptr &&
      !EFI_ERROR(
          Browser().Bs->HandleProtocol(S.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path)) &&
      Path != nullptr) {
    const auto *P = static_cast<const UINT8 *>(Path);
    Out += hii::HexBytes(P, hii::MeasureDevicePath(P, 0x10000));
  }
  return Out;
}

// Works in phases: fill the stores from their owner, set up the questions without storage, apply
// defaults to what is still unfilled, then make the result the committed state. Defaults come late
// because their expressions may read other questions, whose bytes must exist by then.
void LoadStorage(Session &S) {
  S.Stores.clear();
  S.Locals.clear();
  HiiServices H = Hii();
  std::vector<Statement *> Unfilled;
  for (const VarStore &V : S.Set->VarStores) {
    // The buffer starts as zeros, which remain wherever neither the owner nor a default supplies a
    // value.
    Store St{V.Id, V.Guid, V.Name, std::vector<UINT8>(V.Size), {}};
    std::u16string Header = ConfigHeaderOf(S, St);
    std::u16string Request = Header + Element(0, V.Size);
    EFI_STRING Results = nullptr, Progress = nullptr;
    bool Filled = false;
    if (H.Routing != nullptr && V.Size != 0 &&
        !EFI_ERROR(H.Routing->ExtractConfig(H.Routing, Request.data(), &Progress, &Results)) &&
        Results != nullptr) {
      // ConfigToBlock receives its own copy of the text, so Results can be freed whether or not
      // the conversion succeeded.
      Filled = ConfigToBlock(Results, St.Pending);
      Browser().Bs->FreePool(Results);
    }
    St.Committed = St.Pending;
    S.Stores.push_back(std::move(St));
    // One failed extraction affects this store alone: its questions are queued for defaults and
    // loading goes on.
    if (!Filled) {
      for (const auto &Q : S.Set->Statements) {
        if (Q->IsQuestion && Q->VarStoreId == V.Id && Q->Width != 0) {
          Unfilled.push_back(Q.get());
        }
      }
    }
  }
  for (const auto &Q : S.Set->Statements) {
    if (!Q->IsQuestion || Q->VarStoreId != 0 || Q->Width == 0) {
      continue;
    }
    LocalValue &L = S.Locals[Q->QuestionId];
    L.Pending.assign(Q->Width, 0);
    if (IsClockQuestion(*Q)) {
      ReadClock(*Q, L.Pending);
      L.Committed = L.Pending;
    } else {
      Unfilled.push_back(Q.get());
    }
  }
  // Where the owner gave nothing, the standard defaults stand as if it had.
  for (Statement *Q : Unfilled) {
    std::vector<UINT8> Bytes;
    // Defaults are applied in queue order, so an expression that reads a question later in the
    // queue sees that question's zero bytes.
    UINT8 *At = QuestionBytes(S, *Q);
    if (At != nullptr && IfrDefault(S, *Q, EFI_HII_DEFAULT_CLASS_STANDARD, Bytes)) {
      std::memcpy(At, Bytes.data(), Q->Width);
    }
  }
  // Both copies must match at the end; otherwise the defaults would show up in HasPendingChanges
  // as edits by the user.
  for (Store &St : S.Stores) {
    St.Committed = St.Pending;
  }
  for (auto &[Id, L] : S.Locals) {
    L.Committed = L.Pending;
  }
}

// An empty list means everything; otherwise only the listed questions are submitted and other
// edits stay pending. A store that fails makes the result false, but the remaining stores are
// still tried, and the failed one keeps its changes pending.
bool SubmitQuestions(Session &S, const std::vector<Statement *> &Questions) {
  HiiServices H = Hii();
  const bool Whole = Questions.empty();
  const std::vector<Statement *> Scope = Whole ? AllQuestions(S) : Questions;
  bool Ok = true;
  for (Store &St : S.Stores) {
    if (St.Pending == St.Committed) {
      continue;
    }
    std::u16string Request = ConfigHeaderOf(S, St);
    // Merged is what the owner will hold afterwards. With committed bytes 01 02 and pending 05 06,
    // submitting only the question at offset 0 routes 05 and leaves Merged at 05 02, so the byte
    // at offset 1 is still pending.
    std::vector<UINT8> Merged = St.Committed;
    bool Any = false;
    if (Whole) {
      // The whole block goes out as one element, which also carries changed bytes that belong to
      // no question.
      Request += Element(0, St.Pending.size());
      Merged = St.Pending;
      Any = true;
    } else {
      for (Statement *Q : Scope) {
        // Unchanged questions are left out of the request. Indexing directly into the buffers
        // relies on the parser having refused questions whose field lies outside their varstore.
        if (Q->VarStoreId != St.Id ||
            std::memcmp(&St.Pending[Q->VarOffset], &St.Committed[Q->VarOffset], Q->Width) == 0) {
          continue;
        }
        Request += Element(Q->VarOffset, Q->Width);
        std::memcpy(&Merged[Q->VarOffset], &St.Pending[Q->VarOffset], Q->Width);
        Any = true;
      }
    }
    if (!Any) {
      continue;
    }
    std::u16string Config = BlockToConfig(Request, Merged);
    EFI_STRING Progress = nullptr;
    if (Config.empty() || H.Routing == nullptr ||
        EFI_ERROR(H.Routing->RouteConfig(H.Routing, Config.data(), &Progress))) {
      Ok = false;
      continue;
    }
    // The flags count only for questions whose bytes really changed, so this comparison must run
    // before Committed is replaced below, and only after routing has succeeded.
    for (Statement *Q : Scope) {
      if (Q->VarStoreId == St.Id && (Q->QuestionFlags & EFI_IFR_FLAG_RECONNECT_REQUIRED) &&
          std::memcmp(&Merged[Q->VarOffset], &St.Committed[Q->VarOffset], Q->Width) != 0) {
        S.Reconnect = true;
      }
      if (Q->VarStoreId == St.Id && (Q->QuestionFlags & EFI_IFR_FLAG_RESET_REQUIRED) &&
          std::memcmp(&Merged[Q->VarOffset], &St.Committed[Q->VarOffset], Q->Width) != 0) {
        Browser().ResetPending = true;
      }
    }
    St.Committed = std::move(Merged);
  }
  // Questions without a varstore have nothing to route. Submitting them means taking the pending
  // value as committed and, for a date or time, setting the clock.
  for (Statement *Q : Scope) {
    auto It = S.Locals.find(Q->QuestionId);
    if (Q->VarStoreId != 0 || It == S.Locals.end() || It->second.Pending == It->second.Committed) {
      continue;
    }
    if (IsClockQuestion(*Q)) {
      WriteClock(*Q, It->second.Pending);
    }
    if (Q->QuestionFlags & EFI_IFR_FLAG_RESET_REQUIRED) {
      Browser().ResetPending = true;
    }
    if (Q->QuestionFlags & EFI_IFR_FLAG_RECONNECT_REQUIRED) {
      S.Reconnect = true;
    }
    It->second.Committed = It->second.Pending;
  }
  return Ok;
}

// As with SubmitQuestions, an empty list means everything, including stored bytes that belong to
// no question.
void DiscardQuestions(Session &S, const std::vector<Statement *> &Questions) {
  if (Questions.empty()) {
    for (Store &St : S.Stores) {
      St.Pending = St.Committed;
    }
    for (auto &[Id, L] : S.Locals) {
      L.Pending = L.Committed;
    }
    return;
  }
  for (Statement *Q : Questions) {
    UINT8 *Pending = QuestionBytes(S, *Q);
    const UINT8 *Committed = QuestionBytes(S, *Q, true);
    if (Pending != nullptr && Committed != nullptr) {
      std::memmove(Pending, Committed, Q->Width);
    }
  }
}

// Compares contents instead of tracking edits, so a value changed and then changed back is not
// pending.
bool HasPendingChanges(const Session &S) {
  for (const Store &St : S.Stores) {
    if (St.Pending != St.Committed) {
      return true;
    }
  }
  for (const auto &[Id, L] : S.Locals) {
    if (L.Pending != L.Committed) {
      return true;
    }
  }
  return false;
}

EFI_STATUS ExchangeStoreText(Store &St, UINTN *Size, EFI_STRING Text, bool Retrieve) {
  const std::u16string Header = kZeroHeader;
  if (Retrieve) {
    std::u16string Config = BlockToConfig(Header + Element(0, St.Pending.size()), St.Pending);
    // A usable result must hold more than the header and the "&" after it; this also catches the
    // empty string that BlockToConfig returns on failure.
    if (Config.size() <= Header.size() + 1) {
      return EFI_DEVICE_ERROR;
    }
    std::u16string Body = Config.substr(Header.size() + 1);
    // The size is in bytes and includes the terminator: 20 characters need 42. A caller may pass a
    // NULL Text or a small size to learn it.
    UINTN Needed = (Body.size() + 1) * sizeof(CHAR16);
    if (*Size < Needed || Text == nullptr) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Text, Body.c_str(), Needed);
    *Size = Needed;
    return EFI_SUCCESS;
  }
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller's text starts at its first element, so the header and "&" are put back. If the
  // conversion fails, the pending bytes stay unchanged.
  return ConfigToBlock(Header + u"&" + Text, St.Pending) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Gives direct access to a question's bytes, or nullptr when it has no value or its field does not
// fit: offset 14 with width 4 fails in a 16-byte store. The pointer lasts only until the buffer is
// replaced, as ConfigToBlock does.
UINT8 *QuestionBytes(Session &S, const Statement &Q, bool Committed) {
  if (!Q.IsQuestion || Q.Width == 0) {
    return nullptr;
  }
  if (Q.VarStoreId != 0) {
    Store *St = StoreOf(S, Q.VarStoreId);
    if (St == nullptr || size_t(Q.VarOffset) + Q.Width > St->Pending.size()) {
      return nullptr;
    }
    return (Committed ? St->Committed : St->Pending).data() + Q.VarOffset;
  }
  // The lookup creates a missing entry. Both copies are then grown with zeros together, so a new
  // entry does not count as a pending change.
  LocalValue &L = S.Locals[Q.QuestionId];
  if (L.Pending.size() < Q.Width) {
    L.Pending.resize(Q.Width);
    L.Committed.resize(Q.Width);
  }
  return (Committed ? L.Committed : L.Pending).data();
}

} // namespace platform::forms
