// Git's own protocol: every message is a pkt-line, whose first four bytes
// are its whole length in hexadecimal text; both sides must open with one
// (or stay silent).
#include "rvl_module.h"

using namespace ravelin;

static bool is_c_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four stored bytes read as an unsigned hexadecimal number the way the C
// library reads one (white space, a sign and a 0x prefix allowed; no digits
// is 0), but never past the fourth byte: the rest of the payload is not in
// the record, and a digit there must not change the value.
static uint32_t hex_prefix_value(uint32_t payload) {
    uint8_t text[4];
    for (int k = 0; k < 4; k++) text[k] = byte_of(payload, k);
    int k = 0;
    while (k < 4 && is_c_space(text[k])) k++;
    bool negative = false;
    if (k < 4 && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
    // 0x is a prefix only when a digit follows it; otherwise the 0 is the number
    if (k + 2 < 4 && text[k] == '0' && (text[k + 1] | 0x20) == 'x' && hex_digit(text[k + 2]) >= 0) k += 2;
    uint32_t value = 0;
    for (; k < 4 && hex_digit(text[k]) >= 0; k++) value = value << 4 | static_cast<uint32_t>(hex_digit(text[k]));
    // a minus sign negates in the unsigned type, of which the low 32 bits count
    return negative ? 0u - value : value;
}

static bool match_git_header(uint32_t payload, uint32_t len) {
    return len == 0 || hex_prefix_value(payload) == len;
}

bool match_git(rvl_data_t *d, rvl_module_t *) {
    return match_git_header(d->payload[0], d->payload_len[0]) && match_git_header(d->payload[1], d->payload_len[1]);
}

static rvl_module_t rvl_git = {RVL_PROTO_GIT, RVL_CATEGORY_RCS, "Git", 5, match_git};

void register_git(RVLModuleMap *mod_map) { register_protocol(&rvl_git, mod_map); }
