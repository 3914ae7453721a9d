// The key of a bidirectional flow: two endpoints (side a the external one,
// side b the local one), the transport and the VLAN. The flow number and the
// direction of the first packet travel with the key but are not part of it.
#ifndef TESSEL_FLOWID_H
#define TESSEL_FLOWID_H

#include <cstddef>
#include <cstdint>

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

// The ends of a flow by their roles, answered alike by both keys below from
// each side's address and port (side a the external end, side b the local
// one): the server is side a when the first packet went from b to a
// (direction 0).
template <class Key>
class FlowEnds {
public:
    uint32_t get_server_ip() const { return key().side4(server_is_a()); }
    uint32_t get_client_ip() const { return key().side4(!server_is_a()); }
    uint32_t get_local_ip() const { return key().side4(false); }
    uint32_t get_external_ip() const { return key().side4(true); }
    const uint8_t *get_server_ip6() const { return key().side6(server_is_a()); }
    const uint8_t *get_client_ip6() const { return key().side6(!server_is_a()); }
    const uint8_t *get_local_ip6() const { return key().side6(false); }
    const uint8_t *get_external_ip6() const { return key().side6(true); }
    uint16_t get_server_port() const { return key().side_port(server_is_a()); }
    uint16_t get_client_port() const { return key().side_port(!server_is_a()); }
    uint16_t get_local_port() const { return key().side_port(false); }
    uint16_t get_external_port() const { return key().side_port(true); }

    // Text forms; ret must hold 46 bytes. A null ret writes nothing.
    void get_server_ip_str(char *ret) const { key().side_str(server_is_a(), ret); }
    void get_client_ip_str(char *ret) const { key().side_str(!server_is_a(), ret); }
    void get_local_ip_str(char *ret) const { key().side_str(false, ret); }
    void get_external_ip_str(char *ret) const { key().side_str(true, ret); }

private:
    const Key &key() const { return static_cast<const Key &>(*this); }
    bool server_is_a() const { return key().get_init_dir() == 0; }
};

class FlowId : public FlowEnds<FlowId> {
public:
    FlowId();
    FlowId(uint32_t ip_src, uint32_t ip_dst, uint16_t port_src, uint16_t port_dst, uint8_t protocol,
           uint16_t vlan_id, uint64_t id, uint8_t dir);
    FlowId(const uint8_t *ip_src, const uint8_t *ip_dst, uint16_t port_src, uint16_t port_dst,
           uint8_t protocol, uint16_t vlan_id, uint64_t id, uint8_t dir);

    bool operator==(const FlowId &other) const;
    bool operator<(const FlowId &other) const;

    uint64_t get_id_num() const { return id_num; }
    uint8_t get_protocol() const { return proto; }
    uint8_t get_ip_version() const { return ip_v; }
    uint16_t get_vlan_id() const { return vlan; }
    uint8_t get_init_dir() const { return init_dir; }

    // A hash over the fields that make the identity (for the flow table).
    size_t hash() const;

private:
    union {
        uint32_t ip4_a;
        uint8_t ip6_a[16];
    } ip_a;
    union {
        uint32_t ip4_b;
        uint8_t ip6_b[16];
    } ip_b;
    uint16_t port_a;
    uint16_t port_b;
    uint8_t proto;
    uint8_t ip_v;
    uint16_t vlan;
    // the flow's number and the direction of its first packet share a word
    uint64_t id_num : 56;
    uint64_t init_dir : 8;

    // each side's end, for FlowEnds
    uint32_t side4(bool side_a) const { return ip_v == 6 ? 0 : side_a ? ip_a.ip4_a : ip_b.ip4_b; }
    const uint8_t *side6(bool side_a) const { return ip_v == 4 ? nullptr : side_a ? ip_a.ip6_a : ip_b.ip6_b; }
    uint16_t side_port(bool side_a) const { return side_a ? port_a : port_b; }
    void side_str(bool side_a, char *ret) const;
    friend class FlowEnds<FlowId>;

    // The flow table builds, hashes and compares keys inline on its packet
    // path (flowid_int.h); the out-of-line members above use the same code.
    friend struct FlowIdOps;
    struct Unfilled {};
    explicit FlowId(Unfilled) {}
};

// The key a live flow keeps, of IPv4 size whatever its family: with a
// million flows open every byte of it is a megabyte. An IPv6 flow's
// addresses wait in a table of their own, for as long as the flow lives;
// its key holds their number there and, so that a lookup passes over most
// other flows without reading that table, the high half of the key's hash.
// Its getters answer as FlowId's would; its IPv6 addresses are valid while
// the flow lives.
class FlowKey : public FlowEnds<FlowKey> {
public:
    FlowKey() = default;

    uint64_t get_id_num() const { return id_num; }
    uint8_t get_protocol() const { return proto; }
    uint8_t get_ip_version() const { return ip_v; }
    uint16_t get_vlan_id() const { return vlan; }
    uint8_t get_init_dir() const { return init_dir; }

    // The key in full, and the order of full keys.
    FlowId full() const;
    bool operator<(const FlowKey &other) const { return full() < other.full(); }

private:
    uint32_t a = 0;   // IPv4: side a's address; IPv6: the addresses' number in their table
    uint32_t b = 0;   // IPv4: side b's address; IPv6: the high half of the key's hash
    uint16_t port_a = 0;
    uint16_t port_b = 0;
    uint8_t proto = 0;
    uint8_t ip_v = 4;
    uint16_t vlan = 0;
    uint64_t id_num : 56 = 0;
    uint64_t init_dir : 8 = 0;

    // each side's end, for FlowEnds
    uint32_t side4(bool side_a) const { return ip_v == 6 ? 0 : side_a ? a : b; }
    const uint8_t *side6(bool side_a) const;
    uint16_t side_port(bool side_a) const { return side_a ? port_a : port_b; }
    void side_str(bool side_a, char *ret) const;
    friend class FlowEnds<FlowKey>;

    friend struct FlowIdOps;
};

struct FlowIdHash {
    size_t operator()(const FlowId &id) const { return id.hash(); }
};

#pragma GCC visibility pop
#endif
