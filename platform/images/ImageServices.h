// Image services of the hosted platform: LoadImage, StartImage, Exit and UnloadImage over both
// image forms, and the entry points the runner uses to start an image from a host file.
#pragma once

#include "platform/core/Platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Forgets every image and plugs the image services into P's boot services table. Creates the
// platform's own image handle, the parent of the images the runner starts. Needs the handle
// database in place.
void InstallImageServices(Platform &P);

// The images security refuses from the next InstallImageServices on, each named by its file name
// (the last part of its file path, compared without case) or the GUID of its firmware file
// ("462caa21-7614-4503-836e-8ab6f4662331"). LoadImage loads such an image and answers
// EFI_SECURITY_VIOLATION with its handle; StartImage refuses it with the same status, so it can
// only be unloaded.
void ConfigureImageSecurity(std::vector<std::string> Refused);

// The handle that stands for the platform itself as an image (it carries a loaded image
// protocol), to be given as ParentImageHandle to LoadImage.
EFI_HANDLE PlatformImageHandle();

// Loads the image file at Path (either form) through LoadImage with the platform as parent. When
// the file lies on a volume (Volume, a handle with a device path, and VolumePath, its path there
// such as u"\\EFI\\BOOT\\BOOTX64.EFI"), the image's device is that volume and its file path the
// path on it; otherwise the file's name becomes its file path. On failure returns LoadImage's
// status, or EFI_NOT_FOUND for a file that cannot be read, with Error saying why; an image security
// refuses is unloaded again.
EFI_STATUS LoadImageFromHostFile(const std::string &Path, EFI_HANDLE *ImageHandle,
                                 std::string &Error, EFI_HANDLE Volume = nullptr,
                                 const std::u16string &VolumePath = {});

// Hands Options (Size bytes, copied) to a loaded image as its load options; the copy lives as
// long as the image. EFI_INVALID_PARAMETER when ImageHandle is not a loaded image.
EFI_STATUS SetImageLoadOptions(EFI_HANDLE ImageHandle, const void *Options, uint32_t Size);

// The memory types of an image's code and of the data it allocates, by PE subsystem
// (application, boot services driver, runtime driver); false for any other subsystem.
bool MemoryTypesOfSubsystem(uint16_t Subsystem, EFI_MEMORY_TYPE &Code, EFI_MEMORY_TYPE &Data);

} // namespace platform
