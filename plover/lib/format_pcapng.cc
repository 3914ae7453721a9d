// pcapng capture files, read: a sequence of blocks (type, total length, body,
// total length again). A section header block starts each section and fixes
// its byte order; interface description blocks give each interface its link
// type, snapshot length and timestamp resolution; enhanced, simple and the
// obsolete packet blocks carry the packets. Every other block is stepped over.
// Packets point into the reader's window on the file.
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "plover_int.h"

namespace {

constexpr uint32_t BLOCK_SHB = 0x0a0d0d0a;
constexpr uint32_t BLOCK_IDB = 1;
constexpr uint32_t BLOCK_PB = 2;    // obsolete packet block
constexpr uint32_t BLOCK_SPB = 3;
constexpr uint32_t BLOCK_EPB = 6;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1a2b3c4d;

bool is_packet_block(uint32_t type) { return type == BLOCK_EPB || type == BLOCK_SPB || type == BLOCK_PB; }
constexpr uint32_t MAX_BLOCK = 16u << 20;
constexpr size_t WINDOW = 1 << 20;

// Option codes are numbered separately for each kind of block. Code 2 is a flags word in a packet
// block but something else in an interface block, so each caller tests just the codes of its own
// block.
constexpr uint16_t OPT_END = 0;
constexpr uint16_t OPT_IF_TSRESOL = 9;
constexpr uint16_t OPT_IF_TSOFFSET = 14;
constexpr uint16_t OPT_FLAGS = 2;   // epb_flags, and pack_flags of the obsolete block

// if_tsoffset at most this many seconds either way (about 3,000 years)
constexpr int64_t MAX_TSOFFSET = 100000000000LL;

// What a packet needs from its interface. units is used for decimal resolutions alone; a binary
// one works from exp by shifting.
struct Interface {
    uint32_t dlt;
    plover_linktype_t linktype;
    uint32_t snaplen;
    bool binary;                // resolution 2^-exp rather than 10^-exp
    unsigned exp;
    uint64_t units;             // units per second (decimal resolutions)
    int64_t offset;             // if_tsoffset, seconds
};

// Reading state. started belongs to the trace, whereas swapped and interfaces belong to the
// current section and are replaced when the next one begins.
struct PcapngIn {
    plover_filebuf_t buf;
    bool started;
    bool in_section;
    bool swapped;
    // A packet names its interface by its position here, so entries must stay in file order, and
    // none may be left out. The vector is also why the state is made with new and delete instead
    // of calloc and free.
    std::vector<Interface> interfaces;
};

PcapngIn *in_of(plover_t *trace) { return (PcapngIn *)trace->format_data; }

// Takes type and byte-order magic together. The length between them is ignored, since its byte
// order is not known until the magic has been seen.
bool pcapng_probe_magic(io_t *io) {
    uint8_t m[12];
    if (fennel_peek(io, m, 12) != 12) return false;
    uint32_t type = plover_read32(m, false), bom = plover_read32(m + 8, false);
    return type == BLOCK_SHB && (bom == BYTE_ORDER_MAGIC || bom == __builtin_bswap32(BYTE_ORDER_MAGIC));
}

int pcapng_init_input(plover_t *trace) {
    // The parentheses zero the plain members, so buf.data starts null and the flags start false,
    // as start_input expects.
    PcapngIn *st = new (std::nothrow) PcapngIn();
    if (!st) {
        trace_set_err(trace, ENOMEM, "%s", strerror(ENOMEM));
        return -1;
    }
    trace->format_data = st;
    return 0;
}

int pcapng_fin_input(plover_t *trace) {
    PcapngIn *st = in_of(trace);
    if (!st) return 0;
    plover_filebuf_free(&st->buf);
    delete st;
    trace->format_data = nullptr;
    return 0;
}

// Walks the options of a block body: calls fn(code, value, length) for each;
// false (error recorded) when an option runs past the block.
template <typename Fn>
bool for_each_option(plover_t *trace, const PcapngIn *st, const uint8_t *p, size_t len, int64_t offset, Fn fn) {
    // Stops at an end-of-options mark or when fewer than 4 bytes remain, so a list without the
    // mark is accepted. When fn returns false the walk fails, and fn must have recorded the error
    // itself.
    size_t at = 0;
    while (at + 4 <= len) {
        uint16_t code = plover_read16(p + at, st->swapped), olen = plover_read16(p + at + 2, st->swapped);
        if (code == OPT_END) return true;
        // Values are padded to a multiple of 4, but the stored length leaves the padding out. A
        // length of 1 becomes 4, and the next option starts 8 bytes on; a length of 5 becomes 8.
        size_t padded = ((size_t)olen + 3) & ~(size_t)3;
        // Checked with the padding and before fn is called, so fn can read all olen bytes of the
        // value.
        if (at + 4 + padded > len) {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                          "option %u of %u bytes runs past the end of its block at offset %lld", code, olen,
                          (long long)offset);
            return false;
        }
        if (!fn(code, p + at + 4, (size_t)olen)) return false;
        at += 4 + padded;
    }
    return true;
}

// The caller has already set st->swapped from this block's magic, so the version is read in the
// right order. The least size, 28, is 8 bytes of type and length, 4 of magic, 4 of version, 8 of
// section length and 4 of trailing length.
bool read_section_header(plover_t *trace, PcapngIn *st, const uint8_t *b, uint32_t len) {
    int64_t offset = st->buf.offset;
    if (len < 28) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                      "section header block of %u bytes at offset %lld: expected at least 28", len, (long long)offset);
        return false;
    }
    uint16_t major = plover_read16(b + 12, st->swapped), minor = plover_read16(b + 14, st->swapped);
    if (major != 1) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "unsupported pcapng version %u.%u at offset %lld: expected 1.x",
                      major, minor, (long long)offset);
        return false;
    }
    // Interface numbers start again at 0 in each section. Without this a packet would find an
    // interface of the section before.
    st->interfaces.clear();
    st->in_section = true;
    return true;
}

// Digits of a second an interface's times carry.
int digits_of(bool binary, unsigned exp) { return binary ? (exp > 19 ? 9 : 6) : (exp > 6 ? 9 : 6); }

bool read_interface(plover_t *trace, PcapngIn *st, const uint8_t *b, uint32_t len) {
    int64_t offset = st->buf.offset;
    if (len < 20) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                      "interface description block of %u bytes at offset %lld: expected at least 20", len,
                      (long long)offset);
        return false;
    }
    Interface ifc;
    ifc.dlt = plover_read16(b + 8, st->swapped);
    ifc.linktype = pcap_linktype_to_plover(ifc.dlt);
    ifc.snaplen = plover_read32(b + 12, st->swapped);
    ifc.binary = false;
    ifc.exp = 6;
    ifc.units = 1000000;
    ifc.offset = 0;
    bool ok = for_each_option(trace, st, b + 16, len - 20, offset, [&](uint16_t code, const uint8_t *v, size_t n) {
        if (code == OPT_IF_TSRESOL && n >= 1) {
            ifc.binary = (v[0] & 0x80) != 0;
            ifc.exp = v[0] & 0x7f;
            if ((ifc.binary && ifc.exp > 63) || (!ifc.binary && ifc.exp > 19)) {
                trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                              "unsupported timestamp resolution %s^-%u at offset %lld", ifc.binary ? "2" : "10",
                              ifc.exp, (long long)offset);
                return false;
            }
            if (!ifc.binary) {
                ifc.units = 1;
                for (unsigned i = 0; i < ifc.exp; i++) ifc.units *= 10;
            }
        } else if (code == OPT_IF_TSOFFSET && n >= 8) {
            ifc.offset = (int64_t)plover_read64(v, st->swapped);
        }
        return true;
    });
    if (!ok) return false;
    // an offset past a few thousand years is no clock's: it would wrap the
    // times of every packet into nonsense
    if (ifc.offset > MAX_TSOFFSET || ifc.offset < -MAX_TSOFFSET) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                      "interface description block at offset %lld: if_tsoffset of %lld seconds is out of range "
                      "(at most %lld either way)",
                      (long long)offset, (long long)ifc.offset, (long long)MAX_TSOFFSET);
        return false;
    }
    st->interfaces.push_back(ifc);
    // the finest interface decides how many digits the trace's times carry
    int digits = digits_of(ifc.binary, ifc.exp);
    if (digits > trace->time_precision) trace->time_precision = digits;
    return true;
}

// Callers ask a trace's time precision before its first packet, so the
// interfaces described ahead of the first packet are looked at when the trace
// starts. Nothing is consumed and nothing is judged: a fault is met, and
// said, by the read that comes to it. False after a read error.
bool look_ahead_at_interfaces(plover_t *trace, PcapngIn *st) {
    plover_filebuf_t *bf = &st->buf;
    bool swapped = st->swapped;
    // blocks before the first packet are few and small; past this much the
    // look stops, and later interfaces add their digits as they are read
    for (size_t at = 0; at <= MAX_BLOCK;) {
        int64_t have = plover_filebuf_need(trace, bf, at + 12);
        if (have < 0) return false;
        if (have < (int64_t)(at + 12)) return true;
        const uint8_t *b = bf->data + bf->start + at;
        if (plover_read32(b, false) == BLOCK_SHB) {
            uint32_t bom = plover_read32(b + 8, false);
            if (bom == BYTE_ORDER_MAGIC)
                swapped = false;
            else if (bom == __builtin_bswap32(BYTE_ORDER_MAGIC))
                swapped = true;
            else
                return true;
        }
        uint32_t type = plover_read32(b, swapped), len = plover_read32(b + 4, swapped);
        if (len < 12 || len % 4 != 0 || len > MAX_BLOCK) return true;
        if (is_packet_block(type)) return true;
        if (type == BLOCK_IDB && len >= 20) {
            have = plover_filebuf_need(trace, bf, at + len);
            if (have < 0) return false;
            if (have < (int64_t)(at + len)) return true;
            b = bf->data + bf->start + at;
            size_t o = 16, end = len - 4;
            while (o + 4 <= end) {
                uint16_t code = plover_read16(b + o, swapped), olen = plover_read16(b + o + 2, swapped);
                if (code == OPT_END || o + 4 + olen > end) break;
                if (code == OPT_IF_TSRESOL && olen >= 1) {
                    int digits = digits_of((b[o + 4] & 0x80) != 0, b[o + 4] & 0x7f);
                    if (digits > trace->time_precision) trace->time_precision = digits;
                }
                o += 4 + (((size_t)olen + 3) & ~(size_t)3);
            }
        }
        at += len;
    }
    return true;
}

// False when the time does not fit a time_t.
bool to_timespec(const Interface &ifc, uint64_t t, struct timespec *out) {
    // Splits t into whole seconds and a rest, turns the rest into nanoseconds and adds the
    // interface's offset to the seconds. The result is stored on success alone.
    struct timespec ts;
    uint64_t sec, ns;
    if (ifc.binary) {
        // With exp 10 and t 2560, the shift gives 2 seconds and the mask leaves 512; 512 *
        // 1000000000 >> 10 is 500000000 ns.
        sec = ifc.exp >= 64 ? 0 : t >> ifc.exp;
        uint64_t frac = ifc.exp == 0 ? 0 : t & ((ifc.exp >= 64 ? ~0ull : (1ull << ifc.exp) - 1));
        // The product needs 128 bits: with a large exponent the rest alone can take up to 63 bits
        // before it is multiplied.
        ns = (uint64_t)(((unsigned __int128)frac * 1000000000u) >> ifc.exp);
    } else {
        // With exp 6 and t 1500000, this gives 1 second and a rest of 500000, which the factor
        // 1000 below turns into 500000000 ns.
        sec = t / ifc.units;
        uint64_t frac = t % ifc.units;
        if (ifc.exp <= 9) {
            uint64_t mul = 1;
            for (unsigned i = ifc.exp; i < 9; i++) mul *= 10;
            ns = frac * mul;
        } else {
            // Finer than nanoseconds: with exp 12 the divisor is 1000, and the digits below a
            // nanosecond are cut off, not rounded.
            uint64_t div = 1;
            for (unsigned i = 9; i < ifc.exp; i++) div *= 10;
            ns = frac / div;
        }
    }
    // Added in 128 bits, because at a resolution of whole seconds sec can use all 64 bits. A
    // negative offset may give a time before 1970. The nanoseconds still count forward: 1.5 s with
    // an offset of -5 becomes -4 s and 500000000 ns, that is -3.5 s.
    __int128 whole = (__int128)sec + ifc.offset;
    if (whole > INT64_MAX || whole < INT64_MIN) return false;
    ts.tv_sec = (time_t)whole;
    ts.tv_nsec = (long)ns;
    *out = ts;
    return true;
}

int pcapng_start_input(plover_t *trace) {
    PcapngIn *st = in_of(trace);
    if (st->started) return 0;
    if (!trace->io) {
        trace->io = trace_open_file(trace);
        if (!trace->io) return -1;
    }
    if (!st->buf.data && !plover_filebuf_init(trace, &st->buf, WINDOW)) return -1;
    int64_t have = plover_filebuf_need(trace, &st->buf, 12);
    if (have < 0) return -1;
    const uint8_t *b = st->buf.data + st->buf.start;
    if (have < 12 || plover_read32(b, false) != BLOCK_SHB) {
        if (have < 12)
            trace_set_err(trace, TRACE_ERR_TRUNCATED,
                          "truncated section header: expected at least 12 bytes, found %lld", (long long)have);
        else
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                          "not a pcapng file: expected a section header block (0a0d0d0a), found block type %08x",
                          plover_read32(b, false));
        return -1;
    }
    st->started = true;
    trace->time_precision = 6;
    return look_ahead_at_interfaces(trace, st) ? 0 : -1;
}

// The next block whole in the window: its type (a section header's, whatever
// its byte order) and its length, checked against its trailing length. 1 with
// the block at the window's start, 0 at the end of the file, -1 on an error.
// A reader that stops before packet blocks (before_packets) is answered 2 as
// soon as a block's header names one, the block left for the packet read.
int next_block(plover_t *trace, PcapngIn *st, bool before_packets, uint32_t *type_out, uint32_t *len_out) {
    plover_filebuf_t *bf = &st->buf;
    int64_t have = plover_filebuf_need(trace, bf, 12);
    if (have <= 0) return (int)have;
    if (have < 8) {
        trace_set_err(trace, TRACE_ERR_TRUNCATED, "truncated block header at offset %lld: expected 8 bytes, found %lld",
                      (long long)bf->offset, (long long)have);
        return -1;
    }
    const uint8_t *b = bf->data + bf->start;
    uint32_t type = plover_read32(b, st->swapped);
    if (plover_read32(b, false) == BLOCK_SHB) {
        // a new section says its own byte order
        if (have < 12) {
            trace_set_err(trace, TRACE_ERR_TRUNCATED,
                          "truncated section header at offset %lld: expected 12 bytes, found %lld",
                          (long long)bf->offset, (long long)have);
            return -1;
        }
        uint32_t bom = plover_read32(b + 8, false);
        if (bom == BYTE_ORDER_MAGIC) {
            st->swapped = false;
        } else if (bom == __builtin_bswap32(BYTE_ORDER_MAGIC)) {
            st->swapped = true;
        } else {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                          "section header at offset %lld: expected byte-order magic 1a2b3c4d, found %08x",
                          (long long)bf->offset, bom);
            return -1;
        }
        type = BLOCK_SHB;
    } else if (!st->in_section) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                      "block of type %08x at offset %lld: expected a section header block first", type,
                      (long long)bf->offset);
        return -1;
    }
    if (before_packets && is_packet_block(type)) {
        *type_out = type;
        return 2;
    }
    uint32_t len = plover_read32(b + 4, st->swapped);
    if (len < 12 || len % 4 != 0) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                      "block length %u at offset %lld: expected a multiple of 4 of at least 12", len,
                      (long long)bf->offset);
        return -1;
    }
    if (len > MAX_BLOCK) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                      "block of %u bytes exceeds the largest block length %u at offset %lld", len, MAX_BLOCK,
                      (long long)bf->offset);
        return -1;
    }
    have = plover_filebuf_need(trace, bf, len);
    if (have < 0) return -1;
    if (have < (int64_t)len) {
        trace_set_err(trace, TRACE_ERR_TRUNCATED, "truncated block at offset %lld: expected %u bytes, found %lld",
                      (long long)bf->offset, len, (long long)have);
        return -1;
    }
    b = bf->data + bf->start;
    uint32_t trailer = plover_read32(b + len - 4, st->swapped);
    if (trailer != len) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                      "block at offset %lld: its length says %u bytes, its trailing length %u", (long long)bf->offset,
                      len, trailer);
        return -1;
    }
    *type_out = type;
    *len_out = len;
    return 1;
}

// The direction the packet's flags option records, if any (its options begin
// at opts). False on a malformed option.
bool flags_direction(plover_t *trace, PcapngIn *st, const uint8_t *b, uint32_t len, size_t opts,
                     plover_direction_t *dir) {
    if (opts + 4 >= len) return true;
    return for_each_option(trace, st, b + opts, len - 4 - opts, st->buf.offset,
                           [&](uint16_t code, const uint8_t *v, size_t n) {
                               if (code == OPT_FLAGS && n >= 4) {
                                   uint32_t flags = plover_read32(v, st->swapped);
                                   if ((flags & 3) == 1) *dir = TRACE_DIR_INCOMING;
                                   if ((flags & 3) == 2) *dir = TRACE_DIR_OUTGOING;
                               }
                               return true;
                           });
}

// An enhanced, simple or obsolete packet block of len bytes at the window's
// start, bound to packet and consumed. Its length, or -1 on an error.
int read_packet_block(plover_t *trace, PcapngIn *st, uint32_t type, uint32_t len, plover_packet_t *packet) {
    plover_filebuf_t *bf = &st->buf;
    const uint8_t *b = bf->data + bf->start;
    uint32_t ifid, caplen, wirelen, framing;
    uint64_t t = 0;
    bool has_ts = true;
    if (type == BLOCK_SPB) {
        if (len < 16) {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                          "simple packet block of %u bytes at offset %lld: expected at least 16", len,
                          (long long)bf->offset);
            return -1;
        }
        ifid = 0;
        framing = 12;
        wirelen = plover_read32(b + 8, st->swapped);
        has_ts = false;
        caplen = wirelen;
    } else {
        if (len < 32) {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT, "packet block of %u bytes at offset %lld: expected at least 32",
                          len, (long long)bf->offset);
            return -1;
        }
        ifid = type == BLOCK_PB ? plover_read16(b + 8, st->swapped) : plover_read32(b + 8, st->swapped);
        t = (uint64_t)plover_read32(b + 12, st->swapped) << 32 | plover_read32(b + 16, st->swapped);
        caplen = plover_read32(b + 20, st->swapped);
        wirelen = plover_read32(b + 24, st->swapped);
        framing = 28;
    }
    if (ifid >= st->interfaces.size()) {
        trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                      "packet for interface %u at offset %lld, but the section describes %zu interface%s", ifid,
                      (long long)bf->offset, st->interfaces.size(), st->interfaces.size() == 1 ? "" : "s");
        return -1;
    }
    const Interface &ifc = st->interfaces[ifid];
    uint32_t room = len - framing - 4;
    if (type == BLOCK_SPB) {
        // the block holds the packet cut to the interface's snapshot length
        if (ifc.snaplen && caplen > ifc.snaplen) caplen = ifc.snaplen;
        if (caplen > room) caplen = room;
    }
    if (caplen > room) {
        trace_set_err(trace, TRACE_ERR_BAD_PACKET, "record of %u bytes exceeds its block of %u bytes at offset %lld",
                      caplen, len, (long long)bf->offset);
        return -1;
    }
    if (caplen > PLOVER_MAX_RECORD) {
        trace_set_err(trace, TRACE_ERR_BAD_PACKET,
                      "record of %u bytes exceeds the largest record length %u at offset %lld", caplen,
                      PLOVER_MAX_RECORD, (long long)bf->offset);
        return -1;
    }
    plover_direction_t dir = TRACE_DIR_UNKNOWN;
    if (type != BLOCK_SPB &&
        !flags_direction(trace, st, b, len, framing + (((size_t)caplen + 3) & ~(size_t)3), &dir))
        return -1;
    uint8_t *rec = bf->data + bf->start;
    if (dir == TRACE_DIR_UNKNOWN) dir = plover_sll_direction(ifc.linktype, rec + framing, caplen);
    plover_packet_bind_external(packet, rec, rec + framing, TRACE_RT_DATA_PCAPNG);
    packet->capture_length = caplen;
    packet->wire_length = wirelen;
    packet->framing_length = framing;
    // a link we do not decode is still read: its packets decode to nothing
    packet->link_type = ifc.linktype;
    packet->pcap_dlt = (int)ifc.dlt;
    packet->direction = dir;
    if (has_ts) {
        if (!to_timespec(ifc, t, &packet->ts)) {
            trace_set_err(trace, TRACE_ERR_BAD_FORMAT,
                          "packet block at offset %lld: its time is beyond the range of a time", (long long)bf->offset);
            return -1;
        }
    } else {
        packet->ts.tv_sec = 0;
        packet->ts.tv_nsec = 0;
    }
    packet->has_timespec = true;
    packet->ts_nanosecond = ifc.binary ? ifc.exp > 19 : ifc.exp > 6;
    plover_filebuf_consume(bf, len);
    return (int)len;
}

// Steps through the blocks up to the next packet: section headers and
// interface descriptions are taken in on the way, every other block skipped.
int pcapng_read_packet(plover_t *trace, plover_packet_t *packet) {
    PcapngIn *st = in_of(trace);
    for (;;) {
        uint32_t type = 0, len = 0;
        const int got = next_block(trace, st, false, &type, &len);
        if (got <= 0) return got;
        const uint8_t *b = st->buf.data + st->buf.start;
        switch (type) {
            case BLOCK_EPB:
            case BLOCK_SPB:
            case BLOCK_PB:
                return read_packet_block(trace, st, type, len, packet);
            case BLOCK_SHB:
                if (!read_section_header(trace, st, b, len)) return -1;
                break;
            case BLOCK_IDB:
                if (!read_interface(trace, st, b, len)) return -1;
                break;
            default:
                break;
        }
        plover_filebuf_consume(&st->buf, len);
    }
}

// Works from the packet's stored header alone, so the section's byte order is not known here. The
// type is therefore compared both ways, as 3 and as 0x03000000. The results match the framing that
// read_packet sets: 12 for a simple block, 28 for the others.
int pcapng_get_framing_length(const plover_packet_t *packet) {
    uint32_t type;
    memcpy(&type, packet->header, 4);
    return type == BLOCK_SPB || __builtin_bswap32(type) == BLOCK_SPB ? 12 : 28;
}

// A format that is read and not written, so the output entries are null. It is recognised by
// content alone, as there is no file name probe.
plover_format_t pcapng_format = {
    .name = "pcapng",
    .version = "$Id$",
    .type = TRACE_FORMAT_PCAPNG,
    .probe_filename = nullptr,
    .probe_magic = pcapng_probe_magic,
    .config_input = nullptr,
    .init_input = pcapng_init_input,
    .start_input = pcapng_start_input,
    .pause_input = nullptr,
    .init_output = nullptr,
    .config_output = nullptr,
    .start_output = nullptr,
    .fin_input = pcapng_fin_input,
    .fin_output = nullptr,
    .read_packet = pcapng_read_packet,
    .prepare_packet = nullptr,
    .fin_packet = nullptr,
    .write_packet = nullptr,
    .get_direction = nullptr,
    .set_direction = nullptr,
    .get_link_type = nullptr,
    .get_erf_timestamp = nullptr,
    .get_timeval = nullptr,
    .get_timespec = nullptr,
    .get_seconds = nullptr,
    .seek_erf = nullptr,
    .seek_timeval = nullptr,
    .seek_seconds = nullptr,
    .get_capture_length = nullptr,
    .get_wire_length = nullptr,
    .get_framing_length = pcapng_get_framing_length,
    .set_capture_length = nullptr,
    .get_received_packets = nullptr,
    .get_filtered_packets = nullptr,
    .get_dropped_packets = nullptr,
    .get_captured_packets = nullptr,
    .get_fd = nullptr,
    .trace_event = trace_event_trace,
    .help = nullptr,
    .next = nullptr,
    .description = "pcapng capture files: several interfaces, each with its link type and timestamp resolution",
};

}  // namespace

// Has C linkage and stands outside the unnamed namespace, so the format can be registered from
// another file.
extern "C" void pcapng_constructor(void) { register_format(&pcapng_format); }

// For the range reader (trace_ranges.cc): the window on the file, the byte
// order and the interfaces of the section being read. Null before the start.
extern "C" plover_filebuf_t *pcapng_range_buffer(plover_t *trace, bool *swapped, size_t *interfaces) {
    PcapngIn *st = in_of(trace);
    if (!st || !st->started) return nullptr;
    *swapped = st->swapped;
    *interfaces = st->interfaces.size();
    return &st->buf;
}

// For the range reader: reads the blocks from the window's position on that
// begin before end and are no packets (with packets too, every block), as the
// packet read does: a section header or an interface description is taken in
// and counted in *met, any other block stepped over. Returns the offset of
// the next block (a packet block, the first at or past end, or the end of
// the file), or -1 with the error recorded.
extern "C" int64_t pcapng_range_step(plover_t *trace, int64_t end, bool packets, unsigned *met) {
    PcapngIn *st = in_of(trace);
    plover_filebuf_t *bf = &st->buf;
    for (;;) {
        if (bf->offset >= end) return bf->offset;
        uint32_t type = 0, len = 0;
        const int got = next_block(trace, st, !packets, &type, &len);
        if (got < 0) return -1;
        if (got != 1) return bf->offset;   // the end of the file, or a packet block
        const uint8_t *b = bf->data + bf->start;
        if (type == BLOCK_SHB) {
            if (!read_section_header(trace, st, b, len)) return -1;
            (*met)++;
        } else if (type == BLOCK_IDB) {
            if (!read_interface(trace, st, b, len)) return -1;
            (*met)++;
        }
        plover_filebuf_consume(bf, len);
    }
}
