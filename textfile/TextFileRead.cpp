// Reading typed values from stored lines.
#include "TextFile.h"
