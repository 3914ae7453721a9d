// Mitglieder: the trojan's SOCKS4 proxy relaying mail, seen as a SOCKS4
// connect request to port 25 (04 01 00 19).
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 0x04));
bool match_mitglieder(rvl_data_t *d, rvl_module_t *) { return match_chars_either(d, 0x04, 0x01, 0x00, 0x19); }

static rvl_module_t rvl_mitglieder = {RVL_PROTO_MITGLIEDER, RVL_CATEGORY_MALWARE, "Mitglieder_Trojan", 8,
                                      match_mitglieder};

void register_mitglieder(RVLModuleMap *mod_map) { register_protocol(&rvl_mitglieder, mod_map); }
