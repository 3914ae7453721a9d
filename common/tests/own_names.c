/* The program's own objects and helper, which happen to bear names that the
 * suite's libraries use for things of their own: ravelin's state and its two
 * priority maps, plover's format registration. This file includes no suite
 * header; own_names_main.c reads the objects through the functions below. */
int init_called = 7;
const char *TCP_protocols[] = {"http", "smtp", 0};
double UDP_protocols = 17.5;

static int formats_registered = 0;

void register_format(void *format) {
    (void)format;
    formats_registered++;
}

int own_init_called(void) { return init_called; }
const char *own_tcp_protocol(int i) { return TCP_protocols[i]; }
double own_udp_protocols(void) { return UDP_protocols; }
int own_formats_registered(void) { return formats_registered; }
