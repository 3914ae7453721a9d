// A pcapng file in memory: one section, one interface, enhanced packet
// blocks with an optional direction flag. Enough to give tests packets whose
// direction is outbound, inbound or unknown within one trace. Header-only.
#ifndef TESTING_PCAPNG_BUILDER_H
#define TESTING_PCAPNG_BUILDER_H

#include <cstdint>
#include <vector>

namespace suite_testing {

struct PcapngRecord {
    enum Direction { UNKNOWN = 0, INBOUND = 1, OUTBOUND = 2 };
    uint64_t microseconds = 0;       // since the epoch
    std::vector<uint8_t> frame;
    Direction direction = UNKNOWN;   // UNKNOWN writes no flags option
    int64_t wire_length = -1;        // -1: the frame's length
};

// tsoffset: the interface's if_tsoffset in seconds, added to every time (0:
// no option written). tsresol: the interface's if_tsresol, decimal digits of
// a second (6, the default, writes no option); a record's microseconds field
// then counts units of that resolution.
inline std::vector<uint8_t> pcapng_file(const std::vector<PcapngRecord> &records, uint16_t linktype = 1,
                                        uint32_t snaplen = 65535, int64_t tsoffset = 0, uint8_t tsresol = 6) {
    std::vector<uint8_t> out;
    auto w32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
    };
    auto w16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    // section header: byte-order magic, version 1.0, section length unknown
    w32(0x0A0D0D0A);
    w32(28);
    w32(0x1A2B3C4D);
    w16(1);
    w16(0);
    w32(0xffffffff);
    w32(0xffffffff);
    w32(28);
    // interface description: microsecond timestamps unless tsresol says otherwise
    bool has_options = tsoffset != 0 || tsresol != 6;
    uint32_t idb = 20 + (tsoffset ? 12 : 0) + (tsresol != 6 ? 8 : 0) + (has_options ? 4 : 0);
    w32(1);
    w32(idb);
    w16(linktype);
    w16(0);
    w32(snaplen);
    if (tsoffset) {
        w16(14);   // if_tsoffset
        w16(8);
        w32(uint32_t(uint64_t(tsoffset)));
        w32(uint32_t(uint64_t(tsoffset) >> 32));
    }
    if (tsresol != 6) {
        w16(9);    // if_tsresol
        w16(1);
        w32(tsresol);   // the value byte and its padding
    }
    if (has_options) {
        w16(0);    // end of options
        w16(0);
    }
    w32(idb);
    for (const PcapngRecord &r : records) {
        uint32_t caplen = uint32_t(r.frame.size());
        uint32_t padded = (caplen + 3) & ~3u;
        uint32_t options = r.direction == PcapngRecord::UNKNOWN ? 0 : 8 + 4;
        uint32_t total = 32 + padded + options;
        w32(6);
        w32(total);
        w32(0);
        w32(uint32_t(r.microseconds >> 32));
        w32(uint32_t(r.microseconds));
        w32(caplen);
        w32(uint32_t(r.wire_length >= 0 ? r.wire_length : int64_t(caplen)));
        out.insert(out.end(), r.frame.begin(), r.frame.end());
        out.resize(out.size() + (padded - caplen), 0);
        if (options) {
            w16(2);   // epb_flags: the low two bits are the direction
            w16(4);
            w32(uint32_t(r.direction));
            w16(0);   // end of options
            w16(0);
        }
        w32(total);
    }
    return out;
}

}  // namespace suite_testing

#endif
