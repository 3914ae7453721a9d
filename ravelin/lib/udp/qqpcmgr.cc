// Tencent's PC Manager on port 8000: both directions start 00 02 00.
#include "rvl_module.h"

using namespace ravelin;

static bool match_qqpcmgr_payload(uint32_t payload) { return word_bytes(payload, 0x00, 0x02, 0x00, ANY); }

RVL_SKIP_UNLESS(port_is(d, 8000));
bool match_qqpcmgr(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 8000)) return false;
    // Both heads must match, so one-way traffic fails: a silent side's head is four zero bytes,
    // whose second byte is not 02. The fourth byte and both lengths are left unchecked.
    return match_qqpcmgr_payload(d->payload[0]) && match_qqpcmgr_payload(d->payload[1]);
}

static rvl_module_t rvl_qqpcmgr = {RVL_PROTO_UDP_QQPCMGR, RVL_CATEGORY_SECURITY, "QQPCMgr", 21, match_qqpcmgr};

void register_qqpcmgr(RVLModuleMap *mod_map) { register_protocol(&rvl_qqpcmgr, mod_map); }
