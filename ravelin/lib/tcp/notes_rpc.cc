// Lotus Notes RPC: one side sends the single letter x (or x and three zero
// bytes), and both sides' first words end in two zero bytes.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(leads_with(d, 'x'));
bool match_notes_rpc(rvl_data_t *d, rvl_module_t *) {
    if (!match_str_either(d, "x")) return false;
    return word_bytes(d->payload[0], ANY, ANY, 0x00, 0x00) && word_bytes(d->payload[1], ANY, ANY, 0x00, 0x00);
}

static rvl_module_t rvl_notes_rpc = {RVL_PROTO_NOTES_RPC, RVL_CATEGORY_REMOTE, "Lotus_Notes_RPC", 10,
                                     match_notes_rpc};

void register_notes_rpc(RVLModuleMap *mod_map) { register_protocol(&rvl_notes_rpc, mod_map); }
