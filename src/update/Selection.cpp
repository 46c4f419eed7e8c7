#include "update/Selection.h"

#include "diag/Trace.h"

SelectionStatus SelectFirmware(const std::string& path, FirmwareFile& file, SectionHeaders& sections,
                               UpdateLog& log)
{
    file.Open(path);
    return SelectOpenedFirmware(file, sections, log);
}

SelectionStatus SelectOpenedFirmware(FirmwareFile& file, SectionHeaders& sections, UpdateLog& log)
{
    const bool opened = file.IsOpen();
    Trace("打开文件\n");
    log.OpenUpdateLog();
    log.LogLine("打开文件\r\n");
    if (!opened) {
        // A path that is no firmware file at all is told as a mismatch; one that
        // cannot be read stays quiet.
        if (!file.Refused()) return SelectionStatus::kUnreadable;
        log.LogLine("文件不匹配");
        return SelectionStatus::kNotFirmware;
    }

    log.LogLine("打开文件成功\r\n");
    uint8_t header[kSectionHeaderSize] = {};
    const size_t got = file.ReadAt(0, header, kSectionHeaderSize);
    sections.bytesRead[0] = got;
    if (got == kSectionHeaderSize) sections.headers[0] = zq_firmware_header::Parse(header);
    Trace("读取文件\n");
    if (got < kSectionHeaderSize) {
        log.LogLine("文件不匹配");
        return SelectionStatus::kShortHeader;
    }
    log.LogLine("读取crc\r\n");
    Trace("读取CRC\n");
    return SelectionStatus::kReady;
}
