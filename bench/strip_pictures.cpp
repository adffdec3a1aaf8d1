// Takes every embedded picture out of the files named (for the whole-run
// folder of bench/whole-run.sh: the same files with and without covers).

#include <cstdio>

#include "BenchFiles.h"

int main(int argc, char **argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        if (!bench::StripPictures(argv[i])) {
            std::fprintf(stderr, "cannot strip the pictures of %s\n", argv[i]);
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
