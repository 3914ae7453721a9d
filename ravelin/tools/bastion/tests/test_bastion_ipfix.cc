// bastion's IPFIX export: the bytes of the templates and records, how
// records are packed into messages, and the export read back by a real
// collector (nfdump's nfcapd), from a file, and to a port where none listens.
#include <arpa/inet.h>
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
#include "packet_builder.h"

using namespace suite_testing;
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

TEST(BastionIpfix, ACollectorStoresEveryRecord) {
    if (run_command("command -v nfcapd && command -v nfdump").status != 0)
        GTEST_SKIP() << "nfdump is not installed (scripts/install-deps brings it)";
    TempDir dir;
    const int port = free_port();
    const pid_t collector = fork();
    if (collector == 0) {
        execlp("nfcapd", "nfcapd", "-b", "127.0.0.1", "-p", std::to_string(port).c_str(), "-w",
               dir.path().c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100 && !port_taken(port); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(port_taken(port)) << "nfcapd did not start on port " << port;
    const CommandResult r =
        run_command(bastion() + " -o csv -s --ipfix udp:127.0.0.1:" + std::to_string(port) + kTraces);
    // SIGTERM makes nfcapd store what it holds and close its file
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(collector, SIGTERM);
    int status;
    waitpid(collector, &status, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> want = expected_records(csv_flows(r.out), false);
    EXPECT_EQ(line_of(r.err, "IPFIX records sent"), "IPFIX records sent: " + std::to_string(want.size()));
    EXPECT_EQ(line_of(r.err, "IPFIX send errors"), "IPFIX send errors: 0");

    std::string stored;
    if (DIR *d = opendir(dir.path().c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind("nfcapd.2", 0) == 0) stored = dir.file(e->d_name);
        closedir(d);
    }
    ASSERT_FALSE(stored.empty()) << "nfcapd stored no file";
    const CommandResult back =
        run_command("TZ=UTC nfdump -q -N -r " + stored + " -o 'fmt:%sa,%sp,%da,%dp,%pr,%pkt,%byt,%ts,%te'");
    ASSERT_EQ(back.status, 0) << back.err;
    std::vector<std::string> got;
    std::istringstream in(back.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream l(line);
        for (std::string v; std::getline(l, v, ',');) {
            v.erase(0, v.find_first_not_of(' '));
            v.erase(v.find_last_not_of(' ') + 1);
            f.push_back(v);
        }
        ASSERT_EQ(f.size(), 9u) << line;
        // the times: "2026-12-18 15:13:43.994" in UTC, to milliseconds
        for (int i = 7; i < 9; i++) {
            std::tm tm = {};
            ASSERT_TRUE(strptime(f[i].c_str(), "%Y-%m-%d %H:%M:%S", &tm)) << f[i];
            f[i] = std::to_string(timegm(&tm)) + f[i].substr(f[i].find('.') + 1, 3);
        }
        const std::string proto = f[4] == "TCP" ? "6" : f[4] == "UDP" ? "17" : f[4];
        got.push_back(f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + proto + "," + f[5] + "," + f[6] + "," +
                      f[7] + "," + f[8]);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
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

// Nobody listens: the refusals are counted and said, the run goes on
TEST(BastionIpfix, ARefusedPortIsCountedNotSilent) {
    const CommandResult r =
        run_command(bastion() + " -q -s --ipfix udp:127.0.0.1:" + std::to_string(free_port()) + kTraces);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string errors = line_of(r.out, "IPFIX send errors: ");
    ASSERT_FALSE(errors.empty()) << r.out;
    EXPECT_NE(errors, "IPFIX send errors: 0");
    EXPECT_NE(r.err.find("messages not sent (Connection refused)"), std::string::npos) << r.err;
}

TEST(BastionIpfix, RefusedCommandLines) {
    const char *const cases[] = {
        "--ipfix tcp:127.0.0.1:4739",        // only UDP
        "--ipfix udp:nohost",                // no port
        "--ipfix udp:127.0.0.1:4739 -j 2",   // one process exports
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
