// Fuzzes the ATM cell header reader: whole and cut records.
#include "fuzz_plover_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_plover::read_trace("atmhdr:", data, size);
    return 0;
}
