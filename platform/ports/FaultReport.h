// The one-line report of a fault in a loaded image: the images' address ranges with their names,
// kept where a signal handler can read them without allocating, and the report itself.
//
// The report names the signal, the image, the offset of the faulting instruction in it (for a PE32+
// image, the RVA), its first bytes and the faulting address, e.g.
//   platform: SIGSEGV in crashprobe.efi at offset 0x1234 (bytes 8b 04 25 00 00 00 00 c3),
//   address 0x0
// (one line, after the crash hook restored the terminal), and the run ends with kFaultExitStatus.
#pragma once

#include <cstdint>

namespace platform {

// The runner's exit status after a fault in an image.
inline constexpr int kFaultExitStatus = 125;

// Records that [Base, Base + Size) is the image Name (copied, cut to fit). A full table drops the
// record: the image's faults then take the default course.
void RegisterImageRange(const void *Base, uint64_t Size, const char *Name);

// Forgets the range that starts at Base.
void ForgetImageRange(const void *Base);

// For the fault handler: when Rip lies in a recorded image, or elsewhere in the platform's RAM
// (code an image loaded there itself), writes the report to standard error and returns true.
// Async-signal-safe.
bool ReportImageFault(int Signal, uint64_t Rip, uint64_t Address);

} // namespace platform
