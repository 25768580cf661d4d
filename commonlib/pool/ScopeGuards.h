// Scope guards for what a driver takes and must give back: a raised task priority level, an
// opened protocol, a loaded image. Each gives back in its destructor, so every early return
// releases exactly what was taken, in reverse order of acquisition.
#pragma once

#include "commonlib/pool/ServiceTables.h"

// Raises the task priority level to NewTpl for the guard's lifetime.
class TplGuard {
public:
  explicit TplGuard(EFI_TPL NewTpl) : Previous(ModuleBootServices->RaiseTPL(NewTpl)) {}
  ~TplGuard() { ModuleBootServices->RestoreTPL(Previous); }
  TplGuard(const TplGuard &) = delete;
  TplGuard &operator=(const TplGuard &) = delete;

private:
  EFI_TPL Previous;
};

// A protocol opened with OpenProtocol and closed with the same handles when the guard ends.
class OpenedProtocol {
public:
  OpenedProtocol() = default;
  ~OpenedProtocol() { Close(); }
  OpenedProtocol(const OpenedProtocol &) = delete;
  OpenedProtocol &operator=(const OpenedProtocol &) = delete;

  // Opens Protocol on Handle for Agent (and Controller) with Attributes; the OpenProtocol
  // status. A guard that already holds an open closes it first.
  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                  EFI_HANDLE Controller, UINT32 Attributes) {
    Close();
    VOID *Found = nullptr;
    EFI_STATUS Status =
        ModuleBootServices->OpenProtocol(Handle, Protocol, &Found, Agent, Controller, Attributes);
    if (!EFI_ERROR(Status)) {
      this->Handle = Handle;
      this->Protocol = Protocol;
      this->Agent = Agent;
      this->Controller = Controller;
      this->Found = Found;
    }
    return Status;
  }

  // The interface opened; NULL when nothing is open.
  template <typename T> T *As() const { return static_cast<T *>(Found); }
  explicit operator bool() const { return Protocol != nullptr; }

  // Closes the open now (if any).
  void Close() {
    if (Protocol != nullptr) {
      ModuleBootServices->CloseProtocol(Handle, Protocol, Agent, Controller);
      Protocol = nullptr;
    }
    Found = nullptr;
  }

private:
  EFI_HANDLE Handle = nullptr;
  const EFI_GUID *Protocol = nullptr;
  EFI_HANDLE Agent = nullptr;
  EFI_HANDLE Controller = nullptr;
  VOID *Found = nullptr;
};

// An image handle from LoadImage, unloaded when the guard ends unless Release() hands it on
// (an image that started and stays resident).
class LoadedImageGuard {
public:
  explicit LoadedImageGuard(EFI_HANDLE Image = nullptr) : Image(Image) {}
  ~LoadedImageGuard() { Reset(); }
  LoadedImageGuard(const LoadedImageGuard &) = delete;
  LoadedImageGuard &operator=(const LoadedImageGuard &) = delete;

  EFI_HANDLE Get() const { return Image; }
  // Where LoadImage stores the handle; any image held is unloaded first.
  EFI_HANDLE *Out() {
    Reset();
    return &Image;
  }
  EFI_HANDLE Release() {
    EFI_HANDLE Result = Image;
    Image = nullptr;
    return Result;
  }
  // Unloads the image held (if any) and holds NewImage.
  void Reset(EFI_HANDLE NewImage = nullptr) {
    if (Image != nullptr) {
      ModuleBootServices->UnloadImage(Image);
    }
    Image = NewImage;
  }

private:
  EFI_HANDLE Image;
};
