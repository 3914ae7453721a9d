// SMTP: the server's 220 greeting (or the first bytes of it) answered by a
// client command; a lone reply code when only one side was seen; QUIT on the
// mail port.
#include "rvl_module.h"

using namespace ravelin;

// The greeting, or as much of it as the first segment carried.
static bool match_smtp_banner(uint32_t payload, uint32_t len) {
    switch (len) {
    case 1: return word_is(payload, "2");
    case 2: return word_is(payload, "22");
    case 3: return word_is(payload, "220");
    default: return word_is(payload, "220 ") || word_is(payload, "220-");
    }
}

// A client's first command, or its first letter alone.
static bool match_smtp_command(uint32_t payload, uint32_t len) {
    static constexpr Pattern commands[] = {"EHLO", "ehlo", "HELO", "helo", "NOOP", "XXXX", "HELP", "EXPN"};
    for (const Pattern &c : commands)
        if (c.matches(payload)) return true;
    return len == 1 && (word_is(payload, "e") || word_is(payload, "E") || word_is(payload, "h") ||
                        word_is(payload, "H"));
}

// A reply that a server may send before or instead of any conversation.
static bool match_smtp_reply_code(const rvl_data_t *d) {
    static constexpr Pattern replies[] = {"220 ", "450 ", "550 ", "550-", "421 ", "421-", "451 ", "451-",
                                          "452 ", "420 ", "571 ", "553 ", "554 ", "554-", "476 ", "475 "};
    for (const Pattern &r : replies)
        if (match_str_either(d, r)) return true;
    return false;
}

static bool match_smtp_quit(const rvl_data_t *d) {
    return match_str_either(d, "QUIT") || match_str_either(d, "quit") || match_str_either(d, "Quit");
}

RVL_SKIP_UNLESS(leads_with(d, '2') || leads_with(d, '4') || leads_with(d, '5') || leads_with(d, 'Q') || leads_with(d, 'q'));
bool match_smtp(rvl_data_t *d, rvl_module_t *) {
    if (either_silent(d) && match_smtp_reply_code(d)) return true;
    if (match_smtp_quit(d) && port_is(d, 25)) return true;
    if (match_smtp_banner(d->payload[0], d->payload_len[0]) &&
        match_smtp_command(d->payload[1], d->payload_len[1]))
        return true;
    return match_smtp_banner(d->payload[1], d->payload_len[1]) &&
           match_smtp_command(d->payload[0], d->payload_len[0]);
}

static rvl_module_t rvl_smtp = {RVL_PROTO_SMTP, RVL_CATEGORY_MAIL, "SMTP", 2, match_smtp};

void register_smtp(RVLModuleMap *mod_map) { register_protocol(&rvl_smtp, mod_map); }
