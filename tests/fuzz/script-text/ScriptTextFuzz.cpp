// Fuzz target: arbitrary bytes as a script file. Reading it into lines (UCS-2 with its mark or
// ASCII, any line ends, over-long lines), cutting comments and putting arguments into each line
// must take any file without reading or writing outside what it holds.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"
#include "shell/core/script/ScriptText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

void Start() {
  static bool Started = [] {
    platform::PlatformConfig Config;
    Config.RamSize = uint64_t(64) << 20;
    Config.VirtualClock = true;
    platform::Platform &P = platform::CreatePlatform(Config);
    CaptureServiceTables(nullptr, &P.SystemTable);
    return true;
  }();
  (void)Started;
}

// A read-only file over the fuzzer's bytes.
struct MemoryFile {
  EFI_FILE_PROTOCOL Protocol; // first: the protocol pointer is the record
  const uint8_t *Data;
  size_t Size;
  size_t Position;
};

EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  auto *F = reinterpret_cast<MemoryFile *>(This);
  UINTN Take = std::min<UINTN>(*BufferSize, F->Size - F->Position);
  std::memcpy(Buffer, F->Data + F->Position, Take);
  F->Position += Take;
  *BufferSize = Take;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  auto *F = reinterpret_cast<MemoryFile *>(This);
  F->Position = Position > F->Size ? F->Size : size_t(Position);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  *Position = reinterpret_cast<MemoryFile *>(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS Line(VOID *, UINT64, CHAR16 *Text) {
  CHAR16 *Arguments[] = {const_cast<CHAR16 *>(u"script.nsh"), const_cast<CHAR16 *>(u"one"),
                         const_cast<CHAR16 *>(u"%2"), const_cast<CHAR16 *>(u"three four")};
  CHAR16 *Replaced = ReplaceScriptArguments(Text, Arguments, 4);
  if (Replaced != nullptr) {
    ReleasePool(Replaced);
  }
  CutScriptComment(Text);
  ReleasePool(Text);
  return EFI_SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Start();
  MemoryFile File{};
  File.Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  File.Protocol.Read = Read;
  File.Protocol.SetPosition = SetPosition;
  File.Protocol.GetPosition = GetPosition;
  File.Data = Data;
  File.Size = Size;
  ReadScriptLines(&File.Protocol, Line, nullptr);
  return 0;
}
