// The registry: the two priority maps, library start and release, the
// guessing walk and the lookups of names and categories.
#include <algorithm>
#include <cstdio>
#include <new>

#include "rvl_module.h"

// The maps are the hidden objects tcp_map and udp_map, which the registry
// alone reaches (their construction and destruction too); callers name them
// TCP_protocols and UDP_protocols (ravelin.h), the same objects under
// exported names. So a program's own TCP_protocols cannot take their place.
__attribute__((visibility("hidden"))) RVLModuleMap tcp_map;
__attribute__((visibility("hidden"))) RVLModuleMap udp_map;
extern RVLModuleMap TCP_protocols __attribute__((alias("tcp_map"), visibility("default")));
extern RVLModuleMap UDP_protocols __attribute__((alias("udp_map"), visibility("default")));

namespace {

RVLNameMap rvl_names;

// Whether the registrations are in place: the registry's own state, which it
// alone reads and writes. init_called only shows it to callers (below).
bool initialised = false;

// The answers for flows no module can judge. Their identifiers are carried by
// no registered module and they are never in a walk, so their match
// functions are never called.
bool never_called(rvl_data_t *, rvl_module_t *) { return false; }

rvl_module_t icmp_record = {RVL_PROTO_ICMP, RVL_CATEGORY_ICMP, "ICMP", 255, never_called};
rvl_module_t unknown_tcp_record = {RVL_PROTO_UNKNOWN, RVL_CATEGORY_UNKNOWN, "Unknown_TCP", 255, never_called};
rvl_module_t unknown_udp_record = {RVL_PROTO_UNKNOWN, RVL_CATEGORY_UNKNOWN, "Unknown_UDP", 255, never_called};
rvl_module_t unsupported_record = {RVL_PROTO_UNSUPPORTED, RVL_CATEGORY_UNSUPPORTED, "Unsupported", 255,
                                   never_called};

rvl_module_t *guess_protocol(const RVLModuleMap &mod_map, rvl_data_t *data) { return mod_map.first_match(data); }

}  // namespace

// What callers read of the registry's state (ravelin.h). The registry never
// reads these: it decides by `initialised` and answers with the static
// records. It writes them only through the hidden names below, which are
// these objects themselves, so its stores cannot land in a program's own
// variable of the same name (a program that never includes ravelin.h may well
// have an init_called), and such a program cannot change what the library
// does. A program that reads them through ravelin.h reads these very objects:
// the header declares them weak, so the program goes through its global
// offset table instead of taking a copy that nobody would keep up to date.
extern "C" {
bool init_called = false;
rvl_module_t *rvl_icmp = nullptr;
rvl_module_t *rvl_unknown_tcp = nullptr;
rvl_module_t *rvl_unknown_udp = nullptr;
rvl_module_t *rvl_unsupported = nullptr;

#define RVL_SHOWN_AS(name) __attribute__((alias(#name), visibility("hidden")))
extern bool shown_init_called RVL_SHOWN_AS(init_called);
extern rvl_module_t *shown_icmp RVL_SHOWN_AS(rvl_icmp);
extern rvl_module_t *shown_unknown_tcp RVL_SHOWN_AS(rvl_unknown_tcp);
extern rvl_module_t *shown_unknown_udp RVL_SHOWN_AS(rvl_unknown_udp);
extern rvl_module_t *shown_unsupported RVL_SHOWN_AS(rvl_unsupported);
#undef RVL_SHOWN_AS
}

RVLModuleMap::~RVLModuleMap() {
    // a program that never called rvl_free_library still leaves nothing behind
    for (auto &entry : lists_) delete entry.second;
}

bool RVLModuleMap::use_compiled(const RVLCompiledWalk &compiled) {
    compiled_ = nullptr;
    if (compiled.count != walk_.size()) return false;
    for (size_t i = 0; i < walk_.size(); i++)
        if (walk_[i]->rvl_callback != compiled.steps[i].rule || walk_[i]->priority != compiled.steps[i].priority)
            return false;
    compiled.prepare();
    compiled_ = &compiled;
    return true;
}

int register_protocol(rvl_module_t *mod, RVLModuleMap *mod_map) {
    if (!mod || !mod_map) return -1;
    // the compiled walk knows nothing of this module
    mod_map->compiled_ = nullptr;
    try {
        // reserve first so that a failure leaves the map and the walk in step
        mod_map->walk_.reserve(mod_map->walk_.size() + 1);
        RVLModuleList *&list = mod_map->lists_[mod->priority];
        if (!list) list = new RVLModuleList();
        list->push_back(mod);
        // the module goes behind every module of its priority or a lower one
        auto at = std::upper_bound(mod_map->walk_.begin(), mod_map->walk_.end(), mod->priority,
                                   [](uint8_t prio, const rvl_module_t *m) { return prio < m->priority; });
        mod_map->walk_.insert(at, mod);
    } catch (const std::bad_alloc &) {
        // an entry left without modules must not stay behind
        auto it = mod_map->lists_.find(mod->priority);
        if (it != mod_map->lists_.end() && (!it->second || it->second->empty())) {
            delete it->second;
            mod_map->lists_.erase(it);
        }
        mod_map->failed_ = true;
        return -1;
    }
    return 0;
}

void free_protocols(RVLModuleMap *mod_map) {
    for (auto &entry : mod_map->lists_) delete entry.second;
    mod_map->lists_.clear();
    mod_map->walk_.clear();
    mod_map->walk_.shrink_to_fit();
    mod_map->compiled_ = nullptr;
    mod_map->failed_ = false;
}

void init_other_protocols(RVLNameMap *names) {
    shown_icmp = &icmp_record;
    shown_unknown_tcp = &unknown_tcp_record;
    shown_unknown_udp = &unknown_udp_record;
    shown_unsupported = &unsupported_record;
    names->insert(RVL_PROTO_ICMP, icmp_record.name);
    names->insert(RVL_PROTO_UNSUPPORTED, unsupported_record.name);
    // one identifier stands for both unknown records; its name favours neither
    names->insert(RVL_PROTO_UNKNOWN, "Unknown");
}

void register_names(RVLModuleMap *mod_map, RVLNameMap *names) {
    for (rvl_module_t *module : mod_map->walk()) names->insert(module->protocol, module->name);
}

extern "C" {

int rvl_init_library(void) {
    if (initialised) {
        fputs("WARNING: rvl_init_library has already been called\n", stderr);
        return 0;
    }
    if (register_tcp_protocols(&tcp_map) == -1) {
        free_protocols(&tcp_map);
        return -1;
    }
    if (register_udp_protocols(&udp_map) == -1) {
        free_protocols(&tcp_map);
        free_protocols(&udp_map);
        return -1;
    }
    // the registrations are what the lists say unless a module file's record
    // and its line disagree with what was compiled; then the walk asks each
    // record in turn
    tcp_map.use_compiled(rvl_tcp_compiled_walk);
    udp_map.use_compiled(rvl_udp_compiled_walk);
    init_other_protocols(&rvl_names);
    register_names(&tcp_map, &rvl_names);
    register_names(&udp_map, &rvl_names);
    initialised = shown_init_called = true;
    if (tcp_map.empty() && udp_map.empty()) {
        fputs("WARNING: No protocol modules loaded\n", stderr);
        return -1;
    }
    return 0;
}

void rvl_free_library(void) {
    free_protocols(&tcp_map);
    free_protocols(&udp_map);
    initialised = shown_init_called = false;
}

rvl_module_t *rvl_guess_protocol(rvl_data_t *data) {
    if (!initialised) {
        fputs("rvl_init_library was never called - cannot guess the protocol\n", stderr);
        return nullptr;
    }
    if (!data) return nullptr;
    rvl_module_t *found;
    switch (data->trans_proto) {
    case 6:
        found = guess_protocol(tcp_map, data);
        return found ? found : &unknown_tcp_record;
    case 17:
        found = guess_protocol(udp_map, data);
        return found ? found : &unknown_udp_record;
    case 1:
    case 58:  // ICMPv6 is ICMP for every purpose here
        return &icmp_record;
    default:
        return &unsupported_record;
    }
}

rvl_category_t rvl_categorise(rvl_module_t *module) {
    return module ? module->category : RVL_CATEGORY_NO_CATEGORY;
}

const char *rvl_print(rvl_protocol_t proto) {
    const char *name = rvl_names.find(proto);
    return name ? name : "NULL";
}

bool rvl_is_protocol_inactive(rvl_protocol_t proto) { return rvl_names.find(proto) == nullptr; }

int rvl_foreach_module(uint8_t transport, void (*callback)(const rvl_module_t *module, void *user),
                       void *user) {
    const RVLModuleMap *map = transport == 6 ? &tcp_map : transport == 17 ? &udp_map : nullptr;
    if (!map) return 0;
    int count = 0;
    for (const rvl_module_t *module : map->walk()) {
        if (callback) callback(module, user);
        count++;
    }
    return count;
}

int rvl_foreach_match(rvl_data_t *data, void (*callback)(const rvl_module_t *module, void *user), void *user) {
    if (!initialised || !data) return 0;
    RVLModuleMap *map = data->trans_proto == 6 ? &tcp_map : data->trans_proto == 17 ? &udp_map : nullptr;
    if (!map) return 0;
    int count = 0;
    for (rvl_module_t *module : map->walk()) {
        if (!module->rvl_callback(data, module)) continue;
        if (callback) callback(module, user);
        count++;
    }
    return count;
}

}  // extern "C"
