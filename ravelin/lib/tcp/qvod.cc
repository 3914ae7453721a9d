// Qvod (QuickPlay), a P2P video player: the peer handshake opens like
// BitTorrent's with the byte 19, then "QVOD". The answer repeats it or has
// not come yet; a handshake seen only in direction 1 counts when direction 0
// stayed silent.
#include "rvl_module.h"

using namespace ravelin;

static bool match_qvod_message(uint32_t payload) { return word_bytes(payload, 0x13, 'Q', 'V', 'O'); }

RVL_SKIP_UNLESS(leads_with(d, 0x13));
bool match_qvod(rvl_data_t *d, rvl_module_t *) {
    if (match_qvod_message(d->payload[0])) return match_qvod_message(d->payload[1]) || silent(d, 1);
    if (match_qvod_message(d->payload[1])) return silent(d, 0);
    return false;
}

static rvl_module_t rvl_qvod = {RVL_PROTO_QVOD, RVL_CATEGORY_P2P, "Qvod", 6, match_qvod};

void register_qvod(RVLModuleMap *mod_map) { register_protocol(&rvl_qvod, mod_map); }
