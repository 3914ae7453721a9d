// Jedi Knight: Jedi Academy: connectionless ff ff ff ff messages both ways,
// of the sizes of its status and challenge exchanges.
#include "rvl_module.h"

using namespace ravelin;

// the head of a connectionless (out-of-band) message
static constexpr Pattern oob = Pattern::of(0xff, 0xff, 0xff, 0xff);

static bool length_pair(const rvl_data_t *d, uint32_t a, uint32_t b) {
    return (d->payload_len[0] == a && d->payload_len[1] == b) || (d->payload_len[0] == b && d->payload_len[1] == a);
}

RVL_SKIP_UNLESS((length_is(d, 65) || length_is(d, 66) || length_is(d, 16)) && leads_with(d, 0xff));
bool match_jedi_academy(rvl_data_t *d, rvl_module_t *) {
    if (!match_str_both(d, oob, oob)) return false;
    return length_pair(d, 65, 181) || length_pair(d, 66, 182) || length_pair(d, 16, 32);
}

static rvl_module_t rvl_jedi = {RVL_PROTO_UDP_JEDI_ACADEMY, RVL_CATEGORY_GAMING, "JediAcademy", 5, match_jedi_academy};

void register_jedi_academy(RVLModuleMap *mod_map) { register_protocol(&rvl_jedi, mod_map); }
