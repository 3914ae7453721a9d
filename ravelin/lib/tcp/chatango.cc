// Chatango: the client announces its version in ten bytes ("v:10" or "v:14"
// and the rest), the server answers with the two bytes "v" and a zero.
#include "rvl_module.h"

using namespace ravelin;

static bool match_chatango_out(uint32_t payload, uint32_t len) {
    return len == 10 && (word_is(payload, "v:10") || word_is(payload, "v:14"));
}

static bool match_chatango_in(uint32_t payload, uint32_t len) { return len == 2 && word_is(payload, "v"); }

RVL_SKIP_UNLESS(length_is(d, 10) && leads_with(d, 'v'));
bool match_chatango(rvl_data_t *d, rvl_module_t *) { return one_each(d, match_chatango_out, match_chatango_in); }

static rvl_module_t rvl_chatango = {RVL_PROTO_CHATANGO, RVL_CATEGORY_CHAT, "Chatango", 3, match_chatango};

void register_chatango(RVLModuleMap *mod_map) { register_protocol(&rvl_chatango, mod_map); }
