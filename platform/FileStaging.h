// Putting a file of the sweep folder into a run's folder: as a link to the original, or as a
// copy of the run's own.
#pragma once

#include <string>

/// How PlatformStageLink made the file reachable.
enum class STAGED_AS { SymbolicLink, HardLink, Copy };

/// Makes strPath (which must not exist yet) lead to the regular file strTarget (an absolute
/// path) without copying its content where the system allows: on POSIX a symbolic link to
/// strTarget; on Windows a hard link, or a copy (CopyFileExA) where the volume allows no hard
/// link (another volume, FAT). *pHow says which (may be null). False with *pstrError, one line
/// of the system's text without the path, and nothing left at strPath: when strPath exists
/// already (left as it was), when strTarget is missing or no regular file, or when the link
/// (or copy) cannot be made.
bool PlatformStageLink(const std::string& strTarget, const std::string& strPath, STAGED_AS* pHow,
                       std::string* pstrError);

/// Copies the regular file strSource to a new file strPath (which must not exist yet): by a
/// copy-on-write clone where the file system offers one (ioctl FICLONE on Linux), else byte
/// for byte (copy_file_range, falling back to read/write); on Windows CopyFileExA with
/// COPY_FILE_FAIL_IF_EXISTS. The copy gets strSource's permission bits on POSIX (a staged
/// script stays executable). Nothing is flushed: a lost copy is made again. False with
/// *pstrError (one line, without the path), and nothing left at strPath: an existing strPath
/// is left as it was, a partial copy (a full disk, a file size limit) is removed.
bool PlatformStageCopy(const std::string& strSource, const std::string& strPath,
                       std::string* pstrError);
