// MP2P (the Manolito network of Blubster and Piolet): a "STR " request
// answered by "SIZ ", or a "STR " request of 10 or 11 bytes on either side.
#include "rvl_module.h"

using namespace ravelin;

static bool match_str_request(uint32_t payload, uint32_t len) {
    return word_is(payload, "STR ") && (len == 10 || len == 11);
}

RVL_SKIP_UNLESS(leads_with(d, 'S'));
bool match_mp2p(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "STR ", "SIZ ")) return true;
    if (match_str_request(d->payload[0], d->payload_len[0])) return true;
    return match_str_request(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_mp2p = {RVL_PROTO_MP2P, RVL_CATEGORY_P2P, "MP2P_TCP", 2, match_mp2p};

void register_mp2p(RVLModuleMap *mod_map) { register_protocol(&rvl_mp2p, mod_map); }
