/*
 * Feeds stored input files to the fuzz targets as ordinary GoogleTest cases, so no fuzzer is
 * needed to repeat old findings. A target's inputs lie in a folder of its own name below "corpus"
 * and "regressions"; one parameterized suite replays them whole and also cuts the corpus files
 * short. A further test goes the other way, from folders to targets, so that a folder without a
 * target gets noticed.
 */
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace murmelode::fuzz {
// Test names and messages show the target's name.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
}  // namespace murmelode::fuzz

namespace fs = std::filesystem;
using murmelode::fuzz::Target;

namespace {

const fs::path fuzzFolder = MURMELODE_FUZZ_DIR;

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    // A directory iterator throws on a missing path. A target without kept crashes may have no
    // folder, so that case yields an empty list.
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
    // The order of directory iteration is unspecified; sorting makes runs over the same files
    // comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// A broken rule aborts the whole program, so the file goes to the output first:
// it is what a failed run shows.
std::size_t replay(const Target& target, const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& file : filesIn(folder)) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::printf("replaying %s\n", file.c_str());
        // An abort need not write out buffered text, so without the flush the name could be lost.
        std::fflush(stdout);
        target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    return count;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SeedsAndKeptCrashesRunClean) {
    const Target& target = GetParam();
    // A renamed or emptied seed folder would leave the fuzzer with nothing to start from.
    EXPECT_GT(replay(target, fuzzFolder / "corpus" / target.name), 0u) << "no seeds for " << target.name;
    // The count is dropped on purpose: having no regressions is fine, having no seeds is not.
    replay(target, fuzzFolder / "regressions" / target.name);
}

TEST_P(FuzzReplay, EmptyAndTruncatedInputs) {
    const Target& target = GetParam();
    // With length zero the pointer may be null, so a target has to look at the size before it
    // reads.
    target.run(nullptr, 0);
    for (const auto& file : filesIn(fuzzFolder / "corpus" / target.name)) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // At most 127 prefixes per file, never the whole one: 10 bytes give step 1 and lengths 0
        // to 9, 6400 bytes give step 100 and lengths 0, 100 up to 6300.
        for (std::size_t n = 0; n < bytes.size(); n += std::max<std::size_t>(1, bytes.size() / 64))
            target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), n);
    }
}

TEST(FuzzReplay, EveryFolderBelongsToATarget) {
    for (const char* kind : {"corpus", "regressions"}) {
        if (!fs::is_directory(fuzzFolder / kind)) continue;
        for (const auto& entry : fs::directory_iterator(fuzzFolder / kind)) {
            if (!entry.is_directory()) continue;
            const auto name = entry.path().filename().string();
            const auto targets = murmelode::fuzz::targets();
            EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return name == t.name; }))
                << kind << "/" << name << " is replayed by no target";
        }
    }
}

// GoogleTest allows only letters, digits and underscores in the generated names, so a target's
// name has to keep to these.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::ValuesIn(murmelode::fuzz::targets().begin(), murmelode::fuzz::targets().end()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
