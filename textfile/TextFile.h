// CTextFile: a line-oriented text parameter file held in memory.
//
// The constructor opens and loads the file; the destructor writes the store back
// over the file when it was changed (or WriteBack does it earlier). Loading cleans each line:
// leading blanks and tabs go, blank lines are dropped, a final '$' is taken off and remembered as
// the mark. Loading stops at an end-mark line, at the end of the file, or at TEXTFILE_MAX_LINES
// lines.
//
// Only a regular file is a parameter file: a directory, pipe, socket or device fails to
// open. A UTF-8 byte-order mark at the very start of the file is not part of its first
// line; a rewrite puts it back. A write-back replaces the file as a whole: a failed one
// leaves the old content, byte for byte.
//
// Results: 1 is success, 0 failure. Reading operations write the caller's storage
// only on success. File and memory failures of loading and write-back are
// reported on standard output and never reach the caller.
#pragma once

#include <cstdint>

#include "CString.h"
#include "CStringArray.h"
#include "LibraryApi.h"
#include "StdioFile.h"

/// Most lines that loading stores (640 * 1024). Lines added later may exceed it.
#define TEXTFILE_MAX_LINES 0xA0000

/// Value type codes. Each names the form of the storage behind an untyped value pointer.
enum TF_TYPE {
    TF_INT = 0,          // int
    TF_BOOL = 1,         // int: 1 true, 0 false
    TF_REAL = 2,         // double
    TF_COMPLEX = 3,      // float[2]: real part, imaginary part
    TF_STRING = 4,       // CString, without its quotes
    TF_REAL2 = 5,        // double[2]
    TF_REAL3 = 6,        // double[3]
    TF_REAL4 = 7,        // double[4]
    TF_REAL5 = 8,        // double[5]
    TF_REAL6 = 9,        // double[6]
    TF_TEXT = 10,        // CString, written unchanged (insert only)
    TF_INT_REAL2 = 11,   // struct { int; double; double; } (insert only)
    TF_INT2_REAL2 = 12,  // struct { int; int; double; double; } (insert only)
    TF_DOUBLE = 13,      // double
    TF_INT2 = 14,        // int[2]
    TF_INT3 = 15,        // int[3] (read only)
};

/// The record behind a TF_INT_REAL2 value.
struct TFINTREAL2 {
    int nValue;
    double dValue1;
    double dValue2;
};

/// The record behind a TF_INT2_REAL2 value.
struct TFINT2REAL2 {
    int nValue1;
    int nValue2;
    double dValue1;
    double dValue2;
};

class RUNMULTIPROC_API CTextFile : public CStdioFile {
public:
    /// Opens pszFileName with nOpenFlags (CFile::mode* / type*) and loads it unless
    /// CFile::modeCreate is set. Always succeeds; failures are reported on standard output.
    CTextFile(const char* pszFileName, unsigned int nOpenFlags);
    /// Writes the store back as WriteBack does, then closes the file.
    ~CTextFile() override;

    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    // ---- Write-back ----

    /// Writes the store back now, as the destruction would: the store when it changed since it
    /// was last written or staged, else the content StageWriteBack staged last, is put in place
    /// on the disk. 1 on success or when there is nothing to write (no change, nothing staged,
    /// no file open, or a store that loading left partial); 0 after the reported "Write Error",
    /// the file then keeping the content it had. Either way the file stays open and held, and
    /// the destruction writes nothing unless the store changes again.
    int WriteBack();
    /// Writes the store, when it changed since it was last written or staged, into the new
    /// file beside the file, without flushing it or putting it in place: under its name the
    /// file keeps its content until WriteBack or the destruction puts the latest staged
    /// content in place (Close drops it). Each call writes over the same new file, so a store
    /// changed and staged many times reaches the disk once. A file that is only ever rewritten
    /// in place (see CFile::BeginReplace) gets the content in place, unflushed. 1 on success or
    /// when there is nothing to write; 0 after the reported "Write Error": the staged content
    /// is then dropped, the file keeps the content it had, and the store is not written again
    /// until it changes.
    int StageWriteBack();
    /// Writes the store into the file pszFileName, made or emptied, as the write-back would write
    /// it (in text mode, the byte-order mark and the dollar mark kept), without flushing it
    /// and without touching this file: a copy of the file's own, for instance after the store
    /// was changed and the file closed (which leaves the store to read and change, with no
    /// write-back). 1 on success; 0 with *pError (may be null) when the store was not loaded
    /// whole or the copy could not be written (nothing is reported: the caller says what it
    /// means; running out of memory gives genericException with m_lOsError -1). A copy that
    /// failed is removed.
    int WriteCopy(const char* pszFileName, CFileException* pError) const;
    /// 1 when the file is open and was loaded whole, so that a change can be written back; 0
    /// when it did not open, was closed, or loading ended on a failure (reported then).
    int CanWriteBack() const;

    // ---- Line store ----

    /// Number of stored lines.
    int GetLineCount() const;
    /// Copies line nIndex into strLine: 1. Out of range: strLine emptied, 0.
    int GetLine(int nIndex, CString& strLine) const;
    /// Replaces line nIndex with strLine as given: 1. Out of range: nothing changes, 0.
    int SetLine(int nIndex, CString strLine);
    /// Removes line nIndex; later lines move down. Out of range: nothing changes.
    void DeleteLine(int nIndex);
    /// Stores strLine as given after the last line: 1. Out of memory: message, store unchanged, 0.
    int AppendLine(const CString& strLine);

    // ---- Reading values ----

    /// Reads the value at the start of line nIndex as type nType into *pValue: 1.
    /// Fails (0, *pValue untouched) on a bad index, a code that cannot be read, or a
    /// value of another form; an integer outside the int range is no integer.
    int GetValue(int nIndex, int nType, void* pValue) const;
    /// Classifies line nIndex as TF_INT..TF_STRING: 1. Otherwise 0 with *pnType = -1.
    int GetValueType(int nIndex, int* pnType) const;
    /// Index of the dollar-marked line, or -1. With pnType, also classifies that line,
    /// and forgets the mark for good when it cannot be classified.
    int GetMarkedLine(int* pnType);
    /// The text after the first "//" of line nIndex (one leading blank dropped), or empty: 1.
    /// Out of range: 0. strComment is emptied first in every case.
    int GetComment(int nIndex, CString& strComment) const;

    // ---- Writing values ----

    /// Replaces the value at the start of line nIndex (codes TF_INT..TF_STRING), keeping
    /// the rest of the line: 1. Bad index or bad code: nothing changes, 0 (a bad code is
    /// also reported on the debug trace).
    int SetValue(int nIndex, int nType, const void* pValue);
    /// Inserts a line made of the value (codes 0..14) and, when pszComment is not null,
    /// " // " and the comment, at nIndex (0..GetLineCount()): 1. Bad index, bad code or
    /// out of memory: nothing changes, 0 (a bad code is also reported on the debug trace,
    /// running out of memory on standard output).
    int InsertValue(int nIndex, int nType, const void* pValue, const char* pszComment);
    /// InsertValue at GetLineCount().
    int AddValue(int nType, const void* pValue, const char* pszComment);

protected:
    CStringArray m_aLines;  // the stored lines, entries 0 .. m_nLines - 1
    int m_nLines;           // number of stored lines
    int m_bModified;        // 1 when a line changed since the store was last written or staged
                            // (or that write failed and was reported); decides the write-back
    int m_nMarkedLine;      // index of the dollar-marked line, -1 for none; not moved by edits
    bool
        m_bLoadIncomplete;  // loading ended on a failure: the store is partial, never write it back
    bool m_bByteOrderMark;  // the file began with a UTF-8 byte-order mark; a rewrite keeps it

private:
    /// Bytes that the write-back puts into the file.
    std::uint64_t RewrittenLength() const;
    /// Writes the stored lines into file, as every write of the store writes them: the
    /// byte-order mark when the file had one, each line with its end, the marked line's "$".
    /// Raises what file's writes raise.
    void WriteStoreInto(CStdioFile& file) const;
    /// WriteBack with bPutInPlace, StageWriteBack without.
    int WriteStore(bool bPutInPlace);
};
