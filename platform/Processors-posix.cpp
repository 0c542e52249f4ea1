// POSIX: the processors of the launcher's affinity mask, as GetSystemInfo counts them.
#include "Processors.h"

#include "Kernel.h"

unsigned int PlatformProcessorCount() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}
