// The kernel functions the launcher calls, under their Windows names.
// On Windows they are the real API; elsewhere our own layer provides them.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "KernelPosix.h"
#endif
