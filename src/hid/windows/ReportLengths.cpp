// The report lengths of an open HID collection, from its preparsed data.

#include "hid/windows/WindowsHid.h"

#include "hid/windows/HidApi.h"

bool QueryReportLengths(void* device, ReportLengths& lengths)
{
    const HidApi* api = SystemHidApi();
    if (api == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!api->GetPreparsedData(static_cast<HANDLE>(device), &preparsed)) return false;
    HIDP_CAPS caps{};
    const NTSTATUS status = api->GetCaps(preparsed, &caps);
    // Freed before the status is tested, so both ways out release it; caps holds its own copy of
    // the numbers.
    api->FreePreparsedData(preparsed);
    // HidP_GetCaps reports through its return value, so the last error promised to the caller is
    // set by hand.
    if (status != HIDP_STATUS_SUCCESS) {
        ::SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    lengths.input = caps.InputReportByteLength;
    lengths.output = caps.OutputReportByteLength;
    return true;
}
