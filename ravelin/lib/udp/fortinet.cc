// FortiGuard lookups by Fortinet appliances: a request with one of the
// service's four-letter tags (most of them 64 bytes long) against a reply of
// the size its tag goes with, or no reply; or a lone "Comm" message.
#include "rvl_module.h"

using namespace ravelin;

static bool match_fortinet_req(uint32_t payload, uint32_t len) {
    if (word_is(payload, "ikro") || word_is(payload, "ikuo")) return true;
    if (len != 64) return false;
    static constexpr Pattern tags[] = {"ihrk", "ihri", "iiri", "ihrh", "ihrj", "ihro", "iiro", "ikri", "ikvk"};
    for (const Pattern &t : tags)
        if (word_is(payload, t)) return true;
    return false;
}

static bool match_fortinet_resp(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (len == 36 && word_is(payload, "kowO")) return true;
    if (len == 44 && word_is(payload, "kowG")) return true;
    if (len == 12 && word_is(payload, "nkwg")) return true;
    return len == 32 && word_is(payload, "khwK");
}

RVL_SKIP_UNLESS(leads_with(d, 'i') || leads_with(d, 'C'));
bool match_fortinet(rvl_data_t *d, rvl_module_t *) {
    if (match_fortinet_req(d->payload[0], d->payload_len[0]) && match_fortinet_resp(d->payload[1], d->payload_len[1]))
        return true;
    if (match_fortinet_req(d->payload[1], d->payload_len[1]) && match_fortinet_resp(d->payload[0], d->payload_len[0]))
        return true;
    return match_str_either(d, "Comm") && either_silent(d);
}

static rvl_module_t rvl_fortinet = {RVL_PROTO_UDP_FORTINET, RVL_CATEGORY_SECURITY, "Fortinet", 3, match_fortinet};

void register_fortinet(RVLModuleMap *mod_map) { register_protocol(&rvl_fortinet, mod_map); }
