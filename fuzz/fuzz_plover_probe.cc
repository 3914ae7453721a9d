// Fuzzes unnamed trace files: the format is found from the first bytes after
// decompression, so this reaches the probes, every reader and every
// decompressor below them.
#include "fuzz_plover_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_plover::read_trace("", data, size);
    return 0;
}
