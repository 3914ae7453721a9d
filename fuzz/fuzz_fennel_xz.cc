// The xz reader: the input follows the xz magic, so every run reaches that decoder.
#include "fuzz_fennel_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint8_t magic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
    fuzz_fennel::read_stack(magic, sizeof magic, data, size);
    return 0;
}
