// Invalid SMTP: a mail conversation out of step (a greeting or reply that
// does not fit the command it meets), or a client's greeting that met
// silence.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, '2') || leads_with(d, 'E') || leads_with(d, 'H'));
bool match_invalid_smtp(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, "250-", "EHLO")) return true;
    if (match_str_both(d, "250 ", "HELO")) return true;
    if (match_str_both(d, "220 ", "MAIL")) return true;
    // four zero bytes, as a silent direction holds them
    return match_str_both(d, "", "EHLO") || match_str_both(d, "", "HELO");
}

static rvl_module_t rvl_invalid_smtp = {RVL_PROTO_INVALID_SMTP, RVL_CATEGORY_MAIL, "Invalid_SMTP", 200,
                                        match_invalid_smtp};

void register_invalid_smtp(RVLModuleMap *mod_map) { register_protocol(&rvl_invalid_smtp, mod_map); }
