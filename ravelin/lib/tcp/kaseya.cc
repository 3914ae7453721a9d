// Kaseya remote management: both sides' messages begin 4a 5e 7a 04; the
// agent's request is 25, 48 or 52 bytes long, the answer any length.
#include "rvl_module.h"

using namespace ravelin;

static bool kaseya_word(uint32_t payload) { return word_bytes(payload, 0x4a, 0x5e, 0x7a, 0x04); }

static bool match_kaseya_req(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return kaseya_word(payload) && (len == 25 || len == 48 || len == 52);
}

static bool match_kaseya_resp(uint32_t payload, uint32_t len) { return len == 0 || kaseya_word(payload); }

bool match_kaseya(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], l0 = d->payload_len[0];
    const uint32_t p1 = d->payload[1], l1 = d->payload_len[1];
    return (match_kaseya_req(p0, l0) && match_kaseya_resp(p1, l1)) ||
           (match_kaseya_req(p1, l1) && match_kaseya_resp(p0, l0));
}

static rvl_module_t rvl_kaseya = {RVL_PROTO_KASEYA, RVL_CATEGORY_REMOTE, "Kaseya", 7, match_kaseya};

void register_kaseya(RVLModuleMap *mod_map) { register_protocol(&rvl_kaseya, mod_map); }
