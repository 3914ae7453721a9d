// The trace formats: every one round-trips (same bytes, lengths, timestamps),
// pcapng's interfaces and sections, ERF's direction and padding, the ATM cell
// header format, and a table of malformed files that must each end with a
// clear error and no crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "packet_builder.h"
#include "test_formats_fixtures.h"

using namespace suite_testing;
using namespace plover_fixtures;

namespace {

// Builds trace files as bytes in memory, writes them to a temporary directory and reads them back
// through the library, comparing frames, lengths, link types, directions and times with what went
// in. The copying tests send a trace through copy_trace() and then compare either the packets,
// with expect_same_packets(), or the bytes after the 24-byte pcap file header. Damaged files come
// as a table from malformed_files(), whose rows give the stage, the packet count and the error
// text to expect. An output has to be destroyed before its file is read back.
Bytes tcp_frame(const std::string &text, uint16_t sport = 40000, uint16_t dport = 80) {
    return PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").tcp(sport, dport).payload(text).build();
}

// Addresses and ports differ from those of tcp_frame(), so a test that uses both notices when two
// records are mixed up.
Bytes udp_frame(const std::string &text) {
    return PacketBuilder().eth().ipv4("10.0.0.3", "10.0.0.4").udp(5353, 53).payload(text).build();
}

// Three records that strain a copy in different ways: an ordinary one, one cut short with the last
// possible sub-second value, and a long one with the sub-second value 1. The frac field counts
// nanoseconds or microseconds as nano says, and must match the resolution of the file it is put
// in.
std::vector<PcapRecord> sample_records(bool nano) {
    std::vector<PcapRecord> recs;
    PcapRecord a;
    a.sec = 1700000000;
    a.frac = nano ? 123456789 : 123456;
    a.frame = tcp_frame("GET / HTTP/1.1\r\nHost: example\r\n\r\n");
    recs.push_back(a);
    PcapRecord b;
    b.sec = 1700000001;
    // The largest fraction below a whole second: a conversion that rounds up would carry it into
    // the next second and be noticed.
    b.frac = nano ? 999999999 : 999999;
    b.frame = udp_frame(std::string(300, 'x'));
    b.frame.resize(64);        // cut by a short snapshot length: the wire length stays
    // The length of the frame before the cut: 14 Ethernet + 20 IPv4 + 8 UDP + 300 payload = 342.
    b.wire_length = 342;
    recs.push_back(b);
    PcapRecord c;
    c.sec = 1700000002;
    c.frac = 1;
    c.frame = tcp_frame(std::string(1400, 'y'), 443, 50000);
    recs.push_back(c);
    return recs;
}

void expect_same_packets(const std::vector<ReadPacket> &got, const std::vector<ReadPacket> &want, bool with_ts = true) {
    // The loop indexes both lists by the same i, so unequal sizes must end the function here. The
    // ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE("packet " + std::to_string(i));
        EXPECT_EQ(got[i].frame, want[i].frame);
        EXPECT_EQ(got[i].caplen, want[i].caplen);
        EXPECT_EQ(got[i].wire, want[i].wire);
        EXPECT_EQ(got[i].linktype, want[i].linktype);
        if (with_ts) {
            EXPECT_EQ(got[i].ts.tv_sec, want[i].ts.tv_sec);
            EXPECT_EQ(got[i].ts.tv_nsec, want[i].ts.tv_nsec);
        }
    }
}

// Copies every packet of one trace into an output; the output's error text or "".
std::string copy_trace(const std::string &in, const std::string &out, int compress_type = -1, int level = -1) {
    // The first failure is kept in err, and the later steps run only while err is empty. The
    // objects are destroyed at the end on either path. For compress_type and level, -1 leaves the
    // output's own setting alone.
    plover_t *trace = trace_create(in.c_str());
    plover_out_t *output = trace_create_output(out.c_str());
    std::string err;
    // A trace that failed on creation is not started, as the || stops at the first true test. The
    // "input: " prefix tells a reading failure from a writing one, whose text stands bare.
    if (trace_is_err(trace) || trace_start(trace) != 0) err = std::string("input: ") + trace_get_err(trace).problem;
    // Both options are set before trace_start_output(), so the output knows its compression when
    // it starts.
    if (err.empty() && level >= 0 && trace_config_output(output, TRACE_OPTION_OUTPUT_COMPRESS, &level) != 0)
        err = trace_get_err_output(output).problem;
    if (err.empty() && compress_type >= 0 &&
        trace_config_output(output, TRACE_OPTION_OUTPUT_COMPRESSTYPE, &compress_type) != 0)
        err = trace_get_err_output(output).problem;
    if (err.empty() && trace_start_output(output) != 0) err = trace_get_err_output(output).problem;
    plover_packet_t *packet = trace_create_packet();
    // A failed write leaves the loop through this condition; a read of 0, the end of the trace, or
    // below 0 leaves it through the break.
    while (err.empty()) {
        int n = trace_read_packet(trace, packet);
        if (n < 0) err = std::string("input: ") + trace_get_err(trace).problem;
        if (n <= 0) break;
        if (trace_write_packet(output, packet) < 0) err = trace_get_err_output(output).problem;
    }
    trace_destroy_packet(packet);
    trace_destroy(trace);
    // Callers open the written file as soon as this function returns, so the output must be
    // finished and closed here.
    trace_destroy_output(output);
    return err;
}

// Runs the four combinations of byte order and resolution over the same records; the results must
// not depend on the byte order.
TEST(PcapFile, ReadsBothByteOrdersAndBothResolutions) {
    TempDir dir;
    for (bool nano : {false, true}) {
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(nano ? "ns" : "us") + (swapped ? " swapped" : " native"));
            PcapOptions o;
            o.nanoseconds = nano;
            o.swapped = swapped;
            auto recs = sample_records(nano);
            std::string path = dir.write("t.pcap", pcap_file(recs, o));
            ReadResult r = read_all(path);
            ASSERT_EQ(r.failed, OK) << r.error;
            ASSERT_EQ(r.packets.size(), recs.size());
            for (size_t i = 0; i < recs.size(); i++) {
                EXPECT_EQ(r.packets[i].frame, recs[i].frame);
                EXPECT_EQ(r.packets[i].caplen, recs[i].frame.size());
                // A negative wire_length in a record means it was not set, and the wire length is
                // then the size of the frame. The second sample record has 64 captured bytes and
                // 342 on the wire.
                EXPECT_EQ(r.packets[i].wire, recs[i].wire_length >= 0 ? (size_t)recs[i].wire_length : recs[i].frame.size());
                // The pcap record header: seconds, sub-seconds, captured length and wire length, 4
                // bytes each.
                EXPECT_EQ(r.packets[i].framing, 16u);
                EXPECT_EQ(r.packets[i].linktype, TRACE_TYPE_ETH);
                EXPECT_EQ(r.packets[i].direction, TRACE_DIR_UNKNOWN);
                EXPECT_EQ(r.packets[i].ts.tv_sec, (time_t)recs[i].sec);
                // Times are always handed out in nanoseconds, so 123456 microseconds must read as
                // 123456000.
                EXPECT_EQ(r.packets[i].ts.tv_nsec, (long)(nano ? recs[i].frac : recs[i].frac * 1000));
            }
        }
    }
}

// The input is in native byte order, as the writer's output is, which is why the records can be
// compared as raw bytes.
TEST(PcapFile, RoundTripKeepsRecordsByteForByteAndNanoseconds) {
    TempDir dir;
    for (bool nano : {false, true}) {
        SCOPED_TRACE(nano ? "ns" : "us");
        PcapOptions o;
        o.nanoseconds = nano;
        Bytes original = pcap_file(sample_records(nano), o);
        std::string in = dir.write("in.pcap", original);
        std::string out = dir.file("out.pcap");
        ASSERT_EQ(copy_trace(in, "pcapfile:" + out), "");
        Bytes written = read_file(out);
        // Guards the iterators below: begin() + 24 on a shorter file would lie past its end.
        ASSERT_GE(written.size(), 24u);
        uint32_t magic;
        memcpy(&magic, written.data(), 4);
        // The output takes its resolution from the input: a nanosecond trace must not come out
        // under the microsecond magic, where its fractions would be read 1000 times too large.
        EXPECT_EQ(magic, nano ? 0xa1b23c4du : 0xa1b2c3d4u);
        // the records after the file header are the same bytes
        EXPECT_EQ(Bytes(written.begin() + 24, written.end()), Bytes(original.begin() + 24, original.end()));
    }
}

// trace_read_packet() returns 0 at the end of a trace, so a record without data must not look like
// that end. The second record shows that reading goes on behind it.
TEST(PcapFile, RecordOfZeroBytesIsAnEmptyPacket) {
    TempDir dir;
    PcapRecord empty;
    empty.sec = 5;
    empty.wire_length = 60;
    PcapRecord after;
    after.frame = tcp_frame("x");
    std::string path = dir.write("z.pcap", pcap_file({empty, after}));
    ReadResult r = read_all(path);
    ASSERT_EQ(r.failed, OK) << r.error;
    ASSERT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(r.packets[0].caplen, 0u);
    EXPECT_EQ(r.packets[0].wire, 60u);
    EXPECT_EQ(r.packets[1].frame, after.frame);
}

// Link type 113 is the Linux cooked capture, whose header starts with a packet type: 0 is a packet
// sent to this host and 4 one sent by it. The pcap record itself has no direction, so it can only
// come from there.
TEST(PcapFile, CookedCaptureGivesTheDirection) {
    TempDir dir;
    PcapOptions o;
    o.linktype = 113;
    PcapRecord in, out;
    in.frame = PacketBuilder().sll(0).ipv4("1.1.1.1", "2.2.2.2").udp(1, 2).build();
    out.frame = PacketBuilder().sll(4).ipv4("2.2.2.2", "1.1.1.1").udp(2, 1).build();
    ReadResult r = read_all(dir.write("sll.pcap", pcap_file({in, out}, o)));
    ASSERT_EQ(r.failed, OK) << r.error;
    ASSERT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(r.packets[0].linktype, TRACE_TYPE_LINUX_SLL);
    EXPECT_EQ(r.packets[0].direction, TRACE_DIR_INCOMING);
    EXPECT_EQ(r.packets[1].direction, TRACE_DIR_OUTGOING);
}

TEST(PcapFile, LargeRecordsAcrossTheReadWindow) {
    // records that straddle the reader's window boundary, and one larger than it
    TempDir dir;
    std::vector<PcapRecord> recs;
    PcapOptions o;
    o.snaplen = 0;   // no snapshot length: the reader's own bound holds
    for (int i = 0; i < 40; i++) {
        PcapRecord r;
        r.sec = (uint32_t)i;
        // The sizes run from 60000 to 60000 + 39 * 997 = 98883 bytes, so the records end at
        // shifting places in the window. Each is filled with its own index, so bytes taken from a
        // neighbour show up.
        r.frame.assign((size_t)(60000 + i * 997), (uint8_t)i);
        recs.push_back(r);
    }
    PcapRecord big;
    // The longest record the reader accepts; the table of malformed files has one beyond this
    // bound.
    big.frame.assign(PLOVER_MAX_RECORD, 0xab);
    recs.push_back(big);
    ReadResult r = read_all(dir.write("big.pcap", pcap_file(recs, o)));
    ASSERT_EQ(r.failed, OK) << r.error;
    ASSERT_EQ(r.packets.size(), recs.size());
    for (size_t i = 0; i < recs.size(); i++) EXPECT_EQ(r.packets[i].frame, recs[i].frame) << i;
}

TEST(RoundTrip, RealSamplesCopyByteForByte) {
    // the traces tcpdump captured for the demo: copied through plover, every
    // record after the file header is the same bytes again
    TempDir dir;
    int copied = 0;
    for (const char *name : {"http.pcap", "tls.pcap", "dns.pcap", "ssh.pcap"}) {
        SCOPED_TRACE(name);
        std::string in = source_dir() + "/samples/" + name;
        // A sample that is not there is passed over, so the test also runs in a tree with some of
        // them missing.
        if (access(in.c_str(), R_OK) != 0) continue;
        Bytes original = read_file(in);
        std::string out = dir.file(name);
        ASSERT_EQ(copy_trace(in, "pcapfile:" + out), "");
        Bytes written = read_file(out);
        ASSERT_GE(written.size(), 24u);
        EXPECT_EQ(Bytes(written.begin() + 24, written.end()), Bytes(original.begin() + 24, original.end()));
        // and through ERF and back, packet for packet
        ASSERT_EQ(copy_trace(in, "erf:" + out + ".erf"), "");
        // ERF records cannot be compared with pcap records as bytes, so here the packets read from
        // both files are compared.
        expect_same_packets(read_all(out + ".erf").packets, read_all(in).packets);
        copied++;
    }
    // With no sample at all nothing was checked, and the test reports itself skipped instead of
    // passed.
    if (!copied) GTEST_SKIP() << "no sample traces under " << source_dir() << "/samples";
}

// ERF counts time in units of 2^-32 seconds, about 0.23 nanoseconds. Distinct nanoseconds thus
// stay distinct, but the conversion back has to round properly: merely dropping the remainder
// could turn 123456789 into 123456788.
TEST(RoundTrip, PcapToErfAndBackReadsEqual) {
    TempDir dir;
    for (bool nano : {false, true}) {
        SCOPED_TRACE(nano ? "ns" : "us");
        PcapOptions o;
        o.nanoseconds = nano;
        std::string in = dir.write("in.pcap", pcap_file(sample_records(nano), o));
        ReadResult original = read_all(in);
        ASSERT_EQ(original.failed, OK);
        ASSERT_EQ(copy_trace(in, "erf:" + dir.file("t.erf")), "");
        // Here the prefix names the format; further down the same file is opened by its bare path,
        // and the reader has to recognise it.
        ReadResult erf = read_all("erf:" + dir.file("t.erf"));
        ASSERT_EQ(erf.failed, OK) << erf.error;
        expect_same_packets(erf.packets, original.packets);
        // 16 bytes of ERF header and 2 bytes of pad, which ERF puts before an Ethernet frame.
        for (const ReadPacket &p : erf.packets) EXPECT_EQ(p.framing, 18u);   // header and Ethernet pad
        // the ERF file is also found by its first bytes
        ReadResult probed = read_all(dir.file("t.erf"));
        ASSERT_EQ(probed.failed, OK) << probed.error;
        expect_same_packets(probed.packets, original.packets);
        // and back to pcap: nanoseconds survive (ERF keeps finer time than pcap)
        ASSERT_EQ(copy_trace(dir.file("t.erf"), "pcapfile:" + dir.file("back.pcap")), "");
        ReadResult back = read_all(dir.file("back.pcap"));
        ASSERT_EQ(back.failed, OK) << back.error;
        expect_same_packets(back.packets, original.packets);
    }
}

TEST(RoundTrip, EveryCompressionMethodReadsBack) {
    TempDir dir;
    // Ethernet, nanoseconds, native byte order, snapshot length 65535. The nanosecond choice
    // matters for the magic expected of the uncompressed file below.
    std::string in = dir.write("in.pcap", pcap_file(sample_records(true), PcapOptions{1, true, false, 65535}));
    ReadResult original = read_all(in);
    // The bytes a file of each method begins with. For no compression they are the nanosecond pcap
    // magic a1b23c4d as a little-endian machine writes it: 4d 3c b2 a1.
    struct Method {
        int type;
        Bytes magic;
    } methods[] = {
        {TRACE_OPTION_COMPRESSTYPE_NONE, {0x4d, 0x3c, 0xb2, 0xa1}},
        {TRACE_OPTION_COMPRESSTYPE_ZLIB, {0x1f, 0x8b}},
        {TRACE_OPTION_COMPRESSTYPE_BZ2, {'B', 'Z', 'h'}},
        {TRACE_OPTION_COMPRESSTYPE_LZO, {0x89, 'L', 'Z', 'O'}},
        {TRACE_OPTION_COMPRESSTYPE_LZMA, {0xfd, '7', 'z', 'X', 'Z'}},
        {TRACE_OPTION_COMPRESSTYPE_ZSTD, {0x28, 0xb5, 0x2f, 0xfd}},
        {TRACE_OPTION_COMPRESSTYPE_LZ4, {0x04, 0x22, 0x4d, 0x18}},
    };
    for (const Method &m : methods) {
        for (const char *format : {"pcapfile", "erf"}) {
            SCOPED_TRACE(std::string(format) + " method " + std::to_string(m.type));
            std::string out = dir.file("out" + std::to_string(m.type) + format);
            // The level 6 goes to all the methods, including none, so setting it must not be an
            // error there.
            ASSERT_EQ(copy_trace(in, std::string(format) + ":" + out, m.type, 6), "");
            Bytes written = read_file(out);
            // An uncompressed ERF file begins directly with a record's timestamp and has no magic
            // to compare, so this one combination is left out.
            if (m.type != TRACE_OPTION_COMPRESSTYPE_NONE || std::string(format) == "pcapfile") {
                ASSERT_GE(written.size(), m.magic.size());
                EXPECT_EQ(Bytes(written.begin(), written.begin() + (long)m.magic.size()), m.magic);
            }
            ReadResult r = read_all(out);   // found by its first bytes after decompression
            ASSERT_EQ(r.failed, OK) << r.error;
            expect_same_packets(r.packets, original.packets);
        }
    }
}

// Constructed packets come from no trace, so the output has to make the record header itself. The
// second packet has another link type than the first, which ERF can say for each record and pcap
// cannot.
TEST(RoundTrip, ConstructedPacketsWriteToBothFormats) {
    TempDir dir;
    Bytes frame = tcp_frame("hello");
    Bytes raw = PacketBuilder().ipv6("2001:db8::1", "2001:db8::2").udp(1, 2).payload("v6").build();
    for (const char *format : {"pcapfile", "erf"}) {
        SCOPED_TRACE(format);
        std::string path = dir.file(std::string("c.") + format);
        plover_out_t *out = trace_create_output((std::string(format) + ":" + path).c_str());
        ASSERT_FALSE(trace_is_err_output(out));
        ASSERT_EQ(trace_start_output(out), 0);
        plover_packet_t *p = trace_create_packet();
        trace_construct_packet(p, TRACE_TYPE_ETH, frame.data(), (uint16_t)frame.size());
        EXPECT_GT(trace_write_packet(out, p), 0);
        trace_construct_packet(p, TRACE_TYPE_NONE, raw.data(), (uint16_t)raw.size());
        // The result is kept because its meaning depends on the format: a refusal for pcapfile, a
        // written record for erf.
        int n = trace_write_packet(out, p);
        if (std::string(format) == "pcapfile") {
            // a pcap file has one link type
            EXPECT_LT(n, 0);
            EXPECT_TRUE(trace_is_err_output(out));
            EXPECT_NE(std::string(trace_get_err_output(out).problem).find("one link type"), std::string::npos);
        } else {
            EXPECT_GT(n, 0);
        }
        trace_destroy_packet(p);
        trace_destroy_output(out);
        ReadResult r = read_all(path);
        ASSERT_EQ(r.failed, OK) << r.error;
        // For pcapfile the refused second packet must not spoil the first, which is still read
        // from the finished file.
        ASSERT_GE(r.packets.size(), 1u);
        EXPECT_EQ(r.packets[0].frame, frame);
        if (std::string(format) == "erf") {
            ASSERT_EQ(r.packets.size(), 2u);
            EXPECT_EQ(r.packets[1].frame, raw);
            EXPECT_EQ(r.packets[1].linktype, TRACE_TYPE_NONE);
        }
    }
}

// The file is opened by its bare path, and an unnamed file of no bytes is refused as an unknown
// format. So the output has to write a file header although no packet ever told it the link type.
TEST(RoundTrip, OutputWithoutPacketsIsAnEmptyReadableTrace) {
    TempDir dir;
    plover_out_t *out = trace_create_output(("pcapfile:" + dir.file("e.pcap")).c_str());
    ASSERT_EQ(trace_start_output(out), 0);
    trace_destroy_output(out);
    ReadResult r = read_all(dir.file("e.pcap"));
    EXPECT_EQ(r.failed, OK) << r.error;
    EXPECT_TRUE(r.packets.empty());
}

// ---- ERF ----

TEST(Erf, DirectionFromTheInterfaceBitsAndBack) {
    // The low two bits of the ERF flags are the interface number: 0 reads as outgoing, 1 as
    // incoming, 2 and 3 as other. The 0x04 beside them marks records of varying length.
    TempDir dir;
    Bytes frame = tcp_frame("d");
    // Record type 2 is Ethernet, and its frame stands behind two pad bytes.
    Bytes body = concat({{0, 0}, frame});
    // The upper 32 bits of an ERF timestamp are whole seconds, so the records lie at 1, 2, 3 and 4
    // seconds.
    Bytes file = concat({erf_record(1ull << 32, 2, 0x04 | 0, body), erf_record(2ull << 32, 2, 0x04 | 1, body),
                         erf_record(3ull << 32, 2, 0x04 | 2, body), erf_record(4ull << 32, 2, 0x04 | 3, body)});
    std::string path = dir.write("d.erf", file);
    ReadResult r = read_all("erf:" + path);
    ASSERT_EQ(r.failed, OK) << r.error;
    ASSERT_EQ(r.packets.size(), 4u);
    EXPECT_EQ(r.packets[0].direction, TRACE_DIR_OUTGOING);
    EXPECT_EQ(r.packets[1].direction, TRACE_DIR_INCOMING);
    EXPECT_EQ(r.packets[2].direction, TRACE_DIR_OTHER);
    EXPECT_EQ(r.packets[3].direction, TRACE_DIR_OTHER);
    EXPECT_EQ(r.packets[1].erfts, 2ull << 32);
    EXPECT_EQ(r.packets[1].frame, frame);

    // a direction set on a packet is written into the copied record
    plover_t *in = trace_create(("erf:" + path).c_str());
    ASSERT_EQ(trace_start(in), 0);
    plover_out_t *out = trace_create_output(("erf:" + dir.file("o.erf")).c_str());
    ASSERT_EQ(trace_start_output(out), 0);
    plover_packet_t *p = trace_create_packet();
    while (trace_read_packet(in, p) > 0) {
        // The records arrive with four different interface numbers, so finding them all incoming
        // in the copy shows that the set direction went into the flags written.
        trace_set_direction(p, TRACE_DIR_INCOMING);
        ASSERT_GT(trace_write_packet(out, p), 0);
    }
    trace_destroy_packet(p);
    trace_destroy(in);
    trace_destroy_output(out);
    ReadResult o = read_all(dir.file("o.erf"));
    ASSERT_EQ(o.packets.size(), 4u);
    for (const ReadPacket &q : o.packets) EXPECT_EQ(q.direction, TRACE_DIR_INCOMING);
}

TEST(Erf, ExtensionHeadersPaddingAndSkippedRecords) {
    TempDir dir;
    Bytes frame = udp_frame("ext");
    // An extension header is 8 bytes, and the top bit of its first byte says that another follows:
    // set in 0x80, clear in 0x01, so the chain ends after two.
    Bytes ext = {0x80, 1, 2, 3, 4, 5, 6, 7, 0x01, 0, 0, 0, 0, 0, 0, 0};   // two extension headers
    // The 0x80 in the record type announces the extension headers; the type proper is still 2,
    // Ethernet.
    Bytes with_ext = erf_record(7, 0x80 | 2, 0x04, concat({ext, {0, 0}, frame}));
    // a fixed-length record padded past its frame: the wire length bounds the capture
    Bytes padded = erf_record(8, 2, 0, concat({{0, 0}, frame, Bytes(10, 0xee)}), -1, (int)frame.size());
    // Type 48 is a padding record. It must be stepped over without being handed out as a packet.
    Bytes pad = erf_record(9, 48, 0, Bytes(24, 0));
    Bytes ip = PacketBuilder().ipv4("1.2.3.4", "5.6.7.8").icmp(8, 0).build();
    // Type 22 is IPv4 without a link header, so there is no pad and the data begin with the IP
    // header.
    Bytes v4 = erf_record(10, 22, 0x04, ip);
    ReadResult r = read_all(dir.write("x.erf", concat({with_ext, padded, pad, v4})));
    ASSERT_EQ(r.failed, OK) << r.error;
    // Four records went in; the padding record is the one not counted.
    ASSERT_EQ(r.packets.size(), 3u);
    EXPECT_EQ(r.packets[0].frame, frame);
    // ERF header, two extension headers of 8 bytes, Ethernet pad: 34 bytes before the frame.
    EXPECT_EQ(r.packets[0].framing, 16u + 16u + 2u);
    EXPECT_EQ(r.packets[1].frame, frame);
    EXPECT_EQ(r.packets[2].frame, ip);
    EXPECT_EQ(r.packets[2].linktype, TRACE_TYPE_NONE);
    // a capture that begins with padding is still found to be ERF
    ReadResult padded_first = read_all(dir.write("p.erf", concat({pad, v4})));
    ASSERT_EQ(padded_first.failed, OK) << padded_first.error;
    EXPECT_EQ(padded_first.packets.size(), 1u);
    // an ERF record goes out with its extension headers
    ASSERT_EQ(copy_trace(dir.file("x.erf"), "erf:" + dir.file("y.erf")), "");
    Bytes y = read_file(dir.file("y.erf"));
    // Guards the iterator below. Only the first record is compared, since it is the one with
    // extension headers.
    ASSERT_GE(y.size(), with_ext.size());
    EXPECT_EQ(Bytes(y.begin(), y.begin() + (long)with_ext.size()), with_ext);
}

// ---- pcapng ----

TEST(Pcapng, InterfacesWithTheirOwnLinkTypesAndResolutions) {
    TempDir dir;
    Bytes eth = tcp_frame("pcapng");
    Bytes raw = PacketBuilder().ipv4("9.9.9.9", "8.8.8.8").udp(53, 1000).payload("r").build();
    Bytes sll = PacketBuilder().sll(4).ipv4("1.1.1.1", "2.2.2.2").tcp(1, 2).build();
    Pcapng ng;
    // Option 9 of an interface is its time resolution: a plain number n means 10^-n seconds, and
    // with the top bit set 2^-n. Without the option it is microseconds. A packet's time can
    // therefore be read only with the interface it names: (5 << 10) + 512 = 5632 ticks of 1/1024
    // second are 5.5 seconds.
    ng.shb()
        .idb(1, 65535)                                        // Ethernet, microseconds
        .idb(101, 0, Pcapng::option(9, {9}))                  // raw IP, nanoseconds
        .idb(113, 0, Pcapng::option(9, {0x80 | 10}))          // cooked, 2^-10 seconds
        .block(4, Bytes(8, 0))                                // a name resolution block: stepped over
        .epb(0, 1700000000ull * 1000000 + 250000, eth, 1514, 1)   // inbound
        .epb(1, 1700000000ull * 1000000000 + 123456789, raw, -1, 2)   // outbound
        .epb(2, (5ull << 10) + 512, sll)                     // half a second: direction from the cooked header
        .block(0x00000bad, Bytes(12, 1))                      // unknown block: stepped over
        .spb((uint32_t)eth.size(), eth)
        .pb(1, 42ull * 1000000000, raw, 1);
    ReadResult r = read_all(dir.write("t.pcapng", ng.bytes()));
    ASSERT_EQ(r.failed, OK) << r.error;
    // Four packet blocks of the current kinds and one of the obsolete kind; the name resolution
    // block and the unknown block add nothing.
    ASSERT_EQ(r.packets.size(), 5u);
    EXPECT_EQ(r.packets[0].frame, eth);
    EXPECT_EQ(r.packets[0].wire, 1514u);
    EXPECT_EQ(r.packets[0].linktype, TRACE_TYPE_ETH);
    EXPECT_EQ(r.packets[0].direction, TRACE_DIR_INCOMING);
    EXPECT_EQ(r.packets[0].ts.tv_sec, 1700000000);
    // The 250000 ticks beyond the whole second are microseconds on interface 0, hence 250000000
    // nanoseconds.
    EXPECT_EQ(r.packets[0].ts.tv_nsec, 250000000);
    // 8 bytes of block type and length, then interface, two halves of the time, captured and wire
    // length: 8 + 5 * 4 = 28.
    EXPECT_EQ(r.packets[0].framing, 28u);
    EXPECT_EQ(r.packets[1].frame, raw);
    EXPECT_EQ(r.packets[1].linktype, TRACE_TYPE_NONE);
    EXPECT_EQ(r.packets[1].direction, TRACE_DIR_OUTGOING);
    EXPECT_EQ(r.packets[1].ts.tv_sec, 1700000000);
    EXPECT_EQ(r.packets[1].ts.tv_nsec, 123456789);
    EXPECT_EQ(r.packets[2].linktype, TRACE_TYPE_LINUX_SLL);
    // The block carries no direction flags, so the packet type 4 in the cooked header decides.
    EXPECT_EQ(r.packets[2].direction, TRACE_DIR_OUTGOING);
    EXPECT_EQ(r.packets[2].ts.tv_sec, 5);
    EXPECT_EQ(r.packets[2].ts.tv_nsec, 500000000);
    EXPECT_EQ(r.packets[3].frame, eth);   // simple packet block: interface 0
    // Block type, block length and the original length, 4 bytes each; a simple block has neither
    // an interface nor a time.
    EXPECT_EQ(r.packets[3].framing, 12u);
    EXPECT_EQ(r.packets[4].frame, raw);   // obsolete packet block
    // This block names interface 1, so its 42000000000 ticks are nanoseconds.
    EXPECT_EQ(r.packets[4].ts.tv_sec, 42);
    EXPECT_EQ(r.packets[4].direction, TRACE_DIR_INCOMING);
}

TEST(Pcapng, SectionsInEitherByteOrderEachWithTheirInterfaces) {
    TempDir dir;
    Bytes a = tcp_frame("section one"), b = udp_frame("section two");
    Pcapng ng(false);
    ng.shb().idb(1).epb(0, 1000000, a);
    // The new section is byte-swapped and its interfaces count from 0 again. The packet names
    // interface 1, in microseconds by default, so 3000 ticks are 3 milliseconds; with the
    // millisecond option of interface 0 they would be 3 seconds, and with the first section's list
    // there would be no interface 1.
    ng.swap(true).shb().idb(101, 0, Pcapng::option(9, {3}, true)).idb(1, 0, {}).epb(1, 3000, b, -1, 2, -1);
    ReadResult r = read_all(dir.write("s.pcapng", ng.bytes()));
    ASSERT_EQ(r.failed, OK) << r.error;
    ASSERT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(r.packets[0].frame, a);
    EXPECT_EQ(r.packets[0].ts.tv_sec, 1);
    EXPECT_EQ(r.packets[1].frame, b);
    EXPECT_EQ(r.packets[1].linktype, TRACE_TYPE_ETH);   // interface 1 of the second section
    EXPECT_EQ(r.packets[1].direction, TRACE_DIR_OUTGOING);
    EXPECT_EQ(r.packets[1].ts.tv_sec, 0);
    EXPECT_EQ(r.packets[1].ts.tv_nsec, 3000 * 1000);
}

TEST(Pcapng, NanosecondPacketsWriteToANanosecondPcap) {
    TempDir dir;
    Bytes a = tcp_frame("ns");
    Pcapng ng;
    ng.shb().idb(1, 0, Pcapng::option(9, {9})).epb(0, 1700000000ull * 1000000000 + 987654321, a);
    std::string in = dir.write("n.pcapng", ng.bytes());
    // The output has to learn the resolution from the pcapng interface. A microsecond pcap file
    // would keep 987654000 of the 987654321 nanoseconds.
    ASSERT_EQ(copy_trace(in, "pcapfile:" + dir.file("n.pcap")), "");
    ReadResult r = read_all(dir.file("n.pcap"));
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.packets[0].ts.tv_nsec, 987654321);
    EXPECT_EQ(r.packets[0].frame, a);
}

// ---- ATM cell headers ----

Bytes atm_record(uint64_t ts, uint32_t cell) {
    // One 12-byte record: the timestamp with its lowest byte first, then the cell header with its
    // highest byte first. Shifting bytes out makes the result the same on machines of either byte
    // order.
    Bytes r;
    for (int i = 0; i < 8; i++) r.push_back((uint8_t)(ts >> (8 * i)));
    for (int i = 3; i >= 0; i--) r.push_back((uint8_t)(cell >> (8 * i)));
    return r;
}

TEST(AtmHdr, WholeRecordsThenEndOrTheReadError) {
    TempDir dir;
    // Timestamps are 32.32 fixed point: 0x0000000280000000 is 2 seconds and 0x80000000 / 2^32 =
    // half a second.
    Bytes file = concat({atm_record(0x0000000100000000ull, 0x00100050), atm_record(0x0000000280000000ull, 0xdeadbeef),
                         atm_record(3, 0)});
    std::string path = dir.write("c.atm", file);
    ReadResult r = read_all("atmhdr:" + path);
    ASSERT_EQ(r.failed, OK) << r.error;
    ASSERT_EQ(r.packets.size(), 3u);
    for (const ReadPacket &p : r.packets) {
        // The record holds just the 4 header bytes of a cell, while a whole ATM cell on the wire
        // has 53. The framing is the 8-byte timestamp.
        EXPECT_EQ(p.caplen, 4u);
        EXPECT_EQ(p.wire, 53u);
        EXPECT_EQ(p.framing, 8u);
        EXPECT_EQ(p.linktype, TRACE_TYPE_ATM);
        EXPECT_EQ(p.direction, TRACE_DIR_UNKNOWN);
    }
    EXPECT_EQ(r.packets[0].erfts, 0x0000000100000000ull);
    EXPECT_EQ(r.packets[1].ts.tv_sec, 2);
    EXPECT_EQ(r.packets[1].ts.tv_nsec, 500000000);
    // The cell header comes out in wire order, highest byte first.
    EXPECT_EQ(r.packets[1].frame, (Bytes{0xde, 0xad, 0xbe, 0xef}));

    // a length that is not a multiple of 12: the whole records, then the read error
    Bytes cut = file;
    // 30 = 2 * 12 + 6: two whole records, and the third begins at offset 24 with 6 of its bytes.
    cut.resize(30);
    std::string cut_path = dir.write("cut.atm", cut);
    ReadResult c = read_all("atmhdr:" + cut_path);
    EXPECT_EQ(c.failed, READ);
    EXPECT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(c.error, "read(" + cut_path + "): the last record is cut short at offset 24: 6 of its 12 bytes");

    // This format has no file header, so a file of no bytes is a valid trace of no records.
    ReadResult empty = read_all("atmhdr:" + dir.write("e.atm", {}));
    EXPECT_EQ(empty.failed, OK);
    EXPECT_TRUE(empty.packets.empty());
}

TEST(AtmHdr, CellsWrittenAsErfReadBackEqual) {
    TempDir dir;
    // The odd timestamps need all 64 bits kept. 7 units are about 1.6 nanoseconds, so a copy that
    // went through nanoseconds would not give 7 back.
    std::string path = dir.write("r.atm", concat({atm_record(0x12345678abcdef01ull, 0x00100050), atm_record(7, 0xffffffff)}));
    ASSERT_EQ(copy_trace("atmhdr:" + path, "erf:" + dir.file("r.erf")), "");
    ReadResult cells = read_all("atmhdr:" + path), erf = read_all(dir.file("r.erf"));
    ASSERT_EQ(erf.failed, OK) << erf.error;
    expect_same_packets(erf.packets, cells.packets);
    ASSERT_EQ(erf.packets.size(), 2u);
    EXPECT_EQ(erf.packets[0].erfts, 0x12345678abcdef01ull);
    EXPECT_EQ(erf.packets[1].erfts, 7u);
}

// Follows one packet through the ways its buffer can be held: lent by a reader, owned and reused,
// owned but too small.
TEST(AtmHdr, PacketBuffersOwnedReusedOrReplaced) {
    TempDir dir;
    std::string path = dir.write("b.atm", concat({atm_record(1, 1), atm_record(2, 2), atm_record(3, 3)}));
    Bytes eth = tcp_frame("before");
    plover_t *pcap = trace_create(dir.write("p.pcap", pcap_file({PcapRecord{0, 0, eth, -1, -1}})).c_str());
    ASSERT_EQ(trace_start(pcap), 0);
    plover_t *trace = trace_create(("atmhdr:" + path).c_str());
    ASSERT_EQ(trace_start(trace), 0);
    plover_packet_t *p = trace_create_packet();

    // a packet pointing into another reader's buffer gets a buffer of its own
    ASSERT_GT(trace_read_packet(pcap, p), 0);
    // The pcap reader lends the packet its own buffer, so the next reader must neither write into
    // it nor free it.
    EXPECT_EQ(p->buf_control, TRACE_CTRL_EXTERNAL);
    // The whole record is counted: 8 bytes of timestamp and 4 of cell header.
    ASSERT_EQ(trace_read_packet(trace, p), 12);
    EXPECT_EQ(p->buf_control, TRACE_CTRL_PACKET);
    void *owned = p->buffer;
    // the buffer it owns is reused by the next read
    ASSERT_EQ(trace_read_packet(trace, p), 12);
    EXPECT_EQ(p->buffer, owned);
    // The record lies in the buffer as it was read, with the cell behind its 8-byte timestamp.
    EXPECT_EQ(p->payload, (uint8_t *)owned + 8);
    // a constructed packet owns a buffer too small for a record: it is replaced, not overrun
    trace_construct_packet(p, TRACE_TYPE_ETH, eth.data(), 4);
    ASSERT_EQ(trace_read_packet(trace, p), 12);
    // The third record's cell is 3, and with the highest byte first that value stands in the last
    // of the 4 bytes.
    EXPECT_EQ(((uint8_t *)p->payload)[3], 3);
    // The three records are used up, and a clean end gives 0, not an error.
    EXPECT_EQ(trace_read_packet(trace, p), 0);

    // the trace goes first, then the packet: the packet must not reach back into it
    trace_destroy(trace);
    trace_destroy(pcap);
    trace_destroy_packet(p);
}

TEST(AtmHdr, ShortReadsFromAPipeStillGiveWholeRecords) {
    Bytes file;
    // 20 records of 12 bytes make 240 in all, and the index serves as the timestamp, so a lost or
    // shifted record shows.
    for (uint32_t i = 0; i < 20; i++) file = concat({file, atm_record(i, i * 7)});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Writing from a second thread lets the reader meet the data while they are still arriving.
    std::thread writer([&] {
        // odd chunks, each its own write: a reader sees records cut anywhere
        size_t at = 0, step = 1;
        while (at < file.size()) {
            size_t n = std::min(step, file.size() - at);
            // Leaves the loop on a failed or partial write; the thread still closes its end, so
            // the reader is not left waiting.
            if (write(fds[1], file.data() + at, n) != (ssize_t)n) break;
            at += n;
            // The chunk sizes run 1, 3, 5, 7, 9, 11, 2, 4, 6, 8, 10, 12, 3 and on, so the cuts
            // fall at changing places within the 12-byte records.
            step = step % 11 + 2;
            // A short pause gives the reader time to empty the pipe, so that its next read comes
            // back short.
            usleep(200);
        }
        // The reader sees the end of the data only once the writing end is closed; without this it
        // would wait forever.
        close(fds[1]);
    });
    // The trace is opened by path, and on Linux this path leads to the pipe's reading end.
    ReadResult r = read_all("atmhdr:/proc/self/fd/" + std::to_string(fds[0]));
    // Joined before the reading end is closed, since a write to a pipe without readers raises
    // SIGPIPE. The 240 bytes fit in the pipe, so the writer finishes even if the reading stopped
    // early.
    writer.join();
    close(fds[0]);
    ASSERT_EQ(r.failed, OK) << r.error;
    ASSERT_EQ(r.packets.size(), 20u);
    for (uint32_t i = 0; i < 20; i++) {
        EXPECT_EQ(r.packets[i].erfts, i);
        uint32_t cell = i * 7;
        EXPECT_EQ(r.packets[i].frame, (Bytes{(uint8_t)(cell >> 24), (uint8_t)(cell >> 16), (uint8_t)(cell >> 8), (uint8_t)cell}));
    }
}

TEST(AtmHdr, DestroyedBeforeItsFileWasOpened) {
    // The file cannot be opened, so the trace comes back in its error state instead of as null.
    plover_t *trace = trace_create("atmhdr:/nonexistent/cells.atm");
    EXPECT_TRUE(trace_is_err(trace));
    // Starting a trace that is already in error has to fail without touching the file.
    EXPECT_EQ(trace_start(trace), -1);
    trace_destroy(trace);   // no I/O handle to destroy: nothing happens
}

// ---- what other capture programs write ----

// A sub-second field of a whole second or more is carried into the seconds
// for every reader, and a copy writes the field as the record had it.
TEST(PcapFile, SubSecondFieldOutOfRangeIsCarriedIntoTheSecondsAndCopiedAsRead) {
    // 0x30303030 is 808464432. As microseconds that is 808 seconds and 464432 left over, so 808 is
    // added to sec; as nanoseconds it is below one second and nothing is carried. 0xffffffff, or
    // 4294967295, carries 4294 as microseconds and 4 as nanoseconds.
    struct Case {
        bool nano;
        uint32_t sec, frac;
        // The last row gives 0xffffffff + 4, more than 32 bits hold, so the carry must be done in
        // time_t and not in the record's own field.
        time_t want_sec;
        long want_nsec;
    } cases[] = {
        {false, 808464432, 0x30303030, 808464432 + 808, 464432000},
        {false, 1000, 1000000, 1001, 0},
        {false, 1000, 0xffffffff, 1000 + 4294, 967295000},
        {true, 808464432, 0x30303030, 808464432, 808464432},
        {true, 1000, 1000000000, 1001, 0},
        {true, 0xffffffff, 0xffffffff, 0xffffffffLL + 4, 294967295},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sec) + "." + std::to_string(c.frac) + (c.nano ? " ns" : " us"));
        PcapOptions o;
        o.nanoseconds = c.nano;
        PcapRecord r;
        r.sec = c.sec;
        r.frac = c.frac;
        r.frame = tcp_frame("x");
        Bytes original = pcap_file({r}, o);
        ReadResult got = read_all(dir.write("t.pcap", original));
        ASSERT_EQ(got.failed, OK) << got.error;
        ASSERT_EQ(got.packets.size(), 1u);
        EXPECT_EQ(got.packets[0].ts.tv_sec, c.want_sec);
        EXPECT_EQ(got.packets[0].ts.tv_nsec, c.want_nsec);

        std::string out = dir.file("out.pcap");
        // The copy must use the field as it stood in the record. Writing the carried time instead
        // would give the same instant but other bytes, and the comparison below would fail.
        ASSERT_EQ(copy_trace(dir.file("t.pcap"), "pcapfile:" + out), "");
        Bytes written = read_file(out);
        ASSERT_GE(written.size(), 24u);
        EXPECT_EQ(Bytes(written.begin() + 24, written.end()), Bytes(original.begin() + 24, original.end()));
    }
}

// Callers ask how many digits the times carry before the first packet.
TEST(Pcapng, TimePrecisionIsKnownWhenTheTraceStarts) {
    Bytes f = tcp_frame("x");
    // The digits are those of the finest interface described before the first packet. 2^-30
    // seconds is about 0.93 nanoseconds and so counts as 9.
    struct Case {
        const char *what;
        Bytes file;
        int digits;
    } cases[] = {
        {"microseconds", Pcapng().shb().idb(1).epb(0, 1, f).bytes(), 6},
        {"nanoseconds", Pcapng().shb().idb(1, 0, Pcapng::option(9, {9})).epb(0, 1, f).bytes(), 9},
        {"nanoseconds, other byte order",
         Pcapng(true).shb().idb(1, 0, Pcapng::option(9, {9}, true)).epb(0, 1, f).bytes(), 9},
        {"second interface in nanoseconds, after other blocks",
         Pcapng().shb().block(4, Bytes(8, 0)).idb(1).idb(1, 0, Pcapng::option(9, {9})).epb(0, 1, f).bytes(), 9},
        {"2^-30 seconds", Pcapng().shb().idb(1, 0, Pcapng::option(9, {0x80 | 30})).epb(0, 1, f).bytes(), 9},
        {"an interface after the first packet does not count yet",
         Pcapng().shb().idb(1).epb(0, 1, f).idb(1, 0, Pcapng::option(9, {9})).epb(1, 1, f).bytes(), 6},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plover_t *trace = trace_create(dir.write("t.pcapng", c.file).c_str());
        ASSERT_FALSE(trace_is_err(trace));
        ASSERT_EQ(trace_start(trace), 0);
        // Asked before a packet is read, so trace_start() must already have gone through the
        // interface blocks.
        EXPECT_EQ(trace_get_time_precision(trace), c.digits);
        plover_packet_t *packet = trace_create_packet();
        EXPECT_GT(trace_read_packet(trace, packet), 0);
        // Looking ahead for the interfaces must not use up the first packet: it is still the next
        // one read, at its full length.
        EXPECT_EQ(trace_get_capture_length(packet), f.size());
        trace_destroy_packet(packet);
        trace_destroy(trace);
    }
}

TEST(Reading, RecordsLongerThanTheSnapshotLengthAreRead) {
    TempDir dir;
    // 14 bytes longer than the snapshot length of 65535 in the file header.
    Bytes big(65549, 0x5a);
    Bytes f = tcp_frame("after");
    PcapRecord longer, after;
    longer.frame = big;
    after.frame = f;
    ReadResult pcap = read_all(dir.write("s.pcap", pcap_file({longer, after})));   // snapshot length 65535
    ASSERT_EQ(pcap.failed, OK) << pcap.error;
    ASSERT_EQ(pcap.packets.size(), 2u);
    EXPECT_EQ(pcap.packets[0].frame, big);
    // The record behind the long one shows that the reader found the right place to go on.
    EXPECT_EQ(pcap.packets[1].frame, f);

    // The interface states a snapshot length of 100, and the first packet has 101 bytes.
    ReadResult ng = read_all(dir.write("s.pcapng", Pcapng().shb().idb(1, 100).epb(0, 0, Bytes(101, 1)).epb(0, 0, f).bytes()));
    ASSERT_EQ(ng.failed, OK) << ng.error;
    ASSERT_EQ(ng.packets.size(), 2u);
    EXPECT_EQ(ng.packets[0].caplen, 101u);
}

// Links plover does not decode are read and counted; their packets decode
// to nothing, and a pcap copy keeps their DLT and bytes.
TEST(Reading, LinksWeDoNotDecodeAreReadAndCopiedUnderTheirOwnLinkType) {
    TempDir dir;
    // Data that tempt a decoder to guess: 0x45 is how an ordinary IPv4 header begins, and the
    // other is a complete Ethernet frame. Under an unknown link type neither may be decoded.
    Bytes a = Bytes(40, 0x45), b = tcp_frame("not Ethernet here");
    for (uint32_t dlt : {6u, 8u, 10u, 107u, 123u, 137u, 147u, 162u, 178u, 195u, 231u, 242u, 271u, 4242u}) {
        SCOPED_TRACE("DLT " + std::to_string(dlt));
        PcapOptions o;
        o.linktype = dlt;
        PcapRecord r1, r2;
        r1.sec = 1;
        r1.frame = a;
        r2.sec = 2;
        r2.frame = b;
        Bytes original = pcap_file({r1, r2}, o);
        std::string in = dir.write("u.pcap", original);
        plover_t *trace = trace_create(in.c_str());
        ASSERT_EQ(trace_start(trace), 0) << trace_get_err(trace).problem;
        plover_packet_t *packet = trace_create_packet();
        int n = 0, packets = 0;
        // n stays in scope after the loop, where 0 tells a clean end from an error.
        while ((n = trace_read_packet(trace, packet)) > 0) {
            packets++;
            EXPECT_EQ(trace_get_link_type(packet), TRACE_TYPE_UNKNOWN);
            EXPECT_EQ(trace_get_layer3(packet, nullptr, nullptr), nullptr);
            EXPECT_EQ(trace_get_transport(packet, nullptr, nullptr), nullptr);
        }
        EXPECT_EQ(n, 0);
        EXPECT_EQ(packets, 2);
        trace_destroy_packet(packet);
        trace_destroy(trace);

        std::string out = dir.file("u-out.pcap");
        ASSERT_EQ(copy_trace(in, "pcapfile:" + out), "");
        Bytes written = read_file(out);
        ASSERT_GE(written.size(), 24u);
        uint32_t written_dlt;
        // The link type is the last field of the file header: 4 + 2 + 2 + 4 + 4 + 4 = 20 bytes
        // stand before it.
        memcpy(&written_dlt, written.data() + 20, 4);
        // All these links read as TRACE_TYPE_UNKNOWN, so the writer cannot derive the number from
        // the packet's type and has to take it over from the input.
        EXPECT_EQ(written_dlt, dlt);
        EXPECT_EQ(Bytes(written.begin() + 24, written.end()), Bytes(original.begin() + 24, original.end()));
    }
    // in pcapng, beside an interface that is decoded
    Bytes eth = tcp_frame("eth");
    // The unknown interface comes first and again last, so its packets must neither stop the
    // reading nor change how those of interface 1 are decoded.
    ReadResult ng = read_all(dir.write("u.pcapng", Pcapng().shb().idb(195).idb(1).epb(0, 0, a).epb(1, 0, eth).epb(0, 0, a).bytes()));
    ASSERT_EQ(ng.failed, OK) << ng.error;
    ASSERT_EQ(ng.packets.size(), 3u);
    EXPECT_EQ(ng.packets[0].linktype, TRACE_TYPE_UNKNOWN);
    EXPECT_EQ(ng.packets[1].linktype, TRACE_TYPE_ETH);
    EXPECT_EQ(ng.packets[2].frame, a);
}

TEST(Reading, AtmAndNflogLinksAreDecoded) {
    EXPECT_EQ(pcap_linktype_to_plover(11), TRACE_TYPE_LLCSNAP);
    // The DLTs 11 and 19 lead to the same type, so the way back from it could name only one of
    // them; NFLOG is checked in both directions.
    EXPECT_EQ(pcap_linktype_to_plover(19), TRACE_TYPE_LLCSNAP);
    EXPECT_EQ(pcap_linktype_to_plover(239), TRACE_TYPE_NFLOG);
    EXPECT_EQ(plover_to_pcap_linktype(TRACE_TYPE_NFLOG), 239);
}

// ---- malformed files ----

struct Malformed {
    // Names the row in failure messages and in the listing that PLOVER_SHOW_ERRORS prints.
    const char *what;
    std::string prefix;     // "" or "pcapfile:" and so on
    Bytes file;
    // Without a prefix the format is probed on creation, so an unknown file fails at CREATE. With
    // one, the first bytes are checked at START. Damage behind them shows at READ, and OK marks a
    // file that is odd but valid.
    Stage stage;            // where the error shows
    size_t packets;         // packets read before it (SIZE_MAX: any number)
    std::string error;      // part of the error text ("": any text)
    bool any_stage = false; // a decompressor may meet the fault while the file is probed
};

// Writes the 24 bytes of a pcap file header in the machine's own byte order. The magic and the
// major version can be chosen freely so that rows can give wrong ones.
Bytes pcap_header(uint32_t magic, uint32_t snaplen = 65535, uint32_t dlt = 1, uint16_t major = 2) {
    Bytes h;
    uint16_t minor = 4;
    uint32_t zero = 0;
    put(h, &magic, 4);
    put(h, &major, 2);
    put(h, &minor, 2);
    put(h, &zero, 4);
    put(h, &zero, 4);
    put(h, &snaplen, 4);
    put(h, &dlt, 4);
    return h;
}

// Both lengths are written as given and not taken from data, so a row can claim more bytes than it
// supplies. The time is fixed at 1 second and 2 sub-second units.
Bytes pcap_record(uint32_t caplen, uint32_t wire, const Bytes &data) {
    Bytes r;
    uint32_t h[4] = {1, 2, caplen, wire};
    put(r, h, 16);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

Bytes gzip_of(const Bytes &plain) {
    TempDir dir;
    iow_t *w = fennel_wcreate(dir.file("g.gz").c_str(), FENNEL_COMPRESS_ZLIB, 6, 0);
    // Empty bytes tell the caller that the file could not be created.
    if (!w) return {};
    fennel_wwrite(w, plain.data(), (int64_t)plain.size());
    // Destroying the writer finishes the gzip stream; reading the file before that could give an
    // incomplete one.
    fennel_wdestroy(w);
    return read_file(dir.file("g.gz"));
}

std::vector<Malformed> malformed_files() {
    Bytes f = tcp_frame("malformed");
    uint32_t fl = (uint32_t)f.size();
    // One sound record: 24 bytes of file header, 16 of record header, then the frame. Several rows
    // are made by cutting this or adding to it.
    Bytes good = pcap_file({PcapRecord{1, 0, f, -1, -1}});
    std::vector<Malformed> rows;
    // Ten bytes still hold the magic, so the format is recognised without a prefix and the fault
    // shows only at START.
    rows.push_back({"pcap: truncated file header", "", Bytes(good.begin(), good.begin() + 10), START, 0,
                    "truncated file header: expected 24 bytes, found 10"});
    rows.push_back({"pcap: truncated file header, named", "pcapfile:", Bytes(good.begin(), good.begin() + 3), START, 0,
                    "truncated file header: expected 24 bytes, found 3"});
    rows.push_back({"pcap: empty file, named", "pcapfile:", {}, START, 0, "truncated file header: expected 24 bytes, found 0"});
    // The first record is whole and must be delivered before the 5 stray bytes behind it are
    // reported.
    rows.push_back({"pcap: truncated record header", "", concat({good, Bytes(5, 0)}), READ, 1,
                    "truncated record header at offset " + std::to_string(good.size()) + ": expected 16 bytes, found 5"});
    rows.push_back({"pcap: truncated record", "", Bytes(good.begin(), good.end() - 3), READ, 0,
                    "truncated record at offset 24"});
    // The snapshot length 0 sets no limit, so the reader's own bound has to refuse the length
    // 0x7fffffff. The refusal must come before the data are looked for, or the row would report a
    // truncated record.
    rows.push_back({"pcap: record longer than any buffer", "",
                    concat({pcap_header(0xa1b2c3d4, 0), pcap_record(0x7fffffff, 0x7fffffff, f)}), READ, 0,
                    "record of 2147483647 bytes exceeds the largest record length 262144 at offset 24"});
    rows.push_back({"pcap: bad magic, named", "pcapfile:", concat({pcap_header(0x12345678), pcap_record(fl, fl, f)}),
                    START, 0, "not a pcap file: expected magic a1b2c3d4 or a1b23c4d (either byte order), found 12345678"});
    // The same bytes as in the row above, but without a prefix they fail already at CREATE. The
    // message shows them in file order, so 0x12345678 appears as 78 56 34 12.
    rows.push_back({"unnamed file of no known format", "", concat({pcap_header(0x12345678), pcap_record(fl, fl, f)}),
                    CREATE, 0, "unknown trace format: expected a pcap, pcapng or ERF file, found first bytes 78 56 34 12"});
    rows.push_back({"unnamed empty file", "", {}, CREATE, 0, "unknown trace format: the file is empty"});
    rows.push_back({"pcap: version 3", "", concat({pcap_header(0xa1b2c3d4, 65535, 1, 3), pcap_record(fl, fl, f)}),
                    START, 0, "unsupported pcap version 3.4"});
    // random payloads keep the compressed stream long, so the damage lies deep in it
    Bytes many = pcap_header(0xa1b2c3d4);
    // A fixed seed makes the same file on every run. The arithmetic wraps modulo 2^32, which
    // unsigned numbers allow.
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; i++) {
        Bytes data(1000);
        // The shift takes the middle bits, because the lowest bits of such a generator repeat
        // after a few steps and would compress well.
        for (uint8_t &b : data) b = (uint8_t)((seed = seed * 1103515245 + 12345) >> 16);
        Bytes rec = pcap_record(1000, 1000, data);
        many.insert(many.end(), rec.begin(), rec.end());
    }
    Bytes gz = gzip_of(many);
    Bytes corrupt = gz;
    // XOR with a nonzero value changes every byte it touches, so 16 bytes in the middle are surely
    // damaged. The second bound covers a stream too short for that.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 16 && i < corrupt.size(); i++) corrupt[i] ^= 0x5a;
    // How many packets come out before the fault depends on how far the decompressor has read
    // ahead, so any number is accepted.
    rows.push_back({"gzip: corrupt stream", "", corrupt, READ, SIZE_MAX, "read error", true});
    // Two thirds of the stream: it breaks off inside the data, and the checksum and length at the
    // end of a gzip file are gone.
    Bytes cut_gz(gz.begin(), gz.begin() + (long)(gz.size() * 2 / 3));
    rows.push_back({"gzip: stream cut short", "", cut_gz, READ, SIZE_MAX, "", true});

    Pcapng head;
    // A section header of 28 bytes and an interface block of 20. So the interface block starts at
    // offset 28 and a block added behind starts at 48, the offsets in the messages below.
    head.shb().idb(1, 100);
    rows.push_back({"pcapng: truncated block", "", Bytes(head.bytes().begin(), head.bytes().end() - 6), READ, 0,
                    "truncated block at offset 28"});
    Bytes odd = Pcapng().block(6, Bytes(20, 0)).bytes();
    // Byte 4 is the lowest byte of the block's length, which was 20 + 12 = 32. 33 is no multiple
    // of 4.
    odd[4] = 33;
    rows.push_back({"pcapng: odd block length", "", concat({head.bytes(), odd}), READ, 0,
                    "block length 33 at offset 48: expected a multiple of 4 of at least 12"});
    // 8 bytes of body and 12 of framing make the 20 in front, while the copy of the length at the
    // end is set to 99.
    rows.push_back({"pcapng: trailing length differs", "", concat({head.bytes(), Pcapng().block(4, Bytes(8, 0), 99).bytes()}),
                    READ, 0, "its length says 20 bytes, its trailing length 99"});
    // The one interface of the section has the number 0, so 3 leads nowhere and must not be used
    // as an index.
    rows.push_back({"pcapng: packet of an undescribed interface", "", Pcapng(head).epb(3, 0, f).bytes(), READ, 0,
                    "packet for interface 3 at offset 48, but the section describes 1 interface"});
    // The captured length claims 5000 bytes, while the block around it is sound and far shorter.
    // The length has to be checked against the block, not just against the largest record.
    rows.push_back({"pcapng: record longer than its block", "", Pcapng(head).epb(0, 0, f, -1, -1, 5000).bytes(), READ, 0,
                    "record of 5000 bytes exceeds its block"});
    rows.push_back({"pcapng: version 2", "", Pcapng().shb(2).idb(1).epb(0, 0, f).bytes(), READ, 0,
                    "unsupported pcapng version 2.0"});
    // an if_tsoffset near 2^63 would wrap every time into nonsense
    rows.push_back({"pcapng: if_tsoffset out of range", "",
                    Pcapng().shb().idb(1, 0, Pcapng::option(14, {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}))
                        .epb(0, 0, f).bytes(),
                    READ, 0, "if_tsoffset of 9223372036854775552 seconds is out of range"});
    // The resolution 0x80 is 2^0, one tick a second, so the time is 2^64 - 1 seconds, more than a
    // signed 64-bit time_t can hold.
    rows.push_back({"pcapng: a time beyond time_t", "",
                    Pcapng().shb().idb(1, 0, Pcapng::option(9, {0x80})).epb(0, ~0ull, f).bytes(),
                    READ, 0, "its time is beyond the range of a time"});
    // With the format named there is no probing, and the missing section header is found at START.
    rows.push_back({"pcapng: not a section header first, named", "pcapng:", Pcapng().idb(1).bytes(), START, 0,
                    "not a pcapng file: expected a section header block (0a0d0d0a), found block type 00000001"});
    // The body is link type 1, a reserved field and snapshot length 0, then option 9 with a length
    // of 40 and nothing behind it.
    rows.push_back({"pcapng: option running past its block", "",
                    Pcapng().shb().raw(Pcapng().block(1, concat({{1, 0, 0, 0, 0, 0, 0, 0}, {9, 0, 40, 0}})).bytes()).bytes(),
                    READ, 0, "option 9 of 40 bytes runs past the end of its block"});

    Bytes body = concat({{0, 0}, f});
    // A sound Ethernet record, which the rows below cut, repeat or follow with damage.
    Bytes rec = erf_record(1, 2, 4, body);
    rows.push_back({"erf: truncated record header", "erf:", concat({rec, Bytes(rec.begin(), rec.begin() + 9)}), READ, 1,
                    "truncated record header at offset " + std::to_string(rec.size()) + ": expected 16 bytes, found 9"});
    // One byte is missing, and the record must not be handed out shortened.
    rows.push_back({"erf: truncated record", "erf:", Bytes(rec.begin(), rec.end() - 1), READ, 0,
                    "truncated record at offset 0: expected"});
    // A length below the 16 bytes of the header would make the size of the data negative, or leave
    // the reader stepping through the header itself.
    rows.push_back({"erf: record length below the header", "erf:", erf_record(1, 2, 4, {}, 8), READ, 0,
                    "record length 8 at offset 0: expected at least the 16-byte ERF header"});
    // 16 bytes of header and 1 of the 2 pad bytes: enough for the ERF header, but too little for
    // an Ethernet record.
    rows.push_back({"erf: Ethernet record without room for its pad", "erf:", erf_record(1, 2, 4, {0}, 17), READ, 0,
                    "record length 17 at offset 0: expected at least its 18-byte header"});
    rows.push_back({"erf: unknown record type", "erf:", erf_record(1, 99, 4, body), READ, 0,
                    "unknown link type: ERF record type 99 at offset 0"});
    // 0x82 is Ethernet with extension headers. The one that fits has its top bit set and so
    // promises another, but the record ends after 16 + 8 = 24 bytes.
    rows.push_back({"erf: extension headers past the record", "erf:", erf_record(1, 0x82, 4, Bytes(8, 0x80)), READ, 0,
                    "extension headers run past the record of 24 bytes at offset 0"});
    // Not an error: pad without a frame is an empty packet, and the record behind it is read as
    // well.
    rows.push_back({"erf: empty Ethernet record", "erf:", concat({erf_record(1, 2, 4, {0, 0}), rec}), OK, 2, ""});

    // 18 bytes are one whole record of 12 and half of the next.
    rows.push_back({"atmhdr: a record and a half", "atmhdr:", Bytes(18, 1), READ, 1, "read("});
    return rows;
}

TEST(Malformed, EveryFileEndsWithAClearErrorAndNoCrash) {
    TempDir dir;
    int i = 0;
    for (const Malformed &m : malformed_files()) {
        SCOPED_TRACE(m.what);
        // The counter gives every row a file of its own, so no row reads what another left.
        std::string path = dir.write("m" + std::to_string(i++), m.file);
        ReadResult r = read_all(m.prefix + path);
        if (getenv("PLOVER_SHOW_ERRORS")) printf("%-50s %s\n", m.what, r.error.c_str());
        if (m.any_stage) {
            EXPECT_NE(r.failed, OK);
        } else {
            EXPECT_EQ(r.failed, m.stage) << r.error;
        }
        if (m.packets != SIZE_MAX) {
            EXPECT_EQ(r.packets.size(), m.packets);
        }
        if (m.stage != OK) {
            EXPECT_FALSE(r.error.empty());
            // Errors have to fit on one line, since programs print them as such.
            EXPECT_EQ(r.error.find('\n'), std::string::npos);
            EXPECT_NE(r.error.find(m.error), std::string::npos) << r.error;
        }
        if (r.failed == READ) {
            // the error stays: reading on gives -1 again, never packets or a clean end
            plover_t *t = trace_create((m.prefix + path).c_str());
            plover_packet_t *p = trace_create_packet();
            // Stays 0 if the trace cannot be started, so the check below fails in that case
            // instead of passing unnoticed.
            int n = 0;
            if (!trace_is_err(t) && trace_start(t) == 0)
                while ((n = trace_read_packet(t, p)) > 0) {
                }
            EXPECT_LT(n, 0);
            // A second call after the error, made on the same trace, must not find its way back to
            // the records or report an end.
            EXPECT_LT(trace_read_packet(t, p), 0);
            trace_destroy_packet(p);
            trace_destroy(t);
        }
    }
}

}  // namespace
