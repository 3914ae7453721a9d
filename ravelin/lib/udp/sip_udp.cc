// SIP over UDP: a status line (SIP/2.0) or BYE either way; the requests
// OPTIONS, INVITE, REGISTER and SUBSCRIBE unanswered; or two requests that
// meet each other between two user agents.
#include "rvl_module.h"

using namespace ravelin;

static bool match_unanswered(const rvl_data_t *d, Pattern request) {
    return match_str_either(d, request) && either_silent(d);
}

static bool match_crossed_requests(const rvl_data_t *d) {
    return match_str_both(d, "NOTI", "OPTI") || match_str_both(d, "OPTI", "REGI") ||
           match_str_both(d, "NOTI", "REGI") || match_str_both(d, "NOTI", "INVI");
}

RVL_SKIP_UNLESS(leads_with(d, 'S') || leads_with(d, 'B') || leads_with(d, 'O') || leads_with(d, 'I') || leads_with(d, 'N') || leads_with(d, 'R'));
bool match_sip_udp(rvl_data_t *d, rvl_module_t *) {
    if (match_chars_either(d, 'S', 'I', 'P', ANY)) return true;
    if (match_str_either(d, "BYE ")) return true;
    if (match_unanswered(d, "OPTI")) return true;
    if (match_unanswered(d, "INVI")) return true;
    if (match_crossed_requests(d)) return true;
    if (match_unanswered(d, "REGI")) return true;
    return match_unanswered(d, "SUBS");
}

static rvl_module_t rvl_sip_udp = {RVL_PROTO_UDP_SIP, RVL_CATEGORY_VOIP, "SIP_UDP", 2, match_sip_udp};

void register_sip_udp(RVLModuleMap *mod_map) { register_protocol(&rvl_sip_udp, mod_map); }
