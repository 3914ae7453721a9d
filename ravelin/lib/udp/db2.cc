// IBM DB2's discovery service on port 523: a 20-byte "DB2GETADDR" query
// that goes unanswered.
#include "rvl_module.h"

using namespace ravelin;

// Only the first four bytes are compared; the rest of the query is represented by its exact length
// of 20.
static bool match_db2_query(uint32_t payload, uint32_t len) { return len == 20 && word_is(payload, "DB2G"); }

static bool match_db2_response(uint32_t, uint32_t len) { return len == 0; }

RVL_SKIP_UNLESS(port_is(d, 523));
bool match_db2(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 523)) return false;
    if (match_db2_query(d->payload[0], d->payload_len[0]) && match_db2_response(d->payload[1], d->payload_len[1]))
        return true;
    return match_db2_query(d->payload[1], d->payload_len[1]) && match_db2_response(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_db2 = {RVL_PROTO_UDP_DB2, RVL_CATEGORY_DATABASES, "IBM-DB2", 6, match_db2};

void register_db2(RVLModuleMap *mod_map) { register_protocol(&rvl_db2, mod_map); }
