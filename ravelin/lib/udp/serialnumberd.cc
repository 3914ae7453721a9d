// Serialnumberd, the serial number check of Apple's server software: a
// query (SNQU) answered by a reply (SNRE), or not answered.
#include "rvl_module.h"

using namespace ravelin;

static bool match_sn_query(uint32_t payload) { return word_is(payload, "SNQU"); }
static bool match_sn_reply(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, "SNRE"); }

RVL_SKIP_UNLESS(leads_with(d, 'S'));
bool match_serialnumberd(rvl_data_t *d, rvl_module_t *) {
    if (match_sn_query(d->payload[0]) && match_sn_reply(d->payload[1], d->payload_len[1])) return true;
    return match_sn_query(d->payload[1]) && match_sn_reply(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_serialnumberd = {RVL_PROTO_UDP_SERIALNUMBERD, RVL_CATEGORY_SERVICES, "Serialnumberd", 3,
                                         match_serialnumberd};

void register_serialnumberd(RVLModuleMap *mod_map) { register_protocol(&rvl_serialnumberd, mod_map); }
