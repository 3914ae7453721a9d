// ZeroAccess: the peer-to-peer botnet's TCP exchange, a 20-byte message
// beginning e5 aa c0 31 answered in kind or not at all.
#include "rvl_module.h"

using namespace ravelin;

static bool zeroaccess_magic(uint32_t payload) { return word_bytes(payload, 0xe5, 0xaa, 0xc0, 0x31); }

// Exactly 20 bytes are required here, so an opening with the right four bytes but a length of 21
// fails.
static bool match_zeroaccess_out(uint32_t payload, uint32_t len) {
    return len == 20 && zeroaccess_magic(payload);
}

// The reply's length is left open: silence passes, and so does a reply of another size if it
// begins with the same four bytes.
static bool match_zeroaccess_in(uint32_t payload, uint32_t len) {
    return len == 0 || zeroaccess_magic(payload);
}

// Both accepted orders need a 20-byte side, so this condition has to change together with the
// length in match_zeroaccess_out.
RVL_SKIP_UNLESS(length_is(d, 20));
bool match_trojan_zeroaccess(rvl_data_t *d, rvl_module_t *) {
    if (match_zeroaccess_out(d->payload[0], d->payload_len[0]) &&
        match_zeroaccess_in(d->payload[1], d->payload_len[1]))
        return true;
    return match_zeroaccess_out(d->payload[1], d->payload_len[1]) &&
           match_zeroaccess_in(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_trojan_zeroaccess = {RVL_PROTO_TROJAN_ZEROACCESS, RVL_CATEGORY_MALWARE, "TrojanZeroAccess",
                                             10, match_trojan_zeroaccess};

void register_trojan_zeroaccess(RVLModuleMap *mod_map) { register_protocol(&rvl_trojan_zeroaccess, mod_map); }
