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
/// exclusively from open to close; a second opener fails with sharingViolation. With
/// bRegularOnly, anything but a regular file on disk (a directory, pipe, socket or device)
/// fails at once (badPath or accessDenied), without waiting for a peer and reading nothing.
bool Open(const char* pszPath, unsigned int nOpenFlags, bool bRegularOnly, NativeFile* pFile,
          Error* pError);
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

/// A replacement of an open file's whole content, from BeginReplace to CommitReplace or
/// AbortReplace.
struct Replacement {
    NativeFile hOriginal = kNoFile;  // the file being replaced, still open and held
    bool bInPlace = false;           // the new content overwrites the original's own bytes
    std::string strNewPath;          // the file beside it that takes the new content
    std::string strTarget;           // the name the new file takes at commit (links resolved)
    std::string strDirectory;        // strTarget's directory, flushed after the rename
    unsigned int nOpenFlags = 0;     // as the original was opened, to open it again if needed
};

/// Prepares to replace the whole content of *pFile, opened as pszPath with nOpenFlags, and
/// sets *pFile to the file that takes the new content, at offset 0. As a rule that is a new
/// file in the original's directory with its owner, group and permission bits, held as the
/// original is, which CommitReplace renames over the original: until then, and after any
/// failure, the original keeps its old content. Where a new file would change what the name
/// stands for (several hard links, a name that no longer leads to this file, no right to
/// create a file in the directory or to give it the owner), the original is rewritten in
/// place after nReserve bytes are reserved for it, so that a full disk or a size limit fails
/// before a byte is overwritten. On failure *pFile is unchanged. A new file beside the original
/// that an earlier replacement left (ended outright: killed, a power cut) and that nobody has
/// changed for an hour is removed on the way; a younger one may be a writer's at work on
/// another node, where the lock may not reach.
bool BeginReplace(NativeFile* pFile, const char* pszPath, unsigned int nOpenFlags,
                  std::uint64_t nReserve, Replacement* pReplacement, Error* pError);
/// Keeps what was written from offset 0 to the current offset as the new content so far: the
/// file that takes it is cut there, nothing is flushed and nothing is put in place (under the
/// original's name the old content stays, unless in place). The replacement goes on: a
/// RestartReplace writes the next new content over it, or CommitReplace puts it in place.
bool StageReplace(NativeFile file, Error* pError);
/// Starts the new content again from its start, over what was written since BeginReplace:
/// the file that takes it moves to offset 0, after nReserve bytes are reserved when in place,
/// as BeginReplace reserves them. On failure nothing was overwritten.
bool RestartReplace(NativeFile file, const Replacement& replacement, std::uint64_t nReserve,
                    Error* pError);
/// Flushes the new content (offset 0 to the current offset; the file is cut there) to the disk
/// and puts it in place (in place: cuts the file and flushes it). On success *pFile is the file
/// that holds the new content under the original's name, still held, and the original is closed. On
/// failure the new file is removed, *pFile is the original again, with its old content unless in
/// place; where the system needs the original closed for the rename and another program opened it
/// in that moment, *pFile is kNoFile.
bool CommitReplace(NativeFile* pFile, Replacement* pReplacement, Error* pError);
/// Abandons the replacement: the new file is closed and removed, *pFile is the original again.
void AbortReplace(NativeFile* pFile, Replacement* pReplacement);

}  // namespace filebackend
