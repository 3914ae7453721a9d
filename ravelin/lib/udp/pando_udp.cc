// Pando over UDP: its 00 00 00 09 hello (both ways, or unanswered) and the
// UDPA announcement answered by UDPR or UDPE, or left unanswered.
#include "rvl_module.h"

using namespace ravelin;

static constexpr Pattern pando_hello = Pattern::of(0x00, 0x00, 0x00, 0x09);

RVL_SKIP_UNLESS(leads_with(d, 0x00) || leads_with(d, 'U'));
bool match_pando_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, pando_hello, pando_hello)) return true;
    if (starts_with(d, 0, pando_hello) && silent(d, 1)) return true;
    if (starts_with(d, 1, pando_hello) && silent(d, 0)) return true;
    if (match_str_both(d, "UDPA", "UDPR")) return true;
    if (match_str_both(d, "UDPA", "UDPE")) return true;
    return match_str_either(d, "UDPA") && either_silent(d);
}

static rvl_module_t rvl_pando_udp = {RVL_PROTO_UDP_PANDO, RVL_CATEGORY_P2P, "Pando_UDP", 10, match_pando_udp};

void register_pando_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_pando_udp, mod_map); }
