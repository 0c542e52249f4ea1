// Reading the wavelength list file.
#include "WavelengthList.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>

#include "Allocation.h"

CWavelengthList::~CWavelengthList() { std::free(m_pdValues); }

void CWavelengthList::Read(const char* pszFileName) {
    std::free(m_pdValues);
    m_pdValues = nullptr;
    m_nCount = 0;

    std::ifstream infile;
    // The list is written with '.' whatever the user's locale says.
    infile.imbue(std::locale::classic());
    infile.open(pszFileName);
    if (!infile) return;

    // A failed or out-of-range extraction still stores a value; only success counts.
    int nCount = 0;
    if (!(infile >> nCount) || nCount <= 0) return;

    m_pdValues =
        static_cast<double*>(launcher::AllocateZeroed(static_cast<size_t>(nCount), sizeof(double)));
    if (m_pdValues == nullptr) {
        std::printf("Not enough memory for %d wavelengths of %s\n", nCount, pszFileName);
        std::fflush(stdout);
        return;
    }
    m_nCount = nCount;

    double wvl = 0.0;
    for (int i = 0; i < m_nCount && infile >> wvl; ++i) m_pdValues[i] = wvl;
}
