// CFile and CStdioFile: the class library's files, over our per-OS file backend.
// Failures of open are reported through the result and a CFileException; failures of
// every other operation raise CFileException.
#pragma once

#include <cstdint>
#include <string>

#include "CString.h"
#include "Exceptions.h"
#include "FileBackend.h"

class CFile {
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

    /// Opens pszFileName; false (and *pError filled when given) on failure.
    virtual bool Open(const char* pszFileName, unsigned int nOpenFlags,
                      CFileException* pError = nullptr);
    virtual void Close();
    virtual std::uint64_t GetPosition() const;
    virtual void SeekToBegin();
    virtual void SetLength(std::uint64_t nNewLen);
    /// The absolute path of the open file.
    virtual CString GetFilePath() const;
    bool IsOpen() const { return m_hFile != filebackend::kNoFile; }

protected:
    filebackend::NativeFile m_hFile = filebackend::kNoFile;
    CString m_strFilePath;
};

/// A buffered file, line-oriented in text mode.
class CStdioFile : public CFile {
public:
    CStdioFile() = default;
    ~CStdioFile() override;

    bool Open(const char* pszFileName, unsigned int nOpenFlags,
              CFileException* pError = nullptr) override;
    void Close() override;
    std::uint64_t GetPosition() const override;
    void SeekToBegin() override;
    void SetLength(std::uint64_t nNewLen) override;

    /// Reads the next line into rString without its line end (in text mode a CR before
    /// the LF goes too). false at end of file when nothing was read.
    virtual bool ReadString(CString& rString);
    /// Writes psz; in text mode each "\n" becomes the platform's line end.
    virtual void WriteString(const char* psz);

private:
    // Implementation detail of the buffered stream; owned by the helper who implements it.
    struct Buffer;
    Buffer* m_pBuffer = nullptr;
};
