// Printer and scanner discovery on Windows through the system's own
// enumerations, with no outside program: the spooler's list of local and
// connected printers (EnumPrintersW) and the device installation API's
// list of present imaging devices (SetupAPI, the class WIA drives).
//
// The calls sit behind the narrow interface DeviceEnumeration, whose
// operations mirror the Windows procedures. The logic around them (buffer
// sizing, order of calls, closing the device list on every way out, which
// name a device goes by, what failure answers) is portable and lives in
// EnumeratePrinters and EnumerateScanners. The platform body behind
// PlatformEnumeration() exists on Windows only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/devices.h"

namespace commands {

// PRINTER_INFO_4W as the spooler lays it out in the caller's buffer: the
// strings live in the same buffer, after the records.
struct PrinterInfo4 {
  const char16_t* printerName = nullptr;
  const char16_t* serverName = nullptr;
  std::uint32_t attributes = 0;
};

// What a call came to.
enum class Enumerated {
  kOk,
  kTooSmall,     // the buffer is too small; *needed says how many bytes fit it
  kNoMoreItems,  // the index is past the last device
  kFailed,       // any other failure
};

// The device properties a scanner's name comes from.
enum class DeviceProperty {
  kFriendlyName,  // SPDRP_FRIENDLYNAME
  kDeviceDesc,    // SPDRP_DEVICEDESC
};

// Any thread may call; a device list is used by one thread at a time.
// Buffers are aligned for PrinterInfo4.
class DeviceEnumeration {
 public:
  using DeviceList = void*;

  virtual ~DeviceEnumeration() = default;

  // EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, NULL, 4,
  // buffer, size, needed, returned): fills buffer with *returned records.
  // A null buffer of size 0 asks only for *needed.
  virtual Enumerated EnumPrinters(std::byte* buffer, std::uint32_t size, std::uint32_t* needed,
                                  std::uint32_t* returned) = 0;

  // SetupDiGetClassDevsW for the imaging device class, present devices only.
  virtual Enumerated OpenImagingDevices(DeviceList* list) = 0;
  // SetupDiEnumDeviceInfo: kOk while index names a device of the list,
  // kNoMoreItems past the last one.
  virtual Enumerated EnumDevice(DeviceList list, std::uint32_t index) = 0;
  // SetupDiGetDeviceRegistryPropertyW of the device at index: a
  // zero-terminated UTF-16 text in buffer; kFailed when the device has no
  // such property.
  virtual Enumerated GetDeviceProperty(DeviceList list, std::uint32_t index, DeviceProperty p,
                                       std::byte* buffer, std::uint32_t size,
                                       std::uint32_t* needed) = 0;
  // SetupDiDestroyDeviceInfoList.
  virtual void CloseDevices(DeviceList list) = 0;
};

// The enumeration of this platform (Windows only); lives for the whole
// process. Its libraries are loaded on first use.
DeviceEnumeration& PlatformEnumeration();

// The printers' names in the spooler's order, cleaned as NameList's readers
// clean names (CleanNames). nullopt when the spooler lists none; an empty
// vector when it cannot be asked. A list that keeps growing between the
// sizing call and the filling call is asked again, a few times at most.
NameList EnumeratePrinters(DeviceEnumeration& e);

// The present imaging devices' names (the friendly name, else the device
// description), in the order the device list gives them, cleaned as above.
// nullopt when there is none; an empty vector when the list cannot be
// opened or read. A device without either name is left out. The device
// list is closed on every way out.
NameList EnumerateScanners(DeviceEnumeration& e);

}  // namespace commands
