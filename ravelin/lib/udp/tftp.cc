// TFTP: a read or write request towards port 69 answered by data, an
// acknowledgement or an error; or, on any ports, the transfer itself, seen
// as data block 1 against its acknowledgement or an error.
#include "rvl_module.h"

using namespace ravelin;

// The opcode of a TFTP message is its first two bytes.
static bool tftp_opcode(uint32_t payload, uint8_t opcode) { return word_bytes(payload, 0x00, opcode, ANY, ANY); }

static bool match_tftp_rrq(uint32_t payload) { return tftp_opcode(payload, 0x01); }
static bool match_tftp_wrq(uint32_t payload) { return tftp_opcode(payload, 0x02); }
static bool match_tftp_error(uint32_t payload) { return tftp_opcode(payload, 0x05); }

static bool match_tftp_data_block1(uint32_t payload) { return word_bytes(payload, 0x00, 0x03, 0x00, 0x01); }
static bool match_tftp_ack_block1(uint32_t payload) { return word_bytes(payload, 0x00, 0x04, 0x00, 0x01); }

// What may follow a read request: nothing, data or an error.
static bool match_tftp_read_reply(uint32_t payload, uint32_t len) {
    return len == 0 || tftp_opcode(payload, 0x03) || match_tftp_error(payload);
}

// What may follow a write request: nothing, an acknowledgement or an error.
static bool match_tftp_write_reply(uint32_t payload, uint32_t len) {
    return len == 0 || tftp_opcode(payload, 0x04) || match_tftp_error(payload);
}

bool match_tftp(rvl_data_t *d, rvl_module_t *) {
    // Requests only go to the well-known port.
    if (match_tftp_rrq(d->payload[0])) {
        if (!port_is(d, 69)) return false;
        if (match_tftp_read_reply(d->payload[1], d->payload_len[1])) return true;
    }
    if (match_tftp_rrq(d->payload[1])) {
        if (!port_is(d, 69)) return false;
        if (match_tftp_read_reply(d->payload[0], d->payload_len[0])) return true;
    }
    if (match_tftp_wrq(d->payload[0])) {
        if (!port_is(d, 69)) return false;
        if (match_tftp_write_reply(d->payload[1], d->payload_len[1])) return true;
    }
    if (match_tftp_wrq(d->payload[1])) {
        if (!port_is(d, 69)) return false;
        if (match_tftp_write_reply(d->payload[0], d->payload_len[0])) return true;
    }

    // The transfer runs between two other ports: block 1 and its 4-byte
    // acknowledgement.
    if (match_tftp_data_block1(d->payload[0])) {
        if (d->payload_len[1] == 0 || match_tftp_error(d->payload[1])) return true;
        if (d->payload_len[1] != 4) return false;
        if (match_tftp_ack_block1(d->payload[1])) return true;
    }
    if (match_tftp_data_block1(d->payload[1])) {
        if (d->payload_len[0] == 0 || match_tftp_error(d->payload[0])) return true;
        if (d->payload_len[0] != 4) return false;
        return match_tftp_ack_block1(d->payload[0]);
    }
    return false;
}

static rvl_module_t rvl_tftp = {RVL_PROTO_UDP_TFTP, RVL_CATEGORY_FILES, "TFTP", 5, match_tftp};

void register_tftp(RVLModuleMap *mod_map) { register_protocol(&rvl_tftp, mod_map); }
