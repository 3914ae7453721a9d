// The registry, the walk, the lookups and the catalogue; the invariants every
// registration list must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"

using suite_testing::Rec;

namespace {

// A refused guess hands back null, from which a std::string must not be built, so null gets a text
// of its own.
std::string name_of(const rvl_module_t *m) { return m ? m->name : "(null)"; }

// The record comes in by value because rvl_guess_protocol takes a pointer it could write through;
// the caller's record stays as it was.
std::string guess(rvl_data_t d) { return name_of(rvl_guess_protocol(&d)); }

size_t module_count() { return TCP_protocols.walk().size() + UDP_protocols.walk().size(); }

// Starts the library before each test and releases it afterwards, which also drops the probe
// modules a test has registered.
class Library : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rvl_init_library(), 0); }
    void TearDown() override { rvl_free_library(); }
};

// Identifiers that no module carries, whatever modules are added later.
const rvl_protocol_t never_carried[] = {
    RVL_PROTO_DC, RVL_PROTO_GNUTELLA, RVL_PROTO_MSN, RVL_PROTO_IMAP, RVL_PROTO_RTSP, RVL_PROTO_ID,
    RVL_PROTO_ICQ, RVL_PROTO_ETRUST, RVL_PROTO_EYE, RVL_PROTO_NAPSTER, RVL_PROTO_BNCS, RVL_PROTO_RFB,
    RVL_PROTO_KMS, RVL_PROTO_MS_DS, RVL_PROTO_MZINGA, RVL_PROTO_MSNV, RVL_PROTO_RSYNC, RVL_PROTO_AZUREUS,
    RVL_PROTO_PANDO, RVL_PROTO_TIP, RVL_PROTO_M4U, RVL_PROTO_RBLS, RVL_PROTO_AFP, RVL_PROTO_PDBOX,
    RVL_PROTO_EA_GAMES, RVL_PROTO_INVALID_POP3, RVL_PROTO_JEDI, RVL_PROTO_CGP, RVL_PROTO_YOUKU,
    RVL_PROTO_STUN, RVL_PROTO_MUNIN, RVL_PROTO_FRING, RVL_PROTO_PALRINGO, RVL_PROTO_CRYPTIC, RVL_PROTO_TPKT,
    RVL_PROTO_BTSYNC, RVL_PROTO_QQLIVE, RVL_PROTO_UDP, RVL_PROTO_UDP_STEAM_FRIENDS, RVL_PROTO_UDP_EYE,
    RVL_PROTO_UDP_SPAMFIGHTER, RVL_PROTO_UDP_WORM_22105, RVL_PROTO_UDP_CP_RDP, RVL_PROTO_UDP_FREECHAL,
    RVL_PROTO_UDP_GSM, RVL_PROTO_UDP_JEDI, RVL_PROTO_UDP_YOUKU, RVL_PROTO_UDP_YOUDAO_DICT,
    RVL_PROTO_UDP_NEVERWINTER, RVL_PROTO_UDP_EPSON, RVL_PROTO_UDP_AMANDA, RVL_PROTO_UDP_BTSYNC,
    RVL_PROTO_UDP_NOCTION, RVL_PROTO_MYSTERY_8000, RVL_PROTO_MYSTERY_RXXF, RVL_PROTO_UDP_MYSTERY_8000,
};
// The count is part of the check: an identifier dropped from the list or added to it stops the
// build until this number is changed as well.
static_assert(sizeof(never_carried) / sizeof(never_carried[0]) == 56);

// Values that are printed and compared across runs must not move.
static_assert(RVL_PROTO_HTTP == 0 && RVL_PROTO_SSL == 12 && RVL_PROTO_NNTP == 31);
static_assert(RVL_PROTO_UDP == 189 && RVL_PROTO_UDP_DNS == 193 && RVL_PROTO_REJECTION == 346);
// The values from ICMP to LAST are consecutive and close the enumeration, so an identifier
// inserted before them moves them and stops the build here.
static_assert(RVL_PROTO_ICMP == 364 && RVL_PROTO_INVALID == 365 && RVL_PROTO_NO_PAYLOAD == 366);
static_assert(RVL_PROTO_UNSUPPORTED == 367 && RVL_PROTO_UNKNOWN == 368 && RVL_PROTO_LAST == 369);
static_assert(RVL_CATEGORY_MOBILE_APP == 35 && RVL_CATEGORY_NO_CATEGORY == 41 && RVL_CATEGORY_LAST == 42);

// ---- before any initialisation ----

TEST(RegistryUninitialised, GuessIsRefusedAndNamesAreUnknown) {
    // Names enter the catalogue on initialisation and outlive a release, so a name for ICMP shows
    // that an earlier test in this process has started the library. The state needed here cannot
    // be brought back then, and the test is skipped.
    if (std::string(rvl_print(RVL_PROTO_ICMP)) != "NULL")
        GTEST_SKIP() << "this process initialised the library before";
    // After initialisation this same record is named HTTP, so the null below comes from the
    // missing call and not from the bytes.
    rvl_data_t d = Rec::tcp(80).out("GET ").in("HTTP");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rvl_guess_protocol(&d), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rvl_init_library was never called - cannot guess the protocol\n");
    for (int p = 0; p <= RVL_PROTO_LAST; p++) {
        EXPECT_TRUE(rvl_is_protocol_inactive(static_cast<rvl_protocol_t>(p))) << p;
        EXPECT_STREQ(rvl_print(static_cast<rvl_protocol_t>(p)), "NULL") << p;
    }
    // what a refused guess hands on still has a category
    EXPECT_EQ(rvl_categorise(rvl_guess_protocol(&d)), RVL_CATEGORY_NO_CATEGORY);
}

// ---- life cycle ----

TEST(RegistryLifecycle, RepeatedInitWarnsAndRegistersNothingMore) {
    ASSERT_EQ(rvl_init_library(), 0);
    EXPECT_TRUE(init_called);
    const size_t count = module_count();
    EXPECT_GT(count, 0u);
    testing::internal::CaptureStderr();
    // A repeated call still returns 0; the warning and the unchanged count tell it from the first.
    // Registering again would put modules into the walk twice.
    EXPECT_EQ(rvl_init_library(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: rvl_init_library has already been called\n");
    EXPECT_EQ(module_count(), count);
    rvl_free_library();
}

TEST(RegistryLifecycle, FreeThenInitRegistersEverythingAgain) {
    ASSERT_EQ(rvl_init_library(), 0);
    const size_t count = module_count();
    // The map has one entry per priority, so size() counts priorities while walk().size() counts
    // modules. Both are kept to compare after the second start.
    const size_t priorities = TCP_protocols.size();
    rvl_free_library();
    EXPECT_FALSE(init_called);
    EXPECT_TRUE(TCP_protocols.empty());
    // The map and the flat walk hold the same modules in two forms, and a release has to empty
    // both.
    EXPECT_TRUE(TCP_protocols.walk().empty());
    rvl_data_t d = Rec::tcp(80).out("GET ").in("HTTP");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rvl_guess_protocol(&d), nullptr);
    testing::internal::GetCapturedStderr();
    // names stay available after a release
    EXPECT_STREQ(rvl_print(RVL_PROTO_HTTP), "HTTP");

    testing::internal::CaptureStderr();
    ASSERT_EQ(rvl_init_library(), 0);
    // Silence shows that the release took back init_called, since a start taken for a repeat would
    // have warned.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(module_count(), count);
    EXPECT_EQ(TCP_protocols.size(), priorities);
    EXPECT_EQ(guess(d), "HTTP");
    rvl_free_library();
}

// ---- the walk ----

TEST_F(Library, TransportAloneChoosesTheAnswerOutsideTcpAndUdp) {
    // bytes that an HTTP module would take over TCP
    struct Row {
        uint8_t proto;
        const char *expected;
    } rows[] = {
        {1, "ICMP"}, {58, "ICMP"}, {0, "Unsupported"}, {47, "Unsupported"}, {132, "Unsupported"}, {255, "Unsupported"},
    };
    for (const Row &r : rows) {
        rvl_data_t d = Rec::transport(r.proto).ports(80, 40000).out("GET ").in("HTTP");
        EXPECT_EQ(guess(d), r.expected) << "protocol " << int(r.proto);
    }
    rvl_data_t icmp = Rec::transport(1);
    EXPECT_EQ(rvl_guess_protocol(&icmp), rvl_icmp);
    EXPECT_EQ(rvl_categorise(rvl_icmp), RVL_CATEGORY_ICMP);
    EXPECT_EQ(rvl_categorise(rvl_unsupported), RVL_CATEGORY_UNSUPPORTED);
}

TEST_F(Library, NothingMatchedGivesTheTransportsUnknownRecord) {
    rvl_data_t tcp = Rec::tcp(4000).out({0x01, 0x02, 0x03, 0x04}, 9).in({0x05, 0x06, 0x07, 0x08}, 9);
    EXPECT_EQ(rvl_guess_protocol(&tcp), rvl_unknown_tcp);
    EXPECT_STREQ(rvl_unknown_tcp->name, "Unknown_TCP");
    rvl_data_t udp = Rec::udp(4000).out({0x01, 0x02, 0x03, 0x04}, 9).in({0x05, 0x06, 0x07, 0x08}, 9);
    rvl_module_t *m = rvl_guess_protocol(&udp);
    // With UDP modules registered one of them may take the record, so the exact answer is checked
    // when the UDP map is empty and left open otherwise.
    if (UDP_protocols.empty()) {
        EXPECT_EQ(m, rvl_unknown_udp);
    }
    EXPECT_STREQ(rvl_unknown_udp->name, "Unknown_UDP");
    EXPECT_EQ(rvl_categorise(rvl_unknown_tcp), RVL_CATEGORY_UNKNOWN);
    // A null record is answered with null even when the library is ready, unlike a record that no
    // module accepts, which gets an unknown record.
    EXPECT_EQ(rvl_guess_protocol(nullptr), nullptr);
}

// Probes registered beside the real modules: they match one marker record only.
int calls[3];
// Both ports have to be 9, so flows between other ports pass the probes by.
bool is_marker(const rvl_data_t *d) { return d->server_port == 9 && d->client_port == 9; }
// The count goes up before the record is looked at, so it tells whether the walk asked the module
// at all, not whether it matched.
bool probe_a(rvl_data_t *d, rvl_module_t *) { calls[0]++; return is_marker(d); }
bool probe_b(rvl_data_t *d, rvl_module_t *) { calls[1]++; return is_marker(d); }
bool probe_c(rvl_data_t *d, rvl_module_t *) { calls[2]++; return is_marker(d); }
// The registry keeps pointers to the probes, so they live at namespace scope and outlast their
// registration. RegistrationInvariants forbids the identifier RVL_PROTO_UNKNOWN to a module, but
// it starts from a fresh registry and does not meet them.
rvl_module_t probe3 = {RVL_PROTO_UNKNOWN, RVL_CATEGORY_MIXED, "probe_3", 3, probe_a};
rvl_module_t probe10 = {RVL_PROTO_UNKNOWN, RVL_CATEGORY_MIXED, "probe_10", 10, probe_b};
rvl_module_t probe10_later = {RVL_PROTO_UNKNOWN, RVL_CATEGORY_MIXED, "probe_10_later", 10, probe_c};

TEST_F(Library, LowerPriorityWinsAndStopsTheWalk) {
    // registered out of priority order on purpose
    ASSERT_EQ(register_protocol(&probe10, &TCP_protocols), 0);
    // Registered last but asked first: priority 3 goes before 10 whatever the order of the calls.
    ASSERT_EQ(register_protocol(&probe3, &TCP_protocols), 0);
    // The counters are shared between tests and are cleared just before the walk that is to be
    // counted.
    calls[0] = calls[1] = calls[2] = 0;
    rvl_data_t d = Rec::tcp(9, 9).out({0x00, 0x01, 0x02, 0x03}, 40).in({0x04, 0x05, 0x06, 0x07}, 40);
    EXPECT_EQ(guess(d), "probe_3");
    EXPECT_EQ(calls[0], 1);
    // probe_10 would accept this record as well, so a count of zero shows that the walk ended at
    // the first match.
    EXPECT_EQ(calls[1], 0);
}

TEST_F(Library, WithinOnePriorityTheEarlierRegistrationWins) {
    ASSERT_EQ(register_protocol(&probe10, &TCP_protocols), 0);
    ASSERT_EQ(register_protocol(&probe10_later, &TCP_protocols), 0);
    calls[1] = calls[2] = 0;
    rvl_data_t d = Rec::tcp(9, 9).out({0x00, 0x01, 0x02, 0x03}, 40);
    EXPECT_EQ(guess(d), "probe_10");
    EXPECT_EQ(calls[2], 0);
    // the list of priority 10 holds both, in registration order, behind the real modules
    auto it = TCP_protocols.find(10);
    // Fatal, like the size check after it, since the lines below follow the iterator and step back
    // two places from the end of the list.
    ASSERT_NE(it, TCP_protocols.end());
    ASSERT_GE(it->second->size(), 2u);
    EXPECT_EQ(it->second->end()[-2], &probe10);
    EXPECT_EQ(it->second->end()[-1], &probe10_later);
}

// ---- the compiled walk ----

TEST_F(Library, EachTransportWalksItsCompiledRules) {
    // a list line or a record out of step with the compiled walk would leave
    // the plain walk in use: slower, with nothing else to show for it
    EXPECT_EQ(TCP_protocols.compiled(), &rvl_tcp_compiled_walk);
    // The map hands out the address of the walk it uses, and null when it falls back to the plain
    // one, so comparing addresses tells which is in use.
    EXPECT_EQ(UDP_protocols.compiled(), &rvl_udp_compiled_walk);
}

TEST_F(Library, ARegistrationBeyondTheListsLeavesTheCompiledWalk) {
    // The probe is in no compiled list, so a compiled walk would pass it over. The UDP map gives
    // up its walk for that reason, while TCP, which got no new module, keeps its own.
    ASSERT_EQ(register_protocol(&probe3, &UDP_protocols), 0);
    EXPECT_EQ(UDP_protocols.compiled(), nullptr);
    EXPECT_EQ(TCP_protocols.compiled(), &rvl_tcp_compiled_walk);
    rvl_data_t d = Rec::udp(9, 9).out({0x00, 0x01, 0x02, 0x03}, 40);
    EXPECT_EQ(guess(d), "probe_3");
    // nor does the walk come back while the probe is registered
    EXPECT_FALSE(UDP_protocols.use_compiled(rvl_udp_compiled_walk));
    // Releasing drops the probe, so the new start finds the lists in step again. It also leaves
    // one initialisation for TearDown to release.
    rvl_free_library();
    ASSERT_EQ(rvl_init_library(), 0);
    EXPECT_EQ(UDP_protocols.compiled(), &rvl_udp_compiled_walk);
}

// Random records, with ports, lengths and first bytes drawn where the rules
// look (low and well-known ports, short payloads, bytes such as 00, 01, ff
// and printable text) as well as anywhere: the compiled walk gives each the
// plain walk's answer.
TEST_F(Library, CompiledWalkAnswersAsThePlainWalk) {
    // The seed is fixed, so the record number in a failure leads to the same record in the next
    // run of the same build. It must not be 0, because the shifts and exclusive ors below would
    // then yield 0 for ever.
    uint64_t state = 0x9e3779b97f4a7c15u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto pick_port = [&]() -> uint16_t {
        switch (next() % 4) {
        case 0: return static_cast<uint16_t>(next() % 1024);
        case 1: return static_cast<uint16_t>(1024 + next() % 9000);
        case 2: return static_cast<uint16_t>(next());
        default: return 0;
        }
    };
    const uint8_t common_bytes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x13, 0x16, 0x17, 0x20, 0x27,
                                    0x80, 0xe3, 0xfe, 0xff, 'G', 'E', 'T', 'H', 'P', 'S', ' '};
    auto pick_byte = [&]() -> uint8_t {
        return next() % 2 ? common_bytes[next() % sizeof(common_bytes)] : static_cast<uint8_t>(next());
    };
    auto pick_len = [&]() -> uint32_t {
        switch (next() % 4) {
        case 0: return 0;
        case 1: return static_cast<uint32_t>(next() % 24);
        case 2: return static_cast<uint32_t>(next() % 200);
        default: return static_cast<uint32_t>(next() % 1500);
        }
    };
    size_t named = 0;
    for (int i = 0; i < 200000; i++) {
        rvl_data_t d = Rec::transport(i % 2 ? 6 : 17).ports(pick_port(), pick_port());
        for (int dir : {0, 1}) {
            d.payload_len[dir] = pick_len();
            // One time in three the observed size may exceed the payload length, by up to 4999.
            d.observed[dir] = d.payload_len[dir] + (next() % 3 ? 0 : static_cast<uint32_t>(next() % 5000));
            if (d.payload_len[dir] == 0) continue;
            uint8_t word[4] = {pick_byte(), pick_byte(), pick_byte(), pick_byte()};
            // Positions past the end of the payload hold zero, the form in which the matchers
            // expect short payloads: a length of 2 clears bytes 2 and 3.
            for (uint32_t k = d.payload_len[dir]; k < 4; k++) word[k] = 0;
            std::memcpy(&d.payload[dir], word, 4);
        }
        if (next() % 4 == 0) d.ips[0] = static_cast<uint32_t>(next()), d.ips[1] = static_cast<uint32_t>(next());
        const RVLModuleMap &map = d.trans_proto == 6 ? TCP_protocols : UDP_protocols;
        // The walks take a pointer they could write through, so each gets its own copy and neither
        // sees what a rule of the other left behind.
        rvl_data_t plain = d;
        const rvl_module_t *fast = map.first_match(&d);
        const rvl_module_t *slow = map.plain_first_match(&plain);
        // Fatal, so that one faulty rule does not report itself for much of the run. The answers
        // are compared as pointers, which tells apart two modules that share a name.
        ASSERT_EQ(fast, slow) << "record " << i << ": " << name_of(fast) << " against " << name_of(slow);
        named += fast != nullptr;
    }
    // the mix reaches the rules, not only the unknown records
    EXPECT_GT(named, 10000u);
}

// Random records whose ports, lengths and first bytes are the values the
// modules' conditions name, or one off them, mixed with any values: every
// keyed module is reached with its key held and just missed, and the
// compiled walk gives each record the plain walk's answer.
TEST_F(Library, CompiledWalkAnswersAsThePlainWalkAroundTheKeys) {
    uint64_t state = 0x2545f4914f6cdd1du;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    size_t named = 0, records = 0;
    for (const RVLModuleMap *map : {&TCP_protocols, &UDP_protocols}) {
        const RVLCompiledWalk *compiled = map->compiled();
        ASSERT_NE(compiled, nullptr);
        // Fatal, because without keys the draws below would fall back to arbitrary values and the
        // test would no longer look around the keys.
        ASSERT_GT(compiled->key_count, 0u);
        std::vector<uint32_t> ports, lengths, firsts;
        for (size_t k = 0; k < compiled->key_count; k++) {
            const RVLKey &key = compiled->keys[k];
            // Whatever is neither a port nor a length is taken for a first byte, so a further kind
            // of key would need a branch of its own here.
            auto &to = key.kind == RVLKeyKind::port_is ? ports : key.kind == RVLKeyKind::length_is ? lengths : firsts;
            to.push_back(key.value);
        }
        // a value named by some module, one off it, or any
        auto near = [&](const std::vector<uint32_t> &named_values, uint32_t any) -> uint32_t {
            // One draw serves three choices through different bits: the lowest two say whether a
            // named value is used, those above pick which one, and those from bit 40 give the
            // step.
            const uint64_t r = next();
            // An empty list leaves here too, before the remainder below would divide by zero.
            if (named_values.empty() || r % 4 == 3) return any;
            const uint32_t v = named_values[(r >> 2) % named_values.size()];
            // The step is -1, 0 or 1, so port 53 gives 52, 53 or 54. A value of 0 less one wraps
            // to 0xffffffff, which the callers' casts turn into port 65535 or byte ff.
            return v + static_cast<uint32_t>((r >> 40) % 3) - 1;
        };
        const uint8_t transport = map == &TCP_protocols ? 6 : 17;
        for (int i = 0; i < 100000; i++) {
            rvl_data_t d = Rec::transport(transport)
                               .ports(static_cast<uint16_t>(near(ports, static_cast<uint32_t>(next() % 65536))),
                                      static_cast<uint16_t>(next() % 2 ? near(ports, 0) : 1024 + next() % 60000));
            for (int dir : {0, 1}) {
                if (next() % 4 == 0) continue;  // silent
                // A key of 0 or 1 can come out as 0, which would mean silence, so the length is
                // raised to at least 1.
                d.payload_len[dir] = std::max<uint32_t>(1, near(lengths, static_cast<uint32_t>(next() % 1500)));
                d.observed[dir] = d.payload_len[dir];
                // the bytes after the first: zero, any, or the first again
                // (ff ff ff ff and 00 00 00 00 are words many rules ask for)
                uint8_t word[4] = {static_cast<uint8_t>(near(firsts, static_cast<uint32_t>(next())))};
                for (int k = 1; k < 4; k++) {
                    const uint64_t r = next() % 3;
                    word[k] = r == 0 ? 0 : r == 1 ? static_cast<uint8_t>(next()) : word[0];
                }
                for (uint32_t k = d.payload_len[dir]; k < 4; k++) word[k] = 0;
                std::memcpy(&d.payload[dir], word, 4);
            }
            rvl_data_t plain = d;
            const rvl_module_t *fast = map->first_match(&d);
            const rvl_module_t *slow = map->plain_first_match(&plain);
            ASSERT_EQ(fast, slow) << "record " << i << ": " << name_of(fast) << " against " << name_of(slow);
            named += fast != nullptr;
            records++;
        }
    }
    // the keys lead into the rules: many records are named
    EXPECT_GT(named, records / 20);
}

// The key tables: a module's bit is set for exactly the records whose key
// it names; lengths from the longest the tables hold share one class; a
// value the tables cannot hold, or more values than they have classes for,
// sets every bit; building again forgets the keys before.
TEST(KeyTables, SetTheBitsOfTheValuesNamed) {
    // RVLKeyTables<2> has two words of 64 bits, room for modules 0 to 127. The same object is
    // built several times below, so each build has to replace what the last one left.
    static RVLKeyTables<2> tables;
    auto record = [](uint16_t port, uint32_t len, uint8_t first) {
        rvl_data_t d = Rec::transport(17).ports(port, 40000);
        // Direction 1 speaks and direction 0 stays silent, so the length and first-byte keys have
        // to be met through the second direction.
        d.payload_len[1] = len;
        d.payload[1] = 0;
        std::memcpy(&d.payload[1], &first, 1);
        return d;
    };
    const uint32_t longest = RVLKeyTables<2>::kLongest;
    // A key is its kind, the module's bit and the value. Port 53 is named by bits 0 and 70 so that
    // both words are reached, and 127 is the last bit there is.
    const RVLKey keys[] = {{RVLKeyKind::port_is, 0, 53},          {RVLKeyKind::port_is, 70, 53},
                           {RVLKeyKind::length_is, 1, 16},        {RVLKeyKind::length_is, 2, longest + 10},
                           {RVLKeyKind::leads_with, 127, 0x16}};
    tables.build(keys, std::size(keys));
    struct Case {
        const char *what;
        rvl_data_t rec;
        // The complete list: the loop below also requires the rest of the 128 bits to be clear.
        std::vector<unsigned> bits;
    } cases[] = {
        {"a port named by two modules", record(53, 7, 'x'), {0, 70}},
        {"a port next to it", record(54, 7, 'x'), {}},
        {"a length named", record(1000, 16, 'x'), {1}},
        {"a long length named", record(1000, longest + 10, 'x'), {2}},
        {"another long length shares its class", record(1000, longest + 5000, 'x'), {2}},
        {"the longest length short of the shared class", record(1000, longest - 1, 'x'), {}},
        {"a first byte named", record(1000, 7, 0x16), {127}},
        {"all at once", record(53, 16, 0x16), {0, 1, 70, 127}},
    };
    for (const Case &c : cases) {
        const RVLLive<2> live = tables.live(&c.rec);
        for (unsigned bit = 0; bit < 128; bit++) {
            const bool want = std::find(c.bits.begin(), c.bits.end(), bit) != c.bits.end();
            EXPECT_EQ(live.has(bit), want) << c.what << ", bit " << bit;
        }
    }
    // run looks at one word from a given bit on. Bit 70 is bit 6 of word 1, so a run from 0 meets
    // it and a run from 7 does not.
    EXPECT_TRUE(tables.live(&cases[0].rec).run(1, 0, 63));
    EXPECT_FALSE(tables.live(&cases[0].rec).run(1, 7, 63));
    EXPECT_FALSE(tables.live(&cases[1].rec).run(0, 0, 63));

    // 70000 does not fit the 16 bits of a port. A bit too many has a rule asked for nothing, while
    // a bit too few could leave out a rule that matches, so the tables set them all. Bit 99, named
    // by no key, shows that it is not bit 5 alone.
    const RVLKey beyond[] = {{RVLKeyKind::port_is, 5, 70000}};
    tables.build(beyond, std::size(beyond));
    EXPECT_TRUE(tables.live(&cases[1].rec).has(5));
    EXPECT_TRUE(tables.live(&cases[1].rec).has(99));

    std::vector<RVLKey> many;
    // 256 different ports, all for bit 3. The two builds below take the first 255 and then the
    // lot, one on either side of the limit.
    for (uint32_t port = 1; port <= 256; port++) many.push_back({RVLKeyKind::port_is, 3, port});
    tables.build(many.data(), 255);
    EXPECT_TRUE(tables.live(&cases[2].rec).has(3) == false) << "port 1000 is not among 255 ports";
    tables.build(many.data(), many.size());
    EXPECT_TRUE(tables.live(&cases[2].rec).has(3)) << "past 255 classes every bit is set";

    // A single key, length 16 for bit 1. Port 53 no longer sets bit 0, and the build before, which
    // set every bit, has left nothing behind either.
    tables.build(keys + 2, 1);
    EXPECT_FALSE(tables.live(&cases[0].rec).has(0)) << "the keys of the build before are forgotten";
    EXPECT_TRUE(tables.live(&cases[2].rec).has(1));
}

// ---- lookups ----

TEST_F(Library, NamesAndActivity) {
    EXPECT_STREQ(rvl_print(RVL_PROTO_HTTP), "HTTP");
    EXPECT_FALSE(rvl_is_protocol_inactive(RVL_PROTO_HTTP));
    EXPECT_STREQ(rvl_print(RVL_PROTO_IMAP), "NULL");
    EXPECT_TRUE(rvl_is_protocol_inactive(RVL_PROTO_IMAP));
    EXPECT_STREQ(rvl_print(RVL_PROTO_LAST), "NULL");
    EXPECT_TRUE(rvl_is_protocol_inactive(RVL_PROTO_LAST));
    // Numbers outside the enumeration, below or above, must be turned away before they serve as an
    // index.
    EXPECT_STREQ(rvl_print(static_cast<rvl_protocol_t>(-1)), "NULL");
    EXPECT_STREQ(rvl_print(static_cast<rvl_protocol_t>(100000)), "NULL");
    EXPECT_STREQ(rvl_print(RVL_PROTO_ICMP), "ICMP");
    EXPECT_STREQ(rvl_print(RVL_PROTO_UNSUPPORTED), "Unsupported");
    // The identifier prints as Unknown, while the records a walk falls back to are named
    // Unknown_TCP and Unknown_UDP, so the two names are not interchangeable.
    EXPECT_STREQ(rvl_print(RVL_PROTO_UNKNOWN), "Unknown");
    EXPECT_STREQ(rvl_print(RVL_PROTO_SSL), "SSL/TLS");
    for (rvl_protocol_t p : never_carried) {
        EXPECT_TRUE(rvl_is_protocol_inactive(p)) << p;
        EXPECT_STREQ(rvl_print(p), "NULL") << p;
    }
    EXPECT_EQ(rvl_categorise(nullptr), RVL_CATEGORY_NO_CATEGORY);
    EXPECT_STREQ(rvl_print_category(rvl_categorise(nullptr)), "Uncategorised");
}

// A plain TEST: the category names do not come from registration and have to be there without a
// start.
TEST(Catalogue, CategoryNames) {
    // An entry's position is the category's value, so the order must follow the enumeration. The
    // closing entry is what RVL_CATEGORY_LAST itself prints.
    const char *expected[] = {
        "Web", "Chat", "Mail", "P2P", "P2P_Structure", "Key_Exchange", "ECommerce", "Gaming", "Encryption",
        "Measurement", "News", "Malware", "Security", "Antispam", "VOIP", "Tunnelling", "NAT_Traversal",
        "Streaming", "Services", "Databases", "File_Transfer", "Remote_Access", "Telco_Services", "P2PTV",
        "Revision_Control", "Logging", "Printing", "Translation", "CDN", "Cloud", "Notification",
        "Serialisation", "Broadcast", "Location", "Caching", "Mobile_App", "ICMP", "Mixed", "No_Payload",
        "Unsupported", "Unknown", "Uncategorised", "Invalid_Category",
    };
    static_assert(sizeof(expected) / sizeof(expected[0]) == RVL_CATEGORY_LAST + 1);
    for (int c = 0; c <= RVL_CATEGORY_LAST; c++)
        EXPECT_STREQ(rvl_print_category(static_cast<rvl_category_t>(c)), expected[c]) << c;
    for (int c : {43, 1000, -1, -42})
        EXPECT_STREQ(rvl_print_category(static_cast<rvl_category_t>(c)), "Invalid_Category") << c;
}

// ---- invariants of the registration lists ----

TEST_F(Library, RegistrationInvariants) {
    // the unidentified patterns carry RVL_CATEGORY_NO_CATEGORY, so it is not special here
    const std::set<int> special_categories = {RVL_CATEGORY_ICMP, RVL_CATEGORY_UNSUPPORTED, RVL_CATEGORY_UNKNOWN,
                                              RVL_CATEGORY_LAST};
    const std::set<int> special_protocols = {RVL_PROTO_ICMP, RVL_PROTO_UNSUPPORTED, RVL_PROTO_UNKNOWN,
                                             RVL_PROTO_LAST};
    const std::set<int> never(std::begin(never_carried), std::end(never_carried));
    // Keyed by the record's address over both transports, so a record registered twice, or once
    // for each transport, ends with a count of 2 and fails.
    std::map<const rvl_module_t *, int> seen;
    std::map<int, std::string> name_of_protocol;
    for (const RVLModuleMap *map : {&TCP_protocols, &UDP_protocols}) {
        // the flat walk is the map's lists in order, nothing more or less
        std::vector<rvl_module_t *> from_lists;
        int last_priority = -1;
        for (const auto &entry : *map) {
            ASSERT_NE(entry.second, nullptr);
            EXPECT_FALSE(entry.second->empty()) << "priority " << int(entry.first);
            EXPECT_GT(int(entry.first), last_priority);
            last_priority = entry.first;
            for (rvl_module_t *m : *entry.second) {
                // The priority is held twice, in the module and as the key it is filed under, and
                // the two must agree.
                EXPECT_EQ(m->priority, entry.first) << m->name;
                from_lists.push_back(m);
            }
        }
        // Comparing the vectors compares the pointers one by one, so order is checked along with
        // membership.
        EXPECT_EQ(from_lists, map->walk());
        for (const rvl_module_t *m : map->walk()) {
            seen[m]++;
            ASSERT_NE(m->name, nullptr);
            EXPECT_STRNE(m->name, "");
            EXPECT_NE(m->rvl_callback, nullptr) << m->name;
            EXPECT_GE(int(m->category), 0) << m->name;
            EXPECT_LT(int(m->category), int(RVL_CATEGORY_LAST)) << m->name;
            EXPECT_EQ(special_categories.count(m->category), 0u) << m->name << " has a special category";
            EXPECT_GE(int(m->protocol), 0) << m->name;
            EXPECT_LT(int(m->protocol), int(RVL_PROTO_LAST)) << m->name;
            EXPECT_EQ(special_protocols.count(m->protocol), 0u) << m->name << " has a special protocol";
            EXPECT_EQ(never.count(m->protocol), 0u) << m->name << " carries an identifier no module carries";
            // modules that share an identifier share its name
            auto [it, fresh] = name_of_protocol.emplace(m->protocol, m->name);
            // emplace leaves an existing entry alone, so the first module met with an identifier
            // sets the name that later ones are held to, across both transports.
            if (!fresh) {
                EXPECT_EQ(it->second, m->name) << "protocol " << m->protocol;
            }
            EXPECT_STREQ(rvl_print(m->protocol), m->name);
        }
    }
    for (const auto &[m, count] : seen) EXPECT_EQ(count, 1) << m->name << " is registered " << count << " times";
}

// The rows --list-modules prints, for the web, TLS, mail and news modules.
TEST_F(Library, WebAndMailModulesAreRegisteredAsTabled) {
    // The order of the rows counts. HTTP, HTTP_443, HTTPS and SMTP, for example, share priority 2
    // and must be met in that order, though other modules may stand between them.
    struct Row {
        const char *name;
        rvl_protocol_t protocol;
        rvl_category_t category;
        int priority;
    } rows[] = {
        {"HTTP", RVL_PROTO_HTTP, RVL_CATEGORY_WEB, 2},
        {"Invalid_HTTP", RVL_PROTO_INVALID_HTTP, RVL_CATEGORY_WEB, 200},
        {"SPDY", RVL_PROTO_SPDY, RVL_CATEGORY_WEB, 10},
        {"HTTP_NonStandard", RVL_PROTO_NONSTANDARD_HTTP, RVL_CATEGORY_WEB, 100},
        {"Vodlocker", RVL_PROTO_VODLOCKER, RVL_CATEGORY_WEB, 100},
        {"HTTP_443", RVL_PROTO_HTTP_BADPORT, RVL_CATEGORY_WEB, 2},
        {"HTTPS", RVL_PROTO_HTTPS, RVL_CATEGORY_WEB, 2},
        {"Web_Junk", RVL_PROTO_WEB_JUNK, RVL_CATEGORY_MIXED, 210},
        {"HTTP_Tunnel", RVL_PROTO_HTTP_TUNNEL, RVL_CATEGORY_TUNNELLING, 1},
        {"SSL/TLS", RVL_PROTO_SSL, RVL_CATEGORY_ENCRYPT, 100},
        {"SMTP", RVL_PROTO_SMTP, RVL_CATEGORY_MAIL, 2},
        {"POP3", RVL_PROTO_POP3, RVL_CATEGORY_MAIL, 2},
        {"Invalid_SMTP", RVL_PROTO_INVALID_SMTP, RVL_CATEGORY_MAIL, 200},
        {"POP3S", RVL_PROTO_POP3S, RVL_CATEGORY_MAIL, 2},
        {"SMTP_Secure", RVL_PROTO_SMTPS, RVL_CATEGORY_MAIL, 5},
        {"IMAPS", RVL_PROTO_IMAPS, RVL_CATEGORY_MAIL, 2},
        {"NNTP", RVL_PROTO_NNTP, RVL_CATEGORY_NEWS, 4},
        {"NNTPS", RVL_PROTO_NNTPS, RVL_CATEGORY_NEWS, 5},
        {"AkamaiTCP", RVL_PROTO_AKAMAI, RVL_CATEGORY_CDN, 9},
        {"Taobao", RVL_PROTO_TAOBAO, RVL_CATEGORY_CDN, 20},
    };
    // walk order through the exported iteration, as --list-modules reads it
    std::vector<const rvl_module_t *> tcp;
    int n = rvl_foreach_module(
        6, [](const rvl_module_t *m, void *user) { static_cast<std::vector<const rvl_module_t *> *>(user)->push_back(m); },
        &tcp);
    EXPECT_EQ(n, static_cast<int>(tcp.size()));
    // A transport without module lists visits nothing and returns 0, so the null callback is not
    // called.
    EXPECT_EQ(rvl_foreach_module(47, nullptr, nullptr), 0);
    std::map<std::string, size_t> position;
    // A later module of the same name overwrites the earlier position, so for a shared name the
    // last one is checked against the row.
    for (size_t i = 0; i < tcp.size(); i++) position[tcp[i]->name] = i;
    std::map<int, size_t> last_of_priority;
    for (const Row &r : rows) {
        auto at = position.find(r.name);
        ASSERT_NE(at, position.end()) << r.name << " is not registered for TCP";
        const rvl_module_t *m = tcp[at->second];
        EXPECT_EQ(m->protocol, r.protocol) << r.name;
        EXPECT_EQ(m->category, r.category) << r.name;
        EXPECT_EQ(m->priority, r.priority) << r.name;
        // within one priority the table's order is the walk's order
        auto [last, first_of_priority] = last_of_priority.emplace(r.priority, at->second);
        // The first row of a priority has just been stored and has no earlier row to be compared
        // with.
        if (!first_of_priority) {
            EXPECT_GT(at->second, last->second) << r.name;
        }
        last->second = at->second;
    }
    for (size_t i = 1; i < tcp.size(); i++) EXPECT_LE(tcp[i - 1]->priority, tcp[i]->priority);
}

}  // namespace

// Every module that accepts a record, in walk order: the first is the walk's
// answer, each one's own rule accepts the record, and a record no module
// names has none. Over many records made of the bytes and sizes rules look
// for, so that flows many rules accept are among them.
TEST_F(Library, EveryAcceptingModuleInWalkOrder) {
    std::map<const rvl_module_t *, size_t> position[2];
    for (int t = 0; t < 2; t++) {
        std::vector<const rvl_module_t *> walk;
        rvl_foreach_module(
            t ? 17 : 6,
            [](const rvl_module_t *m, void *user) { static_cast<std::vector<const rvl_module_t *> *>(user)->push_back(m); },
            &walk);
        for (size_t i = 0; i < walk.size(); i++) position[t][walk[i]] = i;
    }
    const uint8_t bytes[] = {0x00, 0x01, 0x02, 0x13, 0x16, 0x03, 0x05, 0x80, 0xe3, 0xff, 'G', 'E', 'T', ' ', 'd', '1', ':'};
    const uint32_t lengths[] = {0, 1, 4, 20, 33, 44, 48, 68, 100, 1448};
    const uint16_t ports[] = {0, 53, 80, 443, 500, 3076, 4000, 5060, 27015, 40000};
    uint32_t seed = 12345;
    // The low bits of such a generator repeat after a short cycle, so the upper 16 are used. The
    // arithmetic is unsigned and may wrap.
    auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
    int named_by_several = 0;
    for (int i = 0; i < 20000; i++) {
        rvl_data_t d{};
        d.trans_proto = next() % 2 ? 6 : 17;
        for (int dir = 0; dir < 2; dir++) {
            // The word is drawn whatever the length, so bytes may stand where the length says
            // there are none. The random tests above clear such bytes; here the guess and the list
            // of matches must agree on them too.
            uint8_t w[4];
            for (uint8_t &b : w) b = bytes[next() % sizeof bytes];
            std::memcpy(&d.payload[dir], w, 4);
            d.payload_len[dir] = lengths[next() % (sizeof lengths / sizeof lengths[0])];
            d.observed[dir] = d.payload_len[dir];
        }
        d.server_port = ports[next() % 10];
        d.client_port = ports[next() % 10];
        const rvl_data_t before = d;
        std::vector<const rvl_module_t *> matched;
        int n = rvl_foreach_match(
            &d, [](const rvl_module_t *m, void *user) { static_cast<std::vector<const rvl_module_t *> *>(user)->push_back(m); },
            &matched);
        ASSERT_EQ(std::memcmp(&before, &d, sizeof d), 0) << "the record was changed";
        ASSERT_EQ(n, static_cast<int>(matched.size()));
        const rvl_module_t *answer = rvl_guess_protocol(&d);
        const int t = d.trans_proto == 17;
        if (matched.empty()) {
            EXPECT_EQ(answer, t ? rvl_unknown_udp : rvl_unknown_tcp);
            continue;
        }
        EXPECT_EQ(answer, matched[0]) << answer->name << " answers, " << matched[0]->name << " comes first";
        for (size_t k = 0; k < matched.size(); k++) {
            // Rules take a pointer they could write through, so each module is asked about a fresh
            // copy.
            rvl_data_t copy = d;
            rvl_module_t *m = const_cast<rvl_module_t *>(matched[k]);
            EXPECT_TRUE(m->rvl_callback(&copy, m)) << m->name;
            if (k) {
                // Strictly increasing positions rule out a module reported twice as well as one
                // reported out of order.
                EXPECT_LT(position[t].at(matched[k - 1]), position[t].at(matched[k])) << m->name;
            }
        }
        if (matched.size() > 1) named_by_several++;
    }
    // The order check needs at least two matches in a record, so it would be idle if too few
    // records had several.
    EXPECT_GT(named_by_several, 100);
    rvl_data_t icmp{};
    icmp.trans_proto = 1;
    EXPECT_EQ(rvl_foreach_match(&icmp, nullptr, nullptr), 0);
}
