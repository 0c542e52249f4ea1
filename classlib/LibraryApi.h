// What the parameter-file library shows to programs that link it as a shared library (a .so
// or a DLL): the classes of its public headers, and nothing of its insides. A static build,
// the usual one, defines neither switch and so marks nothing.
#pragma once

#if defined(RUNMULTIPROC_SHARED_LIBRARY)
#if defined(_WIN32)
#if defined(RUNMULTIPROC_BUILDING_LIBRARY)
#define RUNMULTIPROC_API __declspec(dllexport)
#else
#define RUNMULTIPROC_API __declspec(dllimport)
#endif
#else
#define RUNMULTIPROC_API __attribute__((visibility("default")))
#endif
#else
#define RUNMULTIPROC_API
#endif
