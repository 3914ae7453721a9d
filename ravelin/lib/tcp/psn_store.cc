// The PlayStation Network store: TLS on port 5223 whose first records are
// exactly 66 bytes one way and 1085 the other.
#include "rvl_module.h"

using namespace ravelin;

static bool lengths_66_and_1085(const rvl_data_t *d) {
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    return (l0 == 66 && l1 == 1085) || (l0 == 1085 && l1 == 66);
}

RVL_SKIP_UNLESS(port_is(d, 5223));
bool match_psn_store(rvl_data_t *d, rvl_module_t *) {
    if (!match_ssl(d)) return false;
    if (!port_is(d, 5223)) return false;
    return lengths_66_and_1085(d);
}

static rvl_module_t rvl_psn_store = {RVL_PROTO_PSN_STORE, RVL_CATEGORY_GAMING, "PSNStore", 2, match_psn_store};

void register_psn_store(RVLModuleMap *mod_map) { register_protocol(&rvl_psn_store, mod_map); }
