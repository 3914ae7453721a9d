// Subversion's svnserve: the server greets with "( success ( 2 ..." and the
// client answers with its own list beginning "( 2 ", or not yet.
#include "rvl_module.h"

using namespace ravelin;

static bool match_svn_greet(uint32_t payload) { return word_is(payload, "( su"); }

static bool match_svn_resp(uint32_t payload, uint32_t len) { return len == 0 || word_is(payload, "( 2 "); }

RVL_SKIP_UNLESS(leads_with(d, '('));
bool match_svn(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], l0 = d->payload_len[0];
    const uint32_t p1 = d->payload[1], l1 = d->payload_len[1];
    return (match_svn_greet(p0) && match_svn_resp(p1, l1)) || (match_svn_greet(p1) && match_svn_resp(p0, l0));
}

static rvl_module_t rvl_svn = {RVL_PROTO_SVN, RVL_CATEGORY_RCS, "SVN", 3, match_svn};

void register_svn(RVLModuleMap *mod_map) { register_protocol(&rvl_svn, mod_map); }
