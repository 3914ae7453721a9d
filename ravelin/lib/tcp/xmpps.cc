// XMPP over TLS: Google Talk on port 5228, told by the sizes of its first
// records, and Facebook chat on port 8883.
#include "rvl_module.h"

using namespace ravelin;

static bool match_gtalk_size(uint32_t len) { return len == 80 || len == 118 || len == 120 || len == 184; }

static bool match_gtalk(const rvl_data_t *d) {
    return match_ssl(d) && port_is(d, 5228) &&
           (match_gtalk_size(d->payload_len[0]) || match_gtalk_size(d->payload_len[1]));
}

static bool match_facebook_chat(const rvl_data_t *d) { return match_ssl(d) && port_is(d, 8883); }

RVL_SKIP_UNLESS(port_is(d, 5228) || port_is(d, 8883));
bool match_xmpps(rvl_data_t *d, rvl_module_t *) { return match_gtalk(d) || match_facebook_chat(d); }

static rvl_module_t rvl_xmpps = {RVL_PROTO_XMPPS, RVL_CATEGORY_CHAT, "XMPPS", 10, match_xmpps};

void register_xmpps(RVLModuleMap *mod_map) { register_protocol(&rvl_xmpps, mod_map); }
