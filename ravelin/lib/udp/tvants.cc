// TVants: its 04 00 05 00 peer message both ways, or answered by 04 00 07 00.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 0x04));
bool match_tvants(rvl_data_t *d, rvl_module_t *) {
    const Pattern hello = Pattern::of(0x04, 0x00, 0x05, 0x00);
    // The hello has a place in both tests, so two 04 00 07 00 messages facing each other do not
    // match. Neither length nor port is tested here.
    if (match_str_both(d, hello, hello)) return true;
    return match_str_both(d, Pattern::of(0x04, 0x00, 0x07, 0x00), hello);
}

static rvl_module_t rvl_tvants = {RVL_PROTO_UDP_TVANTS, RVL_CATEGORY_P2PTV, "TVants", 5, match_tvants};

void register_tvants(RVLModuleMap *mod_map) { register_protocol(&rvl_tvants, mod_map); }
