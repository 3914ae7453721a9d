// The lz4 reader: the input follows the lz4 magic, so every run reaches that decoder.
#include "fuzz_fennel_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint8_t magic[] = {0x04, 0x22, 0x4d, 0x18};
    fuzz_fennel::read_stack(magic, sizeof magic, data, size);
    return 0;
}
