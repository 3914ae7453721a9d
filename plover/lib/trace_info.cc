// Facts about an open trace that tools print beside its packets.
#include "plover_int.h"

extern "C" int trace_get_time_precision(plover_t *trace) {
    if (!trace || trace->time_precision <= 0) return 6;
    return trace->time_precision;
}
