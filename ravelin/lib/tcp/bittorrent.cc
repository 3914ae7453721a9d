// BitTorrent peer wire: each side's handshake opens with the byte 19 and
// "BitTorrent protocol", or the variant that spells 19 "#WW". A side may
// still be silent, or have sent only the first one to three bytes so far.
#include "rvl_module.h"

using namespace ravelin;

static bool match_bittorrent_header(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (word_bytes(payload, 0x13, 'B', 'i', 't')) return true;
    if (len == 3 && word_bytes(payload, 0x13, 'B', 'i', 0x00)) return true;
    if (len == 2 && word_bytes(payload, 0x13, 'B', 0x00, 0x00)) return true;
    return len == 1 && word_bytes(payload, 0x13, 0x00, 0x00, 0x00);
}

static bool match_ww_xx_header(uint32_t payload, uint32_t len) {
    return len == 0 || word_bytes(payload, 0x13, '#', 'W', 'W');
}

bool match_bittorrent(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_bittorrent_header, match_bittorrent_header) ||
           one_each(d, match_ww_xx_header, match_ww_xx_header);
}

static rvl_module_t rvl_bittorrent = {RVL_PROTO_BITTORRENT, RVL_CATEGORY_P2P, "BitTorrent", 2, match_bittorrent};

void register_bittorrent(RVLModuleMap *mod_map) { register_protocol(&rvl_bittorrent, mod_map); }
