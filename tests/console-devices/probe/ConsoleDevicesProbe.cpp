// Test application: what the console variables hold, the DXE dispatcher's answer, and the
// controller doubles of --device as the boot manager's connection code meets them: the display
// controller's output before and after a plain and a recursive connect, the USB host
// controller's class bytes and a connect for a USB class short-form path.
#include "commonlib/pool/ConfigurationTable.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "pi/DxeServices.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/SimpleText.h"

namespace {

// Prints one line of text for each thing it asks the firmware, so that a host test can match the
// console output. The entry point dispatches drivers, prints the device lists, runs the display
// and USB host steps, then prints the output lists again. The connects made in between change the
// firmware's handles, which is the state these functions share, so a difference between the two
// listings comes from those steps. Moving a call therefore changes what the later lines show.
const EFI_GUID kGlobal = EFI_GLOBAL_VARIABLE;

// Writes name, attributes in hexadecimal and value bytes as unseparated digit pairs. A failed read
// prints the status instead, so a variable that is absent still gives a line.
VOID PrintVariable(const CHAR16 *Name) {
  UINT8 Data[512];
  // In: the buffer's capacity; out: the value's length, which bounds the loop below. A value over
  // 512 bytes fails with a buffer-too-small status and takes the error branch.
  UINTN Size = sizeof Data;
  UINT32 Attributes = 0;
  EFI_GUID Guid = kGlobal;
  EFI_STATUS Status = ModuleRuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), &Guid,
                                                         &Attributes, &Size, Data);
  if (EFI_ERROR(Status)) {
    PrintToConsole(u"%s %r\r\n", Name, Status);
    return;
  }
  // Attributes 6 is boot service access (2) plus runtime access (4); a non-volatile variable would
  // add 1.
  PrintToConsole(u"%s %x ", Name, Attributes);
  for (UINTN I = 0; I < Size; ++I) {
    PrintToConsole(u"%02x", Data[I]);
  }
  PrintToConsole(u"\r\n");
}

// PciRoot(0x0)/Pci(Device,0x0), optionally with AcpiAdr(0x80010100), and the end node.
#pragma pack(push, 1)
struct DisplayPath {
  // Each array holds one whole node, and its size must equal the length in the node's bytes 2 and
  // 3, because a path is walked by those lengths: 12 + 6 + 8 + 4 = 30 bytes without gaps.
  UINT8 Acpi[12];
  UINT8 Pci[6];
  UINT8 Adr[8];
  UINT8 End[4];
};
#pragma pack(pop)
// Numbers are little-endian: 00 01 01 80 is 0x80010100. The PCI node stores the function before
// the device, hence 0, 3.
DisplayPath gOutput = {{ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0},
                       {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 3},
                       {ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, 0, 0x00, 0x01, 0x01, 0x80},
                       {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}};

// Whether the output's exact path leads to a handle with Protocol.
BOOLEAN OutputHas(const EFI_GUID &Protocol) {
  auto *Rest = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&gOutput);
  EFI_HANDLE Handle = nullptr;
  // The lookup also succeeds for a parent that has Protocol, leaving Rest at the unmatched nodes.
  // Only a Rest at the end node proves an exact match.
  return !EFI_ERROR(ModuleBootServices->LocateDevicePath(&Protocol, &Rest, &Handle)) &&
         Rest->Type == END_DEVICE_PATH_TYPE;
}

VOID Display() {
  DisplayPath Controller = gOutput;
  // Overwrites the header of the copy's last node with an end node, so the path stops after Pci
  // and names the controller instead of its output.
  for (UINTN I = 0; I < 4; ++I) {
    Controller.Adr[I] = Controller.End[I];
  }
  auto *Rest = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Controller);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Rest, &Handle)) ||
      Rest->Type != END_DEVICE_PATH_TYPE) {
    PrintToConsole(u"display none\r\n");
    return;
  }
  PrintToConsole(u"display gop %d text %d\r\n", OutputHas(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID),
                 OutputHas(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  // A plain connect stops at the controller and leaves a new child handle unconnected. It is a
  // statement of its own because C++ does not fix the order of argument evaluation, and OutputHas
  // must look after it.
  EFI_STATUS Status = ModuleBootServices->ConnectController(Handle, nullptr, nullptr, FALSE);
  PrintToConsole(u"connect %r gop %d text %d\r\n", Status,
                 OutputHas(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID),
                 OutputHas(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  // TRUE goes on to the child handles. The status is printed, not acted on: the test expects Not
  // Found here although the text output appears.
  Status = ModuleBootServices->ConnectController(Handle, nullptr, nullptr, TRUE);
  PrintToConsole(u"recursive %r gop %d text %d\r\n", Status,
                 OutputHas(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID),
                 OutputHas(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  // The earlier lookup moved Rest, so it is set again, now to the output's path; Handle changes
  // from the controller to the output.
  Rest = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&gOutput);
  VOID *Text = nullptr;
  if (!EFI_ERROR(ModuleBootServices->LocateDevicePath(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Rest,
                                                      &Handle)) &&
      !EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                    &Text))) {
    auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Text);
    PrintToConsole(u"text mode %d\r\n", Out->Mode->Mode);
  }
}

VOID UsbHost() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // Finding no handle counts as an error, so beyond this branch there is at least one handle and a
  // buffer to free.
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID,
                                                       nullptr, &Count, &Handles))) {
    PrintToConsole(u"pci none\r\n");
    return;
  }
  // USB class 03 (HID) of any vendor and product, as a console's short form names a keyboard.
  const UINT8 UsbClass[] = {MESSAGING_DEVICE_PATH,
                            MSG_USB_CLASS_DP,
                            11,
                            0,
                            0xFF,
                            0xFF,
                            0xFF,
                            0xFF,
                            0x03,
                            0xFF,
                            0xFF,
                            END_DEVICE_PATH_TYPE,
                            END_ENTIRE_DEVICE_PATH_SUBTYPE,
                            4,
                            0};
  for (UINTN I = 0; I < Count; ++I) {
    VOID *Interface = nullptr;
    ModuleBootServices->HandleProtocol(Handles[I], &EFI_PCI_IO_PROTOCOL_GUID, &Interface);
    auto *Io = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
    UINT8 Class[3] = {};
    // Configuration offsets 9, 10 and 11 hold programming interface, subclass and base class, so a
    // controller of class 0C 03 prints in reverse, as 30 03 0C.
    Io->Pci.Read(Io, EfiPciIoWidthUint8, 9, 3, Class);
    // The same path is connected twice to show that a repeat is answered too, with both statuses
    // on one line.
    EFI_STATUS First = ModuleBootServices->ConnectController(
        Handles[I], nullptr,
        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(UsbClass)), FALSE);
    EFI_STATUS Again = ModuleBootServices->ConnectController(
        Handles[I], nullptr,
        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(UsbClass)), FALSE);
    PrintToConsole(u"pci %02x %02x %02x usb %r %r\r\n", Class[0], Class[1], Class[2], First, Again);
  }
  // LocateHandleBuffer allocates the array from pool and leaves freeing it to the caller.
  ReleasePool(Handles);
}

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindDxeServicesTable, nullptr},
};
// Computed from the array, so an added entry is counted without a second edit.
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

// Returns success whatever the steps found; their results are only in the text.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  PrintToConsole(u"dispatch %r\r\n", ModuleDxeServices->Dispatch());
  PrintVariable(u"ConInDev");
  PrintVariable(u"ConOutDev");
  PrintVariable(u"ErrOutDev");
  Display();
  UsbHost();
  PrintVariable(u"ConOutDev");
  PrintVariable(u"ErrOutDev");
  return EFI_SUCCESS;
}
