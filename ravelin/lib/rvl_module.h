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

#include <algorithm>
#include <cstddef>
#include <iterator>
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
// module's own code, so that it cannot name what the walk cannot see. A part
// of it (between "&&") made of key tests alone, port_is(d, P), leads_with(d,
// B) or length_is(d, L) joined by "||", is answered for all modules at once
// by the lookups below rather than module by module.
#define RVL_SKIP_UNLESS(...)                                                                   \
    [[maybe_unused]] static bool skip_unless(const rvl_data_t *d) { return (__VA_ARGS__); } \
    static_assert(true, "")

// The keys a condition can be looked up by.
enum class RVLKeyKind : uint8_t { port_is, leads_with, length_is };

// One key test of a module's condition: the module's bit runs when the
// record's key (either port, either first byte, either length) is value.
struct RVLKey {
    RVLKeyKind kind;
    uint16_t bit;
    uint32_t value;
};

// The bits of the modules that may run for one record, in walk order.
template <size_t W>
struct RVLLive {
    uint64_t w[W];
    bool has(unsigned bit) const { return w[bit >> 6] >> (bit & 63) & 1; }
    // Any bit from lo to hi of word k.
    bool run(unsigned k, unsigned lo, unsigned hi) const {
        const uint64_t upto = hi == 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1;
        return (w[k] & upto & ~((uint64_t{1} << lo) - 1)) != 0;
    }
};

// For each key, which bits its values set: a port or a length goes through a
// class (one byte) to the bits of that class; a first byte to its bits
// directly. Lengths from kLongest up share one class, so a record of any
// length gets every bit a length that long could set.
template <size_t W>
class RVLKeyTables {
public:
    static constexpr uint32_t kLongest = 2048;

    void build(const RVLKey *keys, size_t n) {
        std::fill(std::begin(port_class_), std::end(port_class_), uint8_t{0});
        std::fill(std::begin(length_class_), std::end(length_class_), uint8_t{0});
        for (Mask *t : {port_masks_, length_masks_, byte_masks_}) std::fill(t, t + 256, Mask{});
        ports_ = lengths_ = 0;
        overflow_ = false;
        for (size_t i = 0; i < n; i++) {
            const RVLKey &k = keys[i];
            switch (k.kind) {
            case RVLKeyKind::port_is:
                if (k.value > 0xffff)
                    overflow_ = true;  // no record has that port
                else
                    set(port_class_, port_masks_, ports_, static_cast<uint16_t>(k.value), k.bit);
                break;
            case RVLKeyKind::length_is:
                set(length_class_, length_masks_, lengths_, k.value < kLongest ? k.value : kLongest, k.bit);
                break;
            case RVLKeyKind::leads_with:
                if (k.value <= 0xff) byte_masks_[k.value].w[k.bit >> 6] |= uint64_t{1} << (k.bit & 63);
                break;
            }
        }
    }

    RVLLive<W> live(const rvl_data_t *d) const {
        RVLLive<W> r;
        if (overflow_) {
            for (size_t k = 0; k < W; k++) r.w[k] = ~uint64_t{0};
            return r;
        }
        const uint64_t *a = port_masks_[port_class_[d->server_port]].w;
        const uint64_t *b = port_masks_[port_class_[d->client_port]].w;
        const uint64_t *c = byte_masks_[ravelin::byte_of(d->payload[0], 0)].w;
        const uint64_t *e = byte_masks_[ravelin::byte_of(d->payload[1], 0)].w;
        const uint64_t *f = length_masks_[length_class_[d->payload_len[0] < kLongest ? d->payload_len[0] : kLongest]].w;
        const uint64_t *g = length_masks_[length_class_[d->payload_len[1] < kLongest ? d->payload_len[1] : kLongest]].w;
        for (size_t k = 0; k < W; k++) r.w[k] = a[k] | b[k] | c[k] | e[k] | f[k] | g[k];
        return r;
    }

private:
    struct Mask {
        uint64_t w[W];
    };
    // Gives value a class of its own (the first time) and the bit in it; value is
    // below N. Past 255 classes every bit is set for every record.
    template <size_t N>
    void set(uint8_t (&cls)[N], Mask (&masks)[256], unsigned &used, uint32_t value, unsigned bit) {
        if (cls[value] == 0) {
            if (used == 255) {
                overflow_ = true;
                return;
            }
            cls[value] = static_cast<uint8_t>(++used);
        }
        masks[cls[value]].w[bit >> 6] |= uint64_t{1} << (bit & 63);
    }

    // class 0 is the class of values no module asks for
    uint8_t port_class_[0x10000] = {};
    uint8_t length_class_[kLongest + 1] = {};
    unsigned ports_ = 0, lengths_ = 0;
    bool overflow_ = false;
    Mask port_masks_[256] = {};
    Mask length_masks_[256] = {};
    Mask byte_masks_[256] = {};
};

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
    // Fills the key tables; called when a map takes the walk.
    void (*prepare)();
    // The key tests of every keyed module, and how many modules are keyed.
    const RVLKey *keys;
    size_t key_count;
    size_t keyed;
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
