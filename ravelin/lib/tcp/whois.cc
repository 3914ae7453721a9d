// Whois: a query on the whois port that begins with an IPv4 address written
// as dotted text, or with the "-V Md5..." version option that some clients
// put before their query.
#include "rvl_module.h"

using namespace ravelin;

static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The start of a dotted address: D.DD, D.D., DD.D or DDD. (four digits in a
// row, or two dots in a row, are no address).
static bool match_ipv4_text(uint32_t payload, uint32_t len) {
    if (len < 4) return false;
    const uint8_t b0 = byte_of(payload, 0), b1 = byte_of(payload, 1);
    const uint8_t b2 = byte_of(payload, 2), b3 = byte_of(payload, 3);
    if (!is_digit(b0)) return false;
    if (b1 == '.') return is_digit(b2) && (is_digit(b3) || b3 == '.');
    if (!is_digit(b1)) return false;
    if (b2 == '.') return is_digit(b3);
    return is_digit(b2) && b3 == '.';
}

static bool match_md5_option(uint32_t payload) { return word_is(payload, "-V M"); }

RVL_SKIP_UNLESS(port_is(d, 43));
bool match_whois(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 43)) return false;
    for (int dir = 0; dir < 2; dir++)
        if (match_ipv4_text(d->payload[dir], d->payload_len[dir]) || match_md5_option(d->payload[dir]))
            return true;
    return false;
}

static rvl_module_t rvl_whois = {RVL_PROTO_WHOIS, RVL_CATEGORY_SERVICES, "Whois", 20, match_whois};

void register_whois(RVLModuleMap *mod_map) { register_protocol(&rvl_whois, mod_map); }
