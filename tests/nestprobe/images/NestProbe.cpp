// Test image: the shell's execution and console swaps seen from an image it runs. It appends
// "key=value" lines to a report file in the root of the first file system; its first argument
// picks what it does:
//   launch REPORT SHELL ARGS...  boots the shell file SHELL of that volume with ARGS, as a boot
//                                manager would (so the shell knows the device it came from),
//                                and dumps the system table before and after it ran
//   outer REPORT                 records the shell protocol and parameters instances, runs
//                                itself nested through Execute, records them again, then
//                                Executes "fs0:\exit5.nsh" and dumps the system table
//   inner REPORT                 records what a command run by a nested shell sees
//   table REPORT TAG             dumps the system table as "table.TAG=" and its bytes in hex
// The same source builds a boot driver, which reports "driver.started" if it is ever started.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/Shell.h"
#include "uefi/protocol/SimpleFileSystem.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

EFI_SYSTEM_TABLE *St;
EFI_HANDLE Self;

UINTN Length(const CHAR16 *Text) {
  UINTN N = 0;
  while (Text[N] != 0) {
    ++N;
  }
  return N;
}

BOOLEAN Same(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  return *A == *B;
}

// One report line under construction (ASCII).
struct Line {
  CHAR8 Text[1024];
  UINTN Used = 0;

  Line &Put(const char *S) {
    while (*S != 0 && Used < sizeof(Text)) {
      Text[Used++] = CHAR8(*S++);
    }
    return *this;
  }
  Line &Put(const CHAR16 *S) {
    while (*S != 0 && Used < sizeof(Text)) {
      Text[Used++] = CHAR8(*S++ & 0x7F);
    }
    return *this;
  }
  Line &Hex(UINT64 Value, UINTN Digits = 16) {
    for (UINTN I = Digits; I-- > 0 && Used < sizeof(Text);) {
      Text[Used++] = CHAR8("0123456789abcdef"[(Value >> (I * 4)) & 0xF]);
    }
    return *this;
  }
};

// The root of the first file system (the test gives exactly one).
EFI_FILE_PROTOCOL *OpenVolumeRoot() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_BOOT_SERVICES *Bs = St->BootServices;
  if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr,
                                       &Count, &Handles)) ||
      Count == 0) {
    return nullptr;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (!EFI_ERROR(Bs->HandleProtocol(Handles[0], &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                    reinterpret_cast<VOID **>(&Fs)))) {
    Fs->OpenVolume(Fs, &Root);
  }
  Bs->FreePool(Handles);
  return Root;
}

const CHAR16 *ReportName = u"report.txt";

// Appends L and a line feed to the report.
VOID Report(Line &L) {
  L.Put("\n");
  EFI_FILE_PROTOCOL *Root = OpenVolumeRoot();
  EFI_FILE_PROTOCOL *File = nullptr;
  if (Root == nullptr) {
    return;
  }
  if (!EFI_ERROR(Root->Open(Root, &File, const_cast<CHAR16 *>(ReportName),
                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    File->SetPosition(File, ~UINT64(0));
    UINTN Size = L.Used;
    File->Write(File, &Size, L.Text);
    File->Close(File);
  }
  Root->Close(Root);
}

VOID ReportValue(const char *Key, UINT64 Value) {
  Line L;
  L.Put(Key).Put("=").Hex(Value);
  Report(L);
}

// The system table as it is now, CRC field included, in hex.
VOID ReportTable(const CHAR16 *Tag) {
  Line L;
  L.Put("table.").Put(Tag).Put("=");
  const auto *Bytes = reinterpret_cast<const UINT8 *>(St);
  for (UINT32 I = 0; I < St->Hdr.HeaderSize && I < 400; ++I) {
    L.Hex(Bytes[I], 2);
  }
  Report(L);
}

EFI_SHELL_PARAMETERS_PROTOCOL *ParametersOn(EFI_HANDLE Handle) {
  EFI_SHELL_PARAMETERS_PROTOCOL *P = nullptr;
  if (Handle == nullptr ||
      EFI_ERROR(St->BootServices->HandleProtocol(Handle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                                 reinterpret_cast<VOID **>(&P)))) {
    return nullptr;
  }
  return P;
}

EFI_LOADED_IMAGE_PROTOCOL *OwnLoadedImage() {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(St->BootServices->HandleProtocol(Self, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                 reinterpret_cast<VOID **>(&Loaded)))) {
    return nullptr;
  }
  return Loaded;
}

EFI_HANDLE ParentImage() {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = OwnLoadedImage();
  return Loaded != nullptr ? Loaded->ParentHandle : nullptr;
}

EFI_SHELL_PROTOCOL *LocatedShell() {
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  St->BootServices->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr,
                                   reinterpret_cast<VOID **>(&Shell));
  return Shell;
}

// Every handle that carries a shell protocol and the interface on it, as PREFIX.shells (the
// count) and PREFIX.shell.N / PREFIX.shellhandle.N; the parameters on this image's handle and on
// its parent's as PREFIX.params and PREFIX.parentparams, with the parent's arguments.
VOID ReportInstances(const char *Prefix) {
  EFI_BOOT_SERVICES *Bs = St->BootServices;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &EFI_SHELL_PROTOCOL_GUID, nullptr, &Count,
                                       &Handles))) {
    Count = 0;
  }
  Line L;
  L.Put(Prefix).Put(".shells=").Hex(Count);
  Report(L);
  for (UINTN I = 0; I < Count; ++I) {
    VOID *Interface = nullptr;
    Bs->HandleProtocol(Handles[I], &EFI_SHELL_PROTOCOL_GUID, &Interface);
    Line S;
    S.Put(Prefix).Put(".shell.").Hex(I, 1).Put("=").Hex(UINT64(UINTN(Interface)));
    Report(S);
    Line H;
    H.Put(Prefix).Put(".shellhandle.").Hex(I, 1).Put("=").Hex(UINT64(UINTN(Handles[I])));
    Report(H);
  }
  if (Handles != nullptr) {
    Bs->FreePool(Handles);
  }
  Line P;
  P.Put(Prefix).Put(".params=").Hex(UINT64(UINTN(ParametersOn(Self))));
  Report(P);
  EFI_SHELL_PARAMETERS_PROTOCOL *Parent = ParametersOn(ParentImage());
  Line Q;
  Q.Put(Prefix).Put(".parentparams=").Hex(UINT64(UINTN(Parent)));
  Report(Q);
  Line A;
  A.Put(Prefix).Put(".parentargs=");
  for (UINTN I = 0; Parent != nullptr && I < Parent->Argc; ++I) {
    A.Put(I == 0 ? "" : "|").Put(Parent->Argv[I]);
  }
  Report(A);
}

// Boots SHELL (a file in the volume root) with Options as its load options.
EFI_STATUS Launch(const CHAR16 *ShellFile, const CHAR16 *Options) {
  EFI_BOOT_SERVICES *Bs = St->BootServices;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = Bs->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                             nullptr, &Count, &Handles);
  if (EFI_ERROR(Status) || Count == 0) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  Status = Bs->HandleProtocol(Handles[0], &EFI_DEVICE_PATH_PROTOCOL_GUID,
                              reinterpret_cast<VOID **>(&Device));
  Bs->FreePool(Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The volume's path without its end node, a file path node "\SHELL" and an end node.
  UINTN DeviceSize = 0;
  for (const UINT8 *N = reinterpret_cast<const UINT8 *>(Device); N[0] != END_DEVICE_PATH_TYPE;
       N += N[2] | (N[3] << 8)) {
    DeviceSize += N[2] | (N[3] << 8);
  }
  UINTN NameSize = (Length(ShellFile) + 2) * sizeof(CHAR16);
  UINTN Total = DeviceSize + 4 + NameSize + 4;
  UINT8 *Path = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Total, reinterpret_cast<VOID **>(&Path)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  Bs->CopyMem(Path, Device, DeviceSize);
  UINT8 *Node = Path + DeviceSize;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  Node[2] = UINT8(4 + NameSize);
  Node[3] = UINT8((4 + NameSize) >> 8);
  auto *Name = reinterpret_cast<CHAR16 *>(Node + 4);
  Name[0] = u'\\';
  Bs->CopyMem(Name + 1, const_cast<CHAR16 *>(ShellFile), NameSize - 2 * sizeof(CHAR16));
  Name[NameSize / sizeof(CHAR16) - 1] = 0;
  UINT8 *End = Node + 4 + NameSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;

  EFI_HANDLE Child = nullptr;
  Status = Bs->LoadImage(FALSE, Self, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), nullptr,
                         0, &Child);
  Bs->FreePool(Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = Bs->HandleProtocol(Child, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                              reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    Bs->UnloadImage(Child);
    return Status;
  }
  Loaded->LoadOptions = const_cast<CHAR16 *>(Options);
  Loaded->LoadOptionsSize = UINT32((Length(Options) + 1) * sizeof(CHAR16));
  ReportTable(u"beforeshell");
  Status = Bs->StartImage(Child, nullptr, nullptr);
  ReportTable(u"aftershell");
  return Status;
}

// "launch REPORT SHELL ARGS...": this image was started without a shell, so its words come from
// its load options (its own name first). REPORT is taken in place.
EFI_STATUS LaunchFromLoadOptions() {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = OwnLoadedImage();
  if (Loaded == nullptr || Loaded->LoadOptions == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Text = static_cast<CHAR16 *>(Loaded->LoadOptions);
  // Skip the image's own name and "launch", then cut out the report name.
  CHAR16 *Word = Text;
  for (int Skip = 0; Skip < 2; ++Skip) {
    while (*Word != 0 && *Word != u' ') {
      ++Word;
    }
    while (*Word == u' ') {
      ++Word;
    }
  }
  CHAR16 *Report = Word;
  while (*Word != 0 && *Word != u' ') {
    ++Word;
  }
  if (*Word == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Word++ = 0;
  ReportName = Report;
  // The shell's command line starts with its file name.
  CHAR16 *Options = Word;
  while (*Word != 0 && *Word != u' ') {
    ++Word;
  }
  CHAR16 Saved = *Word;
  *Word = 0;
  CHAR16 ShellFile[64];
  UINTN I = 0;
  for (const CHAR16 *C = Options; *C != 0 && I + 1 < 64; ++C) {
    ShellFile[I++] = *C;
  }
  ShellFile[I] = 0;
  *Word = Saved;
  return Launch(ShellFile, Options);
}

EFI_STATUS Outer(EFI_SHELL_PARAMETERS_PROTOCOL *Own) {
  EFI_SHELL_PROTOCOL *Shell = LocatedShell();
  if (Shell == nullptr) {
    return EFI_NOT_FOUND;
  }
  ReportValue("outer.root", Shell->IsRootShell());
  ReportInstances("before");
  // This image again, by the name the shell gave it, as a command of a nested shell.
  CHAR16 Command[256];
  UINTN N = 0;
  const CHAR16 *Parts[] = {Own->Argv[0], u" inner ", ReportName};
  for (const CHAR16 *Part : Parts) {
    for (; *Part != 0 && N + 1 < 256; ++Part) {
      Command[N++] = *Part;
    }
  }
  Command[N] = 0;
  EFI_STATUS Code = EFI_ABORTED;
  EFI_HANDLE Parent = Self;
  ReportValue("nested.status", Shell->Execute(&Parent, Command, nullptr, &Code));
  ReportValue("nested.code", Code);
  ReportInstances("after");
  Code = EFI_ABORTED;
  ReportValue("exit.status",
              Shell->Execute(&Parent, const_cast<CHAR16 *>(u"fs0:\\exit5.nsh"), nullptr, &Code));
  ReportValue("exit.code", Code);
  ReportTable(u"afterexecute");
  return EFI_SUCCESS;
}

EFI_STATUS Inner() {
  EFI_SHELL_PROTOCOL *Shell = LocatedShell();
  if (Shell == nullptr) {
    return EFI_NOT_FOUND;
  }
  ReportValue("inner.root", Shell->IsRootShell());
  ReportValue("inner.located", UINT64(UINTN(Shell)));
  ReportInstances("inner");
  ReportTable(u"inner");
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  St = SystemTable;
  Self = ImageHandle;
  EFI_SHELL_PARAMETERS_PROTOCOL *Own = ParametersOn(ImageHandle);
  if (Own == nullptr) {
    return LaunchFromLoadOptions();
  }
  if (Own->Argc < 3) {
    return EFI_INVALID_PARAMETER;
  }
  ReportName = Own->Argv[2];
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = OwnLoadedImage();
  if (Loaded == nullptr || Loaded->ImageCodeType != EfiLoaderCode) {
    Line L;
    L.Put("driver.started=1");
    Report(L);
  }
  const CHAR16 *Mode = Own->Argv[1];
  if (Same(Mode, u"outer")) {
    return Outer(Own);
  }
  if (Same(Mode, u"inner")) {
    return Inner();
  }
  if (Same(Mode, u"table") && Own->Argc > 3) {
    ReportTable(Own->Argv[3]);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}
