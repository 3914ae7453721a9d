// CacaoWeb, a P2P video cache: both sides open with the four bytes
// 84 95 a6 be in a segment of 51 or 56 bytes.
#include "rvl_module.h"

using namespace ravelin;

static bool match_cacaoweb_header(uint32_t payload, uint32_t len) {
    return (len == 56 || len == 51) && word_bytes(payload, 0x84, 0x95, 0xa6, 0xbe);
}

RVL_SKIP_UNLESS(length_is(d, 56) || length_is(d, 51));
bool match_cacaoweb(rvl_data_t *d, rvl_module_t *) {
    return match_cacaoweb_header(d->payload[0], d->payload_len[0]) &&
           match_cacaoweb_header(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_cacaoweb = {RVL_PROTO_CACAOWEB, RVL_CATEGORY_P2P, "CacaoWeb", 5, match_cacaoweb};

void register_cacaoweb(RVLModuleMap *mod_map) { register_protocol(&rvl_cacaoweb, mod_map); }
