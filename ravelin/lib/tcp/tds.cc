// TDS, the database protocol of Sybase and SQL Server: a login or pre-login
// packet whose big-endian packet length is its segment's length, answered by
// a tabular response packet (type 04, end of message) that counts its segment
// the same way, or not answered yet.
#include "rvl_module.h"

using namespace ravelin;

static bool match_tds_response(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return word_bytes(payload, 0x04, 0x01, ANY, ANY) && be16_of(payload, 2) == len;
}

RVL_SKIP_UNLESS(leads_with(d, 0x12) || leads_with(d, 0x10));
bool match_tds(rvl_data_t *d, rvl_module_t *) {
    return one_each(d, match_tds_request, match_tds_response);
}

static rvl_module_t rvl_tds = {RVL_PROTO_TDS, RVL_CATEGORY_DATABASES, "TDS", 4, match_tds};

void register_tds(RVLModuleMap *mod_map) { register_protocol(&rvl_tds, mod_map); }
