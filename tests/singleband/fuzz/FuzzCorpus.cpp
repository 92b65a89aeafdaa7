// libFuzzer start-up: writes the target's seeds into the first corpus folder on the command line.
#include "tests/singleband/fuzz/FuzzSeeds.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.empty() || arg[0] == '-')
            continue;
        ::mkdir(arg.c_str(), 0755);
        int n = 0;
        for (const std::string& seed : FuzzSeeds()) {
            const std::string path = arg + "/seed-" + std::to_string(n++);
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(seed.data(), 1, seed.size(), f);
                std::fclose(f);
            }
        }
        break;
    }
    return 0;
}
