// The USB I/O protocol of a USB interface and the standard USB descriptors it returns.
#pragma once

#include "uefi/SystemTable.h"

// Declares the call interface a driver uses to talk to one USB interface of a device, with the
// wire-format records those calls exchange. A driver typically reads the interface descriptor to
// decide whether it supports the device, then walks the endpoint descriptors and passes a chosen
// EndpointAddress to the bulk, interrupt or isochronous calls. Control transfers take an
// EFI_USB_DEVICE_REQUEST and a direction instead. The records are packed and their sizes asserted,
// because their bytes go to and come from the device unchanged.
inline constexpr EFI_GUID EFI_USB_IO_PROTOCOL_GUID = {
    0x2b2f68d6, 0x0cd2, 0x44cf, {0x8e, 0x8b, 0xbb, 0xa2, 0x0b, 0x1b, 0x5b, 0x75}};

#pragma pack(push, 1)
// The setup packet of a control transfer. Bit 7 of RequestType gives the direction on the wire
// (set means device to host), so it has to agree with the EFI_USB_DATA_DIRECTION passed alongside.
struct EFI_USB_DEVICE_REQUEST {
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
};
static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8);

struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Binary-coded decimal: 0x0210 reads as USB 2.1. BcdDevice has the same form.
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // This and the next two fields are string indexes, not text. Pass one as StringID to
  // UsbGetStringDescriptor; 0 means the device has no such string.
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);

struct EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Covers the configuration descriptor plus the interface, endpoint and other descriptors that
  // follow it, so it is normally larger than Length, which is 9.
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  UINT8 MaxPower;
};
// Packing matters here: the UINT16 would otherwise round the nine bytes up to ten.
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);

struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);

struct EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Bit 7 is the direction and the low four bits the number: 0x81 is IN endpoint 1, 0x02 is OUT
  // endpoint 2. Pass the whole byte as DeviceEndpoint, direction bit included.
  UINT8 EndpointAddress;
  // The low two bits give the transfer type: 0 control, 1 isochronous, 2 bulk, 3 interrupt. They
  // decide which transfer call fits the endpoint.
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);
#pragma pack(pop)

// The fixed UINT32 base keeps the argument four bytes wide whatever the compiler's enum settings.
// EfiUsbNoData goes with requests that have no data stage.
enum EFI_USB_DATA_DIRECTION : UINT32 { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData };

// USB interface class of mass-storage devices and the sub-classes that tell the medium.
inline constexpr UINT8 USB_MASS_STORE_CLASS = 0x08;
inline constexpr UINT8 USB_MASS_STORE_8020I = 0x02;
inline constexpr UINT8 USB_MASS_STORE_QIC = 0x03;
inline constexpr UINT8 USB_MASS_STORE_UFI = 0x04;
inline constexpr UINT8 USB_MASS_STORE_8070I = 0x05;
inline constexpr UINT8 USB_MASS_STORE_SCSI = 0x06;

struct EFI_USB_IO_PROTOCOL;
using EFI_ASYNC_USB_TRANSFER_CALLBACK = EFI_STATUS(EFIAPI *)(VOID *Data, UINTN DataLength,
                                                             VOID *Context, UINT32 Status);
using EFI_USB_IO_CONTROL_TRANSFER = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                         EFI_USB_DEVICE_REQUEST *Request,
                                                         EFI_USB_DATA_DIRECTION Direction,
                                                         UINT32 Timeout, VOID *Data,
                                                         UINTN DataLength, UINT32 *Status);
using EFI_USB_IO_BULK_TRANSFER = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                      UINT8 DeviceEndpoint, VOID *Data,
                                                      UINTN *DataLength, UINTN Timeout,
                                                      UINT32 *Status);
using EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI *)(
    EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, BOOLEAN IsNewTransfer, UINTN PollingInterval,
    UINTN DataLength, EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack, VOID *Context);
using EFI_USB_IO_SYNC_INTERRUPT_TRANSFER = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                                UINT8 DeviceEndpoint, VOID *Data,
                                                                UINTN *DataLength, UINTN Timeout,
                                                                UINT32 *Status);
using EFI_USB_IO_ISOCHRONOUS_TRANSFER = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                             UINT8 DeviceEndpoint, VOID *Data,
                                                             UINTN DataLength, UINT32 *Status);
using EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER = EFI_STATUS(EFIAPI *)(
    EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength,
    EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID *Context);
using EFI_USB_IO_GET_DEVICE_DESCRIPTOR =
    EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
using EFI_USB_IO_GET_CONFIG_DESCRIPTOR = EFI_STATUS(EFIAPI *)(
    EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
using EFI_USB_IO_GET_INTERFACE_DESCRIPTOR = EFI_STATUS(EFIAPI *)(
    EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
using EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR =
    EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex,
                         EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
using EFI_USB_IO_GET_STRING_DESCRIPTOR = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                              UINT16 LangID, UINT8 StringID,
                                                              CHAR16 **String);
using EFI_USB_IO_GET_SUPPORTED_LANGUAGE = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This,
                                                               UINT16 **LangIDTable,
                                                               UINT16 *TableSize);
using EFI_USB_IO_PORT_RESET = EFI_STATUS(EFIAPI *)(EFI_USB_IO_PROTOCOL *This);

// The firmware fills in this table, so the order and signatures of the members are a binary
// contract: inserting or moving one makes callers jump to the wrong function.
struct EFI_USB_IO_PROTOCOL {
  EFI_USB_IO_CONTROL_TRANSFER UsbControlTransfer;
  // DataLength is a pointer here: it carries the buffer size in and the count actually transferred
  // out, unlike the by-value length of UsbControlTransfer.
  EFI_USB_IO_BULK_TRANSFER UsbBulkTransfer;
  // One entry both starts and stops polling: IsNewTransfer TRUE submits the request with its
  // callback, FALSE cancels the one running on that endpoint.
  EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER UsbAsyncInterruptTransfer;
  EFI_USB_IO_SYNC_INTERRUPT_TRANSFER UsbSyncInterruptTransfer;
  EFI_USB_IO_ISOCHRONOUS_TRANSFER UsbIsochronousTransfer;
  EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  // Supplies the LangID values that UsbGetStringDescriptor accepts. TableSize counts bytes, so two
  // languages give 4.
  EFI_USB_IO_GET_SUPPORTED_LANGUAGE UsbGetSupportedLanguages;
  EFI_USB_IO_PORT_RESET UsbPortReset;
};
