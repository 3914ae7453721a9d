// Telnet: a session opens with option negotiation, IAC (ff) followed by
// WILL, WONT, DO or DONT, usually followed at once by the next IAC; some
// servers (ATOS) open with a clear-screen sequence to a silent client.
#include "rvl_module.h"

using namespace ravelin;

static bool match_telnet_pattern(uint32_t payload, uint32_t len) {
    if (len < 3) return false;
    if (byte_of(payload, 0) != 0xff) return false;
    const uint8_t verb = byte_of(payload, 1);
    if (verb < 0xfb || verb > 0xfe) return false;
    // a three-byte negotiation has no fourth byte to be the next command
    return len == 3 || byte_of(payload, 3) == 0xff;
}

// ESC [ 2 J
static bool match_atos_telnet(uint32_t payload) { return word_bytes(payload, 0x1b, '[', '2', 'J'); }

RVL_SKIP_UNLESS(leads_with(d, 0xff) || leads_with(d, 0x1b));
bool match_telnet(rvl_data_t *d, rvl_module_t *) {
    if (match_telnet_pattern(d->payload[0], d->payload_len[0])) return true;
    if (match_telnet_pattern(d->payload[1], d->payload_len[1])) return true;
    if (match_atos_telnet(d->payload[0]) && silent(d, 1)) return true;
    return match_atos_telnet(d->payload[1]) && silent(d, 0);
}

static rvl_module_t rvl_telnet = {RVL_PROTO_TELNET, RVL_CATEGORY_REMOTE, "Telnet", 2, match_telnet};

void register_telnet(RVLModuleMap *mod_map) { register_protocol(&rvl_telnet, mod_map); }
