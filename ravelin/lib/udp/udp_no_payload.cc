// No payload over UDP: a flow in which not one payload byte was counted in
// either direction. The byte counts decide, not the recorded first payloads,
// so a datagram whose UDP header was cut short still counts as payload seen.
// It is named before any other rule runs, so no rule has to allow for a flow
// that carried nothing.
#include "rvl_module.h"

bool match_udp_no_payload(rvl_data_t *d, rvl_module_t *) { return d->observed[0] == 0 && d->observed[1] == 0; }

static rvl_module_t rvl_udp_no_payload = {RVL_PROTO_NO_PAYLOAD, RVL_CATEGORY_NOPAYLOAD, "No_Payload", 0,
                                          match_udp_no_payload};

void register_udp_no_payload(RVLModuleMap *mod_map) { register_protocol(&rvl_udp_no_payload, mod_map); }
