// SMB over TCP port 445: each side's message begins with the four-byte
// session header whose length counts the rest, a session keep-alive, or the
// SMB signature itself.
#include "rvl_module.h"

using namespace ravelin;

static bool match_smb_payload(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (match_payload_length(payload, len)) return true;
    if (word_bytes(payload, 0x00, 0x00, 0x00, 0x85)) return true;
    return word_bytes(payload, 0xff, 'S', 'M', 'B');
}

RVL_SKIP_UNLESS(port_is(d, 445));
bool match_smb(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 445)) return false;
    return match_smb_payload(d->payload[0], d->payload_len[0]) &&
           match_smb_payload(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_smb = {RVL_PROTO_SMB, RVL_CATEGORY_FILES, "SMB", 3, match_smb};

void register_smb(RVLModuleMap *mod_map) { register_protocol(&rvl_smb, mod_map); }
