// bastion -j over files read in byte ranges: with ranges of a few records,
// several readers and several files, the output is byte for byte that of one
// process, also where a range's search syncs on a false record chain in a
// payload, flows end in another range than they began, an ICMP error quotes a
// flow of an earlier range, the clock goes back, and a filter refuses packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bastion_frames.h"
#include "packet_builder.h"

using namespace suite_testing;
using bastion_test::tcp;
using bastion_test::udp;

namespace {

// A payload that reads as a chain of pcap record headers of 16-byte records.
std::string false_chain() {
    std::string s;
    for (int i = 0; i < 6; i++) {
        const uint32_t words[4] = {1700000000u + 5, 0, 16, 16};
        s.append(reinterpret_cast<const char *>(words), sizeof words);
        s.append(16, char('a' + i));
    }
    return s;
}

Bytes mixed_trace(uint32_t start) {
    std::vector<PcapRecord> recs;
    auto add = [&](uint32_t sec, uint32_t usec, PacketBuilder b) { recs.push_back({start + sec, usec, b.build()}); };
    for (uint32_t i = 0; i < 40; i++) {
        const std::string a = "10.0.0." + std::to_string(1 + i % 7);
        // DNS-like exchanges that end by time-out many ranges later
        add(i * 20, i, udp(a.c_str(), "192.0.2.53", uint16_t(40000 + i), 53, std::string("\x12\x34\x01\x00", 4)));
        add(i * 20, i + 5, udp("192.0.2.53", a.c_str(), 53, uint16_t(40000 + i), std::string("\x12\x34\x81\x80", 4)));
        // a TCP connection that closes
        add(i * 20 + 1, 0, tcp(a.c_str(), "198.51.100.8", uint16_t(50000 + i), 80, 1, 0x02));
        add(i * 20 + 1, 10, tcp("198.51.100.8", a.c_str(), 80, uint16_t(50000 + i), 7, 0x12));
        add(i * 20 + 1, 20, tcp(a.c_str(), "198.51.100.8", uint16_t(50000 + i), 80, 2, 0x18, "GET / HTTP/1.1\r\n\r\n"));
        // a payload that looks like records
        add(i * 20 + 2, 0, udp(a.c_str(), "203.0.113.9", 5000, uint16_t(6000 + i), false_chain()));
        // an ICMP error that quotes the first exchange
        if (i % 5 == 4) {
            PacketBuilder q;
            q.eth().ipv4("192.0.2.1", a.c_str()).icmp(3, 3);
            Bytes quoted = udp(a.c_str(), "192.0.2.53", uint16_t(40000 + i - 4), 53, "abcd").build();
            quoted.erase(quoted.begin(), quoted.begin() + 14);
            q.payload(quoted);
            add(i * 20 + 3, 0, q);
        }
        // the clock going back a little
        if (i % 7 == 3) add(i * 20 - 2, 0, udp(a.c_str(), "192.0.2.77", 123, 123, std::string(48, '\x1b')));
        // a long pause: flows of the ranges before end here
        if (i % 13 == 12) add(i * 20 + 900, 0, udp("10.9.9.9", "192.0.2.99", 7, 7, "late"));
    }
    return pcap_file(recs);
}

struct Ran {
    int status;
    std::string out, err;
};

Ran bastion(const std::string &args) {
    CommandResult r = run_command(binary_dir() + "/bin/bastion " + args);
    return {r.status, r.out, r.err};
}

TEST(BastionRanges, ManyReadersPrintAsOneProcess) {
    TempDir dir;
    const std::string one = dir.write("one.pcap", mixed_trace(1700000000));
    const std::string two = dir.write("two.pcap", mixed_trace(1700000500));   // overlaps the first in time
    struct Case {
        const char *traces;
        const char *args;
    } cases[] = {
        {"one", "-s -o csv"},
        {"one two", "-s -o csv"},
        {"one two one", "-s --time iso"},
        {"two", "-s -o json --short-udp"},
        {"one", "-s -o csv -f 'udp or icmp'"},
        {"one two", "-s -f 'tcp'"},
    };
    for (const Case &c : cases) {
        std::string files;
        for (const char *p = c.traces; *p;) {
            const char *e = p;
            while (*e && *e != ' ') e++;
            files += " '" + dir.file(std::string(p, e) + ".pcap") + "'";
            p = *e ? e + 1 : e;
        }
        const Ran alone = bastion(std::string(c.args) + files);
        ASSERT_EQ(alone.status, 0) << alone.err;
        for (const char *split : {"64", "200", "1000", "1M"})
            for (const char *jobs : {"2", "3", "8"}) {
                const Ran jr = bastion(std::string("-j ") + jobs + " --split-size " + split + " " + c.args + files);
                const std::string what = std::string(c.traces) + " " + c.args + " -j " + jobs + " split " + split;
                EXPECT_EQ(jr.status, alone.status) << what << "\n" << jr.err;
                EXPECT_EQ(jr.out, alone.out) << what;
                EXPECT_EQ(jr.err, alone.err) << what;
            }
    }
}

// A trace that is cut short in a later range fails as in one process: every
// flow up to the cut is printed, the error is said once.
TEST(BastionRanges, ACutInALaterRangeFailsAsOneProcess) {
    TempDir dir;
    Bytes bytes = mixed_trace(1700000000);
    bytes.resize(bytes.size() - 30);
    const std::string cut = dir.write("cut.pcap", bytes);
    const std::string good = dir.write("good.pcap", mixed_trace(1700000000));
    for (const std::string &files : {"'" + cut + "'", "'" + cut + "' '" + good + "'", "'" + good + "' '" + cut + "'"}) {
        const Ran alone = bastion("-s -o csv " + files);
        EXPECT_EQ(alone.status, 1);
        for (const char *split : {"100", "3000"}) {
            const Ran jr = bastion(std::string("-j 4 --split-size ") + split + " -s -o csv " + files);
            EXPECT_EQ(jr.status, alone.status) << files;
            EXPECT_EQ(jr.out, alone.out) << files;
            EXPECT_EQ(jr.err, alone.err) << files;
        }
    }
}

TEST(BastionRanges, SplitSizeTakesASize) {
    for (const char *bad : {"0", "-5", "12X", "", "K"}) {
        const Ran r = bastion(std::string("-j 2 --split-size '") + bad + "' /dev/null");
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("--split-size takes a size"), std::string::npos) << bad << r.err;
    }
}

}  // namespace
