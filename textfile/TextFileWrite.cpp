// Writing typed values into stored lines.
#include "TextFile.h"
