// A stand-in shell for tests of code that works through the shell protocol: files kept in host
// memory under case-insensitive names, variables, current directories and help texts, with the
// file-handle members passing straight to each file.
#pragma once

#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/test/ByteFile.h"
#include "uefi/protocol/Shell.h"

#include <map>
#include <memory>
#include <string>

namespace shelltest {

// Emulates the shell protocol on maps held by one object, so code that calls the shell can run and
// have its calls inspected. The protocol's functions receive no object pointer and reach their
// state through the static Active, which construction points at the newest instance. File and
// mapping names pass through Upper, which changes a to z only, before a lookup. Opening, creating
// and listing all get their handles from Open, and the handle members then call the file's own
// protocol. A test fills the maps, calls InstallOn and afterwards reads what was recorded.
inline std::u16string Upper(std::u16string S) {
  for (auto &C : S) {
    if (C >= u'a' && C <= u'z') {
      C = char16_t(C - u'a' + u'A');
    }
  }
  return S;
}

struct TestShell {
  EFI_SHELL_PROTOCOL Protocol{};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  // Handles point into the ByteFile objects, so each one must stay at its address for as long as a
  // handle to it is in use.
  std::map<std::u16string, std::unique_ptr<ByteFile>> Files; // upper-case names
  std::map<std::u16string, std::u16string> Variables;
  // Lookups convert just the name asked for, so a key entered in lower case is never found.
  std::map<std::u16string, std::u16string> CurDirs; // upper-case map name -> directory
  std::map<std::u16string, std::u16string> HelpTexts;
  // Names as they were passed to Open, in call order, failed attempts included.
  std::vector<std::u16string> Opened;
  std::vector<std::u16string> Patterns;
  bool PageBreak = false;
  static TestShell *Active;

  TestShell() {
    Active = this;
    Parameters.StdIn = &ConsoleStdInFile;
    Parameters.StdOut = &ConsoleStdOutFile;
    Parameters.StdErr = &ConsoleStdErrFile;
    auto &S = Protocol;
    S.MajorVersion = 2;
    S.MinorVersion = 2;
    S.GetEnv = [](const CHAR16 *Name) EFIAPI -> const CHAR16 * {
      auto It = Active->Variables.find(Name);
      // The result points into the map's own string, so it holds only until that variable is set
      // again. Names are matched with case, unlike file names.
      return It == Active->Variables.end() ? nullptr : It->second.c_str();
    };
    S.SetEnv = [](const CHAR16 *Name, const CHAR16 *Value, BOOLEAN) EFIAPI -> EFI_STATUS {
      Active->Variables[Name] = Value;
      return EFI_SUCCESS;
    };
    S.GetCurDir = [](const CHAR16 *Map) EFIAPI -> const CHAR16 * {
      // Without a mapping the answer is the variable cwd, or null when that is not set.
      if (Map == nullptr) {
        return S_GetEnv(u"cwd");
      }
      auto It = Active->CurDirs.find(Upper(Map));
      return It == Active->CurDirs.end() ? nullptr : It->second.c_str();
    };
    S.GetDevicePathFromMap = [](const CHAR16 *Map) EFIAPI -> const EFI_DEVICE_PATH_PROTOCOL * {
      // Known mappings all share this path, a lone end node whose length of 4 is stored low byte
      // first. It tells a known mapping from an unknown one, but not two known ones apart.
      static const EFI_DEVICE_PATH_PROTOCOL End = {0x7F, 0xFF, {4, 0}};
      return Active->CurDirs.count(Upper(Map)) ? &End : nullptr;
    };
    S.OpenFileByName = [](const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode)
                           EFIAPI -> EFI_STATUS { return Active->Open(Name, Handle, Mode, 0); };
    S.CreateFile = [](const CHAR16 *Name, UINT64 Attributes, SHELL_FILE_HANDLE *Handle)
                       EFIAPI -> EFI_STATUS {
      // Attributes reach a newly added file only; an existing one is opened with its bytes and
      // attributes kept.
      return Active->Open(Name, Handle,
                          EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                          Attributes);
    };
    S.GetFileInfo = [](SHELL_FILE_HANDLE H) EFIAPI -> EFI_FILE_INFO * {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(H);
      UINTN Size = 0;
      // A size of 0 makes a file with information report the size it needs. Another answer, such
      // as that of a ByteFile with HasPosition false, means there is none to return.
      if (F->GetInfo(F, &EFI_FILE_INFO_ID, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
        return nullptr;
      }
      auto *Info = static_cast<EFI_FILE_INFO *>(ObtainZeroedPool(Size));
      if (EFI_ERROR(F->GetInfo(F, &EFI_FILE_INFO_ID, &Size, Info))) {
        ReleasePool(Info);
        return nullptr;
      }
      // The block comes from the pool, and the caller has to release it.
      return Info;
    };
    S.SetFileInfo = [](SHELL_FILE_HANDLE H, const EFI_FILE_INFO *Info) EFIAPI -> EFI_STATUS {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(H);
      return F->SetInfo(F, &EFI_FILE_INFO_ID, Info->Size, Info);
    };
    S.ReadFile = [](SHELL_FILE_HANDLE H, UINTN *Size, VOID *Buffer) EFIAPI -> EFI_STATUS {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(H);
      return F->Read(F, Size, Buffer);
    };
    S.WriteFile = [](SHELL_FILE_HANDLE H, UINTN *Size, VOID *Buffer) EFIAPI -> EFI_STATUS {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(H);
      return F->Write(F, Size, Buffer);
    };
    S.CloseFile = [](SHELL_FILE_HANDLE H) EFIAPI -> EFI_STATUS {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(H);
      return F->Close(F);
    };
    S.DeleteFile = [](SHELL_FILE_HANDLE H) EFIAPI -> EFI_STATUS {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(H);
      return F->Delete(F);
    };
    S.GetFilePosition = [](SHELL_FILE_HANDLE H, UINT64 *P) EFIAPI -> EFI_STATUS {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(H);
      return F->GetPosition(F, P);
    };
    S.SetFilePosition = [](SHELL_FILE_HANDLE H, UINT64 P) EFIAPI -> EFI_STATUS {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(H);
      return F->SetPosition(F, P);
    };
    S.FlushFile = [](SHELL_FILE_HANDLE H) EFIAPI -> EFI_STATUS {
      auto *F = static_cast<EFI_FILE_PROTOCOL *>(H);
      return F->Flush(F);
    };
    S.GetFileSize = [](SHELL_FILE_HANDLE H, UINT64 *Size) EFIAPI -> EFI_STATUS {
      // Goes through GetFileInfo, so a file without information has no size either, and the
      // temporary block is released here.
      EFI_FILE_INFO *Info = Active->Protocol.GetFileInfo(H);
      if (Info == nullptr) {
        return EFI_UNSUPPORTED;
      }
      *Size = Info->FileSize;
      ReleasePool(Info);
      return EFI_SUCCESS;
    };
    S.GetHelpText = [](const CHAR16 *Command, const CHAR16 *, CHAR16 **Text) EFIAPI -> EFI_STATUS {
      // The command must match its key in case. The text is copied with its NUL, so 4 characters
      // take (4 + 1) * 2 = 10 bytes, and the copy belongs to the caller.
      auto It = Active->HelpTexts.find(Command);
      if (It == Active->HelpTexts.end()) {
        return EFI_NOT_FOUND;
      }
      *Text =
          static_cast<CHAR16 *>(DuplicateIntoPool((It->second.size() + 1) * 2, It->second.c_str()));
      return EFI_SUCCESS;
    };
    // A pattern is a name, or a name prefix followed by "*" (without case).
    S.OpenFileList = [](CHAR16 *Pattern, UINT64 Mode, EFI_SHELL_FILE_INFO **List)
                         EFIAPI -> EFI_STATUS {
      Active->Patterns.push_back(Pattern);
      std::u16string Want = Upper(Pattern);
      bool Prefix = !Want.empty() && Want.back() == u'*';
      // The star is cut off so that the rest can be compared as a prefix; a lone "*" leaves an
      // empty prefix, which matches every file.
      if (Prefix) {
        Want.pop_back();
      }
      for (auto &[Name, File] : Active->Files) {
        // Searching backwards from position 0 can match only at the start: "a*" becomes "A" and
        // takes "A.TXT" but not "BA.TXT". Without a star the whole name must be equal.
        if (Prefix ? Name.rfind(Want, 0) != 0 : Name != Want) {
          continue;
        }
        auto *Node =
            static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
        Node->FullName =
            static_cast<CHAR16 *>(DuplicateIntoPool((Name.size() + 1) * 2, Name.c_str()));
        SHELL_FILE_HANDLE Handle = nullptr;
        // The result of opening is kept in the node, not returned, so one failure does not stop
        // the listing. Handle stays null in that case.
        Node->Status = Active->Open(Name.c_str(), &Handle, Mode, 0);
        Node->Handle = Handle;
        // *List must already be an initialised list head, since nodes are added behind whatever it
        // holds.
        LinkAtBack(&(*List)->Link, &Node->Link);
      }
      // Judges the whole list, not this pattern: when an earlier call left entries, a pattern
      // without a match still returns success.
      return IsListVacant(&(*List)->Link) ? EFI_NOT_FOUND : EFI_SUCCESS;
    };
    S.RemoveDupInFileList = [](EFI_SHELL_FILE_INFO **) EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
    S.FreeFileList = [](EFI_SHELL_FILE_INFO **List) EFIAPI -> EFI_STATUS {
      ListLink *Head = &(*List)->Link;
      while (!IsListVacant(Head)) {
        // The link is cast straight to its node, which relies on Link being the first member of
        // EFI_SHELL_FILE_INFO.
        auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(PeekListFront(Head));
        // The node leaves the list before its memory is released, so the loop never follows a link
        // in freed memory.
        UnlinkNode(&Node->Link);
        if (Node->Handle != nullptr) {
          Active->Protocol.CloseFile(Node->Handle);
        }
        ReleasePool(const_cast<CHAR16 *>(Node->FullName));
        ReleasePool(Node);
      }
      // The head is released too, so it must have come from the pool like the nodes.
      ReleasePool(*List);
      *List = nullptr;
      return EFI_SUCCESS;
    };
    S.EnablePageBreak = []() EFIAPI { Active->PageBreak = true; };
    S.DisablePageBreak = []() EFIAPI { Active->PageBreak = false; };
  }
  TestShell(const TestShell &) = delete;
  TestShell &operator=(const TestShell &) = delete;

  static const CHAR16 *S_GetEnv(const CHAR16 *Name) { return Active->Protocol.GetEnv(Name); }

  ByteFile &AddFile(const std::u16string &Name, std::vector<unsigned char> Bytes = {},
                    UINT64 Attribute = 0) {
    // A file already held under this name, whatever its case, is destroyed and replaced, which
    // ends the handles and references to it.
    auto &F = Files[Upper(Name)];
    F = std::make_unique<ByteFile>(std::move(Bytes));
    F->Attribute = Attribute;
    return *F;
  }
  ByteFile *Find(const std::u16string &Name) {
    auto It = Files.find(Upper(Name));
    return It == Files.end() ? nullptr : It->second.get();
  }

  EFI_STATUS Open(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode, UINT64 Attributes) {
    Opened.push_back(Name);
    // These two names never reach Files: they give the shared NulFile, whatever the mode.
    if (Upper(Name) == u"NUL" || Upper(Name) == u"NULL") {
      *Handle = &NulFile;
      return EFI_SUCCESS;
    }
    ByteFile *F = Find(Name);
    if (F == nullptr) {
      // The create bit is the one part of Mode that matters here; read and write access are not
      // told apart.
      if (!(Mode & EFI_FILE_MODE_CREATE)) {
        return EFI_NOT_FOUND;
      }
      F = &AddFile(Name, {}, Attributes);
    }
    // There is one object per name, so opening a file again returns the same handle and rewinds it
    // for earlier holders too.
    F->Position = 0;
    F->Closed = false;
    *Handle = &F->Protocol;
    return EFI_SUCCESS;
  }

  // Installs the shell and its parameters on Image.
  void InstallOn(EFI_HANDLE Image) {
    // The call takes the handle by address, so a copy is passed. With an existing Image both
    // protocols join that handle; they point into this object, which must outlive their use.
    // ModuleBootServices has to be captured beforehand.
    EFI_HANDLE H = Image;
    ModuleBootServices->InstallProtocolInterface(&H, &EFI_SHELL_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                 &Protocol);
    ModuleBootServices->InstallProtocolInterface(&H, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                                 EFI_NATIVE_INTERFACE, &Parameters);
  }
};
// Being inline, the definition can be included by several sources that then share one Active.
inline TestShell *TestShell::Active = nullptr;

} // namespace shelltest
