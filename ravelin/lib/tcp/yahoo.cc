// Yahoo Messenger: a YMSG packet header, the word YAHOO, or an XML "<Ymsg"
// element opening either direction.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'Y') || leads_with(d, '<'));
bool match_yahoo(rvl_data_t *d, rvl_module_t *) {
    return match_str_either(d, "YMSG") || match_str_either(d, "YAHO") || match_str_either(d, "<Yms");
}

static rvl_module_t rvl_yahoo = {RVL_PROTO_YAHOO, RVL_CATEGORY_CHAT, "Yahoo", 3, match_yahoo};

void register_yahoo(RVLModuleMap *mod_map) { register_protocol(&rvl_yahoo, mod_map); }
