/*
 * oru_fuzz_replay <target> <folder or file>...: hands saved inputs to one
 * fuzz target without libFuzzer, under whatever sanitizers the build uses.
 * The regular files of each folder are read in name order and each is given
 * once, in a buffer of its exact size, so that a read past its end is seen.
 * A missing folder is skipped (most targets have no saved crash input).
 *
 * Exit status: 0 after the last input; 2 for a bad command line, an input
 * that cannot be read or no input at all. A fault ends the process through its
 * sanitizer's report, with the input's path printed just before.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/replay.h"

namespace
{

const OruFuzzTarget* FindTarget(const char* name)
{
    for (const OruFuzzTarget* target = kOruFuzzTargets; target->name; target++)
    {
        if (strcmp(target->name, name) == 0)
            return target;
    }
    return nullptr;
}

/* The inputs a path names: itself, or the regular files of a folder. */
std::vector<std::filesystem::path> Inputs(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_directory(path, error))
        return std::filesystem::exists(path, error) ? std::vector{path}
                                                    : std::vector<std::filesystem::path>{};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
    {
        if (entry.is_regular_file(error))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Replay(const OruFuzzTarget* target, const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    /* Exactly as large as the input, as libFuzzer hands it over. */
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    target->run(data.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: %s <target> <folder or file>...\n", argv[0]);
        return 2;
    }
    const OruFuzzTarget* target = FindTarget(argv[1]);
    if (!target)
    {
        fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    size_t count = 0;
    for (int i = 2; i < argc; i++)
    {
        for (const std::filesystem::path& file : Inputs(argv[i]))
        {
            if (!Replay(target, file))
            {
                fprintf(stderr, "cannot read %s\n", file.c_str());
                return 2;
            }
            count++;
        }
    }
    if (count == 0)
    {
        fprintf(stderr, "%s: no input to replay (its seeds are missing)\n", target->name);
        return 2;
    }
    printf("%s: %zu inputs replayed\n", target->name, count);
    return 0;
}
