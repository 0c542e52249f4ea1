// Our POSIX layer under the Windows kernel names that the launcher uses: the types, and one
// header per concern, each implemented by the file of its own name. Semantics are those the
// launcher relies on, not the whole Windows API. Handles may be created and closed from any
// thread, but one handle is not to be used by two threads at once.
#pragma once

#include "Handle-posix.h"
#include "KernelTypes-posix.h"
#include "LastError-posix.h"
#include "Process-posix.h"
#include "SystemInfo-posix.h"
#include "Wait-posix.h"
