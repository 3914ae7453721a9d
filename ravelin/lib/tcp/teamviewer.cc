// TeamViewer: its messages begin 17 24 with a fourth byte that counts the
// bytes after a five-byte header; one side may instead open with 11 30 36 00.
#include "rvl_module.h"

using namespace ravelin;

static bool match_teamviewer_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (!word_bytes(payload, 0x17, 0x24, ANY, ANY)) return false;
    // compared in 32 bits: a payload shorter than the header must not wrap
    // round to a count byte, nor a long one be cut down to one
    return len >= 5 && byte_of(payload, 3) == len - 5;
}

static bool match_teamviewer_alt(uint32_t payload) { return word_bytes(payload, 0x11, 0x30, 0x36, 0x00); }

bool match_teamviewer(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], l0 = d->payload_len[0];
    const uint32_t p1 = d->payload[1], l1 = d->payload_len[1];
    if (match_teamviewer_payload(p0, l0) && match_teamviewer_payload(p1, l1)) return true;
    return (match_teamviewer_payload(p0, l0) && match_teamviewer_alt(p1)) ||
           (match_teamviewer_payload(p1, l1) && match_teamviewer_alt(p0));
}

static rvl_module_t rvl_teamviewer = {RVL_PROTO_TEAMVIEWER, RVL_CATEGORY_REMOTE, "Teamviewer", 4,
                                      match_teamviewer};

void register_teamviewer(RVLModuleMap *mod_map) { register_protocol(&rvl_teamviewer, mod_map); }
