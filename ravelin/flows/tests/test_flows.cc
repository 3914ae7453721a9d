// The flow-naming API against bastion itself: the records of the sample
// traces, printed with the API's formatting functions as bastion prints JSON,
// must be bastion's lines, in its order; the counts its summary; and handles
// that share out a trace between processes (as bastion -j does) give the same
// flows once their records are put in order by the keys they carry.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "packet_builder.h"
#include "plover.h"
#include "ravelin_flows.h"

using namespace suite_testing;

namespace {

// The text of a field of a record, however long.
std::string field_text(const rvl_flows_field_t *f, const rvl_flows_record_t &r, const rvl_flows_text_options_t &o) {
    std::string text(rvl_flows_field_text(f, &r, &o, nullptr, 0), '\0');
    rvl_flows_field_text(f, &r, &o, text.data(), text.size() + 1);
    return text;
}

// One record as a line of bastion -o json, from the API's field table.
std::string json_line(const rvl_flows_record_t &r, int digits, bool explain) {
    const rvl_flows_text_options_t o{RVL_FLOWS_FORMAT_JSON, digits, false};
    std::string j = "{";
    for (size_t i = 0; i < rvl_flows_field_count(); i++) {
        const rvl_flows_field_t *f = rvl_flows_field(i);
        if (f->explain && !explain) continue;
        j += std::string(j.size() > 1 ? "," : "") + '"' + f->name + "\":" + field_text(f, r, o);
    }
    return j + "}\n";
}

struct Line {
    uint64_t ended_at, rank, refresh;
    std::string text;
};

struct Collect {
    int digits = 6;
    bool explain = false;
    std::vector<Line> lines;
};

void collect(const rvl_flows_record_t *r, void *user) {
    Collect &c = *static_cast<Collect *>(user);
    c.lines.push_back({r->ended_at, r->rank, r->refresh, json_line(*r, c.digits, c.explain)});
}

std::string joined(const std::vector<Line> &lines) {
    std::string s;
    for (const Line &l : lines) s += l.text;
    return s;
}

// bastion's summary lines of where the packets went.
std::string count_lines(const rvl_flows_counts_t &c, bool filter) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "packets read: %" PRIu64 "\npackets in flows: %" PRIu64 "\n", c.packets_read,
                  c.packets_in_flows);
    std::string s = buf;
    if (filter) {
        std::snprintf(buf, sizeof buf, "packets refused by the filter: %" PRIu64 "\n", c.refused);
        s += buf;
    }
    for (int i = 0; i < RVL_FLOWS_UNMATCHED_COUNT; i++) {
        if (!c.unmatched[i]) continue;
        std::snprintf(buf, sizeof buf, "packets in no flow, %s: %" PRIu64 "\n",
                      rvl_flows_unmatched_text(rvl_flows_unmatched_t(i)), c.unmatched[i]);
        s += buf;
    }
    return s;
}

// Which of two processes owns a packet: both directions of a flow alike.
unsigned owner_of(plover_packet_t *packet) {
    uint8_t proto = 0;
    uint32_t rem = 0;
    const uint8_t *t = static_cast<const uint8_t *>(trace_get_transport(packet, &proto, &rem));
    if (!t || rem < 4 || (proto != 6 && proto != 17)) return 0;
    return unsigned((t[0] ^ t[1] ^ t[2] ^ t[3]) & 1);
}

// Reads the traces into a live handle. me < 0: every packet is fed;
// otherwise only those owner_of gives to me, the others move the clock.
void feed(rvl_flows_t *h, Collect &c, const std::vector<std::string> &uris, int me = -1) {
    plover_packet_t *packet = trace_create_packet();
    for (const std::string &uri : uris) {
        rvl_flows_set_input(h, uint32_t(&uri - uris.data()));
        plover_t *trace = trace_create(uri.c_str());
        ASSERT_FALSE(trace_is_err(trace)) << uri;
        ASSERT_NE(trace_start(trace), -1) << uri;
        c.digits = std::max(c.digits, trace_get_time_precision(trace));
        while (trace_read_packet(trace, packet) > 0) {
            if (me < 0 || owner_of(packet) == unsigned(me)) {
                ASSERT_GE(rvl_flows_packet(h, packet), 0) << rvl_flows_error(h);
            } else {
                rvl_flows_advance(h, trace_get_timespec(packet));
            }
        }
        trace_destroy(trace);
    }
    trace_destroy_packet(packet);
    rvl_flows_finish(h);
}

struct Case {
    std::string bastion_args;   // before the traces
    std::vector<std::string> local;
    bool anystart = false;
    bool explain = false;
    std::string filter;
    std::vector<std::string> traces;   // under samples/
};

std::vector<Case> cases() {
    std::vector<Case> list;
    for (const char *t : {"http.pcap", "tls.pcap", "ssh.pcap", "dns.pcap", "ftp.pcap", "ntp.pcap", "snmp.pcap",
                          "syslog.pcap", "mixed.pcap.gz"})
        list.push_back({"", {}, false, false, "", {t}});
    list.push_back({"--explain", {}, false, true, "", {"mixed.pcap.gz", "ftp.pcap"}});
    list.push_back({"-l 127.0.0.0/8 -l ::1 --anystart", {"127.0.0.0/8", "::1"}, true, false, "", {"mixed.pcap.gz"}});
    list.push_back({"-f 'udp or port 21'", {}, false, false, "udp or port 21", {"mixed.pcap.gz", "ftp.pcap"}});
    list.push_back({"", {}, false, false, "", {"http.pcap", "tls.pcap", "ssh.pcap", "dns.pcap", "ftp.pcap",
                                               "ntp.pcap", "snmp.pcap", "syslog.pcap"}});
    return list;
}

rvl_flows_options_t options_of(const Case &c, std::vector<const char *> &local) {
    rvl_flows_options_t o;
    rvl_flows_options_init(&o);
    for (const std::string &l : c.local) local.push_back(l.c_str());
    o.local = local.data();
    o.local_count = local.size();
    o.anystart = c.anystart;
    o.explain = c.explain;
    o.filter = c.filter.empty() ? nullptr : c.filter.c_str();
    return o;
}

std::string bastion(const std::string &args, const std::vector<std::string> &uris) {
    std::string line = binary_dir() + "/bin/bastion " + args;
    for (const std::string &u : uris) line += " '" + u + "'";
    CommandResult r = run_command(line);
    EXPECT_EQ(r.status, 0) << line << ": " << r.err;
    return r.out;
}

std::vector<std::string> paths(const Case &c) {
    std::vector<std::string> p;
    for (const std::string &t : c.traces) p.push_back(source_dir() + "/samples/" + t);
    return p;
}

}  // namespace

TEST(Flows, RecordsAndCountsAreBastions) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.bastion_args + " " + c.traces[0]);
        std::vector<std::string> uris = paths(c);
        std::vector<const char *> local;
        rvl_flows_options_t o = options_of(c, local);
        Collect got;
        got.explain = c.explain;
        char error[256];
        rvl_flows_t *h = rvl_flows_create(&o, collect, &got, error, sizeof error);
        ASSERT_NE(h, nullptr) << error;
        feed(h, got, uris);
        rvl_flows_counts_t counts;
        rvl_flows_get_counts(h, &counts);
        rvl_flows_destroy(h);

        EXPECT_EQ(joined(got.lines), bastion("-o json " + c.bastion_args, uris));
        EXPECT_EQ(counts.flows_reported, got.lines.size());
        EXPECT_EQ(counts.flows_open, 0u);
        std::string summary = bastion("-q -s " + c.bastion_args, uris);
        size_t at = summary.find("packets read:");
        ASSERT_NE(at, std::string::npos) << summary;
        size_t end = summary.find("\n(", at);   // the hint about --anystart
        EXPECT_EQ(count_lines(counts, !c.filter.empty()), summary.substr(at, end == std::string::npos ? end : end - at + 1));
    }
}

// Two processes, each with its own handle, own half of the flows each and
// learn the time of the other half: ordered by (ended_at, rank, refresh)
// their flows are those of one handle that saw everything.
TEST(Flows, HandlesThatShareATraceKeepItsOrder) {
    for (const Case &c : cases()) {
        if (!c.filter.empty()) continue;   // bastion -j filters in the reader
        SCOPED_TRACE(c.bastion_args + " " + c.traces[0]);
        std::vector<std::string> uris = paths(c);
        TempDir dir;
        std::vector<Line> all;
        size_t owned[2] = {0, 0};
        for (int me = 0; me < 2; me++) {
            std::string out = dir.file("worker" + std::to_string(me));
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                std::vector<const char *> local;
                rvl_flows_options_t o = options_of(c, local);
                Collect got;
                got.explain = c.explain;
                rvl_flows_t *h = rvl_flows_create(&o, collect, &got, nullptr, 0);
                if (!h) _exit(2);
                feed(h, got, uris, me);
                rvl_flows_destroy(h);
                FILE *f = std::fopen(out.c_str(), "w");
                if (!f) _exit(3);
                for (const Line &l : got.lines)
                    std::fprintf(f, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %s", l.ended_at, l.rank, l.refresh,
                                 l.text.c_str());
                _exit(std::fclose(f) == 0 ? 0 : 4);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            Bytes bytes = read_file(out);
            std::istringstream in(std::string(bytes.begin(), bytes.end()));
            std::string text;
            Line l;
            while (in >> l.ended_at >> l.rank >> l.refresh && in.get() == ' ' && std::getline(in, text)) {
                l.text = text + "\n";
                all.push_back(l);
                owned[me]++;
            }
        }
        std::stable_sort(all.begin(), all.end(), [](const Line &a, const Line &b) {
            return std::tie(a.ended_at, a.rank, a.refresh) < std::tie(b.ended_at, b.rank, b.refresh);
        });
        EXPECT_EQ(joined(all), bastion("-o json " + c.bastion_args, uris));
        if (c.traces.size() > 1) {
            EXPECT_TRUE(owned[0] && owned[1]) << "one process owned every flow";
        }
    }
}

TEST(Flows, ErrorsComeBackAsOneLine) {
    const char *bad_net[] = {"10.0.0.0/33"};
    const char *word_net[] = {"localnet"};
    struct {
        const char *what;
        const char *const *local;
        const char *filter;
        const char *message;
    } table[] = {
        {"prefix too long", bad_net, nullptr, "invalid local network \"10.0.0.0/33\" (an IPv4 or IPv6 address, optionally /bits)"},
        {"not an address", word_net, nullptr, "invalid local network \"localnet\""},
        {"bad filter", nullptr, "port nonsense", "invalid filter \"port nonsense\": "},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        rvl_flows_options_t o;
        rvl_flows_options_init(&o);
        o.local = c.local;
        o.local_count = c.local ? 1 : 0;
        o.filter = c.filter;
        char error[256] = "unchanged";
        EXPECT_EQ(rvl_flows_create(&o, nullptr, nullptr, error, sizeof error), nullptr);
        EXPECT_EQ(std::string(error).rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(std::strchr(error, '\n'), nullptr) << error;
        // what the handle refuses, the check refuses too
        if (c.local) {
            EXPECT_FALSE(rvl_flows_local_valid(c.local[0]));
        }
    }
    for (const char *good : {"10.0.0.0/8", "192.0.2.1", "2001:db8::/32", "::1/128"})
        EXPECT_TRUE(rvl_flows_local_valid(good)) << good;
    EXPECT_FALSE(rvl_flows_local_valid(nullptr));

    // one handle per process; once it is gone another may start
    char error[256];
    rvl_flows_t *first = rvl_flows_create(nullptr, nullptr, nullptr, error, sizeof error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(rvl_flows_create(nullptr, nullptr, nullptr, error, sizeof error), nullptr);
    EXPECT_EQ(std::string(error).rfind("another flow-naming handle is alive in this process", 0), 0u) << error;
    // modules can be listed meanwhile, and the handle still names flows after
    int modules = rvl_flows_foreach_module(nullptr, nullptr);
    EXPECT_GT(modules, 100);
    rvl_flows_destroy(first);
    rvl_flows_t *second = rvl_flows_create(nullptr, nullptr, nullptr, error, sizeof error);
    EXPECT_NE(second, nullptr) << error;
    rvl_flows_destroy(second);
    EXPECT_EQ(rvl_flows_foreach_module(nullptr, nullptr), modules);
}

// A handle destroyed with flows open frees them, and the next one starts
// from an empty table with its own options.
TEST(Flows, DestroyForgetsOpenFlows) {
    Collect got;
    rvl_flows_t *h = rvl_flows_create(nullptr, collect, &got, nullptr, 0);
    ASSERT_NE(h, nullptr);
    plover_packet_t *packet = trace_create_packet();
    plover_t *trace = trace_create((source_dir() + "/samples/dns.pcap").c_str());
    ASSERT_NE(trace_start(trace), -1);
    while (trace_read_packet(trace, packet) > 0) rvl_flows_packet(h, packet);
    trace_destroy(trace);
    trace_destroy_packet(packet);
    rvl_flows_counts_t counts;
    rvl_flows_get_counts(h, &counts);
    EXPECT_GT(counts.flows_open, 0u);
    rvl_flows_destroy(h);

    h = rvl_flows_create(nullptr, collect, &got, nullptr, 0);
    ASSERT_NE(h, nullptr);
    rvl_flows_get_counts(h, &counts);
    EXPECT_EQ(counts.flows_open, 0u);
    EXPECT_EQ(counts.packets_read, 0u);
    EXPECT_EQ(rvl_flows_index(h), 0u);
    rvl_flows_destroy(h);
}

// The index counts packets and clock calls from where the caller set it;
// flows ended by the finish carry RVL_FLOWS_AT_FINISH.
TEST(Flows, IndexCountsPacketsAndClockCalls) {
    Collect got;
    rvl_flows_t *h = rvl_flows_create(nullptr, collect, &got, nullptr, 0);
    ASSERT_NE(h, nullptr);
    rvl_flows_set_index(h, 1000);
    plover_packet_t *packet = trace_create_packet();
    plover_t *trace = trace_create((source_dir() + "/samples/mixed.pcap.gz").c_str());
    ASSERT_NE(trace_start(trace), -1);
    uint64_t n = 0;
    struct timespec last {};
    while (trace_read_packet(trace, packet) > 0) {
        rvl_flows_packet(h, packet);
        last = trace_get_timespec(packet);
        n++;
    }
    trace_destroy(trace);
    trace_destroy_packet(packet);
    const size_t during = got.lines.size();
    last.tv_sec += 3600;   // long after: every UDP flow has timed out
    rvl_flows_advance(h, last);
    EXPECT_EQ(rvl_flows_index(h), 1000 + n + 1);
    const size_t advanced = got.lines.size();
    EXPECT_GT(advanced, during);
    rvl_flows_finish(h);
    rvl_flows_destroy(h);
    for (size_t i = 0; i < got.lines.size(); i++) {
        const Line &l = got.lines[i];
        SCOPED_TRACE(l.text);
        if (i < during) {
            EXPECT_GE(l.ended_at, 1000u);
            EXPECT_LT(l.ended_at, 1000 + n);
        } else if (i < advanced) {
            EXPECT_EQ(l.ended_at, 1000 + n);
        } else {
            EXPECT_EQ(l.ended_at, RVL_FLOWS_AT_FINISH);
        }
        EXPECT_GE(l.refresh, 1000u);
        EXPECT_LE(l.refresh, l.ended_at);
    }
}

// With defer_text a record's texts are empty until the callback asks for
// them, also right after a record whose texts were asked for; asked, they
// are those of a handle that fills every record. Outside the callback there
// is no record to fill.
TEST(Flows, DeferredTextComesWhenAsked) {
    struct Deferred {
        rvl_flows_t *h = nullptr;
        Collect asked;
        size_t seen = 0;
        size_t left_empty = 0;
    } d;
    rvl_flows_options_t o;
    rvl_flows_options_init(&o);
    o.defer_text = true;
    auto callback = [](const rvl_flows_record_t *r, void *user) {
        Deferred &d = *static_cast<Deferred *>(user);
        const bool empty = !*r->client_ip && !*r->server_ip && !*r->transport_name && !*r->community_id;
        if (d.seen++ % 2) {
            d.left_empty += empty;
            return;
        }
        EXPECT_TRUE(empty) << r->protocol;
        const rvl_flows_record_t *full = rvl_flows_record_text(d.h);
        ASSERT_EQ(full, r);
        EXPECT_EQ(rvl_flows_record_text(d.h), r);   // a second ask changes nothing
        collect(full, &d.asked);
    };
    d.h = rvl_flows_create(&o, callback, &d, nullptr, 0);
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(rvl_flows_record_text(d.h), nullptr);
    std::vector<std::string> uris;
    for (const char *t : {"mixed.pcap.gz", "dns.pcap", "http.pcap", "ntp.pcap"})
        uris.push_back(source_dir() + "/samples/" + t);
    feed(d.h, d.asked, uris);
    EXPECT_EQ(rvl_flows_record_text(d.h), nullptr);
    rvl_flows_destroy(d.h);
    ASSERT_GT(d.seen, 10u);
    EXPECT_EQ(d.left_empty, d.seen / 2);

    Collect all;
    rvl_flows_t *h = rvl_flows_create(nullptr, collect, &all, nullptr, 0);
    ASSERT_NE(h, nullptr);
    feed(h, all, uris);
    rvl_flows_destroy(h);
    std::vector<Line> every_other;
    for (size_t i = 0; i < all.lines.size(); i += 2) every_other.push_back(all.lines[i]);
    EXPECT_EQ(joined(d.asked.lines), joined(every_other));
}

// What a caller can get wrong by mistake is refused with an error, never a
// crash: a NULL handle, packet or local list, and times without an epoch form.
TEST(Flows, MisuseIsRefused) {
    plover_packet_t *packet = trace_create_packet();
    Bytes frame = PacketBuilder().eth().ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("query").build();
    trace_construct_captured_packet(packet, TRACE_TYPE_ETH, frame.data(), uint32_t(frame.size()),
                                    uint32_t(frame.size()), {1000, 0}, TRACE_DIR_UNKNOWN);

    rvl_flows_counts_t counts;
    counts.packets_read = 7;
    EXPECT_EQ(rvl_flows_packet(nullptr, packet), -1);
    EXPECT_EQ(rvl_flows_advance(nullptr, {1000, 0}), -1);
    EXPECT_EQ(rvl_flows_finish(nullptr), -1);
    EXPECT_EQ(rvl_flows_stop(nullptr), -1);
    EXPECT_EQ(rvl_flows_set_input(nullptr, 1), -1);
    EXPECT_EQ(rvl_flows_set_index(nullptr, 5), -1);
    EXPECT_EQ(rvl_flows_index(nullptr), UINT64_MAX);
    EXPECT_STREQ(rvl_flows_error(nullptr), "no flow-naming handle (NULL)");
    EXPECT_EQ(rvl_flows_get_counts(nullptr, &counts), -1);
    EXPECT_EQ(counts.packets_read, 0u);
    EXPECT_EQ(rvl_flows_record_text(nullptr), nullptr);
    EXPECT_EQ(rvl_flows_destroy(nullptr), 0);

    rvl_flows_options_t o;
    rvl_flows_options_init(&o);
    o.local_count = 1;
    char error[256];
    EXPECT_EQ(rvl_flows_create(&o, nullptr, nullptr, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "local_count is 1 but local is NULL");

    Collect got;
    rvl_flows_t *h = rvl_flows_create(nullptr, collect, &got, error, sizeof error);
    ASSERT_NE(h, nullptr) << error;
    EXPECT_EQ(rvl_flows_packet(h, nullptr), -1);
    EXPECT_STREQ(rvl_flows_error(h), "no packet (NULL)");
    EXPECT_EQ(rvl_flows_get_counts(h, nullptr), -1);
    ASSERT_EQ(rvl_flows_get_counts(h, &counts), 0);
    EXPECT_EQ(counts.packets_read, 0u);
    EXPECT_EQ(rvl_flows_index(h), 0u);
    // nanoseconds of a second or more are carried into the record's seconds,
    // so every record's times can be written
    trace_construct_captured_packet(packet, TRACE_TYPE_ETH, frame.data(), uint32_t(frame.size()),
                                    uint32_t(frame.size()), {1000, 2500000000L}, TRACE_DIR_UNKNOWN);
    EXPECT_EQ(rvl_flows_packet(h, packet), 1);
    EXPECT_EQ(rvl_flows_finish(h), 0);
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_NE(got.lines[0].text.find("\"first_seen\":1002.500000,"), std::string::npos) << got.lines[0].text;
    EXPECT_EQ(rvl_flows_destroy(h), 0);
    trace_destroy_packet(packet);

    struct Time {
        struct timespec ts;
        int digits;
        const char *text;   // nullptr: refused
    } times[] = {
        {{-5, 2000}, 6, "-4.999998"},
        {{LLONG_MIN, 1}, 9, "-9223372036854775807.999999999"},
        {{LLONG_MIN, 0}, 6, nullptr},
        {{3, 2000000000L}, 6, nullptr},
        {{-2, -1000000}, 9, nullptr},
        {{3, 1000000000L}, 6, nullptr},
    };
    for (const Time &t : times) {
        SCOPED_TRACE(std::to_string(t.ts.tv_sec) + " " + std::to_string(t.ts.tv_nsec));
        for (auto format : {rvl_flows_format_time, rvl_flows_format_time_iso}) {
            char buf[64] = "unchanged";
            char *r = format(buf, sizeof buf, t.ts, t.digits);
            if (t.text && format == rvl_flows_format_time) {
                EXPECT_EQ(r, buf);
                EXPECT_STREQ(buf, t.text);
            } else if (!t.text) {
                EXPECT_EQ(r, nullptr);
                EXPECT_STREQ(buf, "");
            }
        }
    }
    EXPECT_EQ(rvl_flows_format_time(nullptr, 64, {0, 0}, 6), nullptr);
    char one[1] = {'x'};
    EXPECT_EQ(rvl_flows_format_time(one, 0, {0, 0}, 6), nullptr);
    EXPECT_EQ(one[0], 'x');
}

// A callback that calls back into its handle to change it (destroy it, feed
// it, move or end it) is refused, each time with the reason, and the flows
// it is told about are those of a callback that keeps to the rules.
TEST(Flows, CallbackCannotChangeItsHandle) {
    struct Meddler {
        rvl_flows_t *h = nullptr;
        plover_packet_t *packet = nullptr;
        Collect got;
        int refused = 0;
    } m;
    auto callback = [](const rvl_flows_record_t *r, void *user) {
        Meddler &m = *static_cast<Meddler *>(user);
        const int results[] = {rvl_flows_destroy(m.h), rvl_flows_packet(m.h, m.packet),
                               rvl_flows_advance(m.h, {2000000000, 0}), rvl_flows_finish(m.h),
                               rvl_flows_set_index(m.h, 0), rvl_flows_stop(m.h), rvl_flows_set_input(m.h, 3)};
        for (int result : results) {
            EXPECT_EQ(result, -1);
            m.refused += result == -1;
        }
        EXPECT_NE(std::string(rvl_flows_error(m.h)).find("called from inside the flow callback"), std::string::npos);
        rvl_flows_counts_t counts;
        EXPECT_EQ(rvl_flows_get_counts(m.h, &counts), 0);   // reading is answered
        collect(r, &m.got);
    };
    m.packet = trace_create_packet();
    m.h = rvl_flows_create(nullptr, callback, &m, nullptr, 0);
    ASSERT_NE(m.h, nullptr);
    const std::vector<std::string> uris = {source_dir() + "/samples/dns.pcap", source_dir() + "/samples/http.pcap"};
    feed(m.h, m.got, uris);
    ASSERT_EQ(rvl_flows_destroy(m.h), 0);
    trace_destroy_packet(m.packet);

    Collect plain;
    rvl_flows_t *h = rvl_flows_create(nullptr, collect, &plain, nullptr, 0);
    ASSERT_NE(h, nullptr);
    feed(h, plain, uris);
    rvl_flows_destroy(h);
    ASSERT_GT(plain.lines.size(), 2u);
    EXPECT_EQ(joined(m.got.lines), joined(plain.lines));
    EXPECT_EQ(m.refused, int(7 * plain.lines.size()));
}

// A number that is no link type of the capture library's (a C caller's cast
// by mistake) is refused before any decoder reads the frame.
TEST(Flows, UnknownLinkTypeIsRefused) {
    std::vector<int> numbers = {-7, 30, 999, INT_MAX};
    plover_packet_t *packet = trace_create_packet();
    Bytes frame = PacketBuilder().eth().ipv4("10.0.0.1", "192.0.2.1").udp(5000, 53).payload("query").build();
    rvl_flows_t *h = rvl_flows_create(nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(h, nullptr);
    for (int lt : numbers) {
        trace_construct_captured_packet(packet, plover_linktype_t(lt), frame.data(), uint32_t(frame.size()),
                                        uint32_t(frame.size()), {1000, 0}, TRACE_DIR_UNKNOWN);
        EXPECT_EQ(rvl_flows_packet(h, packet), -1);
        EXPECT_EQ(std::string(rvl_flows_error(h)),
                  "the packet's link type " + std::to_string(lt) + " is not one the capture library knows");
    }
    rvl_flows_counts_t counts;
    rvl_flows_get_counts(h, &counts);
    EXPECT_EQ(counts.packets_read, 0u);
    rvl_flows_destroy(h);
    trace_destroy_packet(packet);
}

// The field table: each kind written in each format as bastion writes it,
// the names in the order bastion prints them, and a text cut short by a
// small buffer saying the length it needs.
TEST(Flows, FieldTextsByKindAndFormat) {
    const char *also[] = {"HTTP", "Web,\"odd\""};
    rvl_flows_record_t r{};
    r.protocol = "Quo\"te,d";
    r.category = "Web";
    r.client_port = 443;
    r.first_seen = {1797606829, 863399000};
    r.duration = {2, 5000};
    r.client_payload = 0x04030201;   // the bytes 01 02 03 04 in memory
    r.also_matched = also;
    r.also_matched_count = 2;
    struct Case {
        const char *field;
        rvl_flows_format_t format;
        bool iso;
        const char *text;
    } cases[] = {
        {"protocol", RVL_FLOWS_FORMAT_TEXT, false, "Quo\"te,d"},
        {"protocol", RVL_FLOWS_FORMAT_CSV, false, "\"Quo\"\"te,d\""},
        {"protocol", RVL_FLOWS_FORMAT_JSON, false, "\"Quo\\\"te,d\""},
        {"category", RVL_FLOWS_FORMAT_CSV, false, "Web"},
        {"client_port", RVL_FLOWS_FORMAT_JSON, false, "443"},
        {"first_seen", RVL_FLOWS_FORMAT_JSON, false, "1797606829.863399"},
        {"first_seen", RVL_FLOWS_FORMAT_JSON, true, "\"2026-12-18T15:13:49.863399Z\""},
        {"first_seen", RVL_FLOWS_FORMAT_CSV, true, "2026-12-18T15:13:49.863399Z"},
        {"duration", RVL_FLOWS_FORMAT_JSON, true, "2.000005"},
        {"client_payload", RVL_FLOWS_FORMAT_TEXT, false, "0x01020304"},
        {"client_payload", RVL_FLOWS_FORMAT_JSON, false, "\"0x01020304\""},
        {"also_matched", RVL_FLOWS_FORMAT_TEXT, false, "HTTP|Web,\"odd\""},
        {"also_matched", RVL_FLOWS_FORMAT_CSV, false, "\"HTTP|Web,\"\"odd\"\"\""},
        {"also_matched", RVL_FLOWS_FORMAT_JSON, false, "[\"HTTP\",\"Web,\\\"odd\\\"\"]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.format) + (c.iso ? " iso" : ""));
        const rvl_flows_field_t *f = rvl_flows_field_named(c.field);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(field_text(f, r, {c.format, 6, c.iso}), c.text);
    }
    r.also_matched_count = 0;
    r.also_matched = nullptr;
    EXPECT_EQ(field_text(rvl_flows_field_named("also_matched"), r, {RVL_FLOWS_FORMAT_JSON, 6, false}), "[]");

    char small[5];
    const rvl_flows_text_options_t text{RVL_FLOWS_FORMAT_TEXT, 6, false};
    EXPECT_EQ(rvl_flows_field_text(rvl_flows_field_named("first_seen"), &r, &text, small, sizeof small), 17u);
    EXPECT_STREQ(small, "1797");
    EXPECT_EQ(rvl_flows_field_text(nullptr, &r, &text, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");

    // the names as bastion's header has them; the explain option's last of the first table
    std::string names;
    for (size_t i = 0; i < RVL_FLOWS_FIELD_COUNT + RVL_FLOWS_EXPLAIN_FIELD_COUNT; i++) {
        EXPECT_STREQ(rvl_flows_field_name(i), rvl_flows_field(i)->name);
        EXPECT_EQ(rvl_flows_field(i)->explain, i >= RVL_FLOWS_FIELD_COUNT) << i;
        names += std::string(i ? " " : "") + rvl_flows_field(i)->name;
    }
    EXPECT_EQ(names,
              "protocol category transport client_ip client_port server_ip server_port first_seen last_seen "
              "client_packets server_packets client_bytes server_bytes client_observed server_observed "
              "client_payload server_payload client_payload_len server_payload_len duration transport_name "
              "community_id priority also_matched");
    EXPECT_EQ(rvl_flows_field(rvl_flows_field_count()), nullptr);
    EXPECT_EQ(rvl_flows_field_name(rvl_flows_field_count()), nullptr);
    EXPECT_EQ(rvl_flows_field_named("no_such_field"), nullptr);
}

namespace {

// A handle fed packets built in memory, one second apart.
struct Built {
    Collect got;
    rvl_flows_t *h;
    plover_packet_t *packet = trace_create_packet();
    time_t second = 1;
    Built() {
        rvl_flows_options_t o;
        rvl_flows_options_init(&o);
        h = rvl_flows_create(&o, collect, &got, nullptr, 0);
    }
    ~Built() {
        rvl_flows_destroy(h);
        trace_destroy_packet(packet);
    }
    plover_packet_t *load(const PacketBuilder &b) {
        Bytes frame = b.build();
        trace_construct_captured_packet(packet, plover_linktype_t(b.plover_linktype()), frame.data(),
                                        uint32_t(frame.size()), uint32_t(frame.size()), {second++, 0},
                                        TRACE_DIR_UNKNOWN);
        frames.push_back(std::move(frame));   // the packet points into it
        return packet;
    }
    int feed(const PacketBuilder &b) { return rvl_flows_packet(h, load(b)); }
    std::vector<Bytes> frames;
};

}  // namespace

// A time-exceeded message comes back with the flow it quotes, also when that
// flow is ICMP itself: it counts as a packet of the flow, not as its bytes.
TEST(Flows, TimeExceededQuotingAnEchoIsNoPayloadOfIt) {
    Built b;
    ASSERT_NE(b.h, nullptr);
    PacketBuilder echo, quoted, exceeded;
    echo.eth().ipv4("10.0.0.1", "192.0.2.7").icmp(8, 0, 0x10001).payload("ping");
    quoted.ipv4("10.0.0.1", "192.0.2.7").icmp(8, 0, 0x10001).payload("ping");
    exceeded.eth().ipv4("198.51.100.1", "10.0.0.1").icmp(11, 0).raw(quoted.build());
    ASSERT_EQ(b.feed(echo), 1);
    ASSERT_EQ(b.feed(exceeded), 1);
    rvl_flows_finish(b.h);
    ASSERT_EQ(b.got.lines.size(), 1u);
    const std::string &line = b.got.lines[0].text;
    EXPECT_NE(line.find("\"client_packets\":1,\"server_packets\":1"), std::string::npos) << line;
    EXPECT_NE(line.find("\"client_observed\":4,\"server_observed\":0"), std::string::npos) << line;
}

// Both directions of a flow, and the ICMP messages that quote it, go to one
// owner, whether the frame is read straight (Ethernet) or through the
// decoders (raw IP); one part owns everything. The handle reads the headers
// and four bytes of payload of TCP and UDP, the whole of anything else.
TEST(Flows, APacketsOwnerIsItsFlowsOwner) {
    Built b;
    auto owner = [&](const PacketBuilder &p, unsigned parts = 16) {
        return rvl_flows_packet_share(b.load(p), parts).owner;
    };
    for (int i = 0; i < 20; i++) {
        const std::string client = "10.0.0." + std::to_string(i + 1);
        const std::string client6 = "2001:db8::" + std::to_string(i + 1);
        const uint16_t port = uint16_t(40000 + i * 7);
        PacketBuilder out, raw_out, in, quoted, unreachable, exceeded, out6, raw_in6, quoted6, err6;
        out.eth().ipv4(client, "192.0.2.1").udp(port, 53).payload("q");
        raw_out.ipv4(client, "192.0.2.1").udp(port, 53).payload("q");
        in.eth().ipv4("192.0.2.1", client).udp(53, port).payload("a");
        quoted.ipv4(client, "192.0.2.1").udp(port, 53).payload("q");
        unreachable.eth().ipv4("192.0.2.1", client).icmp(3, 3).raw(quoted.build());
        exceeded.eth().ipv4("198.51.100.1", client).icmp(11, 0).raw(quoted.build());
        out6.eth().ipv6(client6, "2001:db8::ff").tcp(port, 443, 1, 0, SYN);
        raw_in6.ipv6("2001:db8::ff", client6).tcp(443, port, 1, 0, SYN | ACK);
        quoted6.ipv6(client6, "2001:db8::ff").tcp(port, 443, 1, 0, SYN);
        err6.eth().ipv6("2001:db8::fe", client6).icmp6(3, 0).raw(quoted6.build());
        const unsigned o = owner(out);
        EXPECT_LT(o, 16u);
        for (const PacketBuilder *p : {&raw_out, &in, &unreachable, &exceeded}) EXPECT_EQ(owner(*p), o) << client;
        EXPECT_EQ(owner(raw_in6), owner(out6)) << client6;
        EXPECT_EQ(owner(err6), owner(out6)) << client6;
        EXPECT_EQ(owner(out, 1), 0u);
    }

    PacketBuilder tcp, icmp;
    tcp.eth().ipv4("10.0.0.1", "192.0.2.1").tcp(40000, 80, 1, 0, ACK).payload("GET / HTTP/1.0");
    icmp.eth().ipv4("10.0.0.1", "192.0.2.1").icmp(8, 0).payload("ping");
    EXPECT_EQ(rvl_flows_packet_share(b.load(tcp), 4).need, 14u + 20 + 20 + 4);
    const rvl_flows_share_t whole = rvl_flows_packet_share(b.load(icmp), 4);
    EXPECT_EQ(whole.need, icmp.build().size());
    EXPECT_EQ(whole.caplen, whole.need);
}

namespace {

// Packets of frames built in the test, kept for as long as it runs; each
// packet's time is whole seconds.
struct Captured {
    std::vector<Bytes> frames;
    std::vector<plover_packet_t *> packets;
    void add(const PacketBuilder &b, time_t at) {
        frames.push_back(b.build());
        plover_packet_t *p = trace_create_packet();
        trace_construct_captured_packet(p, plover_linktype_t(b.plover_linktype()), frames.back().data(),
                                        uint32_t(frames.back().size()), uint32_t(frames.back().size()), {at, 0},
                                        TRACE_DIR_UNKNOWN);
        packets.push_back(p);
    }
    ~Captured() {
        for (plover_packet_t *p : packets) trace_destroy_packet(p);
    }
};

// The address of the ith client: 10.x.y.z, one for each i below 2^24.
std::string client_address(int i) {
    return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
}

}  // namespace

// Packets handed in groups give what they give one by one, also with enough
// flows open for the handle to look ahead, with flows that end, time out and
// begin again inside one group.
TEST(Flows, PacketsInGroupsAsOneByOne) {
    Captured trace;
    std::vector<plover_packet_t *> &packets = trace.packets;
    auto add = [&](const PacketBuilder &b, time_t at) { trace.add(b, at); };
    const int kFlows = 70000;   // more than the handle looks ahead from
    auto client = client_address;
    for (int round = 0; round < 2; round++) {
        const time_t t0 = 1 + round * 1000;   // the second round comes after every flow timed out
        for (int i = 0; i < kFlows; i++) {
            PacketBuilder syn, ack, udp;
            syn.eth().ipv4(client(i), "192.0.2.1").tcp(uint16_t(1024 + i % 50000), 80, 1, 0, SYN);
            ack.eth().ipv4("192.0.2.1", client(i)).tcp(80, uint16_t(1024 + i % 50000), 1, 2,
                                                      i % 7 ? SYN | ACK : RST);
            udp.eth().ipv4(client(i), "198.51.100.9").udp(uint16_t(2000 + i % 7), 53).payload("q");
            add(syn, t0);
            if (i % 5 == 0) add(udp, t0 + 1);
            add(ack, t0 + 2);
        }
    }
    auto run = [&](bool grouped, rvl_flows_counts_t *counts) {
        Collect got;
        rvl_flows_options_t o;
        rvl_flows_options_init(&o);
        rvl_flows_t *h = rvl_flows_create(&o, collect, &got, nullptr, 0);
        EXPECT_NE(h, nullptr);
        if (!h) return std::string();
        for (size_t at = 0; at < packets.size();) {
            if (!grouped) {
                EXPECT_GE(rvl_flows_packet(h, packets[at++]), 0);
                continue;
            }
            const size_t n = std::min<size_t>(37, packets.size() - at);
            size_t fed = 0;
            EXPECT_EQ(rvl_flows_packets(h, packets.data() + at, n, &fed), 0);
            EXPECT_EQ(fed, n);
            at += n;
        }
        rvl_flows_finish(h);
        rvl_flows_get_counts(h, counts);
        rvl_flows_destroy(h);
        std::string s;
        for (const Line &l : got.lines) s += std::to_string(l.ended_at) + " " + l.text;
        return s;
    };
    rvl_flows_counts_t one{}, grouped{};
    const std::string alone = run(false, &one), together = run(true, &grouped);
    EXPECT_GT(alone.size(), size_t(kFlows));
    EXPECT_TRUE(alone == together);
    EXPECT_EQ(count_lines(one, false), count_lines(grouped, false));
}

// The same with many connections closed lately: the segments that come
// after them are told apart in groups as one by one.
TEST(Flows, SegmentsAfterManyClosedConnectionsInGroupsAsOneByOne) {
    Captured trace;
    std::vector<plover_packet_t *> &packets = trace.packets;
    auto add = [&](const PacketBuilder &b, time_t at) { trace.add(b, at); };
    const int kClosed = 70000;   // more than the handle looks ahead from
    auto client = client_address;
    for (int i = 0; i < kClosed; i++) {
        PacketBuilder syn, rst;
        syn.eth().ipv4(client(i), "192.0.2.1").tcp(uint16_t(1024 + i % 50000), 80, 1, 0, SYN);
        rst.eth().ipv4("192.0.2.1", client(i)).tcp(80, uint16_t(1024 + i % 50000), 1, 2, RST);
        add(syn, 1);
        add(rst, 2);
    }
    for (int i = 0; i < kClosed; i++) {
        PacketBuilder late, stray;
        late.eth().ipv4(client(i), "192.0.2.1").tcp(uint16_t(1024 + i % 50000), 80, 2, 1, ACK);
        stray.eth().ipv4(client(i), "198.51.100.3").tcp(uint16_t(1024 + i % 50000), 80, 2, 1, ACK);
        add(late, 3);
        if (i % 3 == 0) add(stray, 3);
    }
    auto run = [&](bool grouped) {
        rvl_flows_options_t o;
        rvl_flows_options_init(&o);
        rvl_flows_t *h = rvl_flows_create(&o, nullptr, nullptr, nullptr, 0);
        EXPECT_NE(h, nullptr);
        if (!h) return rvl_flows_counts_t{};
        for (size_t at = 0; at < packets.size();) {
            const size_t n = grouped ? std::min<size_t>(37, packets.size() - at) : 1;
            EXPECT_EQ(rvl_flows_packets(h, packets.data() + at, n, nullptr), 0);
            at += n;
        }
        rvl_flows_finish(h);
        rvl_flows_counts_t counts{};
        rvl_flows_get_counts(h, &counts);
        rvl_flows_destroy(h);
        return counts;
    };
    const rvl_flows_counts_t one = run(false), grouped = run(true);
    EXPECT_EQ(one.unmatched[RVL_FLOWS_TCP_AFTER_CLOSE], uint64_t(kClosed));
    EXPECT_EQ(count_lines(one, false), count_lines(grouped, false));
}

// A flow records the input its first packet came from, also when later
// packets come from another; a stop ends the open flows as "stopped" (those
// that ended before keep their reason), and the handle goes on afterwards
// as before: the next flows end as "end_of_input" at the finish.
TEST(Flows, FlowsKeepTheirInputAndAStopSaysSo) {
    Built b;
    ASSERT_NE(b.h, nullptr);
    auto field = [](const std::string &line, const std::string &name) {
        size_t at = line.find("\"" + name + "\":");
        if (at == std::string::npos) return std::string();
        at += name.size() + 3;
        return line.substr(at, line.find_first_of(",}", at) - at);
    };
    PacketBuilder query, reply, other, syn, reset;
    query.eth().ipv4("10.0.0.1", "192.0.2.7").udp(5000, 53).payload("q");
    reply.eth().ipv4("192.0.2.7", "10.0.0.1").udp(53, 5000).payload("r");
    other.eth().ipv4("10.0.0.2", "192.0.2.7").udp(5001, 53).payload("q");
    syn.eth().ipv4("10.0.0.3", "192.0.2.7").tcp(4000, 80, 1, 0, 0x02);
    reset.eth().ipv4("192.0.2.7", "10.0.0.3").tcp(80, 4000, 0, 2, 0x14);
    ASSERT_EQ(rvl_flows_set_input(b.h, 7), 0);
    ASSERT_EQ(b.feed(query), 1);
    ASSERT_EQ(rvl_flows_set_input(b.h, 9), 0);
    ASSERT_EQ(b.feed(reply), 1);   // the flow of input 7 goes on in input 9
    ASSERT_EQ(b.feed(other), 1);
    ASSERT_EQ(b.feed(syn), 1);
    ASSERT_EQ(b.feed(reset), 1);
    ASSERT_EQ(rvl_flows_stop(b.h), 0);
    ASSERT_EQ(b.got.lines.size(), 3u);
    std::map<std::string, std::pair<std::string, std::string>> by_port;   // input, end_reason
    for (const Line &l : b.got.lines) {
        by_port[field(l.text, "client_port")] = {field(l.text, "input"), field(l.text, "end_reason")};
        if (field(l.text, "end_reason") == "\"stopped\"") {
            EXPECT_EQ(l.ended_at, RVL_FLOWS_AT_FINISH);
        }
    }
    EXPECT_EQ(by_port["5000"], std::make_pair(std::string("7"), std::string("\"stopped\"")));
    EXPECT_EQ(by_port["5001"], std::make_pair(std::string("9"), std::string("\"stopped\"")));
    EXPECT_EQ(by_port["4000"], std::make_pair(std::string("9"), std::string("\"reset\"")));

    ASSERT_EQ(b.feed(query), 1);
    ASSERT_EQ(rvl_flows_finish(b.h), 0);
    ASSERT_EQ(b.got.lines.size(), 4u);
    EXPECT_EQ(field(b.got.lines[3].text, "end_reason"), "\"end_of_input\"");
    EXPECT_EQ(field(b.got.lines[3].text, "input"), "9");
}

// A flow's counts, times and last refresh are kept in 32 bits while they
// fit; those that outgrow them come out whole, and the next flow made in the
// same place starts from nothing.
TEST(Flows, CountsAndTimesPastThirtyTwoBits) {
    struct Got {
        std::vector<rvl_flows_record_t> records;
    } got;
    rvl_flows_options_t o;
    rvl_flows_options_init(&o);
    rvl_flows_t *h = rvl_flows_create(
        &o, [](const rvl_flows_record_t *r, void *u) { static_cast<Got *>(u)->records.push_back(*r); }, &got,
        nullptr, 0);
    ASSERT_NE(h, nullptr);
    PacketBuilder q, a;
    q.eth().ipv4("10.0.0.1", "192.0.2.7").udp(40000, 53).payload("q");
    a.eth().ipv4("192.0.2.7", "10.0.0.1").udp(53, 40000).payload("a");
    const Bytes qf = q.build(), af = a.build();
    plover_packet_t *p = trace_create_packet();
    const time_t late = std::numeric_limits<time_t>::max() - 1;
    struct Sent {
        const Bytes *frame;
        uint32_t wire;
        struct timespec at;
        uint64_t index = UINT64_MAX;   // where the caller sets the index first, if anywhere
    };
    // a wire length far beyond the captured bytes, as a record may claim
    // and indexes set far ahead
    const Sent first[] = {{&qf, 0xfffffff0u, {100, 0}}, {&qf, 0xfffffff0u, {101, 0}},
                          {&af, 0xfffffff0u, {102, 0}, uint64_t(1) << 40}, {&qf, 0x20u, {103, 5}}};
    // an index set back before the flow's first
    const Sent third[] = {{&qf, 60, {200, 0}, 1000}, {&af, 60, {201, 0}, 3}};
    // a nanosecond field the clock can not carry into seconds that overflow
    // (last: the clock stays there)
    const Sent second[] = {{&af, 70, {late, 4500000000L}}};
    for (const auto &run : {std::vector<Sent>(std::begin(first), std::end(first)),
                            std::vector<Sent>(std::begin(third), std::end(third)),
                            std::vector<Sent>(std::begin(second), std::end(second))}) {
        for (const Sent &s : run) {
            if (s.index != UINT64_MAX) rvl_flows_set_index(h, s.index);
            trace_construct_captured_packet(p, plover_linktype_t(q.plover_linktype()),
                                            const_cast<uint8_t *>(s.frame->data()), uint32_t(s.frame->size()), s.wire,
                                            s.at, TRACE_DIR_UNKNOWN);
            ASSERT_EQ(rvl_flows_packet(h, p), 1) << rvl_flows_error(h);
        }
        rvl_flows_finish(h);
    }
    trace_destroy_packet(p);
    rvl_flows_destroy(h);
    ASSERT_EQ(got.records.size(), 3u);
    const rvl_flows_record_t &big = got.records[0], &back = got.records[1], &small = got.records[2];
    EXPECT_EQ(big.client_bytes, 2 * uint64_t(0xfffffff0u) + 0x20u);
    EXPECT_EQ(big.server_bytes, uint64_t(0xfffffff0u));
    EXPECT_EQ(big.client_packets, 3u);
    EXPECT_EQ(big.last_seen.tv_sec, 103);
    EXPECT_EQ(big.last_seen.tv_nsec, 5);
    EXPECT_EQ(big.flow_index, 0u);
    EXPECT_EQ(big.refresh, (uint64_t(1) << 40) + 1);
    EXPECT_EQ(small.client_bytes + small.server_bytes, 70u);
    EXPECT_EQ(small.first_seen.tv_sec, late);
    EXPECT_EQ(small.first_seen.tv_nsec, 4500000000L);
    EXPECT_EQ(small.last_seen.tv_sec, late);
    EXPECT_EQ(small.last_seen.tv_nsec, 4500000000L);
    EXPECT_EQ(back.flow_index, 1000u);
    EXPECT_EQ(back.refresh, 3u);
    EXPECT_EQ(back.duration.tv_sec, 1);
}
