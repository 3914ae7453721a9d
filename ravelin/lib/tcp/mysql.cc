// MySQL: every packet begins with a three-byte little-endian length of the
// rest and a sequence number. The server's greeting is packet 0 and the
// client's answer packet 1; on the MySQL port a greeting alone will do.
#include "rvl_module.h"

using namespace ravelin;

static uint32_t packet_length(uint32_t payload) {
    return static_cast<uint32_t>(byte_of(payload, 2)) << 16 | le16_of(payload, 0);
}

// The fourth byte; zero for a silent direction.
static uint8_t sequence(uint32_t payload) { return byte_of(payload, 3); }

// The header counts the rest of the segment. Compared as length + 4 in 32
// bits: a segment shorter than the header cannot wrap into agreement, and one
// beyond 16 MiB is not cut down to the field's 24 bits.
static bool consistent_header(uint32_t payload, uint32_t len) { return packet_length(payload) + 4 == len; }

bool match_mysql(rvl_data_t *d, rvl_module_t *) {
    if (silent(d, 0) && silent(d, 1)) return false;
    for (int dir = 0; dir < 2; dir++)
        if (!silent(d, dir) && !consistent_header(d->payload[dir], d->payload_len[dir])) return false;
    const uint8_t s0 = sequence(d->payload[0]), s1 = sequence(d->payload[1]);
    if ((s0 == 0 && s1 == 1) || (s0 == 1 && s1 == 0)) return true;
    if (!port_is(d, 3306)) return false;
    return (s0 == 0 && silent(d, 1)) || (s1 == 0 && silent(d, 0));
}

static rvl_module_t rvl_mysql = {RVL_PROTO_MYSQL, RVL_CATEGORY_DATABASES, "MySQL", 4, match_mysql};

void register_mysql(RVLModuleMap *mod_map) { register_protocol(&rvl_mysql, mod_map); }
