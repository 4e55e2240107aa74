// One libFuzzer program per entry point; MURMELODE_FUZZ_ENTRY names it.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    murmelode::fuzz::MURMELODE_FUZZ_ENTRY(data, size);
    return 0;
}
