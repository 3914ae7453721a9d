// BitTorrent past the handshake: a flow picked up among length-prefixed peer
// messages (bitfield, have, piece, extended handshake), recognised by the
// pairs of message lengths the two sides typically open with.
#include "rvl_module.h"

using namespace ravelin;

// A peer message of the given four-byte length prefix.
static constexpr Pattern length_prefix(int b2, int b3) { return Pattern::of(0x00, 0x00, b2, b3); }

RVL_SKIP_UNLESS(leads_with(d, 0x00));
bool match_bitextend(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, length_prefix(0x00, 0x0d), length_prefix(0x00, 0x01))) return true;
    if (match_str_both(d, length_prefix(0x00, 0x03), length_prefix(0x00, 0x38))) return true;
    if (match_str_both(d, length_prefix(0x00, 0x03), length_prefix(0x00, 0x39))) return true;
    if (match_str_both(d, length_prefix(0x00, 0x03), length_prefix(0x00, 0x03))) return true;
    if (match_str_both(d, length_prefix(0x00, 0x4e), length_prefix(0x00, 0xb2))) return true;
    if (match_chars_either(d, 0x00, 0x00, 0x40, 0x09)) return true;
    if (match_str_both(d, length_prefix(0x01, ANY), length_prefix(0x00, 0x38))) return true;
    if (match_str_both(d, length_prefix(0x00, ANY), length_prefix(0x00, 0x05))) return true;
    return match_str_both(d, Pattern::of(0x01, 0x00, ANY, 0x68), length_prefix(0x00, 0x05));
}

static rvl_module_t rvl_bitextend = {RVL_PROTO_BITEXT, RVL_CATEGORY_P2P, "Bittorrent_Extension", 5,
                                     match_bitextend};

void register_bitextend(RVLModuleMap *mod_map) { register_protocol(&rvl_bitextend, mod_map); }
