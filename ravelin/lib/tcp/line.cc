// LINE messenger: Thrift-framed calls (80 02 00 and a message type) on port
// 443 without TLS: a call, or a 12-byte one-way message, answered by a
// 60-byte reply.
#include "rvl_module.h"

using namespace ravelin;

static bool match_line_request(uint32_t payload, uint32_t len) {
    if (word_bytes(payload, 0x80, 0x02, 0x00, 0x01)) return true;
    return word_bytes(payload, 0x80, 0x02, 0x00, 0x06) && len == 12;
}

static bool match_line_response(uint32_t payload, uint32_t len) {
    return word_bytes(payload, 0x80, 0x02, 0x00, 0x04) && len == 60;
}

RVL_SKIP_UNLESS(port_is(d, 443));
bool match_line(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 443)) return false;
    return one_each(d, match_line_request, match_line_response);
}

static rvl_module_t rvl_line = {RVL_PROTO_LINE, RVL_CATEGORY_CHAT, "Line", 12, match_line};

void register_line(RVLModuleMap *mod_map) { register_protocol(&rvl_line, mod_map); }
