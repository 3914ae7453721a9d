// FTP control connections: the server's 220 greeting paired with a client's
// first command, either side possibly not seen yet. Mail servers greet with
// 220 as well, so nothing on the SMTP port is taken.
#include "rvl_module.h"

using namespace ravelin;

// The greeting, single-line or the first line of several.
static bool match_ftp_reply_code(uint32_t payload, uint32_t len) {
    return len == 0 || word_is(payload, "220 ") || word_is(payload, "220-");
}

// A command a client opens its session with.
static bool match_ftp_command(uint32_t payload, uint32_t len) {
    static constexpr Pattern commands[] = {"USER", "QUIT", "FEAT", "HELP", "user", "AUTH", "HOST"};
    if (len == 0) return true;
    for (const Pattern &c : commands)
        if (c.matches(payload)) return true;
    return false;
}

bool match_ftp_control(rvl_data_t *d, rvl_module_t *) {
    if (port_is(d, 25)) return false;
    const uint32_t p0 = d->payload[0], l0 = d->payload_len[0];
    const uint32_t p1 = d->payload[1], l1 = d->payload_len[1];
    return (match_ftp_reply_code(p0, l0) && match_ftp_command(p1, l1)) ||
           (match_ftp_reply_code(p1, l1) && match_ftp_command(p0, l0));
}

static rvl_module_t rvl_ftpcontrol = {RVL_PROTO_FTP_CONTROL, RVL_CATEGORY_FILES, "FTP_Control", 3,
                                      match_ftp_control};

void register_ftpcontrol(RVLModuleMap *mod_map) { register_protocol(&rvl_ftpcontrol, mod_map); }
