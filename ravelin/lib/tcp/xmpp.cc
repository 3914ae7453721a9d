// XMPP: both sides open an XML stream ("<?xm", "<str", "<pre"), or one side
// pads its first 147-byte segment with four spaces.
#include "rvl_module.h"

using namespace ravelin;

static bool match_xmpp_payload(uint32_t payload, uint32_t len) {
    if (word_is(payload, "<?xm") || word_is(payload, "<str") || word_is(payload, "<pre")) return true;
    return word_is(payload, "    ") && len == 147;
}

// A silent direction has no stream header, so both sides must have spoken.
RVL_SKIP_UNLESS(leads_with(d, '<') || leads_with(d, ' '));
bool match_xmpp(rvl_data_t *d, rvl_module_t *) {
    return match_xmpp_payload(d->payload[0], d->payload_len[0]) &&
           match_xmpp_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_xmpp = {RVL_PROTO_XMPP, RVL_CATEGORY_CHAT, "XMPP", 4, match_xmpp};

void register_xmpp(RVLModuleMap *mod_map) { register_protocol(&rvl_xmpp, mod_map); }
