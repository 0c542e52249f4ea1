// Test support: the bytes that a text-mode write puts on disk for text whose lines end
// in "\n" (each "\n" becomes the platform's line end).
#pragma once

#include <string>

#include "FileBackend.h"

inline std::string AsWritten(const std::string& text) {
    std::string bytes;
    for (char ch : text) {
        if (ch == '\n')
            bytes += filebackend::kTextNewline;
        else
            bytes += ch;
    }
    return bytes;
}
