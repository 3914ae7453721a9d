// Citrix ICA: a session opens with 7f 7f and the letters IC.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 0x7f));
bool match_ica(rvl_data_t *d, rvl_module_t *) { return match_chars_either(d, 0x7f, 0x7f, 'I', 'C'); }

static rvl_module_t rvl_ica = {RVL_PROTO_ICA, RVL_CATEGORY_REMOTE, "CitrixICA", 3, match_ica};

void register_ica(RVLModuleMap *mod_map) { register_protocol(&rvl_ica, mod_map); }
