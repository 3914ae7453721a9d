// What a protocol module sees of the library: the per-transport priority
// maps it registers into, and the shared matchers (rvl_match.h).
//
// A module is one source file under tcp/ or udp/ named after it. It reads top
// to bottom: a short comment on the protocol and the evidence the rule uses,
// small static predicates named after what they recognise, the static match
// function written the way the rule reads, the static record
// rvl_<name>, and the one exported function register_<name>, which hands the
// record to register_protocol. Its line in the transport's registration list
// (tcp/tcp_modules.def, udp/udp_modules.def) puts it into the walk.
#ifndef RVL_MODULE_H
#define RVL_MODULE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "ravelin.h"
#include "rvl_match.h"

// The modules of one priority, in trial order.
typedef std::vector<rvl_module_t *> RVLModuleList;

// A condition without which a module's rule cannot hold, stated beside the
// rule as RVL_SKIP_UNLESS(port_is(d, 53)); on one line, over the record d
// and the shared vocabulary alone. The walk tests it in place and does not
// call the rule for a record that fails it; here it is compiled against the
// module's own code, so that it cannot name what the walk cannot see.
#define RVL_SKIP_UNLESS(...)                                                                   \
    [[maybe_unused]] static bool skip_unless(const rvl_data_t *d) { return (__VA_ARGS__); } \
    static_assert(true, "")

// One transport's walk compiled from its registration list: every rule
// called directly, in walk order, behind the condition its module states.
// It answers for a map that holds exactly these rules in this order.
struct RVLCompiledWalk {
    struct Step {
        bool (*rule)(rvl_data_t *, rvl_module_t *);
        uint8_t priority;
    };
    const Step *steps;
    size_t count;
    // The first module of m (the map's walk) whose rule accepts d, or null.
    rvl_module_t *(*walk)(rvl_data_t *d, rvl_module_t *const *m);
};
extern const RVLCompiledWalk rvl_tcp_compiled_walk;
extern const RVLCompiledWalk rvl_udp_compiled_walk;

// Priority (ascending) to the heap-allocated list of that priority's modules;
// a priority has an entry only while a module of it is registered. Beside the
// map it keeps the whole trial order flat, so that a guess is one pass over
// contiguous pointers.
class RVLModuleMap {
public:
    typedef std::map<uint8_t, RVLModuleList *> Lists;

    RVLModuleMap() = default;
    ~RVLModuleMap();
    RVLModuleMap(const RVLModuleMap &) = delete;
    RVLModuleMap &operator=(const RVLModuleMap &) = delete;

    Lists::const_iterator begin() const { return lists_.begin(); }
    Lists::const_iterator end() const { return lists_.end(); }
    Lists::const_iterator find(uint8_t priority) const { return lists_.find(priority); }
    bool empty() const { return lists_.empty(); }
    // Number of priorities with modules.
    size_t size() const { return lists_.size(); }

    // Every module in trial order: priorities ascending, each list front to back.
    const std::vector<rvl_module_t *> &walk() const { return walk_; }
    // A registration ran out of memory since the map was last emptied.
    bool failed() const { return failed_; }

    // Takes the compiled walk when the map holds exactly its rules, in its
    // order; any registration or release drops it again. True when taken.
    bool use_compiled(const RVLCompiledWalk &compiled);
    const RVLCompiledWalk *compiled() const { return compiled_; }

    // The first module in trial order whose rule accepts d, or null.
    rvl_module_t *first_match(rvl_data_t *d) const {
        return compiled_ ? compiled_->walk(d, walk_.data()) : plain_first_match(d);
    }
    // The same, each rule asked through its record, one after the other.
    rvl_module_t *plain_first_match(rvl_data_t *d) const {
        for (rvl_module_t *module : walk_)
            if (module->rvl_callback(d, module)) return module;
        return nullptr;
    }

private:
    friend int register_protocol(rvl_module_t *mod, RVLModuleMap *mod_map);
    friend void free_protocols(RVLModuleMap *mod_map);

    Lists lists_;
    std::vector<rvl_module_t *> walk_;
    const RVLCompiledWalk *compiled_ = nullptr;
    bool failed_ = false;
};

// Protocol identifier to the name of the modules that carry it.
class RVLNameMap {
public:
    // The name entered for proto, or null.
    const char *find(rvl_protocol_t proto) const {
        return proto >= 0 && proto < RVL_PROTO_LAST ? names_[proto] : nullptr;
    }
    // Enters a name; a protocol that already has one keeps it.
    void insert(rvl_protocol_t proto, const char *name) {
        if (proto >= 0 && proto < RVL_PROTO_LAST && !names_[proto]) names_[proto] = name;
    }

private:
    const char *names_[RVL_PROTO_LAST] = {};
};

// The two transports' maps: TCP_protocols and UDP_protocols (ravelin.h),
// which the registry alone reaches, under hidden names of its own.

// Appends the module to the list of its priority (creating the list when it
// is the first of that priority). 0, or -1 when memory ran out; the map then
// reports failed() until it is emptied.
int register_protocol(rvl_module_t *mod, RVLModuleMap *mod_map);
// Releases every list and leaves the map empty.
void free_protocols(RVLModuleMap *mod_map);

// The registration lists: every module of the transport, in the order of the
// module tables. -1 when a registration failed.
int register_tcp_protocols(RVLModuleMap *mod_map);
int register_udp_protocols(RVLModuleMap *mod_map);

// Sets up the four special records and enters their names.
void init_other_protocols(RVLNameMap *names);
// Enters the protocol and name of every module of the map.
void register_names(RVLModuleMap *mod_map, RVLNameMap *names);

#endif
