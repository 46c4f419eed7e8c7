#pragma once

// What the benchmarks share: their firmware file and the process's CPU time.

#include "protocol/BootFrame.h"
#include "samplefw/FirmwareBuilder.h"

#include <sys/resource.h>

#include <cstdint>
#include <vector>

// A file whose image 0 is `pages` pages of noise; images 1 and 2 empty.
inline std::vector<uint8_t> FirmwareOfPages(uint32_t pages)
{
    std::vector<FirmwareSection> sections(3);
    for (uint32_t i = 0; i < 3; ++i) {
        sections[i].header.pid = kGamepadType;
        sections[i].header.version = i + 1;
    }
    sections[0].image = PseudoRandomBytes(size_t{pages} * kPageSize, 0xBE4C);
    return BuildFirmwareFile(sections);
}

// User and system time of the whole process, every thread's, in seconds.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
