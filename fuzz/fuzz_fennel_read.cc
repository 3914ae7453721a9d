// Any bytes through fennel_create: detection by magic, then whichever reader the bytes choose (plain included).
#include "fuzz_fennel_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_fennel::read_stack(nullptr, 0, data, size);
    return 0;
}
