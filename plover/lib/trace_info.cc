// Facts about an open trace that tools print beside its packets, and the way
// tools open the traces they read.
#include "plover_int.h"

extern "C" int trace_get_time_precision(plover_t *trace) {
    if (!trace || trace->time_precision <= 0) return 6;
    return trace->time_precision;
}

extern "C" plover_t *trace_open_for_reading(const char *uri) {
    plover_t *trace = trace_create(uri);
    if (trace_is_err(trace)) {
        trace_perror(trace, "Opening trace file");
        trace_destroy(trace);
        return nullptr;
    }
    if (trace_start(trace) == -1) {
        trace_perror(trace, "Starting trace");
        trace_destroy(trace);
        return nullptr;
    }
    return trace;
}
