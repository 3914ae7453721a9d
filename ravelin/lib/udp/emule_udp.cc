// eMule over UDP: the eDonkey (e3), eMule extension (c5), compressed (e5)
// and Kademlia (e4) packets, told by their protocol marker and opcode and,
// for most opcodes, the sizes those messages have; or the e3/c5 headers the
// shared eMule test knows.
#include "rvl_module.h"

using namespace ravelin;

namespace {

// Marker and opcode, then the sizes the message comes in (none listed: any).
struct EmuleOpcode {
    uint8_t marker, opcode;
    uint16_t sizes[5];
};

}  // namespace

static bool opcode_fits(const EmuleOpcode &op, uint32_t payload, uint32_t len) {
    if (!word_bytes(payload, op.marker, op.opcode, ANY, ANY)) return false;
    if (op.sizes[0] == 0) return true;
    for (uint16_t size : op.sizes)
        if (size != 0 && len == size) return true;
    return false;
}

static bool opcode_listed(const EmuleOpcode *ops, std::size_t n, uint32_t payload, uint32_t len) {
    for (std::size_t k = 0; k < n; k++)
        if (opcode_fits(ops[k], payload, len)) return true;
    return false;
}

// The Kademlia messages carried with the e4 marker.
static bool match_emule_kad(uint32_t payload, uint32_t len) {
    static constexpr EmuleOpcode kad[] = {
        {0xe4, 0x00, {27}},           {0xe4, 0x08, {529}},         {0xe4, 0x09, {523}},
        {0xe4, 0x10, {27}},           {0xe4, 0x18, {27}},          {0xe4, 0x11, {}},
        {0xe4, 0x19, {22, 28, 38}},   {0xe4, 0x20, {35}},          {0xe4, 0x21, {35}},
        {0xe4, 0x28, {44, 69, 119, 269, 294}},                     {0xe4, 0x29, {69, 119, 294}},
        {0xe4, 0x40, {48}},           {0xe4, 0x43, {225}},         {0xe4, 0x48, {19}},
        {0xe4, 0x4b, {19}},           {0xe4, 0x50, {4}},           {0xe4, 0x52, {36}},
        {0xe4, 0x58, {6}},
    };
    return opcode_listed(kad, std::size(kad), payload, len);
}

// A compressed packet: e5, an opcode of 08 with bit 5 free, then a zlib header.
static bool match_emule_packed(uint32_t payload) {
    return word_bytes(payload, 0xe5, 0x08, 0x78, 0xda) || word_bytes(payload, 0xe5, 0x28, 0x78, 0xda);
}

static bool is_emule_udp(uint32_t payload, uint32_t len) {
    static constexpr EmuleOpcode ops[] = {
        {0xe5, 0x43, {}},  {0xc5, 0x90, {}},  {0xc5, 0x91, {}},  {0xc5, 0x92, {2}}, {0xc5, 0x93, {2}},
        {0xe3, 0x92, {}},  {0xe3, 0x94, {}},  {0xe3, 0x98, {}},  {0xe3, 0x99, {}},  {0xe3, 0x9a, {}},
        {0xe3, 0x9b, {}},  {0xe3, 0xa3, {}},  {0xe3, 0x96, {6}}, {0xe3, 0xa2, {6}},
    };
    if (opcode_listed(ops, std::size(ops), payload, len)) return true;
    if (word_bytes(payload, 0xc5, 0x94, ANY, ANY)) return len >= 38 && len <= 70;
    // 2 bytes and a multiple of four, up to 34.
    if (word_bytes(payload, 0xe3, 0x97, ANY, ANY)) return len <= 34 && len % 4 == 2;
    if (match_emule_packed(payload)) return true;
    if (word_bytes(payload, 0xe4, 0x01, 0x00, 0x00)) return len == 2 || len == 18;
    return match_emule_kad(payload, len);
}

bool match_emule_udp(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_emule(d)) return true;
    if (l0 == 0 && is_emule_udp(p1, l1)) return true;
    if (l1 == 0) return is_emule_udp(p0, l0);
    return is_emule_udp(p0, l0) && is_emule_udp(p1, l1);
}

static rvl_module_t rvl_emule_udp = {RVL_PROTO_UDP_EMULE, RVL_CATEGORY_P2P, "eMule_UDP", 11, match_emule_udp};

void register_emule_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_emule_udp, mod_map); }
