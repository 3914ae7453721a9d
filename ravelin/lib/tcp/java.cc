// Serialised Java objects: each side that speaks opens with the stream magic
// ac ed and version 00 05 as a segment of its own.
#include "rvl_module.h"

using namespace ravelin;

static bool match_java_serial(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    return len == 4 && word_bytes(payload, 0xac, 0xed, 0x00, 0x05);
}

bool match_java(rvl_data_t *d, rvl_module_t *) {
    return match_java_serial(d->payload[0], d->payload_len[0]) && match_java_serial(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_java = {RVL_PROTO_JAVA, RVL_CATEGORY_SERIALISATION, "JavaObjectSerialised", 5, match_java};

void register_java(RVLModuleMap *mod_map) { register_protocol(&rvl_java, mod_map); }
