// Unidentified 45 traffic: datagrams of 33 or 69 bytes that start
// 00 00 00 45, one way, or one of each size both ways.
#include "rvl_module.h"

using namespace ravelin;

// Filters both directions by size, then looks for the head and accepts a lone datagram or a
// mixed-size pair. Zero length passes the size test so that one-way flows get through it.
static bool match_45_len(uint32_t len) { return len == 0 || len == 33 || len == 69; }

static bool match_45_head(uint32_t payload) { return word_bytes(payload, 0x00, 0x00, 0x00, 0x45); }

bool match_mystery_45(rvl_data_t *d, rvl_module_t *) {
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (!match_45_len(l0) || !match_45_len(l1)) return false;
    const bool head0 = match_45_head(d->payload[0]), head1 = match_45_head(d->payload[1]);
    if ((head0 && silent(d, 1)) || (head1 && silent(d, 0))) return true;
    // With heads both ways the sizes must differ: 33 against 69 matches, 33 against 33 does not.
    return head0 && head1 && ((l0 == 33 && l1 == 69) || (l0 == 69 && l1 == 33));
}

static rvl_module_t rvl_mystery_45 = {RVL_PROTO_UDP_MYSTERY_45, RVL_CATEGORY_NO_CATEGORY, "Mystery_45", 250,
                                      match_mystery_45};

void register_mystery_45(RVLModuleMap *mod_map) { register_protocol(&rvl_mystery_45, mod_map); }
