// Clash of Clans: the client's login message (type 10101, 27 75) answered
// by the server's encryption message (type 20000, 4e 20); sizes vary.
#include "rvl_module.h"

using namespace ravelin;

static bool match_coc_login(uint32_t payload, uint32_t) {
    return word_bytes(payload, 0x27, 0x75, 0x00, 0x00) || word_bytes(payload, 0x27, 0x75, 0x00, 0x01);
}

static bool match_coc_encrypt(uint32_t payload, uint32_t) { return word_bytes(payload, 0x4e, 0x20, 0x00, 0x00); }

RVL_SKIP_UNLESS(leads_with(d, 0x27));
bool match_clashofclans(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_coc_login, match_coc_encrypt); }

static rvl_module_t rvl_clashofclans = {RVL_PROTO_CLASH_OF_CLANS, RVL_CATEGORY_GAMING, "ClashOfClans", 4,
                                        match_clashofclans};

void register_clashofclans(RVLModuleMap *mod_map) { register_protocol(&rvl_clashofclans, mod_map); }
