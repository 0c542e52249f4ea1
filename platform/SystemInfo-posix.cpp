// System information: the processors and page size of this machine, and the current directory.
#include "SystemInfo-posix.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "LastError-posix.h"

namespace {

// Windows' PROCESSOR_ARCHITECTURE_* numbers, for what the field is worth here.
WORD ProcessorArchitecture() {
#if defined(__x86_64__)
    return 9;
#elif defined(__aarch64__)
    return 12;
#elif defined(__i386__)
    return 0;
#elif defined(__arm__)
    return 5;
#else
    return 0xFFFF;
#endif
}

// CPUs this process may run on, as nproc counts them; 0 when the mask cannot be read.
DWORD AffinityCount(DWORD_PTR& mask) {
    mask = 0;
    for (int nCpus = CPU_SETSIZE; nCpus <= (1 << 20); nCpus *= 2) {
        cpu_set_t* pSet = CPU_ALLOC(nCpus);
        if (pSet == nullptr) return 0;
        size_t nSize = CPU_ALLOC_SIZE(nCpus);
        CPU_ZERO_S(nSize, pSet);
        if (sched_getaffinity(0, nSize, pSet) == 0) {
            DWORD nCount = static_cast<DWORD>(CPU_COUNT_S(nSize, pSet));
            for (int cpu = 0; cpu < static_cast<int>(sizeof(DWORD_PTR) * 8); ++cpu)
                if (CPU_ISSET_S(cpu, nSize, pSet)) mask |= DWORD_PTR(1) << cpu;
            CPU_FREE(pSet);
            return nCount;
        }
        int nError = errno;
        CPU_FREE(pSet);
        if (nError != EINVAL) return 0;  // EINVAL: the kernel's mask is larger; try again
    }
    return 0;
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    if (lpSystemInfo == nullptr) return;
    *lpSystemInfo = SYSTEM_INFO{};
    long nPage = sysconf(_SC_PAGESIZE);
    lpSystemInfo->dwPageSize = nPage > 0 ? static_cast<DWORD>(nPage) : 4096;
    lpSystemInfo->dwAllocationGranularity = lpSystemInfo->dwPageSize;
    lpSystemInfo->wProcessorArchitecture = ProcessorArchitecture();
    lpSystemInfo->lpMinimumApplicationAddress =
        reinterpret_cast<LPVOID>(static_cast<uintptr_t>(lpSystemInfo->dwPageSize));

    DWORD_PTR mask = 0;
    DWORD nCount = AffinityCount(mask);
    if (nCount == 0) {
        long nOnline = sysconf(_SC_NPROCESSORS_ONLN);
        nCount = nOnline > 0 ? static_cast<DWORD>(nOnline) : 1;
    }
    lpSystemInfo->dwNumberOfProcessors = nCount;
    lpSystemInfo->dwActiveProcessorMask = mask;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string directory(256, '\0');
    while (getcwd(&directory[0], directory.size()) == nullptr) {
        if (errno != ERANGE) {
            SetLastError(static_cast<DWORD>(errno));
            return 0;
        }
        directory.resize(directory.size() * 2);
    }
    DWORD nLength = static_cast<DWORD>(std::strlen(directory.c_str()));
    // Windows semantics: the size needed, terminator included, when it does not fit, and the
    // buffer left untouched.
    if (lpBuffer == nullptr || nBufferLength <= nLength) return nLength + 1;
    std::memcpy(lpBuffer, directory.c_str(), nLength + 1);
    return nLength;
}
