# Cross build for 64-bit Windows with MinGW-w64 from Linux:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Executables are linked statically so that they run without the MinGW run-time DLLs,
# and the tests run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RUNMULTIPROC_MINGW_PREFIX x86_64-w64-mingw32)
# The posix-thread flavour of the compiler gives std::thread and std::mutex; prefer it.
find_program(RUNMULTIPROC_MINGW_CXX NAMES ${RUNMULTIPROC_MINGW_PREFIX}-g++-posix
                                          ${RUNMULTIPROC_MINGW_PREFIX}-g++ REQUIRED)
find_program(RUNMULTIPROC_MINGW_CC NAMES ${RUNMULTIPROC_MINGW_PREFIX}-gcc-posix
                                         ${RUNMULTIPROC_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${RUNMULTIPROC_MINGW_CXX})
if(RUNMULTIPROC_MINGW_CC)
    set(CMAKE_C_COMPILER ${RUNMULTIPROC_MINGW_CC})
endif()
find_program(CMAKE_RC_COMPILER NAMES ${RUNMULTIPROC_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RUNMULTIPROC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A DLL (BUILD_SHARED_LIBS) carries the compiler's run-time libraries inside it as well.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# ctest (and test discovery) start the .exe files through Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(RUNMULTIPROC_WINE NAMES wine wine64)
    if(RUNMULTIPROC_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${RUNMULTIPROC_WINE})
    endif()
endif()
