// Closing a handle: out of the table, then what it owns is released with it.
#include "Handle-posix.h"

#include "HandleTable-posix.h"
#include "LastError-posix.h"

BOOL CloseHandle(HANDLE hObject) {
    KernelHandle* pHandle = UnregisterHandle(hObject);
    if (pHandle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete pHandle;
    return TRUE;
}
