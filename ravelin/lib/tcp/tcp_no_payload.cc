// No payload: a TCP flow in which no payload byte was ever counted, or whose
// counted payload never became a recorded first payload (every segment that
// carried some failed the sequence test). It is named before any other rule
// runs, so no rule has to allow for an empty flow.
#include "rvl_module.h"

// Exported beside the registration: a flow without payload is told by this
// test wherever it is asked.
bool match_no_payload(rvl_data_t *d, rvl_module_t *);

bool match_no_payload(rvl_data_t *d, rvl_module_t *) {
    if (d->observed[0] == 0 && d->observed[1] == 0) return true;
    return d->payload_len[0] == 0 && d->payload_len[1] == 0;
}

static rvl_module_t rvl_no_payload = {RVL_PROTO_NO_PAYLOAD, RVL_CATEGORY_NOPAYLOAD, "No_Payload", 0,
                                      match_no_payload};

void register_tcp_no_payload(RVLModuleMap *mod_map) { register_protocol(&rvl_no_payload, mod_map); }
