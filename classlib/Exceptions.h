// The class library's exceptions. Thrown and caught by value/reference.
#pragma once

#include <string>

#include "LibraryApi.h"

class RUNMULTIPROC_API CException {
public:
    virtual ~CException() = default;
};

/// Raised wherever the class-library layer runs out of memory.
class RUNMULTIPROC_API CMemoryException : public CException {};

/// Raised for an argument outside what the operation accepts (an array index out of range).
class RUNMULTIPROC_API CInvalidArgException : public CException {};

/// A file operation failed; m_cause says why, m_lOsError carries the system's code.
class RUNMULTIPROC_API CFileException : public CException {
public:
    enum {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException() = default;
    CFileException(int cause, long lOsError = -1, const std::string& strFileName = std::string())
        : m_cause(cause), m_lOsError(lOsError), m_strFileName(strFileName) {}

    int m_cause = none;
    long m_lOsError = -1;
    std::string m_strFileName;
};
