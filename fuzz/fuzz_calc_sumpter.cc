// Feeds sumpter's parser a buffer as its standard input. Bit 0 of the first
// byte switches the parser trace on (for inputs short enough: each traced
// step prints the whole stack); the rest of the bytes are the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sumpter_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FILE *sink = std::fopen("/dev/null", "w");
    if (!sink || size == 0) return 0;
    sumpter_out = sink;
    sumpter_err = sink;
    yydebug = (data[0] & 1) && size < 4096;
    sumpter_init_table();
    CalcInput in(data + 1, size - 1);
    int status = sumpter_parse(in);
    sumpter_free_table();
    if (status < 0 || status > 2) __builtin_trap();
    return 0;
}
