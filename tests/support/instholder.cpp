// A second process asking for a daemon instance number: prints the number
// twintest::test_instance gives it for the one on its command line.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "freeport.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: instholder WANTED\n");
        return 2;
    }
    try {
        std::printf("%d\n", twintest::test_instance(std::atoi(argv[1])));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
