// Fuzzes the pcapng reader: sections in either byte order, interfaces and
// their options, packet blocks.
#include "fuzz_plover_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_plover::read_trace("pcapng:", data, size);
    return 0;
}
