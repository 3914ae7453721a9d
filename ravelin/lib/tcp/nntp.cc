// NNTP: a reader's MODE or GROUP command, or an AUTHINFO answered by one of
// the greeting codes 200 and 201.
#include "rvl_module.h"

using namespace ravelin;

// One side's command is enough, whatever the other sent. Only four bytes are compared, so "GROU"
// stands for GROUP, and mixed case such as "Mode" is not listed.
static bool match_nntp_command(const rvl_data_t *d) {
    return match_str_either(d, "mode") || match_str_either(d, "MODE") || match_str_either(d, "GROU") ||
           match_str_either(d, "grou");
}

static bool match_nntp_auth(const rvl_data_t *d) {
    static constexpr Pattern greetings[] = {"200 ", "201 ", "200-", "201-"};
    for (const Pattern &g : greetings)
        if (match_str_both(d, "AUTH", g) || match_str_both(d, "auth", g)) return true;
    return false;
}

// These are the first letters of the words sought below. The greetings' '2' can be left out
// because a greeting counts only opposite "AUTH" or "auth".
RVL_SKIP_UNLESS(leads_with(d, 'm') || leads_with(d, 'M') || leads_with(d, 'G') || leads_with(d, 'g') || leads_with(d, 'A') || leads_with(d, 'a'));
bool match_nntp(rvl_data_t *d, rvl_module_t *) { return match_nntp_command(d) || match_nntp_auth(d); }

static rvl_module_t rvl_nntp = {RVL_PROTO_NNTP, RVL_CATEGORY_NEWS, "NNTP", 4, match_nntp};

void register_nntp(RVLModuleMap *mod_map) { register_protocol(&rvl_nntp, mod_map); }
