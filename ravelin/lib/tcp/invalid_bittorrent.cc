// Invalid BitTorrent: the start of a peer-wire handshake (13 "Bit") in a flow
// that the BitTorrent module, tried long before, did not accept.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 0x13));
bool match_invalid_bittorrent(rvl_data_t *d, rvl_module_t *) {
    return match_chars_either(d, 0x13, 'B', 'i', 't');
}

static rvl_module_t rvl_invalid_bittorrent = {RVL_PROTO_INVALID_BT, RVL_CATEGORY_MIXED, "Invalid_Bittorrent", 200,
                                              match_invalid_bittorrent};

void register_invalid_bittorrent(RVLModuleMap *mod_map) { register_protocol(&rvl_invalid_bittorrent, mod_map); }
