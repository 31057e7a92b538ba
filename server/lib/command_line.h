#pragma once

#include <cstdio>
#include <cstring>

namespace kiv {

// True when any argument asks for help ("--help" or "-h"); the usage text
// has then been printed on standard output.
inline bool printedHelp(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return true;
        }
    return false;
}

}  // namespace kiv
