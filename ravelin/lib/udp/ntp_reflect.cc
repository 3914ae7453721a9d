// NTP reflection: on port 123, the private-mode request for the monitor list
// (the amplifying query of reflection attacks) against its reply, or left
// unanswered.
#include "rvl_module.h"

using namespace ravelin;

static bool match_monlist(uint32_t payload) { return word_bytes(payload, 0x17, 0x00, 0x03, 0x2a); }

// The reply sets the response bit; the "more" bit (08 in the first byte) may
// be either way.
static bool match_monlist_reply(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return (byte_of(payload, 0) & ~0x08) == 0x97 && word_bytes(payload, ANY, 0x00, 0x03, 0x2a);
}

RVL_SKIP_UNLESS(port_is(d, 123));
bool match_ntp_reflect(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 123)) return false;
    if (match_monlist(d->payload[0]) && match_monlist_reply(d->payload[1], d->payload_len[1])) return true;
    return match_monlist(d->payload[1]) && match_monlist_reply(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_ntp_reflect = {RVL_PROTO_UDP_NTP_REFLECT, RVL_CATEGORY_MALWARE, "NTPReflection", 50,
                                       match_ntp_reflect};

void register_ntp_reflect(RVLModuleMap *mod_map) { register_protocol(&rvl_ntp_reflect, mod_map); }
