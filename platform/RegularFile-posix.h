// Opening only regular files, without blocking (internal to the POSIX layer): the core of
// PlatformOpenRegularFile, for the layer's own descriptors too.
#pragma once

#include <sys/types.h>

/// Opens pszPath with nFlags (O_TRUNC not among them; O_NONBLOCK, O_NOCTTY and O_CLOEXEC are
/// added) only when it is a regular file or, with O_CREAT, nothing yet; empties it first when
/// bEmpty. The descriptor it returns blocks as usual. -1 on failure, with *pnMode the type
/// bits (S_IFMT) of what is there when that is no regular file, else 0 and errno in
/// *pnErrno. Nothing but a regular file is emptied or otherwise changed.
int OpenRegularDescriptor(const char* pszPath, int nFlags, bool bEmpty, mode_t* pnMode,
                          int* pnErrno);
