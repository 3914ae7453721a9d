// Layer 2: the link header of every link type we read, the meta-data headers
// in front of some of them, and the walk through VLAN tags, MPLS label stacks
// and PPPoE sessions to the network layer. Also the named anomaly counters
// every decoder reports to.
#include <cstring>

#include "decode_int.h"

using namespace plover_decode;

namespace {

// ---- anomaly counters ----

uint64_t anomaly_counts[PLOVER_ANOMALY_COUNT];

const char *const anomaly_names[PLOVER_ANOMALY_COUNT] = {
    "truncated link header",
    "truncated VLAN tag",
    "truncated MPLS label stack",
    "truncated PPPoE header",
    "truncated meta-data header",
    "truncated IP header",
    "bad IPv4 header length",
    "truncated IPv6 extension header",
    "truncated transport header",
    "bad TCP data offset",
    "bad IP version",
};

void count(plover_anomaly_t why) {
    if (why != PLOVER_NO_ANOMALY) plover_count_anomaly(why);
}

// ---- link headers ----

constexpr uint32_t LLC_SNAP_LEN = 8;
constexpr uint32_t LOOP_HEADER_LEN = 4;
constexpr uint32_t ATM_CELL_HEADER_LEN = 4;
constexpr uint32_t WIFI_HEADER_LEN = 24;
// A chain of meta-data headers in front of a frame is short (cooked capture,
// then radiotap, then 802.11 at most); a longer one is a crafted loop.
constexpr int MAX_LINK_DEPTH = 4;

void *truncated(uint32_t &rem, plover_anomaly_t &why, plover_anomaly_t what) {
    rem = 0;
    why = what;
    return nullptr;
}

// An LLC header with a SNAP extension names the EtherType of what follows;
// any other LLC header names none.
void *llc_step(uint8_t *p, uint16_t *ethertype, uint32_t &rem, plover_anomaly_t &why) {
    if (rem < 3) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
    if (p[0] == 0xAA && p[1] == 0xAA && p[2] == 0x03) {
        if (rem < LLC_SNAP_LEN) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
        *ethertype = be16(p + 6);
        rem -= LLC_SNAP_LEN;
        return p + LLC_SNAP_LEN;
    }
    *ethertype = 0;
    return p;
}

// Address families of loopback captures: AF_INET is 2 everywhere, AF_INET6
// is 10 on Linux, 24 on NetBSD and OpenBSD, 28 on FreeBSD, 30 on macOS.
uint16_t ethertype_of_af(uint32_t af) {
    switch (af) {
        case 2: return ETHERTYPE_IP;
        case 10:
        case 24:
        case 28:
        case 30: return ETHERTYPE_IPV6;
        default: return 0;
    }
}

// Linux netfilter log (NFLOG): a 4-byte header (address family, version,
// group), then type-length-value attributes, each padded to 4 bytes; the one
// of type 9 holds the logged packet from its network-layer header on. The
// attributes' type and length are in the logging host's byte order: types are
// small numbers, so one with only its high byte set was written the other way.
constexpr uint32_t NFLOG_HEADER_LEN = 4;
constexpr uint16_t NFLOG_ATTR_PAYLOAD = 9;

void *nflog_step(uint8_t *p, uint16_t *ethertype, uint32_t &rem, plover_anomaly_t &why) {
    if (rem < NFLOG_HEADER_LEN) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
    uint8_t family = p[0];
    uint32_t at = NFLOG_HEADER_LEN;
    while (at < rem) {
        if (rem - at < 4) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
        uint16_t len, type;
        std::memcpy(&len, p + at, 2);
        std::memcpy(&type, p + at + 2, 2);
        if ((type & 0xFF) == 0 && type != 0) {
            len = __builtin_bswap16(len);
            type = __builtin_bswap16(type);
        }
        if (len < 4) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
        if (type == NFLOG_ATTR_PAYLOAD) {
            // the packet as far as it was captured
            uint8_t *payload = p + at + 4;
            uint32_t captured = rem - at - 4;
            rem = len - 4u < captured ? len - 4u : captured;
            *ethertype = ethertype_of_af(family);
            if (*ethertype == 0) *ethertype = ethertype_of_ip_version(payload, rem);
            return payload;
        }
        if (len > rem - at) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
        at += (uint32_t(len) + 3) & ~3u;
    }
    return nullptr;   // a log record without the packet: nothing to decode
}

// PPP protocol numbers of the network layers we walk into.
uint16_t ethertype_of_ppp(uint16_t protocol) {
    switch (protocol) {
        case 0x0021: return ETHERTYPE_IP;
        case 0x0057: return ETHERTYPE_IPV6;
        case 0x0281: return ETHERTYPE_MPLS;
        case 0x0283: return ETHERTYPE_MPLS_MC;
        default: return 0;
    }
}

// PPP as a link (DLT_PPP, PPP in HDLC framing): optional address and control
// bytes, then a one- or two-byte protocol field.
void *ppp_step(uint8_t *p, uint16_t *ethertype, uint32_t &rem, plover_anomaly_t &why) {
    if (rem >= 2 && p[0] == 0xFF && p[1] == 0x03) {
        p += 2;
        rem -= 2;
    }
    if (rem < 1) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
    uint16_t protocol;
    if (p[0] & 1) {   // compressed protocol field
        protocol = p[0];
        p += 1;
        rem -= 1;
    } else {
        if (rem < 2) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
        protocol = be16(p);
        p += 2;
        rem -= 2;
    }
    *ethertype = ethertype_of_ppp(protocol);
    return p;
}

// An 802.11 frame: only data frames that carry a body in the clear lead to a
// network layer.
void *wifi_step(uint8_t *p, uint16_t *ethertype, uint32_t &rem, plover_anomaly_t &why) {
    if (rem < 2) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
    uint8_t fc0 = p[0], fc1 = p[1];
    uint8_t type = (fc0 >> 2) & 3, subtype = fc0 >> 4;
    if (type != 2) return nullptr;             // management or control
    if (subtype & 0x4) return nullptr;         // null data: no body
    if (fc1 & 0x40) return nullptr;            // protected: the body is encrypted
    uint32_t hl = WIFI_HEADER_LEN;
    if ((fc1 & 3) == 3) hl += 6;               // four-address frame (to and from the distribution system)
    if (subtype & 0x8) {
        hl += 2;                               // QoS control
        if (fc1 & 0x80) hl += 4;               // HT control
    }
    if (rem < hl) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
    rem -= hl;
    return llc_step(p + hl, ethertype, rem, why);
}

// Linux cooked capture v1 and v2 name the EtherType of what follows; a few
// hardware types put another link header behind them instead.
struct cooked_t {
    uint32_t header_len;
    uint16_t hatype;
    uint16_t protocol;
};

bool cooked_fields(const uint8_t *p, plover_linktype_t linktype, uint32_t rem, cooked_t &c) {
    if (linktype == TRACE_TYPE_LINUX_SLL) {
        if (rem < SLL_HEADER_LEN) return false;
        c = {SLL_HEADER_LEN, be16(p + 2), be16(p + 14)};
    } else {
        if (rem < SLL2_HEADER_LEN) return false;
        c = {SLL2_HEADER_LEN, be16(p + 8), be16(p)};
    }
    return true;
}

// The link type of the header behind a cooked header, or TRACE_TYPE_NONE
// when the cooked header itself is the link header.
plover_linktype_t cooked_inner(const cooked_t &c) {
    plover_linktype_t mapped = arphrd_type_to_plover(c.hatype);
    switch (mapped) {
        case TRACE_TYPE_ETH:
            return c.protocol == ETHERTYPE_SLL_ETHERNET ? TRACE_TYPE_ETH : TRACE_TYPE_NONE;
        case TRACE_TYPE_80211:
        case TRACE_TYPE_80211_PRISM:
        case TRACE_TYPE_80211_RADIO:
            return mapped;
        default:
            return TRACE_TYPE_NONE;
    }
}

bool is_meta(plover_linktype_t linktype) {
    return linktype == TRACE_TYPE_80211_PRISM || linktype == TRACE_TYPE_80211_RADIO ||
           linktype == TRACE_TYPE_PFLOG;
}

// Records that hold no frame at all: capture meta-data, non-data records,
// content the format could not tell.
bool is_frame(plover_linktype_t linktype) {
    switch (linktype) {
        case TRACE_TYPE_UNKNOWN:
        case TRACE_TYPE_CONTENT_INVALID:
        case TRACE_TYPE_METADATA:
        case TRACE_TYPE_NONDATA:
        case TRACE_TYPE_DUCK:
            return false;
        default:
            return true;
    }
}

bool is_cooked(plover_linktype_t linktype) {
    return linktype == TRACE_TYPE_LINUX_SLL || linktype == TRACE_TYPE_LINUX_SLL2;
}

void *link_step_depth(void *link, plover_linktype_t linktype, uint16_t *ethertype, uint32_t &rem,
                      plover_anomaly_t &why, int depth) {
    uint8_t *p = bytes(link);
    *ethertype = 0;
    if (depth > MAX_LINK_DEPTH) return nullptr;
    switch (linktype) {
        case TRACE_TYPE_ETH: {
            if (rem < ETH_HEADER_LEN) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
            uint16_t type = be16(p + 12);
            rem -= ETH_HEADER_LEN;
            p += ETH_HEADER_LEN;
            // below 0x0600 the field is an 802.3 length and an LLC header follows
            if (type < 0x0600) return llc_step(p, ethertype, rem, why);
            *ethertype = type;
            return p;
        }
        case TRACE_TYPE_NONE:
            if (rem == 0) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
            *ethertype = ethertype_of_ip_version(p, rem);
            return p;
        case TRACE_TYPE_LINUX_SLL:
        case TRACE_TYPE_LINUX_SLL2: {
            cooked_t c;
            if (!cooked_fields(p, linktype, rem, c)) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_META);
            rem -= c.header_len;
            p += c.header_len;
            plover_linktype_t inner = cooked_inner(c);
            if (inner != TRACE_TYPE_NONE) return link_step_depth(p, inner, ethertype, rem, why, depth + 1);
            *ethertype = c.protocol;
            return p;
        }
        case TRACE_TYPE_BSD_LOOP:
        case TRACE_TYPE_OPENBSD_LOOP: {
            if (rem < LOOP_HEADER_LEN) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
            uint32_t af;
            if (linktype == TRACE_TYPE_OPENBSD_LOOP) {
                af = be32(p);
            } else {
                // the capturing host's byte order, which need not be ours:
                // families are small numbers, so a value with only its high
                // half set was written the other way round
                std::memcpy(&af, p, sizeof af);
                if ((af & 0xFFFF) == 0 && af != 0) af = __builtin_bswap32(af);
            }
            rem -= LOOP_HEADER_LEN;
            p += LOOP_HEADER_LEN;
            *ethertype = ethertype_of_af(af);
            return p;
        }
        case TRACE_TYPE_PPP:
        case TRACE_TYPE_POS:
            return ppp_step(p, ethertype, rem, why);
        case TRACE_TYPE_HDLC_POS:
            // Cisco HDLC: address, control, then an EtherType
            if (rem < 4) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
            *ethertype = be16(p + 2);
            rem -= 4;
            return p + 4;
        case TRACE_TYPE_ATM:
        case TRACE_TYPE_AAL5:
            // the 4-byte cell header (no HEC), then an LLC/SNAP payload when
            // one was captured; a bare cell header leads nowhere
            if (rem < ATM_CELL_HEADER_LEN) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_LINK);
            if (rem - ATM_CELL_HEADER_LEN < LLC_SNAP_LEN) return nullptr;
            rem -= ATM_CELL_HEADER_LEN;
            return llc_step(p + ATM_CELL_HEADER_LEN, ethertype, rem, why);
        case TRACE_TYPE_LLCSNAP:
            return llc_step(p, ethertype, rem, why);
        case TRACE_TYPE_NFLOG:
            return nflog_step(p, ethertype, rem, why);
        case TRACE_TYPE_80211:
            return wifi_step(p, ethertype, rem, why);
        case TRACE_TYPE_80211_PRISM:
        case TRACE_TYPE_80211_RADIO:
        case TRACE_TYPE_PFLOG: {
            plover_linktype_t inner = linktype;
            void *next = trace_get_payload_from_meta(p, &inner, &rem);
            if (!next) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_META);
            return link_step_depth(next, inner, ethertype, rem, why, depth + 1);
        }
        default:
            return nullptr;
    }
}

// ---- the walk to layer 3 ----

constexpr uint32_t MPLS_LABEL_LEN = 4;
constexpr uint32_t PPPOE_HEADER_LEN = 6;
constexpr uint32_t PPP_PROTOCOL_LEN = 2;

struct l3_answer {
    void *header;
    uint16_t ethertype;
    uint32_t rem;
};

// Steps over an MPLS label stack. The stack does not say what it carries:
// IPv4 and IPv6 tell by their version nibble, a zero nibble is a pseudowire
// control word in front of an Ethernet frame. Anything else stays behind the
// stack, which is then the innermost header we name.
void *mpls_step(uint8_t *p, uint16_t *ethertype, uint32_t &rem, plover_anomaly_t &why) {
    uint8_t *stack = p;
    uint32_t stack_rem = rem;
    for (;;) {
        if (rem < MPLS_LABEL_LEN) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_MPLS);
        bool bottom = p[2] & 1;
        p += MPLS_LABEL_LEN;
        rem -= MPLS_LABEL_LEN;
        if (bottom) break;
    }
    if (rem > 0) {
        switch (p[0] >> 4) {
            case 4: *ethertype = ETHERTYPE_IP; return p;
            case 6: *ethertype = ETHERTYPE_IPV6; return p;
            case 0:
                if (rem >= 4 + ETH_HEADER_LEN) {
                    rem -= 4;
                    return link_step_depth(p + 4, TRACE_TYPE_ETH, ethertype, rem, why, 0);
                }
                break;
            default: break;
        }
    }
    rem = stack_rem;
    *ethertype = ETHERTYPE_MPLS;
    return stack;
}

// A PPPoE session header and its PPP protocol field. Its length field bounds
// what follows when it is shorter than the capture; a PPP protocol other than
// a network layer leaves the PPPoE header as the innermost header named.
// The protocol field may be compressed to its one odd low byte (21 for IPv4,
// 57 for IPv6): a full field's first byte is always even.
void *pppoe_step(uint8_t *p, uint16_t *ethertype, uint32_t &rem, plover_anomaly_t &why) {
    if (rem < PPPOE_HEADER_LEN + 1) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_PPPOE);
    uint32_t field_len = (p[PPPOE_HEADER_LEN] & 1) ? 1 : PPP_PROTOCOL_LEN;
    if (rem < PPPOE_HEADER_LEN + field_len) return truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_PPPOE);
    uint16_t protocol = field_len == 1 ? p[PPPOE_HEADER_LEN] : be16(p + PPPOE_HEADER_LEN);
    uint16_t inner = ethertype_of_ppp(protocol);
    if (inner == 0) {
        *ethertype = ETHERTYPE_PPPOE_SESSION;
        return p;
    }
    uint32_t stated = be16(p + 4);
    rem -= PPPOE_HEADER_LEN + field_len;
    if (stated >= field_len && stated - field_len < rem) rem = stated - field_len;
    *ethertype = inner;
    return p + PPPOE_HEADER_LEN + field_len;
}

// Counts what is wrong with the network-layer header the walk arrived at.
// The header is still handed out: callers that read only its fixed part may
// use it, and the steps past it refuse it again. A version nibble other than
// the one the link layer named says the header is not what was announced, so
// its length fields mean nothing and are not judged.
void count_ip_header_anomalies(const uint8_t *p, uint16_t ethertype, uint32_t rem) {
    if (ethertype == ETHERTYPE_IP) {
        if (rem > 0 && (p[0] >> 4) != 4) {
            plover_count_anomaly(PLOVER_ANOMALY_BAD_IP_VERSION);
            return;
        }
        if (rem < sizeof(plover_ip_t)) {
            plover_count_anomaly(PLOVER_ANOMALY_TRUNCATED_IP);
            return;
        }
        uint32_t hl = uint32_t(p[0] & 0x0f) * 4;
        uint32_t total = be16(p + 2);
        if (hl < sizeof(plover_ip_t) || (total != 0 && total < hl))
            plover_count_anomaly(PLOVER_ANOMALY_BAD_IP_HEADER_LENGTH);
        else if (hl > rem)
            plover_count_anomaly(PLOVER_ANOMALY_TRUNCATED_IP);
    } else if (ethertype == ETHERTYPE_IPV6) {
        if (rem > 0 && (p[0] >> 4) != 6)
            plover_count_anomaly(PLOVER_ANOMALY_BAD_IP_VERSION);
        else if (rem < sizeof(plover_ip6_t))
            plover_count_anomaly(PLOVER_ANOMALY_TRUNCATED_IP);
    }
}

// Layer 2 has its answer.
l3_answer find_layer3(const plover_packet_t *packet) {
    l3_answer none = {nullptr, 0, 0};
    const plover_packet_cache_t &c = packet->cache;
    plover_linktype_t linktype = c.l2_linktype;
    uint32_t rem = c.l2_remaining;
    void *l2 = c.l2;
    if (!l2) return none;
    plover_anomaly_t why = PLOVER_NO_ANOMALY;
    uint16_t ethertype = 0;
    uint8_t *p = bytes(link_step(l2, linktype, &ethertype, rem, why));
    // every step consumes at least four bytes, so the walk ends
    while (p) {
        switch (ethertype) {
            case ETHERTYPE_8021Q:
            case ETHERTYPE_8021AD:
            case ETHERTYPE_QINQ_OLD:
                if (rem < VLAN_TAG_LEN) {
                    p = bytes(truncated(rem, why, PLOVER_ANOMALY_TRUNCATED_VLAN));
                    break;
                }
                ethertype = be16(p + 2);
                p += VLAN_TAG_LEN;
                rem -= VLAN_TAG_LEN;
                continue;
            case ETHERTYPE_MPLS:
            case ETHERTYPE_MPLS_MC: {
                uint8_t *next = bytes(mpls_step(p, &ethertype, rem, why));
                if (next == p && ethertype == ETHERTYPE_MPLS) break;   // nothing known behind the stack
                p = next;
                continue;
            }
            case ETHERTYPE_PPPOE_SESSION: {
                uint8_t *next = bytes(pppoe_step(p, &ethertype, rem, why));
                if (next == p) break;
                p = next;
                continue;
            }
            default:
                break;
        }
        break;
    }
    if (!p) {
        count(why);
        return none;
    }
    // raw IP names its network layer by the version nibble alone: a nibble
    // that is neither 4 nor 6 left the step without an EtherType
    if (linktype == TRACE_TYPE_NONE && ethertype == 0)
        plover_count_anomaly(PLOVER_ANOMALY_BAD_IP_VERSION);
    else
        count_ip_header_anomalies(p, ethertype, rem);
    return {p, ethertype, rem};
}

}  // namespace

namespace plover_decode {

// ---- the common frame in one pass ----

// Almost every packet of a capture is an Ethernet (or raw IP) frame, perhaps
// behind VLAN tags, carrying IPv4 or IPv6 without extension headers and a
// whole TCP, UDP or ICMP header. The one pass (read_common_frame) reads such
// a frame at once; its facts fill each layer's answer, the ports and the
// payload length, exactly as the general walks would. The layer it stopped
// short of, and those above it, are left to the general walks, which count
// the anomaly when a caller asks for the layer.
void decode_common_frame(const plover_packet_t *packet) {
    plover_packet_cache_t &c = cache_of(packet);
    plover_linktype_t lt = packet->link_type != TRACE_TYPE_UNKNOWN ? packet->link_type : trace_get_link_type(packet);
    if (lt != TRACE_TYPE_ETH && lt != TRACE_TYPE_NONE) return;
    uint32_t rem = packet->capture_length >= 0 ? uint32_t(packet->capture_length)
                                               : uint32_t(trace_get_capture_length(packet));
    uint8_t *frame = bytes(packet->payload);
    struct to_cache {
        plover_packet_cache_t &c;
        uint8_t *frame;
        plover_linktype_t lt;
        uint32_t rem;
        void link() { set_layer2(c, frame, lt, rem); }
        void network(uint32_t at, uint16_t ethertype, uint32_t remaining) {
            set_layer3(c, frame + at, ethertype, remaining);
        }
        void no_transport(uint8_t proto) {
            set_transport(c, nullptr, proto, 0);
            c.payload_length = 0;
        }
        void transport(uint32_t at, uint8_t proto, uint32_t remaining, uint32_t, int64_t payload) {
            set_transport(c, frame + at, proto, remaining);
            // a network header that states no length leaves the payload
            // length to the general count, which asks the format for the
            // wire length
            if (payload >= 0) c.payload_length = payload;
        }
    };
    read_common_frame(frame, rem, lt, to_cache{c, frame, lt, rem});
}

void *link_step(void *link, plover_linktype_t linktype, uint16_t *ethertype, uint32_t &rem,
                plover_anomaly_t &why) {
    return link_step_depth(link, linktype, ethertype, rem, why, 0);
}

// The link header of the frame: meta-data headers describe the frame, they
// are not its link header. A cooked header is, unless another link header
// follows it.
void walk_layer2(const plover_packet_t *packet) {
    plover_linktype_t lt;
    uint32_t rem;
    uint8_t *p = bytes(trace_get_packet_buffer(packet, &lt, &rem));
    for (int depth = 0; p && depth <= MAX_LINK_DEPTH; depth++) {
        if (!is_frame(lt)) {
            p = nullptr;
            break;
        }
        if (rem == 0) {
            plover_count_anomaly(PLOVER_ANOMALY_TRUNCATED_LINK);
            p = nullptr;
            break;
        }
        if (is_meta(lt)) {
            p = bytes(trace_get_payload_from_meta(p, &lt, &rem));
            if (!p) plover_count_anomaly(PLOVER_ANOMALY_TRUNCATED_META);
            continue;
        }
        if (is_cooked(lt)) {
            cooked_t c;
            if (!cooked_fields(p, lt, rem, c)) {
                plover_count_anomaly(PLOVER_ANOMALY_TRUNCATED_META);
                p = nullptr;
                break;
            }
            plover_linktype_t inner = cooked_inner(c);
            if (inner != TRACE_TYPE_NONE) {
                p += c.header_len;
                rem -= c.header_len;
                lt = inner;
                continue;
            }
        }
        break;
    }
    if (p && is_meta(lt)) p = nullptr;   // a chain of meta-data headers too long to be real
    set_layer2(cache_of(packet), p, p ? lt : TRACE_TYPE_UNKNOWN, p ? rem : 0);
}

void walk_layer3(const plover_packet_t *packet) {
    if (!packet->cache.l2_done) walk_layer2(packet);
    l3_answer a = find_layer3(packet);
    set_layer3(cache_of(packet), a.header, a.ethertype, a.rem);
}

}  // namespace plover_decode

extern "C" {

void plover_count_anomaly(plover_anomaly_t which) {
    if ((unsigned)which < (unsigned)PLOVER_ANOMALY_COUNT) anomaly_counts[which]++;
}

uint64_t plover_get_anomaly(plover_anomaly_t which) {
    if ((unsigned)which >= (unsigned)PLOVER_ANOMALY_COUNT) return 0;
    return anomaly_counts[which];
}

const char *plover_anomaly_name(plover_anomaly_t which) {
    if ((unsigned)which >= (unsigned)PLOVER_ANOMALY_COUNT) return "unknown anomaly";
    return anomaly_names[which];
}

void plover_reset_anomalies(void) {
    for (uint64_t &c : anomaly_counts) c = 0;
}

void *trace_get_layer2(const plover_packet_t *packet, plover_linktype_t *linktype, uint32_t *remaining) {
    auto answer = [linktype, remaining](const plover_packet_cache_t &c) {
        if (linktype) *linktype = c.l2_linktype;
        if (remaining) *remaining = c.l2_remaining;
        return c.l2;
    };
    if (__builtin_expect(!packet->cache.l2_done, 0)) return decode_and_answer<decode_layer2>(packet, answer);
    return answer(packet->cache);
}

void *trace_get_payload_from_layer2(void *link, plover_linktype_t linktype, uint16_t *ethertype,
                                    uint32_t *remaining) {
    if (!link) return nullptr;
    uint16_t et = 0;
    uint32_t rem = remaining ? *remaining : UNBOUNDED;
    plover_anomaly_t why = PLOVER_NO_ANOMALY;
    void *next = link_step(link, linktype, &et, rem, why);
    if (!next) {
        if (remaining && why != PLOVER_NO_ANOMALY) *remaining = 0;
        return nullptr;
    }
    if (ethertype) *ethertype = et;
    if (remaining) *remaining = rem;
    return next;
}

void *trace_get_layer3(const plover_packet_t *packet, uint16_t *ethertype, uint32_t *remaining) {
    auto answer = [ethertype, remaining](const plover_packet_cache_t &c) {
        if (ethertype) *ethertype = c.l3_ethertype;
        if (remaining) *remaining = c.l3_remaining;
        return c.l3;
    };
    if (__builtin_expect(!packet->cache.l3_done, 0)) return decode_and_answer<decode_layer3>(packet, answer);
    return answer(packet->cache);
}

}  // extern "C"
