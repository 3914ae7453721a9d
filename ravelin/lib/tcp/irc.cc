// IRC: a client registers with PASS or NICK (sometimes after a stray line
// feed), or a server notice (":irc", ":loc") meets the client's USER or MODE;
// on the IRC port an ERROR line is enough.
#include "rvl_module.h"

using namespace ravelin;

static bool match_irc_registration(const rvl_data_t *d) {
    return match_str_either(d, "PASS") || match_str_either(d, "NICK");
}

// A line feed, then the letters NIC.
static bool match_irc_nick_after_newline(uint32_t payload) { return word_is(payload, "\x0aNIC"); }

RVL_SKIP_UNLESS(leads_with(d, 'P') || leads_with(d, 'N') || leads_with(d, 0x0a) || leads_with(d, ':') || port_is(d, 6667));
bool match_irc(rvl_data_t *d, rvl_module_t *) {
    if (match_irc_registration(d)) return true;
    if (match_irc_nick_after_newline(d->payload[0])) return true;
    if (match_irc_nick_after_newline(d->payload[1])) return true;
    if (match_str_both(d, ":irc", "USER")) return true;
    if (match_str_both(d, ":loc", "MODE")) return true;
    return port_is(d, 6667) && match_str_either(d, "ERRO");
}

static rvl_module_t rvl_irc = {RVL_PROTO_IRC, RVL_CATEGORY_CHAT, "IRC", 2, match_irc};

void register_irc(RVLModuleMap *mod_map) { register_protocol(&rvl_irc, mod_map); }
