// Replays fuzz inputs through a target's LLVMFuzzerTestOneInput without libFuzzer, so that
// the seed and regression corpora run as a fast unit test under the sanitizers.
//   TARGET_replay SEEDS [REGRESSIONS...]
// Each folder stands for the files in it (README.md excepted), in name order. SEEDS must
// hold inputs; a regression folder may be missing (none has been added yet). A target
// reports a finding by aborting.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::filesystem::path> inputs(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(folder))
        return files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "README.md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argument_count, char **argument_list)
{
    if (argument_count < 2 || inputs(argument_list[1]).empty()) {
        std::fprintf(stderr, "usage: %s SEEDS [REGRESSIONS...]; SEEDS must hold inputs\n",
                     argument_list[0]);
        return 1;
    }
    size_t replayed = 0;
    for (int i = 1; i < argument_count; ++i) {
        for (const std::filesystem::path &file : inputs(argument_list[i])) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "%s\n", file.c_str());
            // A block of exactly the input's size: the sanitizers see any read past its end.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() + (data.empty() ? 1 : 0)]);
            std::memcpy(exact.get(), data.data(), data.size());
            LLVMFuzzerTestOneInput(exact.get(), data.size());
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed, no finding\n", replayed);
    return 0;
}
