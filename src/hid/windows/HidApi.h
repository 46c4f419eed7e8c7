#pragma once

#include "hid/windows/WindowsHid.h"

// The HID class and device-setup services, taken from System32 only. A static
// import is looked up beside the .exe first, so a hid.dll planted in Downloads
// beside the updater would run inside it.
struct HidApi {
    decltype(&::HidD_GetAttributes) GetAttributes;
    decltype(&::HidD_GetPreparsedData) GetPreparsedData;
    decltype(&::HidD_FreePreparsedData) FreePreparsedData;
    decltype(&::HidP_GetCaps) GetCaps;
    decltype(&::SetupDiGetClassDevsW) GetClassDevs;
    decltype(&::SetupDiEnumDeviceInterfaces) EnumDeviceInterfaces;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) GetDeviceInterfaceDetail;
    decltype(&::SetupDiDestroyDeviceInfoList) DestroyDeviceInfoList;
};

// Resolved on first use, once for the process; null (with a trace line) when a
// library or one of its functions is missing: then no controller is found.
const HidApi* SystemHidApi();

// What tells where an interface's device is plugged in, from the same System32
// rule. Apart from HidApi: without it controllers are still found, their port unknown.
struct PortApi {
    decltype(&::SetupDiCreateDeviceInfoList) CreateDeviceInfoList;
    decltype(&::SetupDiOpenDeviceInterfaceW) OpenDeviceInterface;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) GetDeviceInterfaceDetail;
    decltype(&::SetupDiOpenDeviceInfoW) OpenDeviceInfo;
    decltype(&::SetupDiGetDeviceRegistryPropertyW) GetDeviceRegistryProperty;
    decltype(&::SetupDiDestroyDeviceInfoList) DestroyDeviceInfoList;
    decltype(&::CM_Get_Parent) GetParent;
    decltype(&::CM_Get_Device_IDW) GetDeviceId;
};

// Null (with a trace line) when cfgmgr32 or one of these functions is missing.
const PortApi* SystemPortApi();

// The HID interface class, fixed by the system; what HidD_GetHidGuid returns.
inline constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF,
                                            {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
