// Fuzzes the pcap file reader: file header, byte orders, resolutions, and
// record lengths against the snapshot length.
#include "fuzz_plover_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_plover::read_trace("pcapfile:", data, size);
    return 0;
}
