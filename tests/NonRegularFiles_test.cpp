// The launcher's own files when something else than a regular file has their name: refused
// with a note, at once, and nothing runs.
#include <gtest/gtest.h>

#include "FaultTableSupport.h"

namespace {

using namespace launchertest;

TEST_F(FaultTableTest, AWavelengthListThatIsADirectoryIsRefused) {
    Check({"wavelengths.txt a directory",
           [] {
               fs::remove("wavelengths.txt");
               fs::create_directory("wavelengths.txt");
               WriteFile("wavelengths.txt/inside", kFaultWavelengths);
           },
           {},
           {"runmultiproc: wavelengths.txt: is a directory, not a regular file; nothing runs"},
           1,
           0});
}

}  // namespace
