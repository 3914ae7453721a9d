// The set of address-and-port tuples of the flow report: open addressing with
// linear probing in one flat table of 16-byte slots, doubled when three
// quarters full, so ten million tuples take 256 MiB and every look-up is a
// few cache lines whatever the order of the tuples. The hash is seeded per
// process, so a crafted trace cannot aim its tuples at one chain.
#ifndef GANNET_FLOWSET_H
#define GANNET_FLOWSET_H

#include <cstddef>
#include <cstdint>

struct fivetuple_t {
    uint32_t ipa;     // source address, as in the header
    uint32_t ipb;     // destination address
    uint16_t porta;   // source port, host order
    uint16_t portb;   // destination port
    uint8_t prot;
};

// The order of the tuples: ports, then addresses, then prot, each unsigned.
// The set does not need it; it is the order the report was defined with.
int flowset_cmp(const fivetuple_t &a, const fivetuple_t &b);

namespace gannet {

class FlowSet {
public:
    explicit FlowSet(uint64_t seed = 0);
    ~FlowSet();
    FlowSet(const FlowSet &) = delete;
    FlowSet &operator=(const FlowSet &) = delete;

    // True when the tuple was not in the set yet (it is now).
    bool insert(const fivetuple_t &tuple) {
        Slot key = key_of(tuple);
        uint64_t h = hash(key);
        return !seen_lately(key, h) && insert_hashed(key, h);
    }
    bool contains(const fivetuple_t &tuple) const;
    // Inserts n tuples; the number that were new.
    size_t insert_batch(const fivetuple_t *tuples, size_t n);

    // Insert in steps, for a caller with a stream of tuples: a set far larger
    // than the caches would wait for memory at every tuple. stage hashes the
    // tuple and has memory fetch what its next step reads; each step is taken
    // a few tuples later, when that is in the cache: first the small table of
    // the tuples seen lately, then, unless the tuple is one of them, its slot
    // in the set. stage answers how many of the tuples whose steps it ended
    // were new; flush ends every step left, answering the same. A tuple
    // staged but not flushed may not be contained yet.
    size_t stage(const fivetuple_t &tuple);
    size_t flush();

    uint64_t size() const { return size_; }
    size_t capacity() const { return mask_ + 1; }

private:
    // A tuple as two words: the addresses, then the ports and prot with a
    // bit that marks the slot used, so that a free slot is all zero and a
    // comparison is two.
    struct Slot {
        uint64_t addresses;
        uint64_t rest;
        bool used() const { return rest != 0; }
        bool operator==(const Slot &) const = default;
    };
    static_assert(sizeof(Slot) == 16);
    static Slot key_of(const fivetuple_t &t) {
        return Slot{uint64_t(t.ipa) << 32 | t.ipb,
                    uint64_t(t.porta) | uint64_t(t.portb) << 16 | uint64_t(t.prot) << 32 | uint64_t(1) << 40};
    }

    struct Staged {
        Slot key;
        uint64_t hash;
    };

    uint64_t hash(const Slot &key) const {
        return fold(fold(key.addresses ^ seed_, 0x9e3779b97f4a7c15ULL) ^ key.rest, 0xd6e8feb86659fd93ULL);
    }
    // One 64x64->128-bit multiply, the halves folded: every input bit
    // reaches the low bits the table's mask keeps.
    static uint64_t fold(uint64_t a, uint64_t b) {
        unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
        return uint64_t(m) ^ uint64_t(m >> 64);
    }
    Slot &recent(uint64_t hash) const { return recent_[hash >> (64 - kRecentBits)]; }
    // True when the tuple is one of those the set was given lately (it is in
    // the set then, or on its way in); otherwise it becomes one of them, and
    // must be inserted.
    bool seen_lately(const Slot &key, uint64_t hash) {
        Slot &r = recent(hash);
        if (r == key) return true;
        r = key;
        return false;
    }
    bool insert_hashed(const Slot &key, uint64_t hash);
    // The second step of stage: the tuple was not seen lately.
    size_t stage_slot(const Staged &staged);
    void place(const Slot &s);   // into a free slot, the set not full
    void grow();

    // The tuples given lately, one per value of the hash's top bits: 256 KiB,
    // beside the caches' other work. Most packets belong to a flow seen a few
    // packets before, and this answers for them without touching the table.
    static constexpr unsigned kRecentBits = 14;
    static constexpr size_t kRecent = size_t(1) << kRecentBits;
    Slot *recent_;
    Slot *slots_;
    size_t mapped_;   // bytes of memory at slots_, whole huge pages
    size_t mask_;     // capacity - 1
    uint64_t size_ = 0;
    uint64_t seed_;

    // The tuples between the steps of stage: rings of kLead, oldest at
    // *_next, holding *_count of them.
    static constexpr size_t kLead = 4;
    Staged hashed_[kLead], checked_[kLead];
    size_t hashed_next_ = 0, hashed_count_ = 0, checked_next_ = 0, checked_count_ = 0;
};

}  // namespace gannet

#endif
