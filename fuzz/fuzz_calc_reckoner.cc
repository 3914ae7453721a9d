// Feeds reckoner's parser a buffer as its standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "reckoner_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FILE *sink = std::fopen("/dev/null", "w");
    if (!sink) return 0;
    reckoner_out = sink;
    reckoner_err = sink;
    CalcInput in(data, size);
    int status = reckoner_parse(in);
    if (status < 0 || status > 2) __builtin_trap();
    return 0;
}
