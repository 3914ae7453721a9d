// Kademlia as some clients speak it with their own e9 marker (and a
// compressed ea form): each side that spoke opens with an opcode the rule
// knows, at the size that opcode's message has.
#include "rvl_module.h"

using namespace ravelin;

static bool kad_opcode(uint32_t payload, uint8_t opcode) { return word_bytes(payload, 0xe9, opcode, ANY, ANY); }

static bool is_kad_e9_payload(uint32_t payload, uint32_t len) {
    if (kad_opcode(payload, 0x55) || kad_opcode(payload, 0x56)) return len == 27;
    if (kad_opcode(payload, 0x60)) return len == 34;
    if (kad_opcode(payload, 0x61) || kad_opcode(payload, 0x75)) return true;
    if (kad_opcode(payload, 0x76)) return len == 18;
    if (kad_opcode(payload, 0x92)) return len == 3;
    return word_bytes(payload, 0xea, 0x75, 0x78, 0x9c);
}

RVL_SKIP_UNLESS(leads_with(d, 0xe9) || leads_with(d, 0xea));
bool match_kademlia(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (l0 == 0 && is_kad_e9_payload(p1, l1)) return true;
    if (l1 == 0) return is_kad_e9_payload(p0, l0);
    return is_kad_e9_payload(p0, l0) && is_kad_e9_payload(p1, l1);
}

static rvl_module_t rvl_kademlia = {RVL_PROTO_UDP_KADEMLIA, RVL_CATEGORY_P2P, "Kademlia", 11, match_kademlia};

void register_kademlia(RVLModuleMap *mod_map) { register_protocol(&rvl_kademlia, mod_map); }
