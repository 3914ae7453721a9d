// Hola VPN: both sides open with the same four bytes, ac 2e bf 5c.
#include "rvl_module.h"

using namespace ravelin;

static bool hola_word(uint32_t payload) { return word_bytes(payload, 0xac, 0x2e, 0xbf, 0x5c); }

RVL_SKIP_UNLESS(leads_with(d, 0xac));
bool match_hola(rvl_data_t *d, rvl_module_t *) { return hola_word(d->payload[0]) && hola_word(d->payload[1]); }

static rvl_module_t rvl_hola = {RVL_PROTO_HOLA, RVL_CATEGORY_TUNNELLING, "HolaVPN", 4, match_hola};

void register_hola(RVLModuleMap *mod_map) { register_protocol(&rvl_hola, mod_map); }
