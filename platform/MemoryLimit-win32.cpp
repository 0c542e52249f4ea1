// Windows: the physical memory, bounded by the user part of the address space.
#include "MemoryLimit.h"

#include "Kernel.h"

std::uint64_t PlatformMemoryLimit() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
    // The user part of the address space bounds a 32-bit process below the physical memory.
    return status.ullTotalPhys < status.ullTotalVirtual ? status.ullTotalPhys
                                                        : status.ullTotalVirtual;
}
