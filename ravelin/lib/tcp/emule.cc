// eMule and the eDonkey network over TCP: the e3 (eDonkey) and c5 (eMule
// extension) packet headers, as the shared eMule test pairs them.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 0xe3));
bool match_emule_tcp(rvl_data_t *d, rvl_module_t *) { return match_emule(d); }

static rvl_module_t rvl_emule = {RVL_PROTO_EMULE, RVL_CATEGORY_P2P, "EMule", 10, match_emule_tcp};

void register_emule(RVLModuleMap *mod_map) { register_protocol(&rvl_emule, mod_map); }
