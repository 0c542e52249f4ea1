// The operating system's side of CStdioFile: unbuffered, binary, one descriptor.
// One implementation file per operating system; everything above it is portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace filebackend {

/// The system's file handle or descriptor; kNoFile when none.
using NativeFile = std::intptr_t;
constexpr NativeFile kNoFile = -1;

/// What a text-mode file writes for "\n".
extern const char* const kTextNewline;

/// A failure: the CFileException cause and the system's own error code.
struct Error {
    int nCause;
    long lOsError;
};

/// Opens pszPath with the class library's open flags (read-write, create, ...), held
/// exclusively from open to close; a second opener fails with sharingViolation.
bool Open(const char* pszPath, unsigned int nOpenFlags, NativeFile* pFile, Error* pError);
/// Reads up to nCount bytes; the count read (0 at end of file) or -1 with pError.
long long Read(NativeFile file, void* pBuffer, std::size_t nCount, Error* pError);
/// Writes all nCount bytes or fails.
bool Write(NativeFile file, const void* pBuffer, std::size_t nCount, Error* pError);
/// Moves to nOffset from the start.
bool SeekToOffset(NativeFile file, std::uint64_t nOffset, Error* pError);
/// The current offset from the start, or false with pError.
bool GetOffset(NativeFile file, std::uint64_t* pOffset, Error* pError);
/// Cuts or extends the file to nLength bytes.
bool SetLength(NativeFile file, std::uint64_t nLength, Error* pError);
/// Releases the exclusive hold and closes.
bool Close(NativeFile file, Error* pError);
/// The absolute form of pszPath (unchanged when it cannot be resolved).
std::string FullPath(const char* pszPath);

}  // namespace filebackend
