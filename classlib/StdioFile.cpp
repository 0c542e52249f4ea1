// CFile and CStdioFile: portable; the system calls live in the file backend.
#include "StdioFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "MemoryGuard.h"
#include "Trace.h"

using classlib::detail::MemoryGuarded;

// ---- CFile ----

CFile::~CFile() {
    AbortReplace();
    if (IsOpen()) filebackend::Close(m_hFile, nullptr);  // a destructor reports nothing
}

namespace {

// The exception for a file failure. Naming the file takes memory; without it the cause still
// goes out, so a file error never turns into an escaping std::bad_alloc.
[[noreturn]] void ThrowNamed(int nCause, long lOsError, const CString& strPath) {
    CFileException e(nCause, lOsError);
    try {
        e.m_strFileName = strPath.str();
    } catch (const std::bad_alloc&) {
    }
    throw std::move(e);
}

// A buffer's bytes, left as they are: zeroing 64 KiB that the next read or write overwrites
// would cost every small file's load and write-back as much as the copying.
std::unique_ptr<char[]> NewBufferBytes() {
    return std::unique_ptr<char[]>(new char[CStdioFile::kBufferSize]);
}

}  // namespace

void CFile::ThrowFileError(const filebackend::Error& error) const {
    ThrowNamed(error.nCause, error.lOsError, m_strFilePath);
}

void CFile::CheckOpen() const {
    if (!IsOpen()) ThrowNamed(CFileException::invalidFile, -1, m_strFilePath);
}

bool CFile::Open(const char* pszFileName, unsigned int nOpenFlags, CFileException* pError) {
    if (IsOpen()) {
        ASSERT(!"CFile::Open on a file that is already open");
        if (pError) *pError = CFileException(CFileException::genericException, -1);
        return false;
    }
    // The path first: once the file is open, nothing may fail before it is recorded.
    CString strFullPath(MemoryGuarded([&] { return filebackend::FullPath(pszFileName); }));
    filebackend::Error error{};
    if (!MemoryGuarded([&] {
            return filebackend::Open(pszFileName, nOpenFlags, m_bRegularFilesOnly, &m_hFile,
                                     &error);
        })) {
        m_hFile = filebackend::kNoFile;
        if (pError) *pError = CFileException(error.nCause, error.lOsError, strFullPath.str());
        return false;
    }
    m_strFilePath = std::move(strFullPath);
    m_nOpenFlags = nOpenFlags;
    return true;
}

void CFile::Close() {
    AbortReplace();  // a close without a commit keeps the old content
    if (!IsOpen()) return;
    filebackend::NativeFile hFile = m_hFile;
    m_hFile = filebackend::kNoFile;
    filebackend::Error error{};
    bool bClosed = filebackend::Close(hFile, &error);
    if (!bClosed) ThrowFileError(error);
}

std::uint64_t CFile::GetPosition() const {
    CheckOpen();
    std::uint64_t nOffset = 0;
    filebackend::Error error{};
    if (!filebackend::GetOffset(m_hFile, &nOffset, &error)) ThrowFileError(error);
    return nOffset;
}

void CFile::SeekToBegin() {
    CheckOpen();
    filebackend::Error error{};
    if (!filebackend::SeekToOffset(m_hFile, 0, &error)) ThrowFileError(error);
}

void CFile::SetLength(std::uint64_t nNewLen) {
    CheckOpen();
    filebackend::Error error{};
    if (!filebackend::SetLength(m_hFile, nNewLen, &error)) ThrowFileError(error);
}

CString CFile::GetFilePath() const { return IsOpen() ? m_strFilePath : CString(); }

void CFile::BeginReplace(std::uint64_t nSizeHint) {
    CheckOpen();
    filebackend::Error error{};
    if (m_bStaged) {
        m_bStaged = false;
        if (!filebackend::RestartReplace(m_hFile, m_replacement, nSizeHint, &error))
            ThrowFileError(error);
        return;
    }
    if (m_bReplacing) {
        ASSERT(!"CFile::BeginReplace while a replacement is in progress");
        ThrowNamed(CFileException::genericException, -1, m_strFilePath);
    }
    if (!filebackend::BeginReplace(&m_hFile, m_strFilePath.GetString(), m_nOpenFlags, nSizeHint,
                                   &m_replacement, &error))
        ThrowFileError(error);
    m_bReplacing = true;
}

void CFile::StageReplace() {
    CheckOpen();
    if (!m_bReplacing) return;
    filebackend::Error error{};
    if (!filebackend::StageReplace(m_hFile, &error)) {
        AbortReplace();
        ThrowFileError(error);
    }
    m_bStaged = true;
}

void CFile::CommitReplace() {
    CheckOpen();
    if (!m_bReplacing) return;
    m_bReplacing = m_bStaged = false;
    filebackend::Error error{};
    if (!filebackend::CommitReplace(&m_hFile, &m_replacement, &error)) ThrowFileError(error);
}

void CFile::AbortReplace() {
    if (!m_bReplacing) return;
    m_bReplacing = m_bStaged = false;
    filebackend::AbortReplace(&m_hFile, &m_replacement);
}

// ---- CStdioFile ----

struct CStdioFile::Buffer {
    bool bText = true;
    // Read-ahead: bytes achRead[nReadPos, nReadEnd) were read from the system but not
    // yet delivered, so the system's offset is nReadEnd - nReadPos past the logical one.
    std::unique_ptr<char[]> achRead;
    std::size_t nReadPos = 0;
    std::size_t nReadEnd = 0;
    // Pending writes: achWrite[0, nWriteLen) go to the system's offset on the next flush.
    std::unique_ptr<char[]> achWrite;
    std::size_t nWriteLen = 0;
    // A line that spans read blocks is gathered here.
    std::string strPartial;

    std::size_t ReadAhead() const { return nReadEnd - nReadPos; }
};

CStdioFile::CStdioFile() : m_bWidensNewlines(TextWidensNewlines()) {}

CStdioFile::~CStdioFile() {
    AbortReplace();  // new content never committed is dropped, not flushed into the new file
    if (!IsOpen()) return;
    try {
        FlushWrite();
    } catch (const CFileException&) {
        // Nowhere to report from a destructor; the base part closes the file.
    }
}

bool CStdioFile::Open(const char* pszFileName, unsigned int nOpenFlags, CFileException* pError) {
    if (IsOpen()) return CFile::Open(pszFileName, nOpenFlags, pError);  // reports the misuse
    m_pBuffer = MemoryGuarded([] { return std::make_unique<Buffer>(); });
    m_pBuffer->bText = !(nOpenFlags & typeBinary);
    m_bWidensNewlines = m_pBuffer->bText && TextWidensNewlines();
    return CFile::Open(pszFileName, nOpenFlags, pError);
}

void CStdioFile::FlushWrite() const {
    Buffer& buffer = *m_pBuffer;
    if (buffer.nWriteLen == 0) return;
    std::size_t nLength = buffer.nWriteLen;
    buffer.nWriteLen = 0;  // a failed write is not tried again
    filebackend::Error error{};
    if (!filebackend::Write(m_hFile, buffer.achWrite.get(), nLength, &error)) ThrowFileError(error);
}

void CStdioFile::DropReadAhead() const {
    Buffer& buffer = *m_pBuffer;
    std::size_t nAhead = buffer.ReadAhead();
    buffer.nReadPos = buffer.nReadEnd = 0;
    if (nAhead == 0) return;
    std::uint64_t nOffset = 0;
    filebackend::Error error{};
    if (!filebackend::GetOffset(m_hFile, &nOffset, &error) ||
        !filebackend::SeekToOffset(m_hFile, nOffset - nAhead, &error))
        ThrowFileError(error);
}

void CStdioFile::Close() {
    AbortReplace();
    if (!IsOpen()) return;
    m_bWidensNewlines = TextWidensNewlines();  // with no file open, text mode is assumed
    try {
        FlushWrite();
    } catch (const CFileException&) {
        m_pBuffer.reset();
        CFile::Close();
        throw;
    }
    m_pBuffer.reset();
    CFile::Close();
}

std::uint64_t CStdioFile::GetPosition() const {
    CheckOpen();
    FlushWrite();
    return CFile::GetPosition() - m_pBuffer->ReadAhead();
}

void CStdioFile::SeekToBegin() {
    CheckOpen();
    FlushWrite();
    m_pBuffer->nReadPos = m_pBuffer->nReadEnd = 0;
    CFile::SeekToBegin();
}

void CStdioFile::SetLength(std::uint64_t nNewLen) {
    CheckOpen();
    FlushWrite();
    DropReadAhead();  // it may describe bytes that the new length cuts off
    CFile::SetLength(nNewLen);
}

bool CStdioFile::ReadString(CString& rString) {
    const char* pch = nullptr;
    std::size_t nLength = 0;
    const bool bGotAny = ReadLineInPlace(&pch, &nLength);
    if (nLength > static_cast<std::size_t>(INT_MAX)) throw CMemoryException();
    rString.SetString(pch, static_cast<int>(nLength));
    return bGotAny;
}

bool CStdioFile::ReadLineInPlace(const char** ppch, std::size_t* pnLength) {
    CheckOpen();
    FlushWrite();
    Buffer& buffer = *m_pBuffer;
    if (!buffer.achRead) buffer.achRead = MemoryGuarded([] { return NewBufferBytes(); });
    buffer.strPartial.clear();
    bool bGotAny = false;
    for (;;) {
        if (buffer.nReadPos == buffer.nReadEnd) {
            filebackend::Error error{};
            long long nRead = filebackend::Read(m_hFile, buffer.achRead.get(), kBufferSize, &error);
            if (nRead < 0) ThrowFileError(error);
            buffer.nReadPos = 0;
            buffer.nReadEnd = static_cast<std::size_t>(nRead);
            if (nRead == 0) {  // end of file: a last line without its line end
                *ppch = buffer.strPartial.data();
                *pnLength = buffer.strPartial.size();
                return bGotAny;
            }
        }
        bGotAny = true;
        const char* pchStart = buffer.achRead.get() + buffer.nReadPos;
        std::size_t nAvailable = buffer.ReadAhead();
        const char* pchEnd = static_cast<const char*>(std::memchr(pchStart, '\n', nAvailable));
        if (pchEnd == nullptr) {
            MemoryGuarded([&] { buffer.strPartial.append(pchStart, nAvailable); });
            buffer.nReadPos = buffer.nReadEnd;
            continue;
        }
        std::size_t nLength = static_cast<std::size_t>(pchEnd - pchStart);
        buffer.nReadPos += nLength + 1;
        if (buffer.strPartial.empty()) {  // the usual case: the line lies in one block
            if (buffer.bText && nLength > 0 && pchStart[nLength - 1] == '\r') --nLength;
            *ppch = pchStart;
            *pnLength = nLength;
        } else {
            MemoryGuarded([&] { buffer.strPartial.append(pchStart, nLength); });
            if (buffer.bText && buffer.strPartial.back() == '\r') buffer.strPartial.pop_back();
            *ppch = buffer.strPartial.data();
            *pnLength = buffer.strPartial.size();
        }
        return true;
    }
}

void CStdioFile::WriteString(const char* psz) {
    CheckOpen();
    if (psz != nullptr) WriteText(psz, std::strlen(psz));
}

void CStdioFile::WriteString(const CString& str) {
    CheckOpen();
    WriteText(str.GetString(), static_cast<std::size_t>(str.GetLength()));
}

bool CStdioFile::TextWidensNewlines() {
    static const bool bWidens = std::strcmp(filebackend::kTextNewline, "\n") != 0;
    return bWidens;
}

std::uint64_t CStdioFile::GetWidenedLength(const CString& str) {
    static const std::size_t nNewline = std::strlen(filebackend::kTextNewline);
    const std::size_t nLength = static_cast<std::size_t>(str.GetLength());
    const char* pch = str.GetString();
    std::uint64_t nWritten = nLength;
    for (const char* pchEnd = pch + nLength;
         (pch = static_cast<const char*>(
              std::memchr(pch, '\n', static_cast<std::size_t>(pchEnd - pch)))) != nullptr;
         ++pch)
        nWritten += nNewline - 1;
    return nWritten;
}

void CStdioFile::BeginReplace(std::uint64_t nSizeHint) {
    CheckOpen();
    FlushWrite();
    m_pBuffer->nReadPos = m_pBuffer->nReadEnd = 0;  // what was read belongs to the old content
    CFile::BeginReplace(nSizeHint);
}

void CStdioFile::StageReplace() {
    CheckOpen();
    try {
        FlushWrite();
    } catch (const CFileException&) {
        AbortReplace();
        throw;
    }
    CFile::StageReplace();
}

void CStdioFile::CommitReplace() {
    CheckOpen();
    FlushWrite();
    CFile::CommitReplace();
}

void CStdioFile::AbortReplace() {
    if (!m_bReplacing) return;
    if (m_pBuffer) m_pBuffer->nWriteLen = 0;  // the new content goes unwritten
    CFile::AbortReplace();
}

void CStdioFile::WriteText(const char* psz, std::size_t nLength) {
    Buffer& buffer = *m_pBuffer;
    // The usual case, once per line of a rewrite: the bytes go into the buffer as they are.
    if (!m_bWidensNewlines && buffer.ReadAhead() == 0 && buffer.achWrite &&
        nLength <= kBufferSize - buffer.nWriteLen) {
        std::memcpy(buffer.achWrite.get() + buffer.nWriteLen, psz, nLength);
        buffer.nWriteLen += nLength;
        return;
    }
    DropReadAhead();  // writing goes where reading stopped, not where the system read ahead
    if (!buffer.achWrite) buffer.achWrite = MemoryGuarded([] { return NewBufferBytes(); });

    auto append = [&](const char* pch, std::size_t nCount) {
        while (nCount > 0) {
            if (buffer.nWriteLen == kBufferSize) FlushWrite();
            std::size_t nChunk = std::min(nCount, kBufferSize - buffer.nWriteLen);
            std::memcpy(buffer.achWrite.get() + buffer.nWriteLen, pch, nChunk);
            buffer.nWriteLen += nChunk;
            pch += nChunk;
            nCount -= nChunk;
        }
    };

    if (!m_bWidensNewlines) {
        append(psz, nLength);
        return;
    }
    const std::size_t nNewline = std::strlen(filebackend::kTextNewline);
    const char* pch = psz;
    const char* pchEnd = psz + nLength;
    while (pch < pchEnd) {
        const char* pchLf = static_cast<const char*>(
            std::memchr(pch, '\n', static_cast<std::size_t>(pchEnd - pch)));
        if (pchLf == nullptr) {
            append(pch, static_cast<std::size_t>(pchEnd - pch));
            break;
        }
        append(pch, static_cast<std::size_t>(pchLf - pch));
        append(filebackend::kTextNewline, nNewline);
        pch = pchLf + 1;
    }
}
