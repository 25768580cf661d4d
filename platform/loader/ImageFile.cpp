// Loading of both image forms behind one record.
#include "platform/loader/ImageFile.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {

// The size test comes first so that the byte reads stay inside short or empty data. Four matching
// bytes only choose the dlopen route; whether the object can really be loaded is decided there.
bool IsElf(const std::vector<uint8_t> &Data) {
  return Data.size() >= 4 && Data[0] == 0x7F && Data[1] == 'E' && Data[2] == 'L' && Data[3] == 'F';
}

// Bytes from the object's load address to the end of its highest loaded segment.
uint64_t LoadedSpan(uintptr_t LoadAddress) {
  // The callback is a plain function pointer and cannot capture, so the address to look for goes
  // in, and the span comes out, through this struct.
  struct Query {
    uintptr_t Address;
    uint64_t Span;
  } Q{LoadAddress, 0};
  dl_iterate_phdr(
      [](dl_phdr_info *Info, size_t, void *Data) {
        auto *Q = static_cast<Query *>(Data);
        // Returning 0 makes dl_iterate_phdr go on to the next object; the 1 after the segment loop
        // ends the walk once the match is measured.
        if (Info->dlpi_addr != Q->Address) {
          return 0;
        }
        for (int I = 0; I < Info->dlpi_phnum; ++I) {
          const auto &Ph = Info->dlpi_phdr[I];
          // Segment addresses are relative to the load address, so the largest end is the span.
          // Segments at 0 with size 0x800 and at 0x2000 with size 0x500 give 0x2500. The memory
          // size counts zero-filled data that the file does not hold.
          if (Ph.p_type == PT_LOAD && Ph.p_vaddr + Ph.p_memsz > Q->Span) {
            Q->Span = Ph.p_vaddr + Ph.p_memsz;
          }
        }
        return 1;
      },
      &Q);
  return Q.Span;
}

bool LoadSharedObject(const std::vector<uint8_t> &Data, ImageFile &Image, std::string &Error) {
  // dlopen needs a path: hand it an anonymous in-memory file holding the bytes.
  int Fd = memfd_create("fw-image", MFD_CLOEXEC);
  if (Fd < 0) {
    Error = std::string("memfd_create: ") + std::strerror(errno);
    return false;
  }
  size_t Done = 0;
  while (Done < Data.size()) {
    // write may take fewer bytes than asked, so each pass goes on from Done.
    ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
    if (N <= 0) {
      Error = std::string("writing the image: ") + std::strerror(errno);
      close(Fd);
      return false;
    }
    Done += size_t(N);
  }
  std::string Path = "/proc/self/fd/" + std::to_string(Fd);
  // RTLD_NOW resolves symbols here, so an unresolved function makes the load fail with a message
  // instead of stopping the image at its first call.
  void *Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    close(Fd);
    Error = std::string("dlopen: ") + dlerror();
    return false;
  }
  void *Entry = dlsym(Handle, "ImageEntryPoint");
  auto *Subsystem = static_cast<const uint16_t *>(dlsym(Handle, "gHostImageSubsystem"));
  if (Entry == nullptr || Subsystem == nullptr) {
    dlclose(Handle);
    close(Fd);
    Error = "shared object is not an image (no ImageEntryPoint or gHostImageSubsystem)";
    return false;
  }
  // The record is filled only after both required symbols are found. A failure before this leaves
  // Kind at None, and UnloadImageFile then has nothing to release.
  Image.Kind = ImageFile::Form::SharedObject;
  Image.Handle = Handle;
  Image.MemoryFd = Fd;
  Image.Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Entry);
  Image.Subsystem = *Subsystem;
  auto *Hii = static_cast<const uint8_t *>(dlsym(Handle, "gHostImageHiiPackageList"));
  auto *HiiSize = static_cast<const uint32_t *>(dlsym(Handle, "gHostImageHiiPackageListSize"));
  // The package list is optional, but a pointer without its size is of no use, so both symbols
  // must exist or neither is taken.
  if (Hii != nullptr && HiiSize != nullptr) {
    Image.HiiPackageList = Hii;
    Image.HiiPackageListSize = *HiiSize;
  }
  link_map *Map = nullptr;
  // A failed query does not fail the load: Base stays null and Size 0.
  if (dlinfo(Handle, RTLD_DI_LINKMAP, &Map) == 0 && Map != nullptr) {
    Image.Base = reinterpret_cast<void *>(Map->l_addr);
    Image.Size = LoadedSpan(Map->l_addr);
  }
  return true;
}

} // namespace

bool ReadWholeFile(const std::string &Path, std::vector<uint8_t> &Data, std::string &Error) {
  Data.clear();
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    Error = Path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t Buffer[65536];
  for (;;) {
    ssize_t N = read(Fd, Buffer, sizeof Buffer);
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      Error = Path + ": " + std::strerror(errno);
      close(Fd);
      return false;
    }
    // Zero bytes means end of file, so an empty file succeeds with empty Data.
    if (N == 0) {
      break;
    }
    Data.insert(Data.end(), Buffer, Buffer + N);
  }
  close(Fd);
  return true;
}

bool LoadImageFromBuffer(const std::vector<uint8_t> &Data, ImageFile &Image, std::string &Error,
                         const PagePlacement *Placement) {
  // This overwrites the record without releasing it, so an image still loaded in it must go
  // through UnloadImageFile first.
  Image = ImageFile{};
  if (IsElf(Data)) {
    return LoadSharedObject(Data, Image, Error);
  }
  if (!LoadPeImage(Data, Image.Pe, Error, Placement)) {
    return false;
  }
  Image.Kind = ImageFile::Form::Pe;
  Image.Base = Image.Pe.Base;
  Image.Size = Image.Pe.Size;
  // The entry RVA counts from the mapped base: base 0x40000000 and RVA 0x1000 give 0x40001000.
  Image.Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Image.Pe.Base + Image.Pe.EntryRva);
  Image.Subsystem = Image.Pe.Subsystem;
  Image.HiiPackageList = Image.Pe.HiiPackageList;
  Image.HiiPackageListSize = Image.Pe.HiiPackageListSize;
  return true;
}

bool LoadImageFromPath(const std::string &Path, ImageFile &Image, std::string &Error) {
  std::vector<uint8_t> Data;
  if (!ReadWholeFile(Path, Data, Error)) {
    return false;
  }
  if (!LoadImageFromBuffer(Data, Image, Error)) {
    // Only this error gets the path put in front, because ReadWholeFile already names it in its
    // own messages.
    Error = Path + ": " + Error;
    return false;
  }
  return true;
}

void UnloadImageFile(ImageFile &Image) {
  if (Image.Kind == ImageFile::Form::Pe) {
    UnloadPeImage(Image.Pe);
  } else if (Image.Kind == ImageFile::Form::SharedObject && Image.Handle != nullptr) {
    dlclose(Image.Handle);
  }
  if (Image.MemoryFd >= 0) {
    close(Image.MemoryFd);
  }
  // Back to the empty record, so a second call finds no handle, mapping or descriptor to release
  // twice.
  Image = ImageFile{};
}

} // namespace platform
