// Omegle: the client's first frame is a length byte 0b and "omegle..." (more
// than eleven bytes in all); the server answers with one of its short
// frames: "w" of four bytes, a 68-byte "c" frame, or a "client..." frame.
#include "rvl_module.h"

using namespace ravelin;

static bool match_omegle_client(uint32_t payload, uint32_t len) {
    return len > 11 && word_is(payload, "\x0bome");
}

static bool match_omegle_server(uint32_t payload, uint32_t len) {
    if (word_is(payload, "\x01w\x00\x00") && len == 4) return true;
    if (word_is(payload, "\x01" "c\x00\x40") && len == 68) return true;
    return word_is(payload, "\x09" "cli");
}

RVL_SKIP_UNLESS(leads_with(d, 0x0b));
bool match_omegle(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_omegle_client, match_omegle_server); }

static rvl_module_t rvl_omegle = {RVL_PROTO_OMEGLE, RVL_CATEGORY_CHAT, "Omegle", 3, match_omegle};

void register_omegle(RVLModuleMap *mod_map) { register_protocol(&rvl_omegle, mod_map); }
