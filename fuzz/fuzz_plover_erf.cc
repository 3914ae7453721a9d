// Fuzzes the ERF reader: record types, extension headers, padding, record
// and wire lengths.
#include "fuzz_plover_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_plover::read_trace("erf:", data, size);
    return 0;
}
