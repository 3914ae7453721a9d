// Uses every installed library once and checks that the version each was
// compiled against is the one it runs with. Prints "ok" and the versions.
// The libraries' variables, read and set through their headers, are the
// libraries' own objects: what the library writes the program reads, and the
// other way round.
#include <brindle.h>
#include <bitsetv.h>
#include <fennel.h>
#include <plover.h>
#include <ravelin.h>
#include <tessel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Failed checks are counted rather than fatal, so one run can report several mismatches; main
// returns 1 if the count is not zero.
static int failures = 0;
static std::string debug_text;

// Appends instead of replacing, so text from both dbg calls would be kept and main can search for
// either.
static void keep_debug_text(const char *text) { debug_text += text; }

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
    // With major 1, minor 2 and patch 3 the number must be 10203.
    check(RAVELIN_VERSION_NUMBER == RAVELIN_VERSION_MAJOR * 10000 + RAVELIN_VERSION_MINOR * 100 + RAVELIN_VERSION_PATCH,
          "the version number");

    // one real call into each
    check(fennel_lookup_compression_type("zstd") != nullptr, "fennel knows zstd");
    // The table ends with a record whose name is null, which stops the walk if no entry matches.
    const fennel_compression_type *zstd = fennel_compression_types;
    while (zstd->name && std::strcmp(zstd->name, "zstd") != 0) zstd++;
    // Compares addresses, not contents: the lookup must return a pointer into the same table the
    // program sees, so a separate copy of the variable would fail here.
    check(fennel_lookup_compression_type("zstd") == zstd, "fennel answers with a record of fennel_compression_types");
    plover_packet_t *packet = trace_create_packet();
    check(packet != nullptr, "plover makes a packet");
    trace_destroy_packet(packet);
    check(tsl_active_flow_count() == 0, "tessel starts with no flows");
    check(!init_called, "init_called is false before rvl_init_library");
    check(rvl_init_library() == 0, "ravelin loads its modules");
    check(init_called, "init_called is true after rvl_init_library");
    rvl_data_t d;
    // Must run before the assignments below, since d starts out uninitialized.
    rvl_init_data(&d);
    d.trans_proto = 6;
    d.server_port = 80;
    std::memcpy(&d.payload[0], "GET ", 4);
    d.payload_len[0] = 100;
    d.observed[0] = 100;
    const rvl_module_t *m = rvl_guess_protocol(&d);
    check(m && std::strcmp(m->name, "HTTP") == 0, "ravelin names a GET on port 80 HTTP");
    // Protocol 1 is ICMP. The port and the GET payload set above stay in the record, so the
    // protocol alone has to change the answer.
    d.trans_proto = 1;
    check(rvl_icmp && rvl_guess_protocol(&d) == rvl_icmp, "an ICMP flow gets the record rvl_icmp points to");
    rvl_free_library();
    check(!init_called, "init_called is false after rvl_free_library");
    check(brd_isdir("/") == 1, "brindle sees a folder");
    debug = 1;
    debugcb = keep_debug_text;
    dbg(1, "to the callback\n");
    // The callback stays set, so if the second message is missing from debug_text, the level held
    // it back.
    debug = 0;
    dbg(1, "not shown\n");
    debugcb = nullptr;
    check(debug_text.find("to the callback") != std::string::npos && debug_text.find("not shown") == std::string::npos,
          "brindle prints by the debug level and through the callback the program set");
    bitset b = bitset_alloc(100, BITSET_ARRAY);
    check(b != nullptr, "calcbits makes a bit set");
    // check only records a failure and carries on, so b can still be null here.
    if (b) bitset_free(b);

    if (failures) return 1;
    // test_install.cc expects the output to begin with "ok fennel " and to be identical from the
    // CMake and pkg-config builds.
    std::printf("ok fennel %s plover %s tessel %s ravelin %s brindle %s calcbits %s\n", fennel_version(),
                plover_version(), tsl_version(), rvl_version(), brd_version(), calcbits_version());
    return 0;
}
