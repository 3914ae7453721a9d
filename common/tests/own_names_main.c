/* A C program whose own globals and helper are named like the insides of the
 * libraries it uses (own_names.c): ravelin still starts, names flows and
 * stops, plover still finds its formats, and no library reads or writes the
 * program's objects. Prints "ok" when all holds. */
#include <plover.h>
#include <ravelin.h>
#include <stdio.h>
#include <string.h>

int own_init_called(void);
const char *own_tcp_protocol(int i);
double own_udp_protocols(void);
int own_formats_registered(void);

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("failed: %s\n", what);
        failures++;
    }
}

static int names(rvl_data_t *record, const char *name) {
    const rvl_module_t *m = rvl_guess_protocol(record);
    return m && strcmp(m->name, name) == 0;
}

int main(void) {
    rvl_data_t http, icmp;
    rvl_init_data(&http);
    http.trans_proto = 6;
    http.server_port = 80;
    memcpy(&http.payload[0], "GET ", 4);
    http.payload_len[0] = 100;
    http.observed[0] = 100;
    rvl_init_data(&icmp);
    icmp.trans_proto = 1;

    /* twice round, so that freeing really returns the library to the start */
    for (int round = 0; round < 2; round++) {
        check(rvl_init_library() == 0, "rvl_init_library registers the modules");
        check(names(&http, "HTTP"), "a GET to port 80 is HTTP");
        check(rvl_guess_protocol(&icmp) == rvl_icmp, "an ICMP flow gets the record rvl_icmp points to");
        check(names(&icmp, "ICMP"), "rvl_icmp is the ICMP record");
        rvl_free_library();
    }

    plover_t *dead = trace_create_dead("pcapfile:-");
    check(dead && trace_get_format_type(dead) == TRACE_FORMAT_PCAPFILE, "plover registers its own formats");
    trace_destroy_dead(dead);

    check(own_init_called() == 7, "the program's init_called is left alone");
    check(strcmp(own_tcp_protocol(0), "http") == 0 && strcmp(own_tcp_protocol(1), "smtp") == 0 &&
              own_tcp_protocol(2) == NULL,
          "the program's TCP_protocols is left alone");
    check(own_udp_protocols() == 17.5, "the program's UDP_protocols is left alone");
    check(own_formats_registered() == 0, "plover never calls the program's register_format");

    if (failures) return 1;
    puts("ok");
    return 0;
}
