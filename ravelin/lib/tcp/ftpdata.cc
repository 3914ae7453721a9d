// FTP data connections: one side sends a file or a long directory listing
// while the other stays silent or sends only a short acknowledgement; any
// one-sided flow from the active-mode data port 20.
#include "rvl_module.h"

using namespace ravelin;

// What the receiving side of a transfer sends: nothing, a single zero byte,
// or a four-byte message beginning with two zero bytes.
static bool match_bulk_response(uint32_t payload, uint32_t len) {
    if (len == 0) return true;
    if (len == 1 && word_bytes(payload, 0x00, 0x00, 0x00, 0x00)) return true;
    return len == 4 && word_bytes(payload, 0x00, 0x00, ANY, ANY);
}

// One direction carries a known file type, the other only acknowledges it.
static bool match_bulk_download(const rvl_data_t *d) {
    if (match_bulk_response(d->payload[1], d->payload_len[1]) && match_file_header(d->payload[0])) return true;
    return match_bulk_response(d->payload[0], d->payload_len[0]) && match_file_header(d->payload[1]);
}

// The permission column of a long listing line: d or -, then r, w and x or -.
static bool match_directory(uint32_t payload) {
    const uint8_t b0 = byte_of(payload, 0), b1 = byte_of(payload, 1);
    const uint8_t b2 = byte_of(payload, 2), b3 = byte_of(payload, 3);
    return (b0 == 'd' || b0 == '-') && (b1 == 'r' || b1 == '-') && (b2 == 'w' || b2 == '-') &&
           (b3 == 'x' || b3 == '-');
}

bool match_ftp_data(rvl_data_t *d, rvl_module_t *) {
    if (match_bulk_download(d)) return true;
    // a data connection carries its content one way only
    if (both_carry(d)) return false;
    if (match_directory(d->payload[0]) || match_directory(d->payload[1])) return true;
    if (match_str_either(d, "Viru")) return true;
    return port_is(d, 20);
}

static rvl_module_t rvl_ftpdata = {RVL_PROTO_FTP_DATA, RVL_CATEGORY_FILES, "FTP_Data", 7, match_ftp_data};

void register_ftpdata(RVLModuleMap *mod_map) { register_protocol(&rvl_ftpdata, mod_map); }
