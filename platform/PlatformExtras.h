// What the launcher needs of the operating system beyond the kernel's own names.
#pragma once

#include <string>

/// Separator between a directory and a file name in a path.
#ifdef _WIN32
constexpr char PLATFORM_PATH_SEPARATOR = '\\';
#else
constexpr char PLATFORM_PATH_SEPARATOR = '/';
#endif

/// Most processes the launcher may run at once: the wait's handle limit on Windows, none elsewhere.
unsigned int PlatformMaxWaitHandles();

/// Human-readable text for an error code as GetLastError returns it.
std::string PlatformErrorText(unsigned long dwError);
