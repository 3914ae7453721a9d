// The lzo reader: the input follows the lzo magic, so every run reaches that decoder.
#include "fuzz_fennel_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint8_t magic[] = {0x89, 'L', 'Z', 'O', 0x00, 0x0d, 0x0a, 0x1a, 0x0a};
    fuzz_fennel::read_stack(magic, sizeof magic, data, size);
    return 0;
}
