// DVRNS: the dynamic name service of networked video recorders. Both of its
// messages begin 12 a4 00 01; its two exchanges are told apart by their fixed
// lengths, 188 answered by 20 and 12 answered by 140.
#include "rvl_module.h"

using namespace ravelin;

static bool dvrns_message(const rvl_data_t *d, int dir, uint32_t len) {
    return bytes(d, dir, 0x12, 0xa4, 0x00, 0x01) && d->payload_len[dir] == len;
}

// The answer of that length, or none seen yet.
static bool dvrns_answer(const rvl_data_t *d, int dir, uint32_t len) {
    return silent(d, dir) || dvrns_message(d, dir, len);
}

static bool match_dvrns_typea(const rvl_data_t *d, int first) {
    return dvrns_message(d, first, 188) && dvrns_answer(d, 1 - first, 20);
}

static bool match_dvrns_typeb(const rvl_data_t *d, int first) {
    return dvrns_message(d, first, 12) && dvrns_answer(d, 1 - first, 140);
}

RVL_SKIP_UNLESS(leads_with(d, 0x12));
bool match_dvrns(rvl_data_t *d, rvl_module_t *) {
    for (int first = 0; first < 2; first++)
        if (match_dvrns_typea(d, first) || match_dvrns_typeb(d, first)) return true;
    return false;
}

static rvl_module_t rvl_dvrns = {RVL_PROTO_DVRNS, RVL_CATEGORY_SERVICES, "DVRNS", 10, match_dvrns};

void register_dvrns(RVLModuleMap *mod_map) { register_protocol(&rvl_dvrns, mod_map); }
