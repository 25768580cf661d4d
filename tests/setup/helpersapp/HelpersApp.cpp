// Test application for the setup helper library. Its arguments pick the case:
//   read [boot] [producer] NAME  ReadFileByDevicePath of NAME on the first file system, one file
//                                path node per component; "producer" first puts load-file and
//                                load-file-2 producers on that volume's handle, which say when
//                                asked
//   paths                        TestDevicePathValid over built paths, one "valid NAME: 0|1" line
//   each popup CASE                   ShowTextPopup of a fixed set of lines (centre, cut, wide,
//   many) status                       status records of 512 and 513 bytes at TPL_APPLICATION and
//                                TPL_HIGH_LEVEL, with their statuses
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/LoadFile.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleFileSystem.h"

// Status records reported without a caller carry this GUID, and the image test compares its text
// form, so the two have to change together.
SETUP_HELPER_SETTINGS(
    0, 0x07, 0, {0x9c1e4b7a, 0x3d52, 0x4f08, {0xa1, 0x6e, 0x2b, 0x8f, 0x4c, 0x90, 0x17, 0xd3}});

namespace {

// Words past the eighth are dropped without an error.
constexpr UINTN kMaxWords = 8;

// The Word pointers point into Text of the same object, so a copy would still refer to the
// original's text. The functions here take it by reference for that reason.
struct Words {
  CHAR16 Text[512];
  const CHAR16 *Word[kMaxWords];
  UINTN Count;
};

// The load options after the image name, split at spaces.
VOID SplitArguments(EFI_HANDLE ImageHandle, Words &W) {
  // The empty state is set first, so a return without load options leaves a Count of 0, which
  // ImageMain answers with an error.
  W.Count = 0;
  W.Text[0] = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image))) ||
      Image->LoadOptionsSize < sizeof(CHAR16)) {
    return;
  }
  UINTN Units = Image->LoadOptionsSize / sizeof(CHAR16);
  // At most 511 units are copied, which leaves Text[511] for the NUL. The load options are given
  // as a size in bytes and need not end in one.
  Units = Units < 511 ? Units : 511;
  MoveBytes(W.Text, Image->LoadOptions, Units * sizeof(CHAR16));
  W.Text[Units] = 0;
  // The first word is the image name and is not stored: "app read boot" gives Count 2 with "read"
  // at index 0.
  BOOLEAN First = TRUE;
  for (CHAR16 *C = W.Text; *C != 0;) {
    // Spaces become NULs, so each word turns into a string of its own inside Text. The space after
    // a word is overwritten on the next pass, and the last word ends at the NUL set above.
    while (*C == u' ') {
      *C++ = 0;
    }
    if (*C == 0) {
      break;
    }
    if (!First && W.Count < kMaxWords) {
      W.Word[W.Count++] = C;
    }
    First = FALSE;
    while (*C != 0 && *C != u' ') {
      ++C;
    }
  }
}

// The length is measured on B, the literal in the calls here, so B decides how much is compared.
BOOLEAN Is(const CHAR16 *A, const CHAR16 *B) {
  return CompareBytes(A, B, MeasureWideString(B)) == 0;
}

// Follows the two-call convention: a null or short buffer gets the needed size and
// EFI_BUFFER_TOO_SMALL, a large enough one gets the data. The line is printed on every call, so
// asking for the size and then reading prints it twice.
EFI_STATUS EFIAPI ProducerLoadFile(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *,
                                   BOOLEAN BootPolicy, UINTN *Size, VOID *Buffer) {
  PrintToConsole(u"load-file asked (boot %d)\r\n", BootPolicy);
  if (Buffer == nullptr || *Size < 8) {
    *Size = 8;
    return EFI_BUFFER_TOO_SMALL;
  }
  MoveBytes(Buffer, "LOADFILE", 8);
  return EFI_SUCCESS;
}

// Answers with 9 bytes where the other producer gives 8, so both the count and the text in the
// output show which one supplied the data.
EFI_STATUS EFIAPI ProducerLoadFile2(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN,
                                    UINTN *Size, VOID *Buffer) {
  PrintToConsole(u"load-file-2 asked\r\n");
  if (Buffer == nullptr || *Size < 9) {
    *Size = 9;
    return EFI_BUFFER_TOO_SMALL;
  }
  MoveBytes(Buffer, "LOADFILE2", 9);
  return EFI_SUCCESS;
}

// The handle database keeps the addresses of these two objects once they are installed, so they
// have static storage and not a place on the stack of Read.
EFI_LOAD_FILE_PROTOCOL gLoadFile = {ProducerLoadFile};
EFI_LOAD_FILE2_PROTOCOL gLoadFile2 = {ProducerLoadFile2};

// The path of the first file system's handle with one file path node per component of Name.
EFI_DEVICE_PATH_PROTOCOL *FilePathOnFirstVolume(const CHAR16 *Name, EFI_HANDLE *Volume) {
  // The result is a pool allocation that the caller has to free, or null if there is no volume, no
  // device path on it, or no memory for a longer path.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, &Handles)) ||
      Count == 0) {
    return nullptr;
  }
  *Volume = Handles[0];
  // The handle is copied out first because this frees the array that holds it.
  ReleasePool(Handles);
  EFI_DEVICE_PATH_PROTOCOL *Base = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(*Volume, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Base)))) {
    return nullptr;
  }
  // Works on a copy, since Base belongs to the volume's handle and must be neither changed nor
  // freed.
  EFI_DEVICE_PATH_PROTOCOL *Path = CloneDevicePath(Base);
  while (Path != nullptr && *Name != 0) {
    // A run of backslashes counts as one separator, and a leading one adds no node.
    while (*Name == u'\\') {
      ++Name;
    }
    // Four bytes of node header and room for 63 characters with their NUL.
    alignas(8) UINT8 Node[4 + 2 * 64];
    UINTN N = 0;
    while (Name[N] != 0 && Name[N] != u'\\' && N < 63) {
      MoveBytes(Node + 4 + 2 * N, &Name[N], 2);
      ++N;
    }
    // Reached after a trailing backslash. Stopping here keeps an empty file name out of the path.
    if (N == 0) {
      break;
    }
    Name += N;
    ZeroBytes(Node + 4 + 2 * N, 2);
    auto *Header = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
    Header->Type = MEDIA_DEVICE_PATH;
    Header->SubType = MEDIA_FILEPATH_DP;
    // The length covers header, name and NUL: "EFI" gives 4 + 2 * (3 + 1) = 12. It is stored low
    // byte first.
    UINT16 Length = static_cast<UINT16>(4 + 2 * (N + 1));
    Header->Length[0] = static_cast<UINT8>(Length);
    Header->Length[1] = static_cast<UINT8>(Length >> 8);
    // Appending builds a new path, so the old one is freed at each step. If it fails, Path becomes
    // null, the loop ends and the caller gets null.
    EFI_DEVICE_PATH_PROTOCOL *Longer = AppendNodeToPath(Path, Header);
    ReleasePool(Path);
    Path = Longer;
  }
  return Path;
}

EFI_STATUS Read(const Words &W) {
  BOOLEAN Boot = FALSE;
  BOOLEAN Producer = FALSE;
  const CHAR16 *Name = u"";
  // Starts at 1 to pass over "read". The two option words may stand anywhere, and the last other
  // word is the name. With no name the path is that of the volume itself.
  for (UINTN I = 1; I < W.Count; ++I) {
    if (Is(W.Word[I], u"boot")) {
      Boot = TRUE;
    } else if (Is(W.Word[I], u"producer")) {
      Producer = TRUE;
    } else {
      Name = W.Word[I];
    }
  }
  EFI_HANDLE Volume = nullptr;
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(FilePathOnFirstVolume(Name, &Volume));
  if (!Path) {
    PrintToConsole(u"no path\r\n");
    return EFI_NOT_FOUND;
  }
  if (Producer) {
    // Volume already holds the file system's handle, so the producers join it there and no new
    // handle is made. They are installed before the read so that the search can find them on the
    // same device path.
    EFI_STATUS Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
        &Volume, &EFI_LOAD_FILE_PROTOCOL_GUID, &gLoadFile, &EFI_LOAD_FILE2_PROTOCOL_GUID,
        &gLoadFile2, nullptr);
    PrintToConsole(u"producers: %r\r\n", Status);
  }
  // Preset to a value other than 0, so that "size 0" in the output can only come from the helper.
  UINTN Size = 7;
  UINT32 Auth = 7;
  PoolPointer<UINT8> Data(ReadFileByDevicePath(Boot, Path.Get(), &Size, &Auth));
  // Finding nothing still counts as success and is told apart by the text. An empty file takes the
  // other way and prints "read 0:".
  if (!Data) {
    PrintToConsole(u"read none size %u\r\n", Size);
    return EFI_SUCCESS;
  }
  PrintToConsole(u"read %u:", Size);
  for (UINTN I = 0; I < Size; ++I) {
    PrintToConsole(u"%02x", Data[I]);
  }
  PrintToConsole(u"\r\n");
  return EFI_SUCCESS;
}

// Writes a node of Type/SubType with Length bytes (Body filling the rest) at At; returns past it.
UINT8 *PutNode(UINT8 *At, UINT8 Type, UINT8 SubType, UINT16 Length, const UINT8 *Body,
               UINTN BodySize) {
  // Length is what the node claims and BodySize what is really copied, so a test can make the two
  // disagree.
  At[0] = Type;
  At[1] = SubType;
  At[2] = static_cast<UINT8>(Length);
  At[3] = static_cast<UINT8>(Length >> 8);
  // The guard is for a claimed length below 4, where the unsigned subtraction would wrap to a huge
  // count.
  ZeroBytes(At + 4, Length > 4 ? Length - 4U : 0U);
  MoveBytes(At + 4, Body, BodySize);
  return At + Length;
}

// A Length other than 4 makes an end node that the check is expected to reject.
UINT8 *PutEnd(UINT8 *At, UINT16 Length = 4) {
  return PutNode(At, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, Length, nullptr, 0);
}

VOID Valid(const CHAR16 *Name, const UINT8 *Path, UINTN MaxSize) {
  PrintToConsole(
      u"valid %s: %d\r\n", Name,
      TestDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path), MaxSize));
}

EFI_STATUS Paths() {
  // One buffer serves all cases. Each writes its path from the start, so bytes of an earlier case
  // may remain behind the end node.
  alignas(8) UINT8 B[128];
  const UINT8 Name[] = {'a', 0, 'b', 0, 0, 0}; // "ab" with its NUL
  const UINT8 Unended[] = {'a', 0, 'b', 0};    // no NUL inside the node
  const UINT8 Pci[] = {0, 1};                  // function, device
  PutEnd(B);
  Valid(u"end-max4", B, 4);
  Valid(u"end-max3", B, 3);
  Valid(u"end-max0", B, 0);
  PutEnd(B, 6);
  Valid(u"end6", B, 0);
  // 6 bytes of PCI node and 4 of end node make 10. A limit of 4 holds the first header but not its
  // node, and 9 misses the last byte of the end node.
  PutEnd(PutNode(B, HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, Pci, 2));
  Valid(u"pci-max4", B, 4);
  Valid(u"pci-max10", B, 10);
  Valid(u"pci-max9", B, 9);
  PutEnd(PutNode(B, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 10, Name, 6));
  Valid(u"file", B, 0);
  // The claimed length of 8 covers the header and two characters only, so the name has no NUL
  // within its node.
  PutEnd(PutNode(B, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 8, Unended, 4));
  Valid(u"file-unended", B, 0);
  // A node claiming 3 bytes, with an end node after its 4-byte header.
  PutNode(B, HARDWARE_DEVICE_PATH, HW_PCI_DP, 3, Pci, 0);
  // Placed by hand at B + 4, because PutNode steps by the claimed length and would return B + 3,
  // inside the header.
  PutEnd(B + 4);
  Valid(u"short-node", B, 0);
  return EFI_SUCCESS;
}

EFI_STATUS Popup(const Words &W) {
  // A missing case name becomes an empty string, which matches none of the cases and ends in
  // EFI_INVALID_PARAMETER.
  const CHAR16 *Case = W.Count > 1 ? W.Word[1] : u"";
  if (Is(Case, u"centre")) {
    ShowTextPopup(0x17, nullptr, u"Configuration changed.", u"Press ENTER", nullptr);
  } else if (Is(Case, u"cut")) {
    // 70 digits and 16 more characters make 86, which is wider than the 78 columns inside the
    // borders.
    ShowTextPopup(0x17, nullptr,
                  u"0123456789012345678901234567890123456789012345678901234567890123456789"
                  u"0123456789ABCDEF",
                  u"short", nullptr);
  } else if (Is(Case, u"wide")) {
    // U+FFF1 marks the characters after it as two columns wide, so the three letters take six of
    // the ten columns the first line sets.
    ShowTextPopup(0x17, nullptr, u"abcdefghij", u"\xFFF1\x05D0\x05D1\x05D2", nullptr);
  } else if (Is(Case, u"widecut")) {
    // The characters run upwards from U+4E00, so a position can be read from the code: the 36th is
    // U+4E23.
    ShowTextPopup(0x17, nullptr,
                  u"\xFFF1\x4E00\x4E01\x4E02\x4E03\x4E04\x4E05\x4E06\x4E07\x4E08\x4E09\x4E0A"
                  u"\x4E0B\x4E0C\x4E0D\x4E0E\x4E0F\x4E10\x4E11\x4E12\x4E13\x4E14\x4E15\x4E16"
                  u"\x4E17\x4E18\x4E19\x4E1A\x4E1B\x4E1C\x4E1D\x4E1E\x4E1F\x4E20\x4E21\x4E22"
                  u"\x4E23\x4E24\x4E25\x4E26\x4E27\x4E28",
                  nullptr);
  } else if (Is(Case, u"many")) {
    // 22 equal lines fill the screen, and the two after them have their own text so that a test
    // can see they are missing.
    const CHAR16 *L = u"line";
    ShowTextPopup(0x17, nullptr, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,
                  u"twenty-three", u"twenty-four", nullptr);
  } else if (Is(Case, u"key")) {
    // The one case that passes a key to fill in. It is zeroed first, so the line printed below has
    // defined values in any event.
    EFI_INPUT_KEY Key = {};
    ShowTextPopup(0x17, &Key, u"Press a key", nullptr);
    PrintToConsole(u"key %x %x\r\n", Key.ScanCode, Key.UnicodeChar);
  } else {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Status() {
  static UINT8 Data[513];
  for (UINTN I = 0; I < sizeof Data; ++I) {
    Data[I] = static_cast<UINT8>(I);
  }
  const EFI_GUID Type = {
      0x1f2e3d4c, 0x5b6a, 0x4978, {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, 0xf1}};
  // Each report has its own value and instance number, so a record in the log can be matched to
  // its call.
  PrintToConsole(u"512 app: %r\r\n", ReportStatusCodeWithData(EFI_PROGRESS_CODE, 0x1000, 1, nullptr,
                                                              nullptr, Data, 512));
  PrintToConsole(u"513 app: %r\r\n",
                 ReportStatusCodeWithData(EFI_ERROR_CODE, 0x2000, 2, nullptr, &Type, Data, 513));
  // Nothing is printed until the level is restored, as console output is not allowed at
  // TPL_HIGH_LEVEL. The two results wait in variables.
  EFI_TPL Old = ModuleBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  // The GUID stands in the caller's place here, while the 513-byte report above passes it as the
  // data type.
  EFI_STATUS At512 = ReportStatusCodeWithData(EFI_DEBUG_CODE, 0x3000, 3, &Type, nullptr, Data, 512);
  EFI_STATUS At513 =
      ReportStatusCodeWithData(EFI_DEBUG_CODE, 0x4000, 4, nullptr, nullptr, Data, 513);
  ModuleBootServices->RestoreTPL(Old);
  PrintToConsole(u"512 high: %r\r\n513 high: %r\r\n", At512, At513);
  PrintToConsole(u"simple: %r\r\n", ReportStatusCodeSimple(EFI_PROGRESS_CODE, 0x03050007));
  // 4 is none of the progress, error and debug types used above, and the expected answer is
  // Unsupported.
  PrintToConsole(u"other type: %r\r\n", ReportStatusCodeSimple(4, 1));
  return EFI_SUCCESS;
}

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindDevicePathUtilities, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  // Static because it takes over 1 KiB, and because the word pointers into it are used until the
  // chosen case returns.
  static Words W;
  SplitArguments(ImageHandle, W);
  if (W.Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Is(W.Word[0], u"read")) {
    return Read(W);
  }
  if (Is(W.Word[0], u"paths")) {
    return Paths();
  }
  if (Is(W.Word[0], u"popup")) {
    return Popup(W);
  }
  if (Is(W.Word[0], u"status")) {
    return Status();
  }
  // An unknown first word is an error, so a mistyped case cannot pass for a successful run.
  return EFI_INVALID_PARAMETER;
}
