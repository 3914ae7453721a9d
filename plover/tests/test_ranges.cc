// A trace read as byte ranges, each by itself, then put together by the
// re-read rule, gives exactly the packets of one plain read: for every split
// size of small pcap and pcapng files, with a false record chain planted in a
// payload, with a second section and an interface met mid-file, and for
// framed compressed files. A compressed file without frames is one range.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "fennel.h"
#include "packet_builder.h"
#include "test_formats_fixtures.h"

using namespace plover_fixtures;
using suite_testing::Bytes;
using suite_testing::PcapRecord;
using suite_testing::TempDir;

namespace {

// What one split size gave: the packets of all ranges joined in file order, with the counts and
// flags the tests check. A plan without ranges also sets failed, with packets left empty.
struct Split {
    std::vector<ReadPacket> packets;
    size_t ranges = 0, rereads = 0;
    bool failed = false;
    bool met_section = false;
};

// Copies everything the comparisons need out of the packet, because read_range hands the same
// packet object to each read and the bytes at payload are not ours to keep.
ReadPacket take(plover_packet_t *packet) {
    ReadPacket p;
    p.caplen = trace_get_capture_length(packet);
    p.wire = trace_get_wire_length(packet);
    const uint8_t *data = (const uint8_t *)packet->payload;
    p.frame.assign(data, data + p.caplen);
    p.linktype = trace_get_link_type(packet);
    p.direction = trace_get_direction(packet);
    p.ts = trace_get_timespec(packet);
    return p;
}

// Reads one range to its end. A from of -1 with walk false reads the range by itself, so it must
// find its first record on its own; a re-read passes the offset and the walk flag the rule named.
// The report is copied by value before the range it came from is closed.
std::vector<ReadPacket> read_range(const std::string &uri, const trace_range_t &range, int64_t from, bool walk,
                                   trace_range_report_t *report) {
    std::vector<ReadPacket> out;
    plover_range_t *r = trace_range_open(uri.c_str(), &range, from, walk);
    plover_packet_t *packet = trace_create_packet();
    while (trace_range_read_packet(r, packet) > 0) out.push_back(take(packet));
    *report = *trace_range_get_report(r);
    trace_destroy_packet(packet);
    trace_range_close(r);
    return out;
}

// What a driver of the ranges does: every range by itself, then the re-reads
// the rule asks for, until every range is right.
Split split_read(const std::string &uri, int64_t size) {
    Split s;
    trace_range_t *ranges = nullptr;
    int64_t n = trace_plan_ranges(uri.c_str(), size, &ranges);
    // Zero ranges is a failure just as a negative answer is. Returning here also keeps a negative
    // count from becoming a vector size below.
    if (n <= 0) {
        s.failed = true;
        return s;
    }
    s.ranges = (size_t)n;
    std::vector<std::vector<ReadPacket>> parts(n);
    std::vector<trace_range_report_t> reports(n);
    for (int64_t i = 0; i < n; i++) parts[i] = read_range(uri, ranges[i], -1, false, &reports[i]);
    trace_range_reread_t what;
    while (trace_ranges_next_reread(reports.data(), reports.size(), &what)) {
        // The new packets and the new report both replace the old ones. The next call of the rule
        // judges this report, so leaving the old one in place would have it ask for the same range
        // again.
        parts[what.index] = read_range(uri, ranges[what.index], what.from, what.walk, &reports[what.index]);
        // A bound for a rule that never settles: with 3 ranges the loop stops at the seventh
        // re-read, and the comparison with the plain read then judges what was gathered.
        if (++s.rereads > (size_t)n * 2) break;
    }
    for (int64_t i = 0; i < n; i++) {
        // Failures are looked at only after the re-reads, since a range that synced on false
        // records may fail and then be replaced by a good read.
        if (reports[i].failed) s.failed = true;
        if (reports[i].met_section) s.met_section = true;
        s.packets.insert(s.packets.end(), parts[i].begin(), parts[i].end());
    }
    free(ranges);
    return s;
}

// The sizes are asserted first so that the index is valid in both vectors. That assertion ends
// only this function, not its caller, which is why every_split_size asks HasFailure afterwards.
void expect_same(const std::vector<ReadPacket> &want, const std::vector<ReadPacket> &got, const std::string &what) {
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(what + ", packet " + std::to_string(i));
        EXPECT_EQ(want[i].frame, got[i].frame);
        EXPECT_EQ(want[i].wire, got[i].wire);
        EXPECT_EQ(want[i].linktype, got[i].linktype);
        EXPECT_EQ(want[i].direction, got[i].direction);
        EXPECT_EQ(want[i].ts.tv_sec, got[i].ts.tv_sec);
        EXPECT_EQ(want[i].ts.tv_nsec, got[i].ts.tv_nsec);
    }
}

// Payload bytes that depend on seed and position alone, so a packet that is shifted, cut or
// swapped with another shows up. Seed 2 gives 62, 69, 76 and so on, modulo 256.
Bytes frame_of(size_t n, uint8_t seed) {
    Bytes f(n);
    for (size_t i = 0; i < n; i++) f[i] = (uint8_t)(seed * 31 + i * 7);
    return f;
}

// Low byte first whatever the host's order: 1000 becomes e8 03 00 00.
Bytes le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

// Bytes that read as pcap records of the given payload sizes, at time sec.
Bytes fake_records(uint32_t sec, std::initializer_list<uint32_t> sizes) {
    // Each size n yields 16 header bytes (sec, 1000, n, n) and then n body bytes, so every header
    // leads exactly to the next. A size of 0 is a header alone.
    Bytes out;
    for (uint32_t n : sizes) {
        for (uint32_t v : {sec, 1000u, n, n}) {
            Bytes b = le32(v);
            out.insert(out.end(), b.begin(), b.end());
        }
        Bytes body = frame_of(n, 9);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// Nine records one second apart, of uneven lengths so that split points fall at many places within
// them: 14, 27, 40, 53, 66, 79, 22, 35 and 48 bytes. The wire length is 0, 1 or 2 more than the
// frame, so mixing it up with the captured length is noticed.
std::vector<PcapRecord> small_records() {
    std::vector<PcapRecord> recs;
    for (int i = 0; i < 9; i++) {
        PcapRecord r;
        r.sec = 1700000000 + (uint32_t)i;
        r.frac = (uint32_t)(i * 1111);
        r.frame = frame_of(14 + (size_t)(i * 13) % 70, (uint8_t)i);
        r.wire_length = (int64_t)r.frame.size() + (i % 3);
        recs.push_back(r);
    }
    return recs;
}

// What collect gathers; packets[i] and places[i] belong together.
struct Driven {
    std::vector<ReadPacket> packets;
    std::vector<trace_place_t> places;
};

bool collect(plover_packet_t *packet, const trace_place_t *place, void *user) {
    Driven *d = static_cast<Driven *>(user);
    d->packets.push_back(take(packet));
    d->places.push_back(*place);
    return true;
}

// The one-process driver: the same packets, each with its place.
void expect_driver_same(const std::string &uri, int64_t size, const std::vector<ReadPacket> &want) {
    Driven d;
    // The 3 is a file number handed in only to be found again in the places.
    ASSERT_EQ(trace_read_ranges(uri.c_str(), size, 3, collect, &d), 0);
    expect_same(want, d.packets, "driver, split size " + std::to_string(size));
    for (size_t i = 1; i < d.places.size(); i++) {
        const trace_place_t &a = d.places[i - 1], &b = d.places[i];
        EXPECT_EQ(b.file, 3u);
        // A packet either follows its neighbour in the same range or is the first of a later one.
        // Ranges may hold no packets, so the range number can jump: after range 2, index 4 come
        // 2/5 or, say, 5/0.
        bool next = (b.range == a.range && b.index == a.index + 1) || (b.range > a.range && b.index == 0);
        EXPECT_TRUE(next) << "packet " << i;
    }
}

// Compares the plain read with split reads at every size from one byte to the whole file. The
// optional outputs gather over all sizes, so a test can show that a certain path was taken at
// least once; in any_met only met_section is ever set.
void every_split_size(const std::string &uri, size_t file_size, Split *any_met = nullptr, size_t *rereads = nullptr) {
    ReadResult plain = read_all(uri);
    ASSERT_EQ(plain.failed, OK) << plain.error;
    for (size_t size = 1; size <= file_size; size++) {
        Split s = split_read(uri, (int64_t)size);
        ASSERT_FALSE(s.failed) << "split size " << size;
        expect_same(plain.packets, s.packets, "split size " + std::to_string(size));
        // the driver takes the same road: a sample of the sizes is enough
        if (size % 5 == 1) expect_driver_same(uri, (int64_t)size, plain.packets);
        // Stops at the first size that fails, instead of repeating much the same failure for each
        // one after it.
        if (::testing::Test::HasFailure()) return;
        if (rereads) *rereads += s.rereads;
        if (any_met && s.met_section) any_met->met_section = true;
    }
}

}  // namespace

TEST(Ranges, EverySplitSizeOfAPcapFileGivesThePlainRead) {
    TempDir dir;
    for (bool swapped : {false, true}) {
        suite_testing::PcapOptions o;
        o.swapped = swapped;
        // Tied to swapped, so two files cover both byte orders and both units of the fraction.
        o.nanoseconds = swapped;
        Bytes file = suite_testing::pcap_file(small_records(), o);
        std::string path = dir.write(swapped ? "s.pcap" : "a.pcap", file);
        SCOPED_TRACE(path);
        every_split_size(path, file.size());
    }
}

// A payload that holds bytes reading as a chain of record headers: a search
// that starts in it syncs there, and the rule proves it false and re-reads.
TEST(Ranges, AFalseChainInAPayloadIsProvedFalseAndReadAgain) {
    TempDir dir;
    std::vector<PcapRecord> recs = small_records();
    // Nine planted records: 9 * 16 header bytes and 99 body bytes make a payload of 243. They
    // carry the time of the real record around them.
    recs[5].frame = fake_records(recs[5].sec, {20, 4, 33, 0, 10, 7, 12, 5, 8});
    // The length set by small_records, 81, belonged to the old 79-byte frame and is too short for
    // this one.
    recs[5].wire_length = -1;
    Bytes file = suite_testing::pcap_file(recs);
    std::string path = dir.write("planted.pcap", file);

    // The file header takes 24 bytes and each record header 16, so record 5 begins at 24 + 5 * 16
    // + 200 = 304 and its payload at 320.
    int64_t rec5 = 24;
    for (int i = 0; i < 5; i++) rec5 += 16 + (int64_t)recs[i].frame.size();
    // a range that begins in the payload syncs on the planted chain
    trace_range_t ranges[2] = {{0, rec5 + 16, 0, 0}, {rec5 + 16, INT64_MAX, rec5 + 16, rec5 + 16}};
    trace_range_report_t reports[2];
    read_range(path, ranges[0], -1, false, &reports[0]);
    read_range(path, ranges[1], -1, false, &reports[1]);
    // Record 5 begins at 304, within the first range, so that range reads it whole and ends past
    // it; the next true record is at 563. The second range claims 320 as its first, and that
    // mismatch is what gives the false sync away.
    EXPECT_TRUE(reports[0].proven);
    EXPECT_EQ(reports[1].first, rec5 + 16);
    EXPECT_FALSE(reports[1].proven);
    EXPECT_NE(reports[1].first, reports[0].end);
    trace_range_reread_t what;
    ASSERT_TRUE(trace_ranges_next_reread(reports, 2, &what));
    EXPECT_EQ(what.index, 1u);
    EXPECT_EQ(what.from, reports[0].end);
    EXPECT_FALSE(what.walk);

    size_t rereads = 0;
    every_split_size(path, file.size(), nullptr, &rereads);
    // Without this the test could pass with no split ever having synced on the planted chain.
    EXPECT_GT(rereads, 0u);
}

TEST(Ranges, PcapngWithASecondSectionAndAnInterfaceMidFile) {
    TempDir dir;
    Pcapng ng;
    ng.shb().idb(1, 65535);
    for (int i = 0; i < 3; i++) ng.epb(0, 1700000000000000ull + (uint64_t)i * 1000, frame_of(14 + (size_t)i * 9, (uint8_t)i));
    ng.idb(101, 65535);  // raw IP, met after packets of the first interface
    ng.epb(1, 1700000000005000ull, frame_of(20, 7), -1, 1);
    ng.epb(0, 1700000000006000ull, frame_of(17, 8), -1, 2);
    ng.epb(1, 1700000000006500ull, frame_of(18, 9));
    // a section of the same byte order: a range in it syncs with the first
    // section's interfaces, which are not its own
    ng.shb().idb(101, 0, Pcapng::option(9, {9}));
    // The interface of this section sets its time resolution (option 9) to nanoseconds and has
    // link type 101. A range still using interface 0 of the first section would get both the time
    // and the link type wrong.
    for (int i = 0; i < 3; i++) ng.epb(0, 1700000000007000000ull + (uint64_t)i, frame_of(15 + (size_t)i * 5, (uint8_t)(20 + i)));
    // A third section in the other byte order, so its block lengths too must be read differently
    // from those before it.
    ng.swap(true).shb().idb(1, 0, Pcapng::option(9, {9}, true));
    for (int i = 0; i < 2; i++) ng.epb(0, 1700000000008000000ull + (uint64_t)i, frame_of(13 + (size_t)i * 3, (uint8_t)(30 + i)));
    std::string path = dir.write("two.pcapng", ng.bytes());
    Split met;
    every_split_size(path, ng.bytes().size(), &met);
    EXPECT_TRUE(met.met_section);
}

// The rule alone, on reports: which range is read again, from where.
TEST(Ranges, TheRuleNamesTheFirstRangeThatIsNotRight) {
    auto rep = [](int64_t first, int64_t end, bool proven, bool met = false, bool walked = false,
                  bool failed = false) {
        trace_range_report_t r{};
        r.first = first;
        r.end = end;
        r.proven = proven;
        r.met_section = met;
        r.walked = walked;
        r.failed = failed;
        return r;
    };
    // index, from and walk count only where reread is true. A range is right when its first equals
    // the end of the right range before it: 120 after 100 names range 1, from 100. After a met
    // section even a matching first is not enough, and the range must be walked; that need carries
    // on past a walked range to the next. A right range that failed ends the search, whatever
    // follows it.
    struct Case {
        const char *what;
        std::vector<trace_range_report_t> reports;
        bool reread;
        size_t index;
        int64_t from;
        bool walk;
    } cases[] = {
        {"a chain of ranges", {rep(24, 100, true), rep(100, 180, false), rep(180, 300, false)}, false, 0, 0, false},
        {"a false sync", {rep(24, 100, true), rep(120, 180, false), rep(180, 300, false)}, true, 1, 100, false},
        {"after a false one", {rep(24, 100, true), rep(100, 180, true), rep(190, 300, false)}, true, 2, 180, false},
        {"an empty range passes its end on", {rep(24, 500, true), rep(500, 500, false), rep(500, 600, false)}, false, 0, 0, false},
        {"a section met", {rep(24, 100, true, true), rep(100, 180, false), rep(180, 300, false)}, true, 1, 100, true},
        {"walked after a section", {rep(24, 100, true, true), rep(100, 180, true, false, true), rep(180, 300, false)}, true, 2, 180, true},
        {"a false sync that failed", {rep(24, 100, true), rep(101, -1, false, false, false, true)}, true, 1, 100, false},
        {"a right range that failed", {rep(24, 100, true), rep(100, -1, false, false, false, true), rep(5, 6, false)}, false, 0, 0, false},
    };
    for (const Case &c : cases) {
        trace_range_reread_t what{};
        bool r = trace_ranges_next_reread(c.reports.data(), c.reports.size(), &what);
        EXPECT_EQ(r, c.reread) << c.what;
        if (!r || !c.reread) continue;
        EXPECT_EQ(what.index, c.index) << c.what;
        EXPECT_EQ(what.from, c.from) << c.what;
        EXPECT_EQ(what.walk, c.walk) << c.what;
    }
}

namespace {

// A frame_size of 0 picks the ordinary writer. The checks are EXPECTs because gtest's ASSERTs
// cannot be used in a function that returns a value; the path comes back even after a failure.
std::string write_compressed(const TempDir &dir, const std::string &name, const Bytes &data, int method,
                             int64_t frame_size) {
    std::string path = dir.file(name);
    iow_t *w = frame_size ? fennel_wcreate_framed(path.c_str(), method, 6, 0, frame_size)
                          : fennel_wcreate(path.c_str(), method, 6, 0);
    EXPECT_NE(w, nullptr);
    if (!w) return path;
    EXPECT_EQ(fennel_wwrite(w, data.data(), (int64_t)data.size()), (int64_t)data.size());
    EXPECT_EQ(fennel_wdestroy(w), 0);
    return path;
}

// 300 records, ten to a second, with frames of 30 to 429 bytes, so that many of them run across
// the frames of the compressed files.
std::vector<PcapRecord> many_records() {
    std::vector<PcapRecord> recs;
    for (int i = 0; i < 300; i++) {
        PcapRecord r;
        r.sec = 1700000000 + (uint32_t)i / 10;
        r.frac = (uint32_t)i;
        r.frame = frame_of(30 + (size_t)(i * 37) % 400, (uint8_t)i);
        recs.push_back(r);
    }
    return recs;
}

}  // namespace

// Frames of a zstd file and blocks of a BGZF file are where ranges begin; the
// records that run across them are read by the range they begin in.
TEST(Ranges, FramedCompressedFilesSplitAtFramesAndEqualTheWhole) {
    TempDir dir;
    Bytes file = suite_testing::pcap_file(many_records());
    Pcapng ng;
    ng.shb().idb(1, 65535);
    for (int i = 0; i < 200; i++) ng.epb(0, 1700000000000000ull + (uint64_t)i, frame_of(40 + (size_t)(i * 29) % 300, (uint8_t)i));
    struct Case {
        const char *name;
        const Bytes *data;
        int method;
        int64_t frame;
    } cases[] = {
        {"a.pcap.zst", &file, FENNEL_COMPRESS_ZSTD, 1000},
        {"a.pcap.gz", &file, FENNEL_COMPRESS_ZLIB, 1500},
        {"a.pcapng.zst", &ng.bytes(), FENNEL_COMPRESS_ZSTD, 700},
        {"a.pcapng.gz", &ng.bytes(), FENNEL_COMPRESS_ZLIB, 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_compressed(dir, c.name, *c.data, c.method, c.frame);
        fennel_frame_t *frames = nullptr;
        int64_t nf = fennel_list_frames(path.c_str(), &frames);
        // Frames are counted over the uncompressed bytes, rounded up: 2500 bytes at 1000 a frame
        // would be 3, the last one short.
        EXPECT_EQ(nf, ((int64_t)c.data->size() + c.frame - 1) / c.frame);
        free(frames);
        ReadResult plain = read_all(path);
        ASSERT_EQ(plain.failed, OK) << plain.error;
        for (int64_t size : {1, 999, 2500, 10000, 1 << 30}) {
            Split s = split_read(path, size);
            ASSERT_FALSE(s.failed) << size;
            // Size 1 must give one range per frame, as a range cannot begin inside one, and 1 <<
            // 30 exceeds the data, so one range holds it all. For the sizes between, the count is
            // left open and only the packets are compared.
            EXPECT_EQ(s.ranges, size == 1 ? (size_t)nf : size >= 1 << 30 ? 1u : s.ranges);
            expect_same(plain.packets, s.packets, "split size " + std::to_string(size));
            expect_driver_same(path, size, plain.packets);
        }
    }
}

TEST(Ranges, ACompressedFileWithoutFramesIsOneRange) {
    TempDir dir;
    Bytes file = suite_testing::pcap_file(many_records());
    for (int method : {FENNEL_COMPRESS_ZLIB, FENNEL_COMPRESS_ZSTD, FENNEL_COMPRESS_BZ2, FENNEL_COMPRESS_LZ4}) {
        // The name ends in the method's number, not in a suffix that tells the format.
        std::string path = write_compressed(dir, "one." + std::to_string(method), file, method, 0);
        SCOPED_TRACE(path);
        trace_range_t *ranges = nullptr;
        // A size of 100 is far below the file's, so a single range shows that the size was not
        // used to cut it. Its end is INT64_MAX rather than the file's length.
        ASSERT_EQ(trace_plan_ranges(path.c_str(), 100, &ranges), 1);
        EXPECT_EQ(ranges[0].start, 0);
        EXPECT_EQ(ranges[0].end, INT64_MAX);
        free(ranges);
        Split s = split_read(path, 100);
        expect_same(read_all(path).packets, s.packets, path);
    }
    // standard input and live captures are planned without being opened
    for (const char *uri : {"-", "pcapfile:-", "pcapint:no-such-interface"}) {
        // An interface that does not exist still gets its one range, which could not be if
        // planning had to open it.
        trace_range_t *ranges = nullptr;
        EXPECT_EQ(trace_plan_ranges(uri, 100, &ranges), 1) << uri;
        free(ranges);
    }
}
