// Conquer Online's patch service: a five-byte READ or UPDA command answered by
// four bytes, the answer to UPDA being a version number beginning 50 or 51.
#include "rvl_module.h"

using namespace ravelin;

static bool is_read(uint32_t payload) { return word_is(payload, "READ"); }
static bool is_upda(uint32_t payload) { return word_is(payload, "UPDA"); }

static bool version_50_or_51(uint32_t payload) {
    return word_bytes(payload, 0x35, 0x30, ANY, ANY) || word_bytes(payload, 0x35, 0x31, ANY, ANY);
}

// Direction ver answers the other side's UPDA with a four-byte version.
static bool version_answers_upda(const rvl_data_t *d, int ver) {
    return d->payload_len[ver] == 4 && version_50_or_51(d->payload[ver]) && is_upda(d->payload[1 - ver]);
}

RVL_SKIP_UNLESS(length_is(d, 4));
bool match_conquer(rvl_data_t *d, rvl_module_t *) {
    if (d->payload_len[0] == 5) {
        if (d->payload_len[1] != 4) return false;
        if (is_read(d->payload[0])) return true;
        return version_50_or_51(d->payload[1]) && is_upda(d->payload[0]);
    }
    if (d->payload_len[1] == 5) {
        if (d->payload_len[0] != 4) return false;
        if (is_read(d->payload[1])) return true;
    }
    return version_answers_upda(d, 0) || version_answers_upda(d, 1);
}

static rvl_module_t rvl_conquer = {RVL_PROTO_CONQUER, RVL_CATEGORY_GAMING, "ConquerOnline", 3, match_conquer};

void register_conquer(RVLModuleMap *mod_map) { register_protocol(&rvl_conquer, mod_map); }
