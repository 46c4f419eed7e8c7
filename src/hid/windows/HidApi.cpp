/*
 * Builds two tables of system functions at run time, one to find and query HID interfaces and one
 * to climb the device tree from an interface. The first call of an accessor loads the DLLs, looks
 * up each name and keeps the outcome, table or null, in a function-local static; later calls
 * return the same pointer. A single missing name discards the whole table, so a caller tests the
 * table once and not each function.
 */
#include "hid/windows/HidApi.h"

#include "diag/Trace.h"

#include <memory>

namespace {

template <typename Function>
bool Resolve(HMODULE library, const char* name, Function& function)
{
    const FARPROC address = ::GetProcAddress(library, name);
    if (address == nullptr) Trace("%s missing from the system's device libraries\n", name);
    // Through the one pointer type the compiler lets stand for any function.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return address != nullptr;
}

HMODULE LoadSystemLibrary(const wchar_t* name)
{
    const HMODULE library = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) Trace("cannot load %ls from System32: error %lu\n", name, ::GetLastError());
    return library;
}

std::unique_ptr<HidApi> Load()
{
    const HMODULE hid = LoadSystemLibrary(L"hid.dll");
    const HMODULE setup = LoadSystemLibrary(L"setupapi.dll");
    // Tested after both loads, so the trace names each library that failed and not just the first.
    if (hid == nullptr || setup == nullptr) return nullptr;
    auto api = std::make_unique<HidApi>();
    // Every name is tried, so the trace lists all that are missing.
    bool all = Resolve(hid, "HidD_GetAttributes", api->GetAttributes);
    // Resolve stands to the left of && on purpose: the other way round, one earlier failure would
    // short-circuit the look-up and its trace line.
    all = Resolve(hid, "HidD_GetPreparsedData", api->GetPreparsedData) && all;
    all = Resolve(hid, "HidD_FreePreparsedData", api->FreePreparsedData) && all;
    all = Resolve(hid, "HidP_GetCaps", api->GetCaps) && all;
    all = Resolve(setup, "SetupDiGetClassDevsW", api->GetClassDevs) && all;
    all = Resolve(setup, "SetupDiEnumDeviceInterfaces", api->EnumDeviceInterfaces) && all;
    all = Resolve(setup, "SetupDiGetDeviceInterfaceDetailW", api->GetDeviceInterfaceDetail) && all;
    all = Resolve(setup, "SetupDiDestroyDeviceInfoList", api->DestroyDeviceInfoList) && all;
    // The libraries stay loaded for the process: the table points into them.
    return all ? std::move(api) : nullptr;
}

std::unique_ptr<PortApi> LoadPortApi()
{
    const HMODULE setup = LoadSystemLibrary(L"setupapi.dll");
    const HMODULE config = LoadSystemLibrary(L"cfgmgr32.dll");
    if (setup == nullptr || config == nullptr) return nullptr;
    auto api = std::make_unique<PortApi>();
    bool all = Resolve(setup, "SetupDiCreateDeviceInfoList", api->CreateDeviceInfoList);
    all = Resolve(setup, "SetupDiOpenDeviceInterfaceW", api->OpenDeviceInterface) && all;
    all = Resolve(setup, "SetupDiGetDeviceInterfaceDetailW", api->GetDeviceInterfaceDetail) && all;
    all = Resolve(setup, "SetupDiOpenDeviceInfoW", api->OpenDeviceInfo) && all;
    all = Resolve(setup, "SetupDiGetDeviceRegistryPropertyW", api->GetDeviceRegistryProperty) && all;
    all = Resolve(setup, "SetupDiDestroyDeviceInfoList", api->DestroyDeviceInfoList) && all;
    all = Resolve(config, "CM_Get_Parent", api->GetParent) && all;
    all = Resolve(config, "CM_Get_Device_IDW", api->GetDeviceId) && all;
    // A table with gaps is freed here rather than handed out, since a caller would call through a
    // null pointer.
    return all ? std::move(api) : nullptr;
}

} // namespace

const HidApi* SystemHidApi()
{
    // Initialised once even when threads race to the first call. A failure is kept as well: null
    // stays null until the process ends, with no second try.
    static const std::unique_ptr<HidApi> api = Load();
    return api.get();
}

const PortApi* SystemPortApi()
{
    static const std::unique_ptr<PortApi> api = LoadPortApi();
    return api.get();
}
