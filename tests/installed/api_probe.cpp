// api_probe DIR: uses the installed library's strings, arrays, files, exceptions and
// parameter files in DIR and checks what each gives back. Exit 0 only when all is as expected.
#include <cstdio>
#include <string>

#include "TextFile.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "api_probe: %s\n", what);
        ++failures;
    }
}

void Strings() {
    CString s = CString("wave") + "length";
    s += ' ';
    s += CString("0.5");
    Check(s == "wavelength 0.5" && CString("a") + CString("b") == "ab", "concatenation");
    Check(s.Left(4) == "wave" && s.Right(3) == "0.5" && s.Mid(4, 6) == "length", "Left/Right/Mid");
    Check(s.Find("length") == 4 && s.Find('x') == -1 && s.FindOneOf(" .") == 10, "Find");
    CString t("  x  ");
    t.TrimLeft(" ").TrimRight(" ");
    Check(t == "x", "Trim");
    CString f;
    f.Format("%d-%s", 7, "a");
    Check(f == "7-a" && f.GetLength() == 3 && "7-a" + CString() == f, "Format");
}

void Arrays() {
    CStringArray a;
    a.Add("b");
    a.InsertAt(0, "a");
    a.SetAtGrow(3, "d");
    Check(a.GetSize() == 4 && a[0] == "a" && a[1] == "b" && a[2].IsEmpty(), "array contents");
    a.RemoveAt(2);
    Check(a.GetSize() == 3 && a.GetAt(2) == "d", "RemoveAt");
    bool thrown = false;
    try {
        (void)a.GetAt(3);
    } catch (const CInvalidArgException&) {
        thrown = true;
    }
    Check(thrown, "a bad index raises CInvalidArgException");
}

void Files(const std::string& dir) {
    const std::string path = dir + "/plain.txt";
    CStdioFile out;
    Check(out.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText),
          "CStdioFile::Open for writing");
    out.WriteString("first\nsecond\n");
    out.Close();
    CStdioFile in;
    CFileException error;
    Check(in.Open(path.c_str(), CFile::modeRead | CFile::typeText, &error), "Open for reading");
    CString line;
    Check(in.ReadString(line) && line == "first", "ReadString");
    in.Close();
    bool thrown = false;
    try {
        in.ReadString(line);
    } catch (const CFileException& e) {
        thrown = e.m_cause == CFileException::invalidFile;
    } catch (const CException&) {
    }
    Check(thrown, "reading a closed file raises CFileException");
    Check(!in.Open((dir + "/missing/x").c_str(), CFile::modeRead, &error) &&
              error.m_cause != CFileException::none,
          "a failed open names its cause");
}

void ParameterFiles(const std::string& dir) {
    const std::string path = dir + "/case.inp";
    {
        CTextFile file(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::typeText);
        const int count = 3;
        const double wavelength = 0.5;
        const CString name("sphere");
        Check(file.AddValue(TF_INT, &count, "count") == 1, "AddValue int");
        Check(file.AddValue(TF_REAL, &wavelength, "wavelength") == 1, "AddValue real");
        Check(file.InsertValue(0, TF_STRING, &name, nullptr) == 1, "InsertValue string");
        Check(file.AppendLine("1 // marked $") == 1, "AppendLine");
    }
    CTextFile file(path.c_str(), CFile::modeReadWrite | CFile::typeText);
    Check(file.GetLineCount() == 4, "the written file has 4 lines");
    CString name, comment, line;
    int count = 0, type = -1;
    double wavelength = 0.0;
    Check(file.GetValue(0, TF_STRING, &name) == 1 && name == "sphere", "GetValue string");
    Check(file.GetValue(1, TF_INT, &count) == 1 && count == 3, "GetValue int");
    Check(file.GetValue(2, TF_REAL, &wavelength) == 1 && wavelength == 0.5, "GetValue real");
    Check(file.GetValueType(2, &type) == 1 && type == TF_REAL, "GetValueType");
    Check(file.GetComment(2, comment) == 1 && comment == "wavelength", "GetComment");
    Check(file.GetMarkedLine(nullptr) == 3, "GetMarkedLine");
    const double next = 0.75;
    Check(file.SetValue(2, TF_REAL, &next) == 1, "SetValue");
    Check(file.GetLine(2, line) == 1 && line.Find("0.75") == 0 && line.Find("// wavelength") > 0,
          "SetValue keeps the comment");
    Check(file.SetLine(3, "tail") == 1, "SetLine");
    file.DeleteLine(0);
    Check(file.GetLineCount() == 3, "DeleteLine");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: api_probe DIR\n");
        return 2;
    }
    Strings();
    Arrays();
    Files(argv[1]);
    ParameterFiles(argv[1]);
    {
        // What the last block wrote back when its file went out of scope.
        CTextFile file((std::string(argv[1]) + "/case.inp").c_str(),
                       CFile::modeRead | CFile::typeText);
        CString line;
        Check(file.GetLineCount() == 3 && file.GetLine(2, line) == 1 && line == "tail",
              "the write-back on destruction");
    }
    if (failures != 0) return 1;
    std::printf("api_probe: all checks passed\n");
    return 0;
}
