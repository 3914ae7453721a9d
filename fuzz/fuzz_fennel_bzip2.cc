// The bzip2 reader: the input follows the bzip2 magic, so every run reaches that decoder.
#include "fuzz_fennel_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint8_t magic[] = {'B', 'Z', 'h'};
    fuzz_fennel::read_stack(magic, sizeof magic, data, size);
    return 0;
}
