// RPC exploit scans: a connection-oriented DCE/RPC bind (version 5.0, packet
// type bind, flags 03) as the worms that scan for RPC services send it.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 0x05));
bool match_rpcscan(rvl_data_t *d, rvl_module_t *) { return match_chars_either(d, 0x05, 0x00, 0x0b, 0x03); }

static rvl_module_t rvl_rpcscan = {RVL_PROTO_RPC_SCAN, RVL_CATEGORY_MALWARE, "RPC_Exploit", 8, match_rpcscan};

void register_rpcscan(RVLModuleMap *mod_map) { register_protocol(&rvl_rpcscan, mod_map); }
