// POP3: a status indicator (+OK or -ERR) from the server, or a client's
// CAPA or AUTH when only one side was seen.
#include "rvl_module.h"

using namespace ravelin;

static bool match_pop3_status(rvl_data_t *d) {
    return match_chars_either(d, 0x2b, 0x4f, 0x4b, ANY) ||   // +OK and any byte
           match_chars_either(d, 0x2d, 0x45, 0x52, 0x52);     // -ERR
}

RVL_SKIP_UNLESS(leads_with(d, '+') || leads_with(d, '-') || leads_with(d, 'C') || leads_with(d, 'A'));
bool match_pop3(rvl_data_t *d, rvl_module_t *) {
    if (match_pop3_status(d)) return true;
    return (match_str_either(d, "CAPA") || match_str_either(d, "AUTH")) && either_silent(d);
}

static rvl_module_t rvl_pop3 = {RVL_PROTO_POP3, RVL_CATEGORY_MAIL, "POP3", 2, match_pop3};

void register_pop3(RVLModuleMap *mod_map) { register_protocol(&rvl_pop3, mod_map); }
