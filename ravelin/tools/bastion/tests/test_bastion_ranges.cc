// bastion -j over files read in byte ranges: with ranges of a few records,
// several readers and several files, the output is byte for byte that of one
// process, also where a range's search syncs on a false record chain in a
// payload, flows end in another range than they began, an ICMP error quotes a
// flow of an earlier range, the clock goes back, and a filter refuses packets;
// a pcapng file whose interfaces and sections change on the way; and a run
// stopped by a signal ends as one process that read as far.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Packets as large as a trace may hold, whose flows need every byte of
// them, among small ones: a worker takes each whole, wherever it falls in
// its ring, also in a ring that holds a worker's part of a large range and
// whose pages come as it fills.
TEST(BastionRanges, TheLargestPacketsReachTheirWorkersWhole) {
    TempDir dir;
    std::vector<PcapRecord> recs;
    for (uint32_t i = 0; i < 24; i++) {
        const std::string a = "10.1.0." + std::to_string(1 + i % 3);
        PacketBuilder big;
        big.eth().ipv4(a.c_str(), "192.0.2.1").icmp(8, 0);
        big.payload(std::string(262144 - 14 - 20 - 8 - (i % 5), char('a' + i % 26)));
        recs.push_back({1700000000u + i, 0, big.build()});
        recs.push_back({1700000000u + i, 10, udp(a.c_str(), "192.0.2.53", uint16_t(40000 + i), 53, "abcd").build()});
    }
    PcapOptions o;
    o.snaplen = 262144;
    const std::string trace = dir.write("big.pcap", pcap_file(recs, o));
    const Ran alone = bastion("-s -o csv '" + trace + "'");
    ASSERT_EQ(alone.status, 0) << alone.err;
    for (const char *jobs : {"2", "3"})
        for (const char *split : {"300K", "1M", "5M"}) {
            const Ran jr = bastion(std::string("-j ") + jobs + " --split-size " + split + " -s -o csv '" + trace + "'");
            EXPECT_EQ(jr.status, 0) << jobs << " " << split << "\n" << jr.err;
            EXPECT_EQ(jr.out, alone.out) << jobs << " " << split;
            EXPECT_EQ(jr.err, alone.err) << jobs << " " << split;
        }
}

TEST(BastionRanges, SplitSizeTakesASize) {
    for (const char *bad : {"0", "-5", "12X", "", "K"}) {
        const Ran r = bastion(std::string("-j 2 --split-size '") + bad + "' /dev/null");
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("--split-size takes a size"), std::string::npos) << bad << r.err;
    }
}

std::string read_text(const std::string &path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// pcapng blocks, little-endian: a section header, an interface description
// (microseconds unless tsresol says otherwise), an enhanced packet.
struct Pcapng {
    Bytes bytes;
    void w32(uint32_t v) {
        for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void section() {
        for (uint32_t v : {0x0A0D0D0Au, 28u, 0x1A2B3C4Du, 1u, 0xffffffffu, 0xffffffffu, 28u}) w32(v);
    }
    void interface(uint8_t tsresol = 6) {
        const bool opt = tsresol != 6;
        const uint32_t len = 20 + (opt ? 12 : 0);
        w32(1);
        w32(len);
        w32(1);        // Ethernet, and the reserved half
        w32(65535);
        if (opt) {
            w32(9 | (1u << 16));   // if_tsresol, one byte
            w32(tsresol);
            w32(0);                // end of options
        }
        w32(len);
    }
    void packet(uint32_t iface, uint64_t units, const Bytes &frame) {
        const uint32_t padded = (uint32_t(frame.size()) + 3) & ~3u;
        w32(6);
        w32(32 + padded);
        w32(iface);
        w32(uint32_t(units >> 32));
        w32(uint32_t(units));
        w32(uint32_t(frame.size()));
        w32(uint32_t(frame.size()));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        bytes.resize(bytes.size() + (padded - frame.size()), 0);
        w32(32 + padded);
    }
};

// The packets of a flow are spread over an interface added mid-file (with
// other units of time) and a second section, so a range that begins after
// either knows them only by the file's start.
TEST(BastionRanges, PcapngInterfacesAndSectionsThatChangeReadAsOneProcess) {
    TempDir dir;
    Pcapng f;
    f.section();
    f.interface();
    uint64_t usec = 1700000000ull * 1000000;
    auto some = [&](uint32_t iface, uint64_t scale, int n) {
        for (int i = 0; i < n; i++) {
            const std::string a = "10.0.0." + std::to_string(1 + i % 5);
            usec += 700000;
            f.packet(iface, usec * scale, udp(a.c_str(), "192.0.2.53", uint16_t(40000 + i % 9), 53,
                                              std::string("\x12\x34\x01\x00", 4)).build());
            f.packet(iface, (usec + 5) * scale, tcp(a.c_str(), "198.51.100.8", uint16_t(50000 + i % 4), 80,
                                                    uint32_t(i), 0x18, "GET / HTTP/1.1\r\n\r\n").build());
        }
    };
    some(0, 1, 12);
    f.interface(9);   // nanoseconds, from here on as interface 1
    some(1, 1000, 12);
    some(0, 1, 6);
    f.section();
    f.interface();
    some(0, 1, 12);
    const std::string trace = dir.write("changes.pcapng", f.bytes);
    ASSERT_NE(bastion("-s -q '" + trace + "'").out.find("packets read: 84"), std::string::npos);
    for (const char *args : {"-s -o csv", "-s --time iso"}) {
        const Ran alone = bastion(std::string(args) + " '" + trace + "'");
        ASSERT_EQ(alone.status, 0) << alone.err;
        for (const char *split : {"40", "150", "700", "3000"})
            for (const char *jobs : {"2", "3", "8"}) {
                const Ran jr = bastion(std::string("-j ") + jobs + " --split-size " + split + " " + args + " '" + trace + "'");
                const std::string what = std::string(args) + " -j " + jobs + " split " + split;
                EXPECT_EQ(jr.status, alone.status) << what << "\n" << jr.err;
                EXPECT_EQ(jr.out, alone.out) << what;
                EXPECT_EQ(jr.err, alone.err) << what;
            }
    }
}

// The children of pid, in the order they were started.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> kids;
    DIR *d = opendir("/proc");
    if (!d) return kids;
    while (dirent *e = readdir(d)) {
        const pid_t k = pid_t(std::atoi(e->d_name));
        if (k <= 0) continue;
        FILE *f = std::fopen(("/proc/" + std::to_string(k) + "/stat").c_str(), "r");
        if (!f) continue;
        char buf[512] = "";
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        const char *close = std::strrchr(buf, ')');
        int ppid = 0;
        char state;
        if (close && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid) kids.push_back(k);
    }
    closedir(d);
    std::sort(kids.begin(), kids.end());
    return kids;
}

// Whether pid maps a file of shared memory (with a name that would outlive it).
bool maps_shm_file(pid_t pid) {
    return read_text("/proc/" + std::to_string(pid) + "/maps").find("/dev/shm/") != std::string::npos;
}

// Ctrl-C (to the whole job) or SIGTERM (to bastion alone) while the readers
// of a -j run are in the middle of their ranges: the status is that of one
// process stopped so, nothing more is said, every process ends and none
// shares memory through a file that could be left behind, and the output is that of one process on the packets read up
// to the stop, the flows still open ended as "stopped". The workers are held
// still until the signal has come, so that it comes while the readers wait
// for room in the middle of their ranges.
TEST(BastionRanges, ASignalEndsAllReadersAsOneProcessThatReadAsFar) {
    TempDir dir;
    std::vector<PcapRecord> recs;
    for (uint32_t i = 0; i < 30000; i++) {
        const std::string a = "10.0." + std::to_string(i % 200) + "." + std::to_string(1 + i % 97);
        recs.push_back({1700000000u + i / 50, (i % 50) * 20000,
                        udp(a.c_str(), "192.0.2.53", uint16_t(1024 + i % 3000), 53, std::string("\x12\x34\x01\x00", 4)).build()});
    }
    const std::string trace = dir.write("long.pcap", pcap_file(recs));
    struct Case {
        int sig;
        bool group;
        int status;
    } cases[] = {{SIGINT, true, 130}, {SIGTERM, false, 143}};
    const unsigned jobs = 3;
    for (const Case &c : cases) {
        const std::string what = strsignal(c.sig);
        const std::string out = dir.file("stopped.out"), err = dir.file("stopped.err");
        const std::string line = "exec '" + binary_dir() + "/bin/bastion' -j " + std::to_string(jobs) +
                                 " --split-size 64K -s '" + trace + "' >'" + out + "' 2>'" + err + "'";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setpgid(0, 0);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        // the workers are started first: hold them as soon as they are there
        std::vector<pid_t> held;
        for (int i = 0; i < 20000 && held.size() < jobs; i++) {
            for (pid_t k : children_of(pid))
                if (held.size() < jobs && std::find(held.begin(), held.end(), k) == held.end()) {
                    kill(k, SIGSTOP);
                    held.push_back(k);
                }
            usleep(100);
        }
        ASSERT_EQ(held.size(), jobs) << what;
        usleep(300000);   // the readers fill what the held workers leave them
        for (pid_t k : children_of(pid)) EXPECT_FALSE(maps_shm_file(k)) << what;
        kill(c.group ? -pid : pid, c.sig);
        usleep(100000);
        for (pid_t k : held) kill(k, SIGCONT);
        int st = 0;
        for (int i = 0; i < 3000 && waitpid(pid, &st, WNOHANG) == 0; i++) usleep(10000);
        ASSERT_TRUE(WIFEXITED(st)) << what;
        EXPECT_EQ(WEXITSTATUS(st), c.status) << what;
        // nothing of the run is left
        usleep(50000);
        EXPECT_TRUE(kill(-pid, 0) != 0 && errno == ESRCH) << what << ": a process of the run is left";
        EXPECT_EQ(read_text(err), "") << what;

        const std::string text = read_text(out);
        const size_t at = text.find("packets read: ");
        ASSERT_NE(at, std::string::npos) << what << "\n" << text;
        const uint64_t n = std::stoull(text.substr(at + 14));
        ASSERT_GT(n, 0u) << what;
        ASSERT_LT(n, recs.size()) << what;
        std::vector<PcapRecord> head(recs.begin(), recs.begin() + long(n));
        const Ran expected = bastion("-s '" + dir.write("head.pcap", pcap_file(head)) + "'");
        ASSERT_EQ(expected.status, 0);
        std::string as_ended = text;
        for (size_t k; (k = as_ended.find("\tstopped\t")) != std::string::npos;) as_ended.replace(k, 9, "\tend_of_input\t");
        EXPECT_EQ(as_ended, expected.out) << what;
    }
}

// The progress line over ranges: where the reading is in the traces' bytes,
// and in the end every packet and every flow.
TEST(BastionRanges, TheProgressLineCountsEveryReader) {
    TempDir dir;
    const std::string one = dir.write("one.pcap", mixed_trace(1700000000));
    const Ran alone = bastion("-q --progress '" + one + "'");
    const Ran jr = bastion("-q --progress -j 3 --split-size 200 '" + one + "'");
    ASSERT_EQ(alone.status, 0);
    ASSERT_EQ(jr.status, 0) << jr.err;
    // the last state of the line: the part after its last redraw
    auto last = [](const std::string &err) {
        const std::string line = err.substr(err.rfind('\r') + 1);
        return line.substr(0, line.find(" packets/s"));
    };
    auto counts = [&](const std::string &err) {
        const std::string l = last(err);
        return l.substr(0, l.rfind(", "));   // the rate differs
    };
    EXPECT_NE(last(jr.err).find("(100%)"), std::string::npos) << jr.err;
    EXPECT_EQ(counts(jr.err), counts(alone.err));
    EXPECT_EQ(jr.err.back(), '\n');
}

}  // namespace
