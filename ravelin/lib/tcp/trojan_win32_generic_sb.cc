// Trojan.Win32.Generic!SB: a bot that talks on port 3000, either in its own
// handshake (01 38 71 74 both ways) or through a SOCKS proxy it runs there,
// asking for a mail relay: a greeting or a connect to port 25, and a
// five-byte answer.
#include "rvl_module.h"

using namespace ravelin;

static bool match_trojan_other(const rvl_data_t *d) {
    return bytes(d, 0, 0x01, 0x38, 0x71, 0x74) && bytes(d, 1, 0x01, 0x38, 0x71, 0x74);
}

// A SOCKS5 greeting offering no authentication, or a SOCKS4 connect to port 25.
static bool match_trojan_request(uint32_t payload, uint32_t len) {
    if (len == 3 && word_bytes(payload, 0x05, 0x01, 0x00, 0x00)) return true;
    return len == 9 && word_bytes(payload, 0x04, 0x01, 0x00, 0x19);
}

static bool match_socks_response(uint32_t payload, uint32_t len) {
    return len == 5 && byte_of(payload, 2) == 0x00 && byte_of(payload, 3) == 0x00;
}

RVL_SKIP_UNLESS(port_is(d, 3000));
bool match_trojan_win32_generic_sb(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 3000)) return false;
    if (match_trojan_other(d)) return true;
    if (match_trojan_request(d->payload[0], d->payload_len[0]) &&
        match_socks_response(d->payload[1], d->payload_len[1]))
        return true;
    return match_trojan_request(d->payload[1], d->payload_len[1]) &&
           match_socks_response(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_trojan_win32_generic_sb = {RVL_PROTO_TROJAN_WIN32_GENERIC_SB, RVL_CATEGORY_MALWARE,
                                                   "Trojan.Win32.Generic!SB", 10, match_trojan_win32_generic_sb};

void register_trojan_win32_generic_sb(RVLModuleMap *mod_map) {
    register_protocol(&rvl_trojan_win32_generic_sb, mod_map);
}
