// The TCP registration list: every line of tcp_modules.def declares its
// module's registration function and calls it, in the order of the file.
#include "rvl_module.h"

#define RVL_MODULE(name) void register_##name(RVLModuleMap *mod_map);
#include "tcp_modules.def"
#undef RVL_MODULE

int register_tcp_protocols(RVLModuleMap *mod_map) {
#define RVL_MODULE(name) register_##name(mod_map);
#include "tcp_modules.def"
#undef RVL_MODULE
    return mod_map->failed() ? -1 : 0;
}
