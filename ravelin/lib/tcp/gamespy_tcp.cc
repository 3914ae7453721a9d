// GameSpy's TCP services: a 16-byte "\bsr" query of the server browser
// answered by a "\sea" search reply of any size.
#include "rvl_module.h"

using namespace ravelin;

static bool match_gamespy_bsr(uint32_t payload, uint32_t len) { return len == 16 && word_is(payload, "\\bsr"); }

static bool match_gamespy_search(uint32_t payload, uint32_t) { return word_is(payload, "\\sea"); }

RVL_SKIP_UNLESS(length_is(d, 16));
bool match_gamespy_tcp(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_gamespy_bsr, match_gamespy_search);
}

static rvl_module_t rvl_gamespy_tcp = {RVL_PROTO_GAMESPY, RVL_CATEGORY_GAMING, "Gamespy_TCP", 6, match_gamespy_tcp};

void register_gamespy_tcp(RVLModuleMap *mod_map) { register_protocol(&rvl_gamespy_tcp, mod_map); }
