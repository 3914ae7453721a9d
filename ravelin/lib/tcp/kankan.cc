// Kankan, Xunlei's video service, over TCP port 80: messages that open with
// 01 00 00 00 in pairs of fixed sizes, or a long 04 00 00 00 request
// answered by those four bytes alone.
#include "rvl_module.h"

using namespace ravelin;

static bool match_kankan_any(uint32_t payload, uint32_t) { return word_bytes(payload, 0x01, 0x00, 0x00, 0x00); }
static bool match_kankan_44(uint32_t payload, uint32_t len) { return len == 44 && match_kankan_any(payload, len); }
static bool match_kankan_28(uint32_t payload, uint32_t len) { return len == 28 && match_kankan_any(payload, len); }
static bool match_kankan_140(uint32_t payload, uint32_t len) { return len == 140 && match_kankan_any(payload, len); }

static bool match_xmp_04_req(uint32_t payload, uint32_t len) {
    return len > 91 && word_bytes(payload, 0x04, 0x00, 0x00, 0x00);
}
static bool match_xmp_04_resp(uint32_t payload, uint32_t len) {
    return len == 4 && word_bytes(payload, 0x04, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 80));
bool match_kankan(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 80)) return false;
    return one_each(d, match_kankan_44, match_kankan_28) || one_each(d, match_kankan_140, match_kankan_any) ||
           one_each(d, match_xmp_04_req, match_xmp_04_resp);
}

static rvl_module_t rvl_kankan = {RVL_PROTO_KANKAN, RVL_CATEGORY_STREAMING, "KankanTCP", 70, match_kankan};

void register_kankan_tcp(RVLModuleMap *mod_map) { register_protocol(&rvl_kankan, mod_map); }
