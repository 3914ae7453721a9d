// TeamSpeak: version 2's f4 be 03 00 both ways; version 3's TS3INIT1 answered
// by itself, by silence or by a 181- or 182-byte reply on the voice port
// 9987; or a version-3 "\x07Pri" packet either way.
#include "rvl_module.h"

using namespace ravelin;

static bool match_ts3_req(uint32_t payload, uint32_t) { return word_is(payload, "TS3I"); }

static bool match_ts3_resp(uint32_t payload, uint32_t len, uint16_t porta, uint16_t portb) {
    if (len == 0 || word_is(payload, "TS3I")) return true;
    return (len == 181 || len == 182) && (porta == 9987 || portb == 9987);
}

RVL_SKIP_UNLESS(leads_with(d, 0xf4) || leads_with(d, 'T') || leads_with(d, 0x07));
bool match_teamspeak(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, Pattern::of(0xf4, 0xbe, 0x03, 0x00), Pattern::of(0xf4, 0xbe, 0x03, 0x00))) return true;
    if (match_ts3_req(d->payload[0], d->payload_len[0]) &&
        match_ts3_resp(d->payload[1], d->payload_len[1], d->server_port, d->client_port))
        return true;
    if (match_ts3_req(d->payload[1], d->payload_len[1]) &&
        match_ts3_resp(d->payload[0], d->payload_len[0], d->server_port, d->client_port))
        return true;
    return match_str_either(d, "\x07Pri");
}

static rvl_module_t rvl_teamspeak = {RVL_PROTO_UDP_TEAMSPEAK, RVL_CATEGORY_VOIP, "TeamSpeak", 3, match_teamspeak};

void register_teamspeak(RVLModuleMap *mod_map) { register_protocol(&rvl_teamspeak, mod_map); }
