// POSIX: the physical memory, bounded by the address-space limit.
#include "MemoryLimit.h"

#include <sys/resource.h>
#include <unistd.h>

std::uint64_t PlatformMemoryLimit() {
    const long nPages = sysconf(_SC_PHYS_PAGES);
    const long nPageSize = sysconf(_SC_PAGESIZE);
    std::uint64_t nLimit = UINT64_MAX;
    if (nPages > 0 && nPageSize > 0)
        nLimit = static_cast<std::uint64_t>(nPages) * static_cast<std::uint64_t>(nPageSize);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(limit.rlim_cur) < nLimit)
        nLimit = static_cast<std::uint64_t>(limit.rlim_cur);
    return nLimit;
}
