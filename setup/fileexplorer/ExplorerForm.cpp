// The file explorer's form: its package list and configuration access on a vendor device path of
// the image's own, the listing page rebuilt between its labels for every menu, and the callbacks
// that walk directories, choose a file and create a file or folder.
//
// Listing lines answer to question ids 0x8000 + base + position. The base moves on by 200 with
// every page, so a callback that still carries the previous page's id finds no item; it wraps
// back before the ids would leave the 16-bit range above 0x8000.
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/BoundedCopy.h"
#include "commonlib/strings/WideString.h"
#include "setup/fileexplorer/FileExplorerForms.h"
#include "setup/fileexplorer/FileExplorerInternal.h"
#include "setup/fileexplorer/FileExplorerStrings.h"
#include "setup/helpers/SetupHelpers.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/HiiConfigAccess.h"

// Lets the user browse volumes and directories in a browser form and ends with a device path in
// gSelectedPath. The constructor installs the protocols and publishes the forms, without which
// RunFileChooser refuses to start. A run fills gExplorerMenu, turns it into form lines with
// UpdateExplorerPage and enters SendForm, which calls back into ExplorerCallback. There the
// changing action selects an item and enters directories, while the changed action accepts an item
// or handles a typed name. The menu, selection and id base are globals shared by these steps, so
// runs must not overlap.
EFI_HII_HANDLE gExplorerHiiHandle = nullptr;
CHAR16 *gExplorerFilter = nullptr;

namespace {

constexpr EFI_FORM_ID kListingForm = 0x1000;
constexpr EFI_FORM_ID kNewFileForm = 0x2000;
constexpr EFI_FORM_ID kNewFolderForm = 0x3000;
constexpr EFI_QUESTION_ID kFileNameQuestion = 0x2001;
constexpr EFI_QUESTION_ID kCreateFileQuestion = 0x2002;
constexpr EFI_QUESTION_ID kDiscardFileQuestion = 0x2003;
constexpr EFI_QUESTION_ID kFolderNameQuestion = 0x3001;
constexpr EFI_QUESTION_ID kCreateFolderQuestion = 0x3002;
constexpr EFI_QUESTION_ID kDiscardFolderQuestion = 0x3003;
constexpr EFI_QUESTION_ID kListingQuestionBase = 0x8000;
constexpr UINT16 kBaseStep = 200;
constexpr UINT16 kNewFileQuestionFirst = 0x5000;
constexpr UINT16 kNewFolderQuestionFirst = 0x6000;
// Each counter keeps to its own 0x1000 ids, clear of the other's and of the listing's.
constexpr UINT16 kNewQuestionSpan = 0x1000;
constexpr UINT16 kLabelListing = 0x1000;
// A new name: up to 20 characters and the NUL.
constexpr UINTN kNameChars = 21;

#pragma pack(push, 1)
// Packed because a device path is read by stepping Length bytes from node to node, so End has to
// start exactly where Vendor stops.
struct VendorPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(VendorPath) == 24);

// Length is stored low byte first, and both sizes fit in the low byte. The GUID stays empty here
// and is filled in the pool copy by the constructor.
constexpr VendorPath kVendorPathTemplate = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, {}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

EFI_HANDLE gDriverHandle = nullptr;
VendorPath *gVendorPath = nullptr;
EFI_FORM_BROWSER2_PROTOCOL *gBrowser = nullptr;
FileChosenHandler gHandler = nullptr;
// Owned pool memory. It is either handed to the caller of RunFileChooser or released through
// SetSelectedPath.
EFI_DEVICE_PATH_PROTOCOL *gSelectedPath = nullptr;
UINT16 gQuestionBase = 0;
// Unlike gQuestionBase, these two counters are not reset by RunFileChooser and run on from one
// chooser run to the next.
UINT16 gNewFileQuestion = kNewFileQuestionFirst;
UINT16 gNewFolderQuestion = kNewFolderQuestionFirst;
// A buffer of zeros means that no name has been typed; CreateFromBuffer relies on this.
CHAR16 gNewFileName[kNameChars];
CHAR16 gNewFolderName[kNameChars];

// Returns the current id and steps the counter within its range. With First 0x5000, an id of
// 0x5FFF gives (0x6000 - 0x5000) % 0x1000 = 0, so the next one is 0x5000 again.
UINT16 NextNewQuestion(UINT16 *Counter, UINT16 First) {
  UINT16 Id = *Counter;
  *Counter = UINT16(First + (Id + 1 - First) % kNewQuestionSpan);
  return Id;
}

// Takes ownership of Path and frees the old selection; NULL just clears it. Path must not be the
// current gSelectedPath, which would be freed and then kept.
VOID SetSelectedPath(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (gSelectedPath != nullptr) {
    ReleasePool(gSelectedPath);
  }
  gSelectedPath = Path;
}

// A stream holding one label opcode.
IfrOpStream *LabelStream(UINT16 Label) {
  IfrOpStream *Ops = CreateIfrOpStream();
  // A stream that could not take its label is destroyed here, so callers need to test only the
  // returned pointer.
  if (Ops != nullptr && AppendLabelOp(Ops, Label) == nullptr) {
    DestroyIfrOpStream(Ops);
    return nullptr;
  }
  return Ops;
}

// The next page's base: 200 on, or back to 200 when the menu's ids would pass 0xFFFF.
UINT16 NextQuestionBase(UINT16 Base, UINT64 Count) {
  constexpr UINT64 kRoom = 0xFFFF - kListingQuestionBase; // positions + base above 0x8000
  UINT64 Next = UINT64(Base) + kBaseStep;
  // kRoom is 32767. From base 32400 a menu of 150 items moves to 32600, as 32750 still fits; with
  // 168 items the sum is 32768 and the base returns to 200.
  if (Next + Count > kRoom) {
    Next = kBaseStep;
  }
  return UINT16(Next);
}

// Each page gives the two lines fresh ids from their own counters. These lie below 0x8000, so
// ItemOfQuestion ignores them and the callback merely lets the browser follow the link.
VOID AppendNewEntryLines(IfrOpStream *Ops) {
  AppendGotoOp(Ops, kNewFileForm, STR_NEW_FILE, STR_NEW_FILE_HELP, EFI_IFR_FLAG_CALLBACK,
               NextNewQuestion(&gNewFileQuestion, kNewFileQuestionFirst));
  AppendGotoOp(Ops, kNewFolderForm, STR_NEW_FOLDER, STR_NEW_FOLDER_HELP, EFI_IFR_FLAG_CALLBACK,
               NextNewQuestion(&gNewFolderQuestion, kNewFolderQuestionFirst));
  AppendTextOp(Ops, STR_SPACE, STR_SPACE, 0);
}

// The listing page of the current menu, put between the listing form's labels.
EFI_STATUS UpdateExplorerPage() {
  IfrOpStream *Start = LabelStream(kLabelListing);
  IfrOpStream *End = LabelStream(kIfrEndLabel);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Start != nullptr && End != nullptr) {
    // The base has to move before any id is built, because ItemOfQuestion subtracts the same value
    // to get back to the position. The first page of a run uses 200, so its first item is 0x80C8.
    gQuestionBase = NextQuestionBase(gQuestionBase, gExplorerMenu.Count);
    // A directory's page always offers the new file and folder lines, even when it is empty.
    BOOLEAN NewLinesDone = gExplorerListedDirectory == nullptr;
    UINTN Position = 0;
    for (ExplorerItem &Item : ListRange<ExplorerItem, &ExplorerItem::Link>(&gExplorerMenu.Items)) {
      if (kListingQuestionBase + gQuestionBase + Position > 0xFFFF) {
        break; // a menu longer than the ids reach shows what fits
      }
      // Leading IsRoot items stay above the new file and folder lines, which go in just before the
      // first other item. They do not advance Position, so ids still match places in the menu.
      if (!NewLinesDone && !Item.File->IsRoot) {
        AppendNewEntryLines(Start);
        NewLinesDone = TRUE;
      }
      const auto Question = EFI_QUESTION_ID(kListingQuestionBase + gQuestionBase + Position);
      // A directory links back to the listing form itself, so following it shows the page that the
      // callback has just rebuilt. A file is a plain action that leaves the page alone.
      if (Item.File->IsDir) {
        AppendGotoOp(Start, kListingForm, Item.DisplayStringId, STR_SPACE, EFI_IFR_FLAG_CALLBACK,
                     Question);
      } else {
        AppendActionOp(Start, Question, Item.DisplayStringId, STR_SPACE, EFI_IFR_FLAG_CALLBACK, 0);
      }
      ++Position;
    }
    // Reached with the lines still due when the menu is empty or holds nothing but IsRoot items.
    if (!NewLinesDone) {
      AppendNewEntryLines(Start);
    }
    // Start already begins with the listing label and End with the closing one, so the two streams
    // mark the range to replace as well as carrying the new lines.
    Status = ReplaceFormOpsBetweenLabels(gExplorerHiiHandle, &FileExplorerFormSetGuid0,
                                         kListingForm, Start, End);
  }
  if (Start != nullptr) {
    DestroyIfrOpStream(Start);
  }
  if (End != nullptr) {
    DestroyIfrOpStream(End);
  }
  return Status;
}

// The current menu's item behind a listing question; NULL for any other id.
ExplorerItem *ItemOfQuestion(EFI_QUESTION_ID QuestionId) {
  const UINTN Offset = QuestionId & 0x7FFF;
  // With base 200, id 0x80CA has offset 202 and yields position 2. Once the base is 400, the same
  // id falls below it and gives NULL; the test also keeps the unsigned subtraction from wrapping.
  if (QuestionId < kListingQuestionBase || Offset < gQuestionBase) {
    return nullptr;
  }
  return GetExplorerItem(Offset - gQuestionBase);
}

// The path is cloned because the item is freed when its directory is entered or the list is
// dropped, while the selection must outlive both.
VOID SelectExplorerItem(ExplorerItem *Item) {
  SetSelectedPath(CloneDevicePath(Item->File->DevicePath));
}

// Lists the directory or volume of Item in its place; a file item changes nothing.
EFI_STATUS EnterExplorerDirectory(ExplorerItem *Item) {
  if (!Item->File->IsDir) {
    return EFI_SUCCESS;
  }
  // Taken off the list first, so that FreeExplorerList leaves it alone; its handle, name and
  // device handle are still needed below.
  UnlinkNode(&Item->Link);
  // The item opens from the listed directory, so that one is closed only after the open.
  EFI_FILE_HANDLE Listed = gExplorerListedDirectory;
  gExplorerListedDirectory = nullptr;
  FreeExplorerList();
  ExplorerItemFile *File = Item->File;
  EFI_FILE_HANDLE Directory = nullptr;
  EFI_STATUS Status =
      File->FileHandle->Open(File->FileHandle, &Directory, File->FileName, EFI_FILE_MODE_READ, 0);
  if (Listed != nullptr) {
    Listed->Close(Listed);
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendDirectoryEntries(Directory, File->FileName, File->DeviceHandle);
    if (EFI_ERROR(Status)) {
      // Drops whatever was appended before the error, so a half-read directory is not left as the
      // menu.
      FreeExplorerList();
    } else {
      UpdateExplorerPage();
    }
  }
  // Freed last, since both the open and the listing read from File. The caller must not touch Item
  // after a directory was entered.
  FreeExplorerItem(Item);
  return Status;
}

// Creates Name (a file, or a folder) in the directory of the selected path, which then names it.
EFI_STATUS CreateExplorerFileOrFolder(const CHAR16 *Name, BOOLEAN IsFile) {
  // Nothing has been selected yet in this run, so there is no directory to create in.
  if (gSelectedPath == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_HANDLE Directory = nullptr;
  CHAR16 *DirectoryName = nullptr;
  EFI_HANDLE Volume = nullptr;
  if (EFI_ERROR(OpenDirectoryOfDevicePath(gSelectedPath, &Directory, &DirectoryName, &Volume))) {
    return EFI_DEVICE_ERROR;
  }
  // Both strings are owned from here on, so every later return frees them.
  PoolPointer<CHAR16> DirectoryText(DirectoryName);
  PoolPointer<CHAR16> FullName(JoinExplorerPath(DirectoryName, Name));
  if (!FullName) {
    Directory->Close(Directory);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_FILE_HANDLE Created = nullptr;
  // The create mode also opens an entry that already exists, and the attributes count only for a
  // new one. An existing name can therefore succeed and become the selection.
  EFI_STATUS Status =
      Directory->Open(Directory, &Created, FullName.Get(),
                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                      IsFile ? 0 : EFI_FILE_DIRECTORY);
  Directory->Close(Directory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Created->Close(Created);
  SetSelectedPath(BuildFilePathForHandle(Volume, FullName.Get()));
  return EFI_SUCCESS;
}

// The name typed into a naming page goes into its buffer.
EFI_STATUS TakeTypedName(EFI_STRING_ID StringId, CHAR16 *Buffer) {
  PoolPointer<CHAR16> Text(LookUpHiiString(gExplorerHiiHandle, StringId, nullptr));
  if (!Text) {
    return EFI_INVALID_PARAMETER;
  }
  // Clearing the whole buffer first keeps the tail of a longer earlier name from surviving. An
  // empty entry leaves it all zero, which CreateFromBuffer treats as no name.
  ZeroBytes(Buffer, kNameChars * sizeof(CHAR16));
  return CopyWideBounded(Buffer, kNameChars, Text.Get());
}

// Does nothing without a typed name. The buffer is cleared after the attempt, so the name is not
// used a second time.
VOID CreateFromBuffer(CHAR16 *Buffer, BOOLEAN IsFile) {
  if (!TestBufferAllZero(Buffer, kNameChars * sizeof(CHAR16))) {
    CreateExplorerFileOrFolder(Buffer, IsFile);
    ZeroBytes(Buffer, kNameChars * sizeof(CHAR16));
  }
}

EFI_STATUS ChangedCallback(EFI_QUESTION_ID QuestionId, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  switch (QuestionId) {
  case kFileNameQuestion:
    return TakeTypedName(Value->string, gNewFileName);
  case kFolderNameQuestion:
    return TakeTypedName(Value->string, gNewFolderName);
  // A successful creation makes the new entry the selection, so after the exit RunFileChooser
  // hands out its path.
  case kCreateFileQuestion:
  case kCreateFolderQuestion:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    CreateFromBuffer(QuestionId == kCreateFileQuestion ? gNewFileName : gNewFolderName,
                     QuestionId == kCreateFileQuestion);
    return EFI_SUCCESS;
  // Only the typed name is dropped; the selection stays as it was.
  case kDiscardFileQuestion:
  case kDiscardFolderQuestion:
    ZeroBytes(QuestionId == kDiscardFileQuestion ? gNewFileName : gNewFolderName,
              kNameChars * sizeof(CHAR16));
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    return EFI_SUCCESS;
  default:
    break;
  }
  if (ExplorerItem *Item = ItemOfQuestion(QuestionId)) {
    SelectExplorerItem(Item);
    // Without a handler the first accepted item ends the run. A handler that returns false keeps
    // the form open for another choice, and it only borrows the path.
    if (gHandler == nullptr || gHandler(gSelectedPath)) {
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExplorerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                                   EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8,
                                   EFI_IFR_TYPE_VALUE *Value,
                                   EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Other browser actions, such as opening or closing a form, need no work here.
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Runs before the browser follows a link. The selection comes first because entering a directory
  // frees Item, and it makes that directory the place where new files and folders are created. For
  // a file only the selection changes.
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    ExplorerItem *Item = ItemOfQuestion(QuestionId);
    if (Item == nullptr) {
      return EFI_SUCCESS;
    }
    SelectExplorerItem(Item);
    return EnterExplorerDirectory(Item);
  }
  // Checked only now because the changing path never writes through it.
  if (ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return ChangedCallback(QuestionId, Value, ActionRequest);
}

EFI_HII_CONFIG_ACCESS_PROTOCOL gConfigAccess = {.ExtractConfig = NoStorageExtractConfig,
                                                .RouteConfig = NoStorageRouteConfig,
                                                .Callback = ExplorerCallback};

// A pool copy of FileType with A-Z lowered; NULL for NULL.
CHAR16 *LowerCaseCopy(const CHAR16 *FileType) {
  if (FileType == nullptr) {
    return nullptr;
  }
  auto *Copy = static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(FileType), FileType));
  LowerCaseInPlace(Copy);
  return Copy;
}

} // namespace

CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr ? RenderDevicePathText(Path, FALSE, TRUE) : nullptr;
}

EFI_STATUS EFIAPI FileExplorerConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Allocated from the pool because the handle database keeps the pointer, and the GUID must be
  // written before the path is installed.
  gVendorPath = static_cast<VendorPath *>(
      DuplicateIntoPool(sizeof kVendorPathTemplate, &kVendorPathTemplate));
  if (gVendorPath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  gVendorPath->Vendor.Guid = gModuleFileGuid;
  EFI_STATUS Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gDriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, gVendorPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gConfigAccess, nullptr);
  // The load still succeeds, but no forms are published, so RunFileChooser answers EFI_NOT_FOUND.
  if (Status == EFI_ALREADY_STARTED) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Needs the handle created by the install above, since it ties the forms to the config access
  // protocol whose callback serves them.
  gExplorerHiiHandle =
      PublishHiiPackageList(&FileExplorerFormSetGuid0, gDriverHandle, FileExplorerFormsPackages,
                            FileExplorerStringPackages, nullptr);
  VOID *Browser = nullptr;
  // A missing browser does not fail the load; gBrowser stays NULL and RunFileChooser tests it on
  // each call.
  ModuleBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &Browser);
  gBrowser = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Browser);
  StaticListHead(&gExplorerMenu.Items);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileExplorerDestructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  if (gDriverHandle != nullptr) {
    ModuleBootServices->UninstallMultipleProtocolInterfaces(
        gDriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, gVendorPath,
        &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gConfigAccess, nullptr);
    if (gExplorerHiiHandle != nullptr) {
      WithdrawHiiPackageList(gExplorerHiiHandle);
      gExplorerHiiHandle = nullptr;
    }
    gDriverHandle = nullptr;
  }
  if (gVendorPath != nullptr) {
    // Released only after the uninstall, as the installed protocol refers to this memory until
    // then.
    ReleasePool(gVendorPath);
    gVendorPath = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RunFileChooser(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, const CHAR16 *FileType,
                          FileChosenHandler ChooseHandler, EFI_DEVICE_PATH_PROTOCOL **File) {
  // The choice needs at least one way out, through the handler or through File.
  if (ChooseHandler == nullptr && File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (gExplorerHiiHandle == nullptr || gBrowser == nullptr) {
    return EFI_NOT_FOUND;
  }
  gQuestionBase = 0;
  gSelectedPath = nullptr;
  gHandler = ChooseHandler;
  gExplorerFilter = LowerCaseCopy(FileType);
  PoolPointer<CHAR16> DirectoryName;
  EFI_STATUS Status = EFI_SUCCESS;
  if (RootDirectory == nullptr) {
    Status = BuildVolumeMenu();
  } else {
    EFI_FILE_HANDLE Directory = nullptr;
    CHAR16 *Name = nullptr;
    EFI_HANDLE Volume = nullptr;
    Status = OpenDirectoryOfDevicePath(RootDirectory, &Directory, &Name, &Volume);
    // Holds the name until return, so it stays valid while the directory is being listed.
    DirectoryName.Reset(Name);
    if (!EFI_ERROR(Status)) {
      Status = AppendDirectoryEntries(Directory, Name, Volume);
    }
  }
  if (!EFI_ERROR(Status)) {
    UpdateExplorerPage();
    EFI_HII_HANDLE Handle = gExplorerHiiHandle;
    EFI_GUID FormSet = FileExplorerFormSetGuid0;
    // Form id 0 opens the form set's first form. The call returns when the browser closes, so the
    // callbacks above run inside it and have settled gSelectedPath by the next line.
    gBrowser->SendForm(gBrowser, &Handle, 1, &FormSet, 0, nullptr, nullptr);
  }
  // Ownership passes to the caller, who gets NULL with EFI_SUCCESS if nothing was selected.
  // Without File, or after an error, the path is freed here, so a handler that wants to keep it
  // must copy it.
  if (Status == EFI_SUCCESS && File != nullptr) {
    *File = gSelectedPath;
    gSelectedPath = nullptr;
  } else {
    SetSelectedPath(nullptr);
  }
  if (gExplorerFilter != nullptr) {
    ReleasePool(gExplorerFilter);
    gExplorerFilter = nullptr;
  }
  // Ends the run's remaining state, so that the next run starts from an empty menu and without the
  // old handler.
  FreeExplorerList();
  gHandler = nullptr;
  return Status;
}
