// QQDownload (Tencent's download manager) between peers: both sides' messages
// open with the same three bytes 02 03 04 or 02 03 05, the fourth byte
// telling a request from its answer.
#include "rvl_module.h"

using namespace ravelin;

// The fourth byte is left out because it may differ within a valid pair, as in 02 03 04 03
// answered by 02 03 04 13.
static bool same_first_three_bytes(uint32_t a, uint32_t b) {
    return byte_of(a, 0) == byte_of(b, 0) && byte_of(a, 1) == byte_of(b, 1) && byte_of(a, 2) == byte_of(b, 2);
}

static bool match_qqd_req(uint32_t payload) {
    const uint8_t b2 = byte_of(payload, 2), b3 = byte_of(payload, 3);
    if (!word_bytes(payload, 0x02, 0x03, ANY, ANY)) return false;
    if ((b2 == 0x04 || b2 == 0x05) && (b3 == 0x00 || b3 == 0x01)) return true;
    return b2 == 0x04 && (b3 == 0x03 || b3 == 0x06);
}

// After 04 the answer's last byte may be 00, 04, 05, 13 or 17, of which only 00 also passes as a
// request. After 05 both checks accept just 00 and 01.
static bool match_qqd_resp(uint32_t payload) {
    const uint8_t b2 = byte_of(payload, 2), b3 = byte_of(payload, 3);
    if (!word_bytes(payload, 0x02, 0x03, ANY, ANY)) return false;
    if ((b2 == 0x04 || b2 == 0x05) && b3 == 0x00) return true;
    if (b2 == 0x04 && (b3 == 0x04 || b3 == 0x05)) return true;
    if (b2 == 0x04 && (b3 == 0x13 || b3 == 0x17)) return true;
    return b2 == 0x05 && b3 == 0x01;
}

RVL_SKIP_UNLESS(leads_with(d, 0x02));
bool match_qqdownload(rvl_data_t *d, rvl_module_t *) {
    // The checks below look at one side at a time, so only this line rejects a mixed pair such as
    // 02 03 04 06 with 02 03 05 00.
    if (!same_first_three_bytes(d->payload[0], d->payload[1])) return false;
    if (match_qqd_req(d->payload[0]) && match_qqd_resp(d->payload[1])) return true;
    // Reached, for example, when direction 0 holds 02 03 04 17, which can only be an answer.
    return match_qqd_req(d->payload[1]) && match_qqd_resp(d->payload[0]);
}

static rvl_module_t rvl_qqdownload = {RVL_PROTO_QQDOWNLOAD, RVL_CATEGORY_P2P, "QQDownload", 14, match_qqdownload};

void register_qqdownload(RVLModuleMap *mod_map) { register_protocol(&rvl_qqdownload, mod_map); }
