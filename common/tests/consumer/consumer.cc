// Uses every installed library once and checks that the version each was
// compiled against is the one it runs with. Prints "ok" and the versions.
#include <brindle.h>
#include <bitsetv.h>
#include <fennel.h>
#include <plover.h>
#include <ravelin.h>
#include <tessel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Counts the checks that failed; main turns a nonzero count into exit status 1.
static int failures = 0;

// Notes a failure and carries on, so one run can report several.
static void check(bool ok, const char *what) {
    if (!ok) {
        std::printf("failed: %s\n", what);
        failures++;
    }
}

int main() {
    check(std::strcmp(fennel_version(), FENNEL_VERSION_STRING) == 0, "fennel's version");
    check(std::strcmp(plover_version(), PLOVER_VERSION_STRING) == 0, "plover's version");
    check(std::strcmp(tsl_version(), TESSEL_VERSION_STRING) == 0, "tessel's version");
    check(std::strcmp(rvl_version(), RAVELIN_VERSION_STRING) == 0, "ravelin's version");
    check(std::strcmp(brd_version(), BRINDLE_VERSION_STRING) == 0, "brindle's version");
    check(std::strcmp(calcbits_version(), CALCBITS_VERSION_STRING) == 0, "calcbits's version");
    // Minor and patch take two decimal digits each: 2.3.4 would be 20304.
    check(RAVELIN_VERSION_NUMBER == RAVELIN_VERSION_MAJOR * 10000 + RAVELIN_VERSION_MINOR * 100 + RAVELIN_VERSION_PATCH,
          "the version number");

    // one real call into each
    check(fennel_lookup_compression_type("zstd") != nullptr, "fennel knows zstd");
    plover_packet_t *packet = trace_create_packet();
    check(packet != nullptr, "plover makes a packet");
    trace_destroy_packet(packet);
    check(tsl_active_flow_count() == 0, "tessel starts with no flows");
    check(rvl_init_library() == 0, "ravelin loads its modules");
    rvl_data_t d;
    // The struct starts as uninitialised stack memory, so it is initialised before the fields
    // below are set, not after.
    rvl_init_data(&d);
    // Protocol 6 is TCP. Only index 0 gets a payload, so the guess rests on one direction of the
    // flow.
    d.trans_proto = 6;
    d.server_port = 80;
    std::memcpy(&d.payload[0], "GET ", 4);
    d.payload_len[0] = 100;
    d.observed[0] = 100;
    const rvl_module_t *m = rvl_guess_protocol(&d);
    // The name is read before rvl_free_library() below, while the library is still loaded.
    check(m && std::strcmp(m->name, "HTTP") == 0, "ravelin names a GET on port 80 HTTP");
    rvl_free_library();
    check(brd_isdir("/") == 1, "brindle sees a folder");
    bitset b = bitset_alloc(100, BITSET_ARRAY);
    check(b != nullptr, "calcbits makes a bit set");
    // A failed check does not stop the program, so b may still be null here.
    if (b) bitset_free(b);

    if (failures) return 1;
    // Reached only with no failures. The install test looks for "ok fennel " at the start of this
    // line and compares the whole line between its two builds.
    std::printf("ok fennel %s plover %s tessel %s ravelin %s brindle %s calcbits %s\n", fennel_version(),
                plover_version(), tsl_version(), rvl_version(), brd_version(), calcbits_version());
    return 0;
}
