// Norton Online Backup: on port 80 both sides open with exactly four bytes,
// one a small little-endian number (0 to 3), the other four bytes that are
// not all zero.
#include "rvl_module.h"

using namespace ravelin;

static bool match_nobu_zeroes(uint32_t payload, uint32_t) { return le32_of(payload) <= 3; }

static bool match_nobu_rand(uint32_t payload, uint32_t) { return payload != 0; }

RVL_SKIP_UNLESS(port_is(d, 80));
bool match_norton_backup(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 80)) return false;
    if (d->payload_len[0] != 4 || d->payload_len[1] != 4) return false;
    return one_each(d, match_nobu_zeroes, match_nobu_rand);
}

static rvl_module_t rvl_norton_backup = {RVL_PROTO_NORTON_BACKUP, RVL_CATEGORY_CLOUD, "NortonBackup", 25,
                                         match_norton_backup};

void register_norton_backup(RVLModuleMap *mod_map) { register_protocol(&rvl_norton_backup, mod_map); }
