// GameSpy's query protocols: the backslash-keyed queries of the first
// version (\status, \info, ...), a version-2 query (fe fd) whose answer
// repeats two bytes of it, or the fd fc 1e 66 query of the third version.
#include "rvl_module.h"

using namespace ravelin;

static constexpr Pattern v3_query = Pattern::of(0xfd, 0xfc, 0x1e, 0x66);

static bool match_backslash_query(const rvl_data_t *d) {
    return match_str_either(d, "\\sta") || match_str_either(d, "\\inf") || match_str_either(d, "\\gam") ||
           match_str_either(d, "\\hos") || match_str_either(d, "\\bas");
}

// A version-2 query and an answer opening with the query's third and fourth bytes.
static bool match_v2_exchange(uint32_t query, uint32_t answer) {
    return word_bytes(query, 0xfe, 0xfd, ANY, ANY) && byte_of(answer, 0) == byte_of(query, 2) &&
           byte_of(answer, 1) == byte_of(query, 3);
}

RVL_SKIP_UNLESS(leads_with(d, 0x5c) || leads_with(d, 0xfe) || leads_with(d, 0xfd));
bool match_gamespy(rvl_data_t *d, rvl_module_t *) {
    if (match_backslash_query(d)) return true;
    if (match_v2_exchange(d->payload[0], d->payload[1]) || match_v2_exchange(d->payload[1], d->payload[0])) return true;
    if (match_str_both(d, v3_query, v3_query)) return true;
    return match_str_either(d, v3_query) && either_silent(d);
}

static rvl_module_t rvl_gamespy = {RVL_PROTO_UDP_GAMESPY, RVL_CATEGORY_GAMING, "GameSpy", 3, match_gamespy};

void register_gamespy(RVLModuleMap *mod_map) { register_protocol(&rvl_gamespy, mod_map); }
