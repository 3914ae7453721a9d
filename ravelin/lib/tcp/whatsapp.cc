// WhatsApp: the client opens with the letters WA and a two-byte version
// (01 02 or 01 05); the server answers with a stream header of 00 00 05 f8,
// or has not answered yet.
#include "rvl_module.h"

using namespace ravelin;

static bool match_wa_first(uint32_t payload) {
    return word_is(payload, "WA\x01\x02") || word_is(payload, "WA\x01\x05");
}

static bool match_wa_second(uint32_t payload, uint32_t len) {
    return len == 0 || word_is(payload, "\x00\x00\x05\xf8");
}

RVL_SKIP_UNLESS(leads_with(d, 'W'));
bool match_whatsapp(rvl_data_t *d, rvl_module_t *) {
    return (match_wa_first(d->payload[0]) && match_wa_second(d->payload[1], d->payload_len[1])) ||
           (match_wa_first(d->payload[1]) && match_wa_second(d->payload[0], d->payload_len[0]));
}

static rvl_module_t rvl_whatsapp = {RVL_PROTO_WHATSAPP, RVL_CATEGORY_CHAT, "WhatsApp", 4, match_whatsapp};

void register_whatsapp(RVLModuleMap *mod_map) { register_protocol(&rvl_whatsapp, mod_map); }
