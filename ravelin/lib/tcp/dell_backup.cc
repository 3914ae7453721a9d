// Dell's backup service on port 443, not TLS: a 12-byte request and a 24-byte
// response, each beginning with a little-endian count of the bytes after it.
#include "rvl_module.h"

using namespace ravelin;

static bool match_dell_backup_req(uint32_t payload, uint32_t len) {
    return len == 12 && word_bytes(payload, 0x08, 0x00, 0x00, 0x00);
}

static bool match_dell_backup_resp(uint32_t payload, uint32_t len) {
    return len == 24 && word_bytes(payload, 0x14, 0x00, 0x00, 0x00);
}

RVL_SKIP_UNLESS(port_is(d, 443));
bool match_dell_backup(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 443)) return false;
    return one_each(d, match_dell_backup_req, match_dell_backup_resp);
}

static rvl_module_t rvl_dell_backup = {RVL_PROTO_DELL_BACKUP, RVL_CATEGORY_CLOUD, "DellBackup", 100,
                                       match_dell_backup};

void register_dell_backup(RVLModuleMap *mod_map) { register_protocol(&rvl_dell_backup, mod_map); }
