// CFile and CStdioFile: the class library's files, over our per-OS file backend.
// Failures of open are reported through the result and a CFileException; failures of
// every other operation raise CFileException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CString.h"
#include "Exceptions.h"
#include "FileBackend.h"
#include "LibraryApi.h"

class RUNMULTIPROC_API CFile {
public:
    enum OpenFlags : unsigned int {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };

    CFile() = default;
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    /// Opens pszFileName; false (and *pError filled when given) on failure. An object
    /// that is already open fails.
    virtual bool Open(const char* pszFileName, unsigned int nOpenFlags,
                      CFileException* pError = nullptr);
    /// Closes the file; nothing when it is not open. A failure raises CFileException,
    /// the file is closed all the same.
    virtual void Close();
    virtual std::uint64_t GetPosition() const;
    virtual void SeekToBegin();
    virtual void SetLength(std::uint64_t nNewLen);
    /// The absolute path of the open file; empty when none is open.
    virtual CString GetFilePath() const;
    bool IsOpen() const { return m_hFile != filebackend::kNoFile; }

    /// Starts replacing the file's whole content: what is written from here on is the new
    /// content, and only CommitReplace puts it in place; until then, after any failure and
    /// after a crash, the file holds its old content. The one exception is a file that can
    /// only be rewritten in place (several hard links, for one): it gets nSizeHint bytes
    /// reserved first, so that a full disk fails before a byte is overwritten, but an I/O
    /// error or a crash while writing may leave it part new. After StageReplace it starts the
    /// next new content over the staged one, from its start (the room reserved again when in
    /// place). Raises CFileException.
    virtual void BeginReplace(std::uint64_t nSizeHint);
    /// Keeps what was written since BeginReplace as the new content so far, neither flushed
    /// nor in place: the file keeps its old content (one rewritten in place holds the new
    /// content, unflushed). The replacement goes on, for a BeginReplace that writes the next
    /// content over it or for CommitReplace; Close drops it. Cheap to repeat: the same file
    /// beside the original takes each content. Raises CFileException, the replacement then
    /// abandoned.
    virtual void StageReplace();
    /// Puts the new content (or, when nothing was written since StageReplace, the staged one)
    /// in place and on the disk; the file stays open and held. Raises CFileException, the
    /// replacement then abandoned and the old content kept.
    virtual void CommitReplace();
    /// Abandons a replacement in progress, dropping the new content; nothing when none is.
    virtual void AbortReplace();

protected:
    /// Raises the CFileException for a failed backend operation on this file.
    [[noreturn]] void ThrowFileError(const filebackend::Error& error) const;
    /// Raises CFileException (invalidFile) unless the file is open.
    void CheckOpen() const;

    filebackend::NativeFile m_hFile = filebackend::kNoFile;  // kNoFile while not open
    CString m_strFilePath;                                   // full path of the open file
    unsigned int m_nOpenFlags = 0;                           // as the open was given them
    bool m_bRegularFilesOnly = false;        // Open refuses directories, pipes, sockets, devices
    bool m_bReplacing = false;               // between BeginReplace and its commit or abort
    bool m_bStaged = false;                  // replacing, and StageReplace was the last step
    filebackend::Replacement m_replacement;  // valid while m_bReplacing
};

/// A buffered file, line-oriented in text mode (the default; typeBinary turns it off).
class RUNMULTIPROC_API CStdioFile : public CFile {
public:
    /// Size of the read buffer and of the write buffer.
    static constexpr std::size_t kBufferSize = 64 * 1024;

    CStdioFile();
    ~CStdioFile() override;

    bool Open(const char* pszFileName, unsigned int nOpenFlags,
              CFileException* pError = nullptr) override;
    void Close() override;
    std::uint64_t GetPosition() const override;
    void SeekToBegin() override;
    void SetLength(std::uint64_t nNewLen) override;

    /// Reads the next line into rString without its line end (in text mode a CR before
    /// the LF goes too). false at end of file when nothing was read (rString emptied);
    /// a read error raises CFileException.
    virtual bool ReadString(CString& rString);
    /// Writes psz; in text mode each "\n" becomes the platform's line end. Buffered: a
    /// failure may surface at a later seek, position, length or close.
    virtual void WriteString(const char* psz);
    /// Writes all of str, zero bytes included (the C-string form would stop at one).
    void WriteString(const CString& str);
    /// Bytes that WriteString(str) puts into the file (text mode widens each "\n").
    std::uint64_t GetWrittenLength(const CString& str) const {
        return m_bWidensNewlines ? GetWidenedLength(str)
                                 : static_cast<std::uint64_t>(str.GetLength());
    }

    void BeginReplace(std::uint64_t nSizeHint) override;
    void StageReplace() override;
    void CommitReplace() override;
    void AbortReplace() override;

protected:
    /// ReadString without the copy: *ppch points at the line inside the file's buffer, valid
    /// until the next read, seek or close, and *pnLength counts its bytes. false at end of file
    /// when nothing was read; a read error raises CFileException.
    bool ReadLineInPlace(const char** ppch, std::size_t* pnLength);

private:
    struct Buffer;
    /// Writes nLength bytes, turning "\n" into the platform's line end in text mode.
    void WriteText(const char* pch, std::size_t nLength);
    /// Writes out what is buffered for writing.
    void FlushWrite() const;
    /// Drops read-ahead data and moves the system's offset back to the logical position.
    void DropReadAhead() const;

    /// Whether text mode writes "\n" as more than one byte on this system.
    static bool TextWidensNewlines();
    /// GetWrittenLength where each "\n" widens.
    static std::uint64_t GetWidenedLength(const CString& str);

    std::unique_ptr<Buffer> m_pBuffer;  // allocated with the object; reset on open/close
    bool m_bWidensNewlines;  // text mode (or no file open) on a system whose line end is not "\n"
};
