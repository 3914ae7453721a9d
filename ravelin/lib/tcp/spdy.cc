// SPDY version 3: a control frame (80 03, then the frame type) opens each
// direction: a SYN_STREAM answered by SETTINGS or SYN_REPLY, or a session that
// starts with SETTINGS answered by a PING.
#include "rvl_module.h"

using namespace ravelin;

static bool match_spdy_syn(uint32_t payload) { return word_is(payload, "\x80\x03\x00\x01"); }
static bool match_spdy_syn_reply(uint32_t payload) { return word_is(payload, "\x80\x03\x00\x02"); }
static bool match_spdy_settings(uint32_t payload) { return word_is(payload, "\x80\x03\x00\x04"); }
static bool match_spdy_ping(uint32_t payload, uint32_t len) {
    return word_is(payload, "\x80\x03\x00\x06") && len == 12;
}

RVL_SKIP_UNLESS(leads_with(d, 0x80));
bool match_spdy(rvl_data_t *d, rvl_module_t *) {
    if (match_spdy_syn(d->payload[0]))
        return match_spdy_settings(d->payload[1]) || match_spdy_syn_reply(d->payload[1]);
    if (match_spdy_syn(d->payload[1]))
        return match_spdy_settings(d->payload[0]) || match_spdy_syn_reply(d->payload[0]);
    // a 28-byte SETTINGS frame from direction 0 only
    return match_spdy_settings(d->payload[0]) && d->payload_len[0] == 28 &&
           match_spdy_ping(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_spdy = {RVL_PROTO_SPDY, RVL_CATEGORY_WEB, "SPDY", 10, match_spdy};

void register_spdy(RVLModuleMap *mod_map) { register_protocol(&rvl_spdy, mod_map); }
