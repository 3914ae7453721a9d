// Tetris Online on port 80: both sides open with a "USR " command.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(port_is(d, 80));
bool match_tetrisonline(rvl_data_t *d, rvl_module_t *) {
    if (!port_is(d, 80)) return false;
    return match_str_both(d, "USR ", "USR ");
}

static rvl_module_t rvl_tetrisonline = {RVL_PROTO_TETRISONLINE, RVL_CATEGORY_GAMING, "TetrisOnline", 5,
                                        match_tetrisonline};

void register_tetrisonline(RVLModuleMap *mod_map) { register_protocol(&rvl_tetrisonline, mod_map); }
