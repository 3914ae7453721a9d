// MongoDB: every message begins with its whole length as a little-endian
// 32-bit number. On the MongoDB port: a request of 132 to 134 bytes that its
// header counts exactly, answered by a reply that states 3202 to 3204 bytes
// (more than its first segment holds) or not answered yet; or the short
// exchange of exactly 58 and 212 bytes.
#include "rvl_module.h"

using namespace ravelin;

static bool match_mongo_req(uint32_t payload, uint32_t len) {
    return le32_of(payload) == len && len >= 132 && len <= 134;
}

static bool match_mongo_reply(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    const uint32_t stated = le32_of(payload);
    return stated >= 3202 && stated <= 3204;
}

static bool match_mongo_short_req(uint32_t payload, uint32_t len) { return le32_of(payload) == 58 && len == 58; }

static bool match_mongo_short_reply(uint32_t payload, uint32_t len) {
    return le32_of(payload) == 212 && len == 212;
}

RVL_SKIP_UNLESS(port_is(d, 27017));
bool match_mongo(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 27017)) return false;
    return one_each(d, match_mongo_req, match_mongo_reply) || one_each(d, match_mongo_short_req, match_mongo_short_reply);
}

static rvl_module_t rvl_mongo = {RVL_PROTO_MONGO, RVL_CATEGORY_DATABASES, "MongoDB", 8, match_mongo};

void register_mongo(RVLModuleMap *mod_map) { register_protocol(&rvl_mongo, mod_map); }
