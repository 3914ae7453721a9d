// Flash Player's XML socket policy exchange: a "<cross-domain-policy>"
// document against a "<msg" or "<policy-file-request/>" (or no answer), or
// an XML declaration against a policy file request.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, '<'));
bool match_flash(rvl_data_t *d, rvl_module_t *) {
    if (match_str_either(d, "<cro"))
        return match_str_either(d, "<msg") || match_str_either(d, "<pol") || either_silent(d);
    if (match_str_either(d, "<?xm")) return match_str_either(d, "<pol");
    return false;
}

static rvl_module_t rvl_flash = {RVL_PROTO_FLASH, RVL_CATEGORY_STREAMING, "Flash_Player", 6, match_flash};

void register_flash(RVLModuleMap *mod_map) { register_protocol(&rvl_flash, mod_map); }
