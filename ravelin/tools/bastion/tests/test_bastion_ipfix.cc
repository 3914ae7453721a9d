// bastion's IPFIX export: the bytes of the templates and records, how
// records are packed into messages, and the export read back by a real
// collector (nfdump's nfcapd), from a file, and to a port where none listens;
// with -j and through the stages of a cluster run, the export of one process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipfix.h"
#include "bastion_frames.h"
#include "packet_builder.h"

using namespace suite_testing;
using bastion_test::udp;
using bastion::IpfixEncoder;
using bastion::IpfixRecord;

namespace {

using B = std::vector<uint8_t>;

IpfixRecord v4_record() {
    IpfixRecord r;
    const uint8_t src[] = {10, 0, 0, 1}, dst[] = {192, 0, 2, 1};
    std::copy(src, src + 4, r.source);
    std::copy(dst, dst + 4, r.destination);
    r.source_port = 40000;
    r.destination_port = 80;
    r.protocol = 6;
    r.start_ms = 1000123;
    r.end_ms = 1000456;
    r.packets = 5;
    r.octets = 411;
    r.application = "HTTP";
    r.category = "Web";
    return r;
}

uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t get16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }

// A small IPFIX reader: the messages of a stream, their headers, the
// templates they define and every data record as a map of element to value
// (numbers and addresses as text).
struct Message {
    uint32_t sequence = 0, domain = 0;
    size_t length = 0;
    bool templates = false;
    std::vector<uint16_t> set_ids;
    std::vector<std::map<uint16_t, std::string>> records;
};

std::vector<Message> read_stream(const B &bytes) {
    std::vector<Message> out;
    std::map<uint16_t, std::vector<std::pair<uint16_t, uint16_t>>> templates;
    size_t at = 0;
    while (at + 16 <= bytes.size()) {
        const uint8_t *m = &bytes[at];
        Message msg;
        EXPECT_EQ(get16(m), 10);
        msg.length = get16(m + 2);
        msg.sequence = get32(m + 8);
        msg.domain = get32(m + 12);
        if (msg.length < 16 || at + msg.length > bytes.size()) {
            ADD_FAILURE() << "message of " << msg.length << " bytes at " << at;
            return out;
        }
        for (size_t s = 16; s + 4 <= msg.length;) {
            const uint16_t id = get16(m + s), len = get16(m + s + 2);
            if (len < 4 || s + len > msg.length) {
                ADD_FAILURE() << "set of " << len << " bytes";
                return out;
            }
            msg.set_ids.push_back(id);
            const uint8_t *p = m + s + 4, *end = m + s + len;
            if (id == 2) {
                msg.templates = true;
                while (p + 4 <= end) {
                    const uint16_t tid = get16(p), n = get16(p + 2);
                    p += 4;
                    auto &fields = templates[tid];
                    fields.clear();
                    for (uint16_t i = 0; i < n; i++, p += 4) fields.push_back({get16(p), get16(p + 2)});
                }
            } else {
                const auto &fields = templates.at(id);
                while (p < end) {
                    std::map<uint16_t, std::string> rec;
                    for (auto [ie, flen] : fields) {
                        size_t n = flen;
                        if (flen == 0xffff) {
                            n = *p++;
                            if (n == 255) {
                                n = get16(p);
                                p += 2;
                            }
                        }
                        char text[INET6_ADDRSTRLEN];
                        if (ie == 8 || ie == 12 || ie == 27 || ie == 28)
                            rec[ie] = inet_ntop(n == 4 ? AF_INET : AF_INET6, p, text, sizeof text);
                        else if (flen == 0xffff)
                            rec[ie] = std::string(reinterpret_cast<const char *>(p), n);
                        else
                            rec[ie] = std::to_string(n == 1 ? *p : n == 2 ? get16(p) : n == 4 ? get32(p) : get64(p));
                        p += n;
                    }
                    msg.records.push_back(rec);
                }
            }
            s += len;
        }
        out.push_back(msg);
        at += msg.length;
    }
    EXPECT_EQ(at, bytes.size()) << "bytes after the last message";
    return out;
}

// A stream with the export time of every message set to 0: all that may
// differ between two exports of the same flows.
B without_export_times(B bytes) {
    for (size_t at = 0; at + 16 <= bytes.size();) {
        const size_t n = get16(&bytes[at + 2]);
        if (n < 16) break;
        std::fill(bytes.begin() + long(at + 4), bytes.begin() + long(at + 8), 0);
        at += n;
    }
    return bytes;
}

TEST(BastionIpfix, TemplateSetDescribesBothAddressFamilies) {
    const B tail = {0x00, 0x07, 0x00, 0x02, 0x00, 0x0b, 0x00, 0x02, 0x00, 0x04, 0x00, 0x01, 0x00, 0x98, 0x00, 0x08,
                    0x00, 0x99, 0x00, 0x08, 0x00, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x08, 0x00, 0x60, 0xff, 0xff,
                    0x01, 0x74, 0xff, 0xff};
    B want = {0x00, 0x02, 0x00, 100,                            // template set, its length
              0x01, 0x00, 0x00, 11, 0x00, 8, 0x00, 4, 0x00, 12, 0x00, 4};   // 256: IPv4
    want.insert(want.end(), tail.begin(), tail.end());
    const B v6 = {0x01, 0x01, 0x00, 11, 0x00, 27, 0x00, 16, 0x00, 28, 0x00, 16};   // 257: IPv6
    want.insert(want.end(), v6.begin(), v6.end());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(bastion::ipfix_template_set(), want);
}

// The nanosecond templates are the others with their own IDs and the two
// time elements, flowStartNanoseconds and flowEndNanoseconds
TEST(BastionIpfix, NanosecondTemplatesHaveTheirOwnIds) {
    B want = bastion::ipfix_template_set();
    const size_t second = 4 + 4 + 11 * 4;   // the IPv6 template, after the set's head and the IPv4 one
    for (size_t t : {size_t(4), second}) {
        want[t + 1] += 2;                      // 256 to 258, 257 to 259
        want[t + 4 + 5 * 4 + 1] = 156;         // flowStartMilliseconds (152)
        want[t + 4 + 6 * 4 + 1] = 157;         // flowEndMilliseconds (153)
    }
    EXPECT_EQ(bastion::ipfix_template_set(bastion::IpfixTime::NS), want);
    EXPECT_EQ(bastion::ipfix_template_id(false, bastion::IpfixTime::NS), 258);
    EXPECT_EQ(bastion::ipfix_template_id(true, bastion::IpfixTime::NS), 259);
}

// dateTimeNanoseconds: seconds since 1900, and a fraction that a reader
// cutting it back to nanoseconds finds exact
TEST(BastionIpfix, NanosecondsInNtpFormat) {
    constexpr uint64_t era = 2208988800u;   // 1900 to 1970
    const struct {
        uint64_t ns, seconds, fraction;
    } cases[] = {
        {0, era, 0},
        {958, era, 4115},   // 958 * 2^32 / 10^9 = 4114.58, rounded up
        {1797634297000000958ull, era + 1797634297, 4115},
        {999999999, era, 4294967292u},   // the fraction's last step below a whole second
    };
    for (const auto &c : cases) {
        const uint64_t t = bastion::ipfix_ntp_time(c.ns);
        EXPECT_EQ(t >> 32, c.seconds) << c.ns;
        EXPECT_EQ(t & 0xffffffff, c.fraction) << c.ns;
    }
    for (uint64_t ns = 0; ns < 1000000000; ns += 999983) {   // a prime step: every kind of remainder
        for (uint64_t each : {ns, ns + 1, ns + 958}) {
            const uint64_t fraction = bastion::ipfix_ntp_time(each) & 0xffffffff;
            ASSERT_EQ((fraction * 1000000000) >> 32, each % 1000000000) << each;
        }
    }
}

TEST(BastionIpfix, DataRecordBytes) {
    B got;
    bastion::ipfix_put_record(got, v4_record());
    const B want = {10, 0, 0, 1, 192, 0, 2, 1, 0x9c, 0x40, 0x00, 80, 6,
                    0, 0, 0, 0, 0, 0x0f, 0x42, 0xbb,   // 1000123 ms
                    0, 0, 0, 0, 0, 0x0f, 0x44, 0x08,   // 1000456 ms
                    0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x01, 0x9b, 4, 'H', 'T', 'T', 'P', 3, 'W', 'e', 'b'};
    EXPECT_EQ(got, want);
}

// A name of 255 bytes or more takes the three-byte length
TEST(BastionIpfix, LongNamesTakeTheLongLengthForm) {
    const struct {
        size_t length;
        B prefix;
    } cases[] = {{0, {0}}, {254, {254}}, {255, {255, 0x00, 0xff}}, {300, {255, 0x01, 0x2c}}};
    for (const auto &c : cases) {
        IpfixRecord r = v4_record();
        r.application = std::string(c.length, 'a');
        r.category = "";
        B got;
        bastion::ipfix_put_record(got, r);
        const size_t at = 45;   // past the fixed-length elements
        ASSERT_EQ(got.size(), at + c.prefix.size() + c.length + 1) << c.length;
        EXPECT_EQ(B(got.begin() + at, got.begin() + long(at + c.prefix.size())), c.prefix) << c.length;
        EXPECT_EQ(got.back(), 0) << "the empty category after a name of " << c.length;
    }
}

TEST(BastionIpfix, AFlowIsTheClientsRecordAndTheServersReversed) {
    rvl_flows_record_t f = {};
    f.protocol = "DNS";
    f.category = "Network";
    f.transport = 17;
    f.ip_version = 6;
    std::strcpy(f.client_ip, "2001:db8::1");
    std::strcpy(f.server_ip, "2001:db8::53");
    f.client_port = 5353;
    f.server_port = 53;
    f.first_seen = {1000, 999999999};   // milliseconds are cut, not rounded
    f.last_seen = {1002, 1000000};
    f.client_packets = 2;
    f.server_packets = 1;
    f.client_bytes = 150;
    f.server_bytes = 300;
    const std::vector<IpfixRecord> r = bastion::ipfix_records(f);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].v6 && r[1].v6);
    EXPECT_EQ(r[0].start_ms, 1000999u);
    EXPECT_EQ(r[0].end_ms, 1002001u);
    EXPECT_EQ(r[0].source_port, 5353);
    EXPECT_EQ(r[0].packets, 2u);
    EXPECT_EQ(r[0].octets, 150u);
    EXPECT_EQ(r[1].source_port, 53);
    EXPECT_EQ(r[1].destination_port, 5353);
    EXPECT_EQ(r[1].source[15], 0x53);
    EXPECT_EQ(r[1].destination[15], 0x01);
    EXPECT_EQ(r[1].packets, 1u);
    EXPECT_EQ(r[1].octets, 300u);
    EXPECT_EQ(r[1].application, "DNS");
    EXPECT_EQ(r[1].category, "Network");
    // a server that sent nothing has no record
    f.server_packets = 0;
    EXPECT_EQ(bastion::ipfix_records(f).size(), 1u);
}

// Messages stay under their limit, count the records before them, carry
// the templates at the start and every few messages, and a failed send
// still advances the sequence (the collector sees the gap).
TEST(BastionIpfix, MessagesAndSequenceNumbers) {
    B stream;
    std::vector<size_t> sizes;
    int calls = 0;
    IpfixEncoder e(
        [&](const uint8_t *p, size_t n) {
            sizes.push_back(n);
            stream.insert(stream.end(), p, p + n);
            return ++calls != 2;   // the second message is lost
        },
        [] { return uint32_t(1234); }, 7, 400, 3);
    for (int i = 0; i < 60; i++) {
        IpfixRecord r = v4_record();
        r.v6 = i % 7 == 0;   // both kinds in one message: a set for each run of one kind
        r.packets = uint64_t(i);
        e.add(r);
    }
    e.flush();
    const std::vector<Message> m = read_stream(stream);
    ASSERT_GE(m.size(), 7u);
    uint64_t before = 0, records = 0;
    for (size_t i = 0; i < m.size(); i++) {
        EXPECT_LE(m[i].length, 400u);
        EXPECT_EQ(m[i].length, sizes[i]);
        EXPECT_EQ(m[i].domain, 7u);
        EXPECT_EQ(m[i].sequence, before) << "message " << i;
        EXPECT_EQ(m[i].templates, i % 3 == 0) << "message " << i;
        for (size_t s = 1; s < m[i].set_ids.size(); s++) EXPECT_NE(m[i].set_ids[s], m[i].set_ids[s - 1]);
        for (const auto &r : m[i].records) EXPECT_EQ(r.at(2), std::to_string(records++));
        before += m[i].records.size();
    }
    EXPECT_EQ(get32(&stream[4]), 1234u);   // the export time
    EXPECT_EQ(records, 60u);
    EXPECT_EQ(e.send_errors, 1u);
    EXPECT_EQ(e.messages_sent, m.size() - 1);
    EXPECT_EQ(e.records_sent, 60 - m[1].records.size());
}

// ---- bastion end to end ----

struct Flow {
    std::map<std::string, std::string> f;
};

// bastion's CSV rows by field name (no field of the samples is quoted).
std::vector<Flow> csv_flows(const std::string &csv) {
    std::vector<Flow> out;
    std::istringstream in(csv);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::istringstream l(line);
        std::string v;
        while (std::getline(l, v, ',')) fields.push_back(v);
        if (names.empty()) {
            names = fields;
            continue;
        }
        Flow flow;
        for (size_t i = 0; i < names.size() && i < fields.size(); i++) flow.f[names[i]] = fields[i];
        out.push_back(flow);
    }
    return out;
}

// "12345.678901" to milliseconds, cut
std::string ms(const std::string &t) {
    const size_t dot = t.find('.');
    return t.substr(0, dot) + t.substr(dot + 1, 3);
}

// The records bastion's flows should become, each as
// "src,sport,dst,dport,proto,packets,octets,start,end" (sorted).
std::vector<std::string> expected_records(const std::vector<Flow> &flows, bool names) {
    std::vector<std::string> out;
    for (const Flow &fl : flows) {
        auto f = fl.f;
        const std::string times = "," + ms(f["first_seen"]) + "," + ms(f["last_seen"]);
        const std::string tail = names ? "," + f["protocol"] + "," + f["category"] : "";
        out.push_back(f["client_ip"] + "," + f["client_port"] + "," + f["server_ip"] + "," + f["server_port"] + "," +
                      f["transport"] + "," + f["client_packets"] + "," + f["client_bytes"] + times + tail);
        if (f["server_packets"] != "0")
            out.push_back(f["server_ip"] + "," + f["server_port"] + "," + f["client_ip"] + "," + f["client_port"] +
                          "," + f["transport"] + "," + f["server_packets"] + "," + f["server_bytes"] + times + tail);
    }
    std::sort(out.begin(), out.end());
    return out;
}

const std::string kTraces = " " + source_dir() + "/samples/http.pcap " + source_dir() + "/samples/dns.pcap";

std::string bastion() { return binary_dir() + "/bin/bastion"; }

// A loopback UDP port nothing listens on now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool port_taken(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool taken = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
    close(fd);
    return taken;
}

std::string line_of(const std::string &text, const std::string &start) {
    const size_t at = text.find(start);
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

bool have_nfdump() { return run_command("command -v nfcapd && command -v nfdump").status == 0; }

// What nfcapd, on a loopback port of its own, stores of bastion's export with
// these options: bastion's result, and each record nfdump reads back as
// "src,sport,dst,dport,proto,packets,octets,start,end" (sorted; the times in
// milliseconds).
struct Collected {
    CommandResult run;
    std::vector<std::string> records;
};
Collected collected(const std::string &options) {
    Collected c;
    TempDir dir;
    const int port = free_port();
    const pid_t collector = fork();
    if (collector == 0) {
        execlp("nfcapd", "nfcapd", "-b", "127.0.0.1", "-p", std::to_string(port).c_str(), "-w",
               dir.path().c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100 && !port_taken(port); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(port_taken(port)) << "nfcapd did not start on port " << port;
    c.run = run_command(bastion() + " " + options + " --ipfix udp:127.0.0.1:" + std::to_string(port) + kTraces);
    // SIGTERM makes nfcapd store what it holds and close its file
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(collector, SIGTERM);
    int status;
    waitpid(collector, &status, 0);

    std::string stored;
    if (DIR *d = opendir(dir.path().c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind("nfcapd.2", 0) == 0) stored = dir.file(e->d_name);
        closedir(d);
    }
    EXPECT_FALSE(stored.empty()) << "nfcapd stored no file";
    if (stored.empty()) return c;
    const CommandResult back =
        run_command("TZ=UTC nfdump -q -N -r " + stored + " -o 'fmt:%sa,%sp,%da,%dp,%pr,%pkt,%byt,%ts,%te'");
    EXPECT_EQ(back.status, 0) << back.err;
    std::istringstream in(back.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream l(line);
        for (std::string v; std::getline(l, v, ',');) {
            v.erase(0, v.find_first_not_of(' '));
            v.erase(v.find_last_not_of(' ') + 1);
            f.push_back(v);
        }
        EXPECT_EQ(f.size(), 9u) << line;
        if (f.size() != 9) continue;
        // the times: "2026-12-18 15:13:43.994" in UTC, to milliseconds
        for (int i = 7; i < 9; i++) {
            std::tm tm = {};
            EXPECT_TRUE(strptime(f[i].c_str(), "%Y-%m-%d %H:%M:%S", &tm)) << f[i];
            f[i] = std::to_string(timegm(&tm)) + f[i].substr(f[i].find('.') + 1, 3);
        }
        const std::string proto = f[4] == "TCP" ? "6" : f[4] == "UDP" ? "17" : f[4];
        c.records.push_back(f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + proto + "," + f[5] + "," + f[6] +
                            "," + f[7] + "," + f[8]);
    }
    std::sort(c.records.begin(), c.records.end());
    return c;
}

TEST(BastionIpfix, ACollectorStoresEveryRecord) {
    if (!have_nfdump()) GTEST_SKIP() << "nfdump is not installed (scripts/install-deps brings it)";
    const Collected c = collected("-o csv -s");
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    const std::vector<std::string> want = expected_records(csv_flows(c.run.out), false);
    EXPECT_EQ(line_of(c.run.err, "IPFIX records sent"), "IPFIX records sent: " + std::to_string(want.size()));
    EXPECT_EQ(line_of(c.run.err, "IPFIX send errors"), "IPFIX send errors: 0");
    EXPECT_EQ(c.records, want);
}

// -j sends the collector what one process does; with nanoseconds it stores
// the same records (nfcapd 1.7 keeps no time of templates 258 and 259: their
// times are left out here)
TEST(BastionIpfix, ACollectorStoresTheSameRecordsFromWorkers) {
    if (!have_nfdump()) GTEST_SKIP() << "nfdump is not installed (scripts/install-deps brings it)";
    const Collected one = collected("-o csv -s");
    ASSERT_EQ(one.run.status, 0) << one.run.err;
    ASSERT_FALSE(one.records.empty());
    const Collected jobs = collected("-o csv -s -j 3");
    ASSERT_EQ(jobs.run.status, 0) << jobs.run.err;
    EXPECT_EQ(jobs.records, one.records);
    EXPECT_EQ(line_of(jobs.run.err, "IPFIX records sent"), line_of(one.run.err, "IPFIX records sent"));
    auto untimed = [](std::vector<std::string> records) {
        for (std::string &r : records) r = r.substr(0, r.rfind(',', r.rfind(',') - 1));
        std::sort(records.begin(), records.end());
        return records;
    };
    const Collected ns = collected("-q -j 3 --ipfix-time ns");
    ASSERT_EQ(ns.run.status, 0) << ns.run.err;
    EXPECT_EQ(untimed(ns.records), untimed(one.records));
}

TEST(BastionIpfix, TheFileHoldsEveryRecordWithItsNames) {
    TempDir dir;
    const std::string file = dir.file("flows.ipfix"), summary = dir.file("s.json");
    const CommandResult r =
        run_command(bastion() + " -o csv --summary-file " + summary + " --ipfix-file " + file + kTraces);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> want = expected_records(csv_flows(r.out), true);
    std::vector<std::string> got;
    const std::vector<Message> m = read_stream(read_file(file));
    ASSERT_FALSE(m.empty());
    EXPECT_TRUE(m[0].templates);
    for (const Message &msg : m) {
        EXPECT_LE(msg.length, 1400u);
        for (const auto &rec : msg.records)
            got.push_back(rec.at(8) + "," + rec.at(7) + "," + rec.at(12) + "," + rec.at(11) + "," + rec.at(4) + "," +
                          rec.at(2) + "," + rec.at(1) + "," + rec.at(152) + "," + rec.at(153) + "," + rec.at(96) +
                          "," + rec.at(372));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    const std::string json(reinterpret_cast<const char *>(read_file(summary).data()), read_file(summary).size());
    EXPECT_NE(json.find("\"ipfix\": {\"records_sent\": " + std::to_string(want.size()) + ", \"messages_sent\": " +
                        std::to_string(m.size()) + ", \"send_errors\": 0}"),
              std::string::npos)
        << json;
}

// Nobody listens: the refusals are counted and said, the run goes on; with
// -j the merging process's exporter counts them
TEST(BastionIpfix, ARefusedPortIsCountedNotSilent) {
    for (const char *jobs : {"", " -j 3"}) {
        const CommandResult r =
            run_command(bastion() + jobs + " -q -s --ipfix udp:127.0.0.1:" + std::to_string(free_port()) + kTraces);
        EXPECT_EQ(r.status, 0) << jobs << ": " << r.err;
        const std::string errors = line_of(r.out, "IPFIX send errors: ");
        ASSERT_FALSE(errors.empty()) << jobs << ": " << r.out;
        EXPECT_NE(errors, "IPFIX send errors: 0") << jobs;
        EXPECT_NE(r.err.find("messages not sent (Connection refused)"), std::string::npos) << jobs << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << jobs << ": " << r.err;
    }
}

const std::string kMoreTraces =
    kTraces + " " + source_dir() + "/samples/tls.pcap " + source_dir() + "/samples/mixed.pcap.gz";

// Workers and one process export the same messages (only the export time of
// each may differ): the records of each flow travel beside its line and go
// out in the order of the lines, with -q and --fields too, from one reader
// (a compressed trace) and from a reader for each range of a file
TEST(BastionIpfix, WorkersExportWhatOneProcessDoes) {
    TempDir dir;
    const struct {
        const char *options;
        const char *time;
    } cases[] = {
        {"-j 3", ""},
        {"-j 3 -q", ""},
        {"-j 2 --fields protocol,client_port", ""},
        {"-j 3 --split-size 1K", ""},
        {"-j 3 -q --split-size 1K", " --ipfix-time ns"},
        {"-j 3", " --ipfix-time ns"},
    };
    std::map<std::string, CommandResult> one;
    for (const auto &c : cases) {
        const std::string file = dir.file("flows.ipfix"), alone = dir.file(*c.time ? "one-ns.ipfix" : "one.ipfix");
        if (!one.count(c.time)) {
            one[c.time] = run_command(bastion() + " -s --ipfix-file " + alone + c.time + kMoreTraces);
            ASSERT_EQ(one[c.time].status, 0) << one[c.time].err;
        }
        const CommandResult r =
            run_command(bastion() + " -s " + c.options + " --ipfix-file " + file + c.time + kMoreTraces);
        ASSERT_EQ(r.status, 0) << c.options << c.time << ": " << r.err;
        const B want = read_file(alone), got = read_file(file);
        ASSERT_GT(read_stream(want).size(), 1u) << "more than one message";
        EXPECT_EQ(without_export_times(got), without_export_times(want)) << c.options << c.time;
        for (const char *count : {"IPFIX records sent: ", "IPFIX messages sent: "})
            EXPECT_EQ(line_of(r.out, count), line_of(one[c.time].out, count)) << c.options << c.time;
    }
}

// A nanosecond trace's times reach the records whole: templates 258 and 259,
// flowStartNanoseconds and flowEndNanoseconds, from one process and from -j
TEST(BastionIpfix, NanosecondTimesAreExact) {
    TempDir dir;
    std::vector<PcapRecord> packets(2);
    packets[0].sec = 1797634297;
    packets[0].frac = 958;
    packets[0].frame = udp("10.0.0.1", "10.0.0.2", 5000, 53, "query").build();
    packets[1].sec = 1797634298;
    packets[1].frac = 999999999;
    packets[1].frame = udp("10.0.0.2", "10.0.0.1", 53, 5000, "reply").build();
    PcapOptions ns;
    ns.nanoseconds = true;
    const std::string trace = dir.write("ns.pcap", pcap_file(packets, ns)), file = dir.file("flows.ipfix");
    for (const char *jobs : {"", " -j 2"}) {
        const CommandResult r = run_command(bastion() + jobs + " -q --ipfix-time ns --ipfix-file " + file + " " + trace);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Message> m = read_stream(read_file(file));
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].set_ids, (std::vector<uint16_t>{2, 258}));
        ASSERT_EQ(m[0].records.size(), 2u) << "the client's and the server's";
        for (const auto &rec : m[0].records) {
            EXPECT_EQ(rec.count(152), 0u);
            // back to seconds and nanoseconds since the epoch, the fraction cut
            auto epoch_ns = [](const std::string &v) {
                const uint64_t t = std::stoull(v);
                return std::to_string((t >> 32) - 2208988800u) + "." +
                       std::to_string((((t & 0xffffffff) * 1000000000) >> 32) + 1000000000).substr(1);
            };
            EXPECT_EQ(epoch_ns(rec.at(156)), "1797634297.000000958") << jobs;
            EXPECT_EQ(epoch_ns(rec.at(157)), "1797634298.999999999") << jobs;
        }
    }
}

// The stages of a cluster run: reduces given --ipfix-records encode each
// flow's records beside its line, and the merge exports them as one process
// does; a merge refuses reduced files that hold none, or of other times, and
// leaves no file then
TEST(BastionIpfix, TheMergeOfAClusterRunExportsWhatOneProcessDoes) {
    TempDir dir;
    const std::string job = dir.file("job"), traces = kMoreTraces.substr(1);
    std::istringstream names(traces);
    std::vector<std::string> each;
    for (std::string t; names >> t;) each.push_back(t);
    ASSERT_EQ(run_command("mkdir " + job).status, 0);
    std::string folders;
    for (size_t i = 0; i < each.size(); i++) {
        const std::string folder = job + "/map-000" + std::to_string(i);
        const CommandResult map = run_command(bastion() + " --map-to " + folder + " --partitions 2 " + each[i]);
        ASSERT_EQ(map.status, 0) << map.err;
        folders += " " + folder;
    }
    auto reduce = [&](const std::string &records) {
        for (int k = 0; k < 2; k++) {
            const CommandResult r = run_command(bastion() + " --reduce-to " + job + "/reduced-000" + std::to_string(k) +
                                                " --partition " + std::to_string(k) + " --partitions 2" + records +
                                                folders);
            ASSERT_EQ(r.status, 0) << r.err;
        }
    };
    const std::string file = dir.file("merged.ipfix"), alone = dir.file("one.ipfix");
    const struct {
        const char *records;   // the reduces'
        const char *time;      // the merge's
        const char *refused;   // the merge's complaint, or null
    } cases[] = {
        {" --ipfix-records ms", "", nullptr},
        {" --ipfix-records ns", " --ipfix-time ns", nullptr},
        {"", "", "its flows have no IPFIX records"},
        {" --ipfix-records ms", " --ipfix-time ns", "its IPFIX records are damaged or of other times"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.records) + " then" + c.time);
        reduce(c.records);
        unlink(file.c_str());
        const CommandResult one = run_command(bastion() + " -s --ipfix-file " + alone + c.time + kMoreTraces);
        const CommandResult merged = run_command(bastion() + " -s --merge " + job + " --partitions 2 --ipfix-file " +
                                                 file + c.time + kMoreTraces);
        if (c.refused) {
            EXPECT_EQ(merged.status, 1);
            EXPECT_NE(merged.err.find(c.refused), std::string::npos) << merged.err;
            EXPECT_EQ(access(file.c_str(), F_OK), -1) << "no IPFIX file";
            continue;
        }
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, one.out);
        EXPECT_EQ(without_export_times(read_file(file)), without_export_times(read_file(alone)));
    }

    // A merge stopped while it waits on a reduced file (here a pipe that
    // nobody writes) leaves no part of its IPFIX file behind.
    reduce(" --ipfix-records ms");
    unlink(file.c_str());
    const std::string fifo = job + "/reduced-0001";
    ASSERT_EQ(unlink(fifo.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string merge = "exec " + bastion() + " -q --merge " + job + " --partitions 2 --ipfix-file " + file +
                              kMoreTraces + " 2>/dev/null";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", merge.c_str(), (char *)nullptr);
        _exit(127);
    }
    // the merge has its handlers once it opens the reduced files: a writer
    // can open the pipe from then on
    int writer = -1;
    for (int i = 0; i < 3000 && writer < 0; i++) {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(writer, 0) << "the merge never opened the reduced files";
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    DIR *d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    for (struct dirent *e; (e = readdir(d));)
        EXPECT_EQ(std::string(e->d_name).find("merged.ipfix"), std::string::npos) << e->d_name << " was left";
    closedir(d);
}

TEST(BastionIpfix, RefusedCommandLines) {
    const char *const cases[] = {
        "--ipfix tcp:127.0.0.1:4739",        // only UDP
        "--ipfix udp:nohost",                // no port
        "--ipfix-file x.ipfix --reduce-to r --partition 0 --partitions 2",   // the merge exports, not a reduce
        "--ipfix-records ms",                // a reduce's alone
        "--ipfix-time us",
        "--ipfix udp:127.0.0.1:4739 --ipfix-file x.ipfix",
        "--ipfix-file ''",
    };
    for (const char *c : cases) {
        const CommandResult r = run_command(bastion() + " " + c + kTraces);
        EXPECT_EQ(r.status, 1) << c;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c;
    }
}

}  // namespace
