// Test image: finds the graphics output protocol on the console's handle, sets the 640x480 mode
// and draws a pattern with every kind of block transfer: fills, a gradient from a buffer (whole,
// and a part of it through a row pitch wider than the part), and an overlapping copy of the
// gradient on the screen. It reads the copy back and fails with EFI_CRC_ERROR when it is not the
// gradient.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/GraphicsOutput.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

constexpr UINTN kGradientWidth = 32;
constexpr UINTN kGradientHeight = 8;

EFI_GRAPHICS_OUTPUT_BLT_PIXEL Gradient(UINTN X, UINTN Y) {
  return {UINT8(0x80), UINT8(Y * 32), UINT8(X * 8), 0};
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->HandleProtocol(SystemTable->ConsoleOutHandle,
                                                                &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                                reinterpret_cast<VOID **>(&Gop));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Mode = 0;
  for (; Mode < Gop->Mode->MaxMode; ++Mode) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info))) {
      return EFI_DEVICE_ERROR;
    }
    bool Vga = Info->HorizontalResolution == 640 && Info->VerticalResolution == 480;
    SystemTable->BootServices->FreePool(Info);
    if (Vga) {
      break;
    }
  }
  if (Mode == Gop->Mode->MaxMode || EFI_ERROR(Gop->SetMode(Gop, Mode))) {
    return EFI_UNSUPPORTED;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background = {0x30, 0x20, 0x10, 0};
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Red = {0x00, 0x00, 0xFF, 0};
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Buffer[kGradientHeight][kGradientWidth];
  for (UINTN Y = 0; Y < kGradientHeight; ++Y) {
    for (UINTN X = 0; X < kGradientWidth; ++X) {
      Buffer[Y][X] = Gradient(X, Y);
    }
  }
  const UINTN Pitch = sizeof Buffer[0];
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = &Buffer[0][0];
  if (EFI_ERROR(Gop->Blt(Gop, &Background, EfiBltVideoFill, 0, 0, 0, 0, 640, 480, 0)) ||
      EFI_ERROR(Gop->Blt(Gop, &Red, EfiBltVideoFill, 0, 0, 100, 50, 200, 100, 0)) ||
      EFI_ERROR(Gop->Blt(Gop, Pixels, EfiBltBufferToVideo, 0, 0, 10, 10, kGradientWidth,
                         kGradientHeight, 0)) ||
      EFI_ERROR(Gop->Blt(Gop, Pixels, EfiBltBufferToVideo, 4, 2, 400, 400, 8, 4, Pitch)) ||
      EFI_ERROR(Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, 10, 10, 20, 14, kGradientWidth,
                         kGradientHeight, 0))) {
    return EFI_DEVICE_ERROR;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Back[kGradientHeight][kGradientWidth] = {};
  if (EFI_ERROR(Gop->Blt(Gop, &Back[0][0], EfiBltVideoToBltBuffer, 20, 14, 0, 0, kGradientWidth,
                         kGradientHeight, 0))) {
    return EFI_DEVICE_ERROR;
  }
  for (UINTN Y = 0; Y < kGradientHeight; ++Y) {
    for (UINTN X = 0; X < kGradientWidth; ++X) {
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL G = Gradient(X, Y);
      if (Back[Y][X].Red != G.Red || Back[Y][X].Green != G.Green || Back[Y][X].Blue != G.Blue) {
        return EFI_CRC_ERROR;
      }
    }
  }
  return EFI_SUCCESS;
}
