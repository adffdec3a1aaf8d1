// vellumark-info: prints what the library reads from media files, as JSON.
#include <cstdio>
#include <cstring>

#include "Platform/Version.h"

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Vellumark %s\n", VellumarkVersionString());
        return 0;
    }
    std::fprintf(stderr, "usage: vellumark-info --version\n");
    return 2;
}
