// Yahoo Messenger webcam: the "<SND" and "<REQ" tags of a webcam session, or
// its binary header 0d 00 05 00, in either direction.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, '<') || leads_with(d, 0x0d));
bool match_yahoo_webcam(rvl_data_t *d, rvl_module_t *) {
    if (match_str_either(d, "<SND")) return true;
    if (match_str_either(d, "<REQ")) return true;
    return match_chars_either(d, 0x0d, 0x00, 0x05, 0x00);
}

static rvl_module_t rvl_yahoo_webcam = {RVL_PROTO_YAHOO_WEBCAM, RVL_CATEGORY_CHAT, "Yahoo_Webcam", 3,
                                        match_yahoo_webcam};

void register_yahoo_webcam(RVLModuleMap *mod_map) { register_protocol(&rvl_yahoo_webcam, mod_map); }
