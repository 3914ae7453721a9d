// The murrow program end to end: its command line, messages and exit
// statuses, key files, compression choices, and whole traces read back
// (the bundled samples and a trace of many hosts made here).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <plover.h>

#include "frame_checks.h"
#include "packet_builder.h"
#include "panon.h"
#include "pcapng_builder.h"

using namespace suite_testing;
using namespace murrow_test;

namespace {

// The first 16 characters key the cipher and the last 16 are encrypted to form the pad, so a
// change to either half changes the mapping the tests expect.
const std::string KEY = "0123456789abcdefFEDCBA9876543210";   // 32 bytes

// What a run over small_trace() under -s or -d without -6 says at its end.
const std::string V6_KEPT =
    "murrow: warning: 6 IPv6 packets were copied with their addresses unchanged (-6 encrypts them)\n";

// Puts s in single quotes for the shell, which keeps spaces and dollar signs literal. It does no
// escaping, so s must not itself hold a single quote.
std::string q(const std::string &s) { return "'" + s + "'"; }
// The full path matters beyond starting the program: usage_text() puts the same string into the
// text it expects back.
std::string murrow() { return binary_dir() + "/bin/murrow"; }
// Only the program's path is quoted here. args goes to the shell as it stands, so callers quote
// their own paths with q() and can add redirections, as the IPv6 test does with its 2>/dev/null.
CommandResult run(const std::string &args) { return run_command(q(murrow()) + " " + args); }

// The expected text down to the last tab. The mistakes test compares it with the whole of standard
// error, while the help test asks only that the output start with it, because --help goes on with
// more options.
std::string usage_text() {
    return "Usage:\n" + murrow() +
           " flags inputfile outputfile\n"
           "-s --encrypt-source\tEncrypt the source addresses\n"
           "-d --encrypt-dest\tEncrypt the destination addresses\n"
           "-c --cryptopan=key\tEncrypt the addresses with the cryptopan\n"
           "\t\t\tprefix preserving\n"
           "-f --keyfile=file      A file containing the cryptopan key\n"
           "-p --prefix=C.I.D.R/bits Substitute the prefix of the address\n"
           "-H --plover-help\tPrint plover runtime documentation\n"
           "-z --compress-level\tCompress the output trace at the specified level\n"
           "-Z --compress-type \tCompress the output trace using the specified\t\t\tcompression algorithm\n";
}

// One record as read back: frame holds the bytes present in the trace, wire the length the packet
// had on the network, which is larger when the capture cut it short.
struct Packet {
    struct timespec ts;
    size_t wire;
    Bytes frame;
};

// Reads a whole trace into memory. Failures are reported with EXPECT because the ASSERT macros
// cannot be used in a function that returns a value; a caller that indexes the result must
// therefore check its size first.
std::vector<Packet> read_trace(const std::string &uri) {
    std::vector<Packet> out;
    plover_t *trace = trace_create(uri.c_str());
    EXPECT_FALSE(trace_is_err(trace)) << uri;
    EXPECT_EQ(trace_start(trace), 0) << uri;
    plover_packet_t *p = trace_create_packet();
    int n;
    while ((n = trace_read_packet(trace, p)) > 0) {
        plover_linktype_t lt;
        uint32_t rem = 0;
        const uint8_t *b = static_cast<const uint8_t *>(trace_get_packet_buffer(p, &lt, &rem));
        // The bytes are copied out here because p is used again for the next record.
        out.push_back({trace_get_timespec(p), trace_get_wire_length(p), Bytes(b, b + rem)});
    }
    // The loop ends on 0 at the end of the trace and on a negative number at an error, so a record
    // cut short fails here, though the packets before it are still returned.
    EXPECT_EQ(n, 0) << uri << " did not read to its end";
    trace_destroy_packet(p);
    trace_destroy(trace);
    return out;
}

// Returns at most n bytes. A shorter file gives a shorter result, so comparing it with a longer
// signature fails instead of reading past the end.
Bytes head(const std::string &path, size_t n) {
    Bytes b = read_file(path);
    b.resize(std::min(n, b.size()));
    return b;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A little traffic among several hosts of a few networks, with ICMP errors
// and IPv6 among it.
Bytes small_trace() {
    // The trace has 66 records: 60 IPv4 packets, a third each of TCP, UDP and ICMP, and 6 IPv6
    // ones. V6_KEPT states the 6, so a change here must be carried there.
    std::vector<PcapRecord> records;
    const char *hosts[] = {"10.1.1.1", "10.1.1.2", "10.1.2.7", "10.200.0.1", "192.168.7.9", "192.168.7.10",
                           "172.16.0.1", "8.8.8.8", "1.2.3.4", "203.0.113.77"};
    uint32_t t = 1000;
    for (int i = 0; i < 60; i++) {
        // The two indices are never equal: they differ by 6i + 3, which is odd and so no multiple
        // of 10. As 7 and 10 share no factor, each run of ten packets uses every host once as
        // source and once as destination. For i = 1 the pair is hosts[1] and hosts[0].
        const char *a = hosts[i % 10], *b = hosts[(i * 7 + 3) % 10];
        PacketBuilder pb;
        pb.eth().ipv4(a, b);
        if (i % 3 == 0)
            pb.tcp(uint16_t(40000 + i), 80, uint32_t(i), 0, ACK | PSH).payload("segment " + std::to_string(i));
        else if (i % 3 == 1)
            pb.udp(uint16_t(5000 + i), 53).payload("datagram " + std::to_string(i));
        else
            pb.icmp(3, 3).raw(PacketBuilder().ipv4(b, a).udp(53, uint16_t(5000 + i)).payload("quoted").build());
        // For the ICMP packets the quoted datagram runs from b to a, against the direction of the
        // error that carries it. That is why a run with -s alone must rewrite the quoted
        // destination: it is the outer source again.
        PcapRecord r;
        r.sec = t++;
        r.frac = uint32_t(i * 1000);
        r.frame = pb.build();
        records.push_back(r);
        // True for i = 5, 15, 25, 35, 45 and 55, which gives the six IPv6 packets. They share the
        // counter t, so the times keep rising through the whole trace.
        if (i % 10 == 5) {
            PcapRecord v6;
            v6.sec = t++;
            v6.frame = PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").tcp(1, 2).payload("v6").build();
            records.push_back(v6);
        }
    }
    return pcap_file(records);
}

int common_prefix(uint32_t a, uint32_t b) {
    const uint32_t x = a ^ b;
    return x == 0 ? 32 : __builtin_clz(x);
}

// Compares a trace with its anonymised copy packet by packet: the same
// count, times and lengths; only addresses and checksum fields changed;
// every checksum as right or wrong as it was; the addresses each flag names
// rewritten, the others kept. Returns the address mapping seen.
std::map<uint32_t, uint32_t> compare_traces(const std::vector<Packet> &in, const std::vector<Packet> &out, bool s,
                                            bool d) {
    std::map<uint32_t, uint32_t> mapping;
    EXPECT_EQ(in.size(), out.size());
    // Runs to the shorter of the two, so that a difference in count is reported once above and the
    // packets that do exist are still compared.
    for (size_t i = 0; i < std::min(in.size(), out.size()); i++) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const Bytes &a = in[i].frame, &b = out[i].frame;
        EXPECT_EQ(in[i].ts.tv_sec, out[i].ts.tv_sec);
        EXPECT_EQ(in[i].ts.tv_nsec, out[i].ts.tv_nsec);
        EXPECT_EQ(in[i].wire, out[i].wire);
        EXPECT_EQ(a.size(), b.size());
        // The checks below index both frames with the same offsets, which is sound only when their
        // lengths agree.
        if (a.size() != b.size()) continue;
        // 34 is an Ethernet header of 14 bytes and an IPv4 header of 20. The length is tested
        // first so that the type field at offset 12 is not read from a frame too short to have
        // one. What fails the test, IPv6 included, must come out byte for byte as it went in, so
        // this function does not suit runs with -6.
        if (a.size() < 34 || get16(a, 12) != 0x0800) {
            EXPECT_EQ(a, b) << "a packet without IPv4 changed";
            continue;
        }
        // The expectation is worked out from the original frame alone, so an error in the
        // rewritten one cannot alter what is demanded of it.
        const Expectation e = expect(a, 14, s, d);
        // Validity is compared, not required: a checksum that was wrong in the capture must still
        // be wrong afterwards, because the rewrite may adjust it but must not hide the damage.
        // Only checksums whose whole region lies in the frame are listed.
        for (const Check &c : e.checks) EXPECT_EQ(valid(a, c), valid(b, c)) << c.what;
        for (size_t j = 0; j < a.size(); j++)
            if (!e.may_change.count(j)) {
                EXPECT_EQ(a[j], b[j]) << "byte " << j;
            }
        for (const Address &addr : e.addresses) {
            const uint32_t before = get32(a, addr.offset), after = get32(b, addr.offset);
            // An address outside the flags still lies in the bytes that may change, so the byte
            // comparison above would not notice it being altered; this does.
            if (!addr.rewritten) {
                EXPECT_EQ(before, after) << addr.what;
                continue;
            }
            // emplace leaves an existing entry alone, so it points to the result seen first, and
            // the next line compares the present one with it. This holds across all packets and
            // positions, quoted headers included.
            auto [it, fresh] = mapping.emplace(before, after);
            EXPECT_EQ(it->second, after) << addr.what << ": one address, two results";
        }
    }
    return mapping;
}

// Checks the two properties of the mapping on the addresses seen: no two share a result, and each
// pair shares exactly as many leading bits after as before. The ten hosts of small_trace() make 45
// pairs.
void expect_a_permutation(const std::map<uint32_t, uint32_t> &mapping) {
    std::map<uint32_t, uint32_t> reverse;
    for (auto [from, to] : mapping) EXPECT_TRUE(reverse.emplace(to, from).second) << "two addresses, one result";
    for (auto x = mapping.begin(); x != mapping.end(); ++x)
        for (auto y = std::next(x); y != mapping.end(); ++y)
            EXPECT_EQ(common_prefix(x->first, y->first), common_prefix(x->second, y->second));
}

// Traffic among IPv6 hosts of a few networks, ICMPv6 errors quoting it, and
// IPv4 between them.
std::vector<PcapRecord> v6_records() {
    // The trace has 40 records: the 8 with i a multiple of 5 are IPv4, the other 32 IPv6. The
    // callers rely on every IPv6 checksum being right and on all eight hosts turning up.
    std::vector<PcapRecord> records;
    const char *hosts[] = {"2001:db8:1::1", "2001:db8:1::2", "2001:db8:1:7::9", "2001:db8:2::1",
                           "2001:db8:ff00::42", "fe80::1", "2a00:1450::5", "::1"};
    for (int i = 0; i < 40; i++) {
        // The indices differ by 2i + 1, which is odd and so no multiple of 8: a packet never goes
        // from a host to itself. Since 5 and 8 share no factor, each kind of packet meets all
        // eight values of i % 8 within the 40 records.
        const char *a = hosts[i % 8], *b = hosts[(i * 3 + 1) % 8];
        PacketBuilder pb;
        if (i % 5 == 0)
            pb.eth().ipv4("10.0.0.1", "192.168.1.1").tcp(1000, 80).payload("four " + std::to_string(i));
        else if (i % 5 == 1)
            pb.eth().ipv6(a, b).tcp(uint16_t(40000 + i), 443, uint32_t(i), 0, ACK).payload("six " + std::to_string(i));
        else if (i % 5 == 2)
            pb.eth().ipv6(a, b).udp(uint16_t(5000 + i), 53).payload("datagram");
        else if (i % 5 == 3)
            pb.eth().ipv6(b, a).icmp6(1, 4).raw(PacketBuilder().ipv6(a, b).udp(5000, 53).payload("quoted").build());
        else
            pb.eth().ipv6(a, b).icmp6(128, 0, uint32_t(i)).payload("echo");
        // The error packets are sent from b to a and quote one from a to b, so the quoted source
        // is the outer destination, as in a real ICMPv6 error.
        PcapRecord r;
        r.sec = uint32_t(2000 + i);
        r.frame = pb.build();
        records.push_back(r);
    }
    return records;
}

using Addr6 = std::vector<uint8_t>;

// Walks the bits from the top of the first byte, and needs 16 bytes in each argument.
// 2001:db8:1::1 and 2001:db8:1::2 differ in the last byte by 3, whose highest bit is 0x02 = 0x80
// >> 6, so the answer is 120 + 6 = 126.
int common_prefix6(const Addr6 &a, const Addr6 &b) {
    for (int i = 0; i < 128; i++)
        if ((a[i / 8] ^ b[i / 8]) & (0x80 >> (i % 8))) return i;
    return 128;
}

// Starts murrow with these arguments, its standard error to err_file, as
// from a terminal: neither stop signal ignored nor blocked.
pid_t start_murrow(const std::vector<std::string> &args, const std::string &err_file) {
    // The array is filled before the fork and holds pointers into args and program, which both
    // outlive the execv call in the child. execv needs the null pointer at the end to know where
    // the arguments stop.
    std::vector<char *> argv;
    const std::string program = murrow();
    argv.push_back(const_cast<char *>("murrow"));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Ignored signals and the signal mask survive execv. A test run started in the background
        // may have SIGINT ignored, and murrow would then inherit that and not act on the signal
        // the tests send.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // O_TRUNC matters because interrupted_run() uses the same file name for each signal:
        // messages left from the earlier run must not be taken for this one's.
        const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        execv(program.c_str(), argv.data());
        // Reached only if execv failed. _exit leaves without running the exit handlers or flushing
        // the stdio buffers the child copied from the test program; 127 is the shell's own status
        // for a command it could not start.
        _exit(127);
    }
    return pid;
}

// Its exit status, 128 + the signal if one killed it, and what it said.
int finish_murrow(pid_t pid, const std::string &err_file, std::string &err) {
    // The file is read only after waitpid has returned, when murrow can write no more to it. This
    // also reaps the child, so it must be called once for each start_murrow().
    int status = 0;
    waitpid(pid, &status, 0);
    const Bytes err_bytes = read_file(err_file);
    err.assign(err_bytes.begin(), err_bytes.end());
    // A process that exits with 130 and one killed by SIGINT, which is 2, both give 130 here, as
    // they would in a shell. A caller cannot tell the two apart by this number.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs murrow -s -d on a fifo: writes the first bytes of the trace, sends
// sig, then writes the rest.
int interrupted_run(const TempDir &dir, const Bytes &trace, size_t first, int sig, std::string &err) {
    const std::string fifo = dir.file("in.fifo"), err_file = dir.file("err");
    // mkfifo fails if the name exists, and the fifo of an earlier call in the same directory is
    // still there.
    unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // murrow is started before SIGPIPE is ignored below, because an ignored signal is inherited
    // through execv and would change how murrow itself meets a closed pipe.
    const pid_t pid = start_murrow({"-s", "-d", "-c", KEY, fifo, "pcapfile:" + dir.file("out.pcap")}, err_file);
    // murrow stops reading once it has stopped: the rest may find no reader
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    // write may take only part of the data, hence the loop. It gives up without complaint on an
    // error, since a reader that has gone is an expected outcome once the signal was sent.
    auto write_all = [](int fd, const uint8_t *p, size_t n) {
        while (n > 0) {
            const ssize_t w = write(fd, p, n);
            if (w <= 0) return;
            p += w;
            n -= size_t(w);
        }
    };
    const int fd = open(fifo.c_str(), O_WRONLY);   // returns once murrow has opened it
    write_all(fd, trace.data(), first);
    usleep(200000);   // murrow copies what it has and waits for more
    kill(pid, sig);
    // Gives the signal time to be acted on before more records arrive. Without the pause murrow
    // could read much of the rest first, and the test that the copy was cut short would depend on
    // timing.
    usleep(100000);
    write_all(fd, trace.data() + first, trace.size() - first);
    // Closing the only writing end is what lets a murrow that still reads see the end of its
    // input. It has to come before finish_murrow(), which would otherwise wait for ever.
    close(fd);
    const int status = finish_murrow(pid, err_file, err);
    signal(SIGPIPE, old_pipe);
    return status;
}

}  // namespace

TEST(Program, HelpVersionAndTheIpv6Refusal) {
    const CommandResult help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the usage text without searching the rest of it. The same idiom is used for messages
    // throughout.
    EXPECT_EQ(help.out.rfind(usage_text(), 0), 0u) << help.out;
    for (const char *more : {"-6 --ipv6", "--help", "--version"}) EXPECT_NE(help.out.find(more), std::string::npos) << more;

    const CommandResult version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, "murrow " MURROW_VERSION "\n");

    // prefix substitution has no IPv6 form
    TempDir dir;
    const std::string in = dir.write("in.pcap", small_trace()), out = dir.file("out.pcap");
    // The two cases put the options in opposite orders, once in short and once in long form, so
    // the refusal cannot depend on which of them is read first.
    for (const char *args : {"-6 -s -p 10.0.0.0/8 ", "--prefix=10.0.0.0/8 -d --ipv6 "}) {
        const CommandResult r = run(args + q(in) + " " + q("pcapfile:" + out));
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "murrow: -6 needs a cryptopan key (-c or -f): -p substitutes IPv4 prefixes only\n") << args;
        // The conflict has to be found before the output is opened, so that a refused command
        // leaves no empty file.
        EXPECT_FALSE(exists(out));
    }
}

// The warning needs three things at once: a source or destination flag, a key or prefix to encrypt
// with, and no -6. Each of the cases with an empty message takes away one of them. A single packet
// gets wording of its own.
TEST(Program, Ipv6KeptIsCountedAtTheEnd) {
    TempDir dir;
    const std::string out = "pcapfile:" + dir.file("out.pcap");
    std::vector<PcapRecord> one = {PcapRecord{}};
    one[0].frame = PacketBuilder().eth().ipv6("2001:db8::1", "2001:db8::2").udp(1, 2).payload("x").build();
    const std::string single = dir.write("one.pcap", pcap_file(one)), many = dir.write("many.pcap", small_trace());
    struct Case {
        std::string args, err;
    } cases[] = {
        {"-s -c " + KEY + " " + q(single),
         "murrow: warning: 1 IPv6 packet was copied with its addresses unchanged (-6 encrypts them)\n"},
        {"-d -p 10.0.0.0/8 " + q(many), V6_KEPT},
        {"-s -d -6 -c " + KEY + " " + q(many), ""},
        {"-c " + KEY + " " + q(many), ""},   // nothing was to be encrypted
        {"-s -d " + q(many), ""},
    };
    for (const Case &c : cases) {
        const CommandResult r = run(c.args + " " + q(out));
        // Leaving IPv6 addresses as they were is a warning and not a failure, so the status stays
        // 0.
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST(Program, TunnelledAndHomeAddressesKeptAreCountedAtTheEnd) {
    TempDir dir;
    const std::string out = "pcapfile:" + dir.file("out.pcap");
    const char *A = "2001:db8:1::10", *B = "2001:db8:2::20";
    // Together with the two bytes that open an extension header, the four bytes before 0xc9 put
    // the option at offset 6. With its type and length bytes and 16 address bytes the header is 6
    // + 2 + 16 = 24 bytes, a multiple of 8 as IPv6 requires.
    Bytes home = {1, 2, 0, 0, 0xc9, 16};   // a home address option, at 8n+6
    for (int i = 0; i < 16; i++) home.push_back(uint8_t(0x20 + i));
    std::vector<PcapRecord> records(5);
    // The expected counts come from these five records. Without -6, records 0, 2 and 3 hold IPv6
    // and 1 and 4 are the tunnelled IPv4 ones, which gives 3 and 2. With -s -6 the plain record 3
    // is fully encrypted and the other four are counted. With -d -6 record 2 drops out as well,
    // leaving 3.
    records[0].frame = PacketBuilder().eth().ipv4("10.1.1.1", "10.2.2.2").ipv6(A, B).udp(1, 2).payload("6in4").build();
    records[1].frame = PacketBuilder().eth().ipv4("10.1.1.1", "10.2.2.2").ipv4("10.3.3.3", "10.4.4.4").udp(1, 2).build();
    records[2].frame = PacketBuilder().eth().ipv6(A, B).ipv6_ext(60, home).tcp(1, 2).payload("m").build();
    records[3].frame = PacketBuilder().eth().ipv6(A, B).udp(1, 2).payload("plain").build();
    records[4].frame = PacketBuilder().eth().ipv4("10.1.1.1", "10.2.2.2").ipv4("10.5.5.5", "10.6.6.6").tcp(1, 2).build();
    const std::string mixed = dir.write("mixed.pcap", pcap_file(records));
    const std::string one = dir.write("one.pcap", pcap_file({records[0]}));
    // Starts with a space because a count is put directly in front of it, and serves the plural
    // only; the single packet's message is written out in its case.
    const std::string inner = " packets were copied with the addresses of a tunnelled packet or a home-address option unchanged\n";
    struct Case {
        std::string args, err;
    } cases[] = {
        // without -6 the 6in4 packet is one more IPv6 packet kept
        {"-s -c " + KEY + " " + q(mixed),
         "murrow: warning: 3 IPv6 packets were copied with their addresses unchanged (-6 encrypts them); 2" + inner},
        {"-s -6 -c " + KEY + " " + q(mixed), "murrow: warning: 4" + inner},
        // a home address is a source address
        {"-d -6 -c " + KEY + " " + q(mixed), "murrow: warning: 3" + inner},
        {"-d -6 -c " + KEY + " " + q(one),
         "murrow: warning: 1 packet was copied with the addresses of a tunnelled packet or a home-address option "
         "unchanged\n"},
        {"-s -p 10.0.0.0/8 " + q(one),
         "murrow: warning: 1 IPv6 packet was copied with its addresses unchanged (-6 encrypts them)\n"},
        {"-6 -c " + KEY + " " + q(mixed), ""},
    };
    for (const Case &c : cases) {
        const CommandResult r = run(c.args + " " + q(out));
        EXPECT_EQ(r.status, 0) << c.args;
        // The whole of standard error is compared, so a packet counted under both headings or a
        // warning too many fails as surely as a wrong number.
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST(Program, Ipv6EncryptedPrefixPreservingWithValidChecksums) {
    TempDir dir;
    const std::vector<PcapRecord> records = v6_records();
    const std::string in = dir.write("in.pcap", pcap_file(records));
    // Each run writes the same file, which is read into memory and then removed, so a run that
    // wrote nothing cannot be judged by the output of the one before.
    auto anonymised = [&](const std::string &args) {
        const std::string out = dir.file("out.pcap");
        const CommandResult r = run(args + " " + q(in) + " " + q("pcapfile:" + out));
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_EQ(r.err, "") << args;
        const std::vector<Packet> p = read_trace(out);
        std::remove(out.c_str());
        return p;
    };
    const std::vector<Packet> original = read_trace(in);
    // The redirection lands in the middle of the command line, where the shell accepts it. It
    // drops the warning about IPv6 packets kept, which this run is bound to give and which the
    // lambda would otherwise report as a failure.
    const std::vector<Packet> v4_only = anonymised("-s -d -c " + KEY + " 2>/dev/null");
    const std::vector<Packet> both = anonymised("-s -d -6 -c " + KEY);
    ASSERT_EQ(both.size(), original.size());
    ASSERT_EQ(v4_only.size(), original.size());
    // Keys the cipher inside the test process. It must come before pp_anonymize6() below, which
    // ends the whole process if no key was set.
    panon_init(KEY.c_str());
    std::map<Addr6, Addr6> mapping;
    for (size_t i = 0; i < original.size(); i++) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const Bytes &a = original[i].frame, &b = both[i].frame;
        ASSERT_EQ(a.size(), b.size());
        if (get16(a, 12) == 0x0800) {
            // IPv4 packets come out as they do without -6
            EXPECT_NE(a, b);
            EXPECT_EQ(b, v4_only[i].frame);
            continue;
        }
        EXPECT_EQ(v4_only[i].frame, a) << "without -6 an IPv6 packet is copied as it was";
        const Expectation e = expect6(a, 14, true, true);
        EXPECT_FALSE(e.checks.empty());
        for (const Check &c : e.checks) {
            // Requires the fixture's checksum to be right first. Otherwise a wrong one in the
            // output could come from the packet builder as well as from the rewrite.
            ASSERT_TRUE(valid(a, c)) << "fixture's own " << c.what;
            EXPECT_TRUE(valid(b, c)) << c.what;
        }
        for (const Address &addr : e.addresses) {
            const Addr6 before(a.begin() + addr.offset, a.begin() + addr.offset + 16),
                after(b.begin() + addr.offset, b.begin() + addr.offset + 16);
            Addr6 want(16);
            // The expected address comes from the cipher without caches, so an error in the
            // program's cached path shows as a difference between the two.
            pp_anonymize6(before.data(), want.data());
            EXPECT_EQ(after, want) << addr.what;
            mapping.emplace(before, after);
        }
        for (size_t j = 0; j < a.size(); j++)
            if (!e.may_change.count(j)) {
                EXPECT_EQ(a[j], b[j]) << "byte " << j;
            }
    }
    // One entry for each host of v6_records(). Fewer would mean that some address was not reached,
    // and the comparison of pairs below would prove less than it seems to.
    EXPECT_EQ(mapping.size(), 8u);
    for (auto x = mapping.begin(); x != mapping.end(); ++x)
        for (auto y = std::next(x); y != mapping.end(); ++y)
            EXPECT_EQ(common_prefix6(x->first, y->first), common_prefix6(x->second, y->second));

    // the same key, the same trace; another key, other addresses
    const std::vector<Packet> again = anonymised("-s -d --ipv6 -f " + q(dir.write("key", bytes_of(KEY))));
    // Read backwards, KEY has the same digits and differs only in the case of its twelve letters.
    // That is enough for other addresses in each packet, the IPv4 ones included.
    const std::vector<Packet> other = anonymised("-s -d -6 -c " + std::string(KEY.rbegin(), KEY.rend()));
    ASSERT_EQ(again.size(), both.size());
    ASSERT_EQ(other.size(), both.size());
    for (size_t i = 0; i < both.size(); i++) {
        EXPECT_EQ(again[i].frame, both[i].frame) << i;
        EXPECT_NE(other[i].frame, both[i].frame) << i;
    }
}

TEST(Program, AStopSignalEndsTheCopyWithAWholeTrace) {
    TempDir dir;
    std::vector<PcapRecord> records;
    // The destination port is i, so no two frames are equal, and a record lost, repeated or out of
    // place shows in the comparison at the end.
    for (int i = 0; i < 200; i++) {
        PcapRecord r;
        r.sec = uint32_t(100 + i);
        r.frame = PacketBuilder().eth().ipv4("10.1.1.1", "10.2.2.2").udp(1000, uint16_t(i)).payload(std::string(300, 'p')).build();
        records.push_back(r);
    }
    const Bytes trace = pcap_file(records);
    // The length of a file with just the first 50 records: its header and 50 whole records. The
    // first write therefore ends on a record boundary, and the signal arrives while murrow waits
    // for the next record and not in the middle of one.
    const size_t first = pcap_file(std::vector<PcapRecord>(records.begin(), records.begin() + 50)).size();
    const std::string whole = dir.write("whole.pcap", trace), full_out = dir.file("full.pcap");
    // An uninterrupted run over the same input is the reference for the frames of the interrupted
    // ones.
    ASSERT_EQ(run("-s -d -c " + KEY + " " + q(whole) + " " + q("pcapfile:" + full_out)).status, 0);
    const std::vector<Packet> full = read_trace(full_out);
    ASSERT_EQ(full.size(), records.size());

    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        std::string err;
        // A file copy that was stopped is not complete, and its status says so: 130 for SIGINT and
        // 143 for SIGTERM. A live capture ended the same way gives 0, as the next test shows.
        EXPECT_EQ(interrupted_run(dir, trace, first, sig, err), 128 + sig);
        EXPECT_EQ(err, "");
        // read back whole (read_trace fails on a record cut short), and the
        // copy of a first part of the input
        const std::vector<Packet> cut = read_trace(dir.file("out.pcap"));
        EXPECT_GE(cut.size(), 1u);
        // At most 198 of the 200 records may be there. A copy that ran to its end would pass the
        // frame comparison below, so without this bound the test would not show that the signal
        // stopped anything.
        EXPECT_LT(cut.size(), records.size() - 1);
        for (size_t i = 0; i < std::min(cut.size(), full.size()); i++) EXPECT_EQ(cut[i].frame, full[i].frame) << i;
    }
}

// Ctrl-C is how a live capture ends: status 0, and the output whole.
TEST(Program, AStopSignalEndsALiveCaptureWithStatusZero) {
    if (geteuid() != 0) GTEST_SKIP() << "live capture needs root";
    TempDir dir;
    const std::string out = dir.file("live.pcap"), err_file = dir.file("err");
    const pid_t pid = start_murrow({"-s", "-d", "-c", KEY, "pcapint:lo", "pcapfile:" + out}, err_file);
    // Time for murrow to open the interface and set up its signal handling; a signal sent too
    // early would only kill a process that is still starting.
    usleep(300000);
    kill(pid, SIGINT);
    std::string err;
    const int status = finish_murrow(pid, err_file, err);
    // A failure to start the capture comes from the surroundings, such as a container without the
    // needed rights, and is skipped. Other messages and statuses go on to the checks below.
    if (status == 1 && err.rfind("trace_start: ", 0) == 0) GTEST_SKIP() << "cannot capture on lo here: " << err;
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("read_packet"), std::string::npos) << err;
    read_trace(out);   // whole, however many packets lo carried meanwhile
}

TEST(Program, UsageAndOptionMistakes) {
    // The usage text goes to standard error with status 1 here, while --help sends it to standard
    // output with status 0.
    const CommandResult none = run("");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, usage_text());

    const CommandResult no_input = run("-s -d");
    EXPECT_EQ(no_input.status, 1);
    EXPECT_EQ(no_input.err, usage_text());

    // The cases also fix the order of work. With -p before -f /nonexistent the second encryption
    // type is refused without a word about the file, but with --keyfile first the missing file is
    // reported before the second key is seen, so options take effect one by one from the left.
    struct Case {
        const char *args, *message;
    } cases[] = {
        {"-x in.pcap", "unknown option: x\n"},
        {"--bogus in.pcap", "unknown option: --bogus\n"},
        {"-s -c", "murrow: option requires an argument: c\n"},
        {"-c a -p 10.0.0.0/8 in.pcap", "You can only have one encryption type and one key\n"},
        {"-c a -c b in.pcap", "You can only have one encryption type and one key\n"},
        {"-p 10.0.0.0/8 -f /nonexistent in.pcap", "You can only have one encryption type and one key\n"},
        {"--keyfile=/nonexistent --cryptopan=k in.pcap", "Failed to open cryptopan keyfile: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        // A key file that cannot be opened is not a mistake in the command's form, so its message
        // stands alone. The other messages are followed by the usage text.
        const bool usage_follows = strncmp(c.message, "Failed", 6) != 0;
        EXPECT_EQ(r.err, c.message + (usage_follows ? usage_text() : std::string())) << c.args;
    }

    const CommandResult help = run("-H");
    EXPECT_EQ(help.status, 1);
    // Both streams are joined because only the content matters here, not which of them the
    // runtime's own help is printed to.
    EXPECT_NE((help.out + help.err).find("pcapfile"), std::string::npos);
}

TEST(Program, InputAndPrefixMistakesEndWithOneLine) {
    TempDir dir;
    const std::string in = dir.write("in.pcap", small_trace());
    const std::string out = dir.file("out.pcap");
    struct Case {
        // Only the start of the message is given. What follows may hold a path or the system's
        // error text, and the test does not depend on either.
        std::string args, starts;
    } cases[] = {
        {"-p 10.0.0/8 " + q(in) + " " + q(out), "murrow: invalid prefix: "},
        {"-p 10.0.0.0/33 " + q(in) + " " + q(out), "murrow: invalid prefix: "},
        {"-c " + KEY + " -Z lz4 " + q(in) + " " + q(out), "Unknown compression type: lz4\n"},
        {"-c " + KEY + " -Z zstd " + q(in) + " " + q(out), "Unknown compression type: zstd\n"},
        {"-c " + KEY + " -z fast " + q(in) + " " + q(out), "murrow: invalid compression level: fast\n"},
        {"-c " + KEY + " " + q(dir.file("missing.pcap")) + " " + q(out), "trace_create: "},
        {"-c " + KEY + " " + q(in) + " " + q("nonsense:" + dir.file("out")), "trace_create_output: "},
        {"-c " + KEY + " " + q(in) + " " + q("pcapfile:" + dir.file("no/such/folder.pcap")), "trace_start_output: "},
    };
    for (const Case &c : cases) {
        const CommandResult r = run("-s " + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err.rfind(c.starts, 0), 0u) << c.args << ": " << r.err;
        // Exactly one line: neither the usage text nor a second message from a later stage may
        // follow the first.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find(KEY), std::string::npos) << "the key was echoed";
        // Bad prefixes, types and levels, and a missing input, must all be found before the output
        // file is created.
        EXPECT_FALSE(exists(out)) << c.args;
    }
}

TEST(Program, ReadAndWriteErrorsEndWithStatusOne) {
    TempDir dir;
    // a record cut short: what came before it is kept, and the run fails
    const Bytes whole = small_trace();
    // Ten bytes fewer cut into the last frame only, so one record is damaged and the 65 before it
    // are whole. The count below is the full trace less one.
    const std::string cut = dir.write("cut.pcap", Bytes(whole.begin(), whole.end() - 10));
    const std::string out = dir.file("out.pcap");
    CommandResult r = run("-s -d -c " + KEY + " " + q(cut) + " " + q("pcapfile:" + out));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("read_packet: ", 0), 0u) << r.err;
    EXPECT_EQ(read_trace(out).size(), read_trace(dir.write("whole.pcap", whole)).size() - 1);

    // a full disk: more than the writer buffers, so the writes themselves fail
    std::vector<PcapRecord> big;
    // 1500 payloads of 1400 bytes make 2.1 million bytes. With so much the error appears during
    // the copy, whereas the small trace further down meets it only on closing.
    for (int i = 0; i < 1500; i++) {
        PcapRecord rec;
        rec.sec = uint32_t(i);
        rec.frame = PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).payload(std::string(1400, 'b')).build();
        big.push_back(rec);
    }
    const std::string large = dir.write("large.pcap", pcap_file(big));
    // On Linux, /dev/full opens like a normal file and refuses each write with the error for a
    // full disk, so no real disk has to be filled.
    r = run("-s -c " + KEY + " " + q(large) + " pcapfile:/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("writer: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    // The search starts at position 1 to pass over the message already found at 0; any further hit
    // is a repetition.
    EXPECT_EQ(r.err.find("writer: ", 1), std::string::npos) << "said twice: " << r.err;

    // a small output fails only when it is closed: still status 1
    r = run("-s -c " + KEY + " " + q(dir.write("small.pcap", whole)) + " pcapfile:/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("writer: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("writer: ", 1), std::string::npos) << "said twice: " << r.err;

    // a packet the output cannot hold: a second link type for a pcap file,
    // said once, though the output keeps the error when it is closed
    Bytes two_links = pcapng_file({{0, PacketBuilder().eth().ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build()}}, 1);
    const Bytes raw_section = pcapng_file({{1, PacketBuilder().ipv4("10.0.0.1", "10.0.0.2").udp(1, 2).build()}}, 101);
    // A pcapng file may consist of several sections, each declaring its own interfaces, so two
    // complete files joined end to end are still one valid file, here with two link types.
    two_links.insert(two_links.end(), raw_section.begin(), raw_section.end());
    r = run("-s -c " + KEY + " " + q(dir.write("two.pcapng", two_links)) + " " + q("pcapfile:" + out));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("writer: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("one link type"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("writer: ", 1), std::string::npos) << "said twice: " << r.err;
}

TEST(Program, KeyFiles) {
    TempDir dir;
    const std::string in = dir.write("in.pcap", small_trace());
    auto anonymised = [&](const std::string &key_args, std::string *err = nullptr) {
        const std::string out = dir.file("out.pcap");
        const CommandResult r = run("-s -d " + key_args + " " + q(in) + " " + q("pcapfile:" + out));
        EXPECT_EQ(r.status, 0) << key_args << ": " << r.err;
        if (err) *err = r.err;
        Bytes b = read_file(out);
        std::remove(out.c_str());
        return b;
    };
    std::string err;
    const Bytes with_c = anonymised("-c " + KEY, &err);
    EXPECT_EQ(err, V6_KEPT);
    // Guards the comparisons that follow. If murrow merely copied its input, every way of giving
    // the key would yield the same bytes, and the equalities below would hold without proving
    // anything.
    ASSERT_NE(with_c, read_file(in));

    // a 32-byte file, and a longer one: the first 32 bytes are the key
    const std::string exact = dir.write("exact.key", bytes_of(KEY));
    EXPECT_EQ(anonymised("-f " + q(exact), &err), with_c);
    EXPECT_EQ(err, V6_KEPT);
    const std::string longer = dir.write("longer.key", bytes_of(KEY + "and then some"));
    EXPECT_EQ(anonymised("--cryptopan-file=" + q(longer), &err), with_c);
    EXPECT_EQ(err, V6_KEPT);

    // a zero byte ends the key; a short key is padded and the user told
    Bytes zeroed = bytes_of(KEY);
    zeroed[10] = 0;
    const std::string zero = dir.write("zero.key", zeroed);
    // The zero at index 10 leaves a key of ten characters, the same as giving those ten with -c.
    // Only the first call stores its messages in err, so the checks below concern the key file
    // whichever call runs first.
    EXPECT_EQ(anonymised("--keyfile " + q(zero), &err), anonymised("-c " + KEY.substr(0, 10)));
    EXPECT_NE(err.find("only 10 of its 32 bytes"), std::string::npos) << err;
    EXPECT_EQ(err.find(KEY.substr(0, 10)), std::string::npos) << "the key was echoed: " << err;
    // Two lines: the notice about the short key and the usual warning about IPv6.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_TRUE(err.ends_with(V6_KEPT)) << err;
    const std::string empty = dir.write("empty.key", Bytes());
    // An empty file is still accepted as a key, with a notice: the lambda requires status 0.
    anonymised("-f " + q(empty), &err);
    EXPECT_NE(err.find("only 0 of its 32 bytes"), std::string::npos) << err;

    // a key file that cannot be read
    const CommandResult folder = run("-s -f " + q(dir.path()) + " " + q(in) + " " + q(dir.file("o.pcap")));
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "Failed while reading cryptopan keyfile: Is a directory\n");
    EXPECT_FALSE(exists(dir.file("o.pcap")));
}

TEST(Program, TheKeyDoesNotStayInTheProcessList) {
    TempDir dir;
    const std::string fifo = dir.file("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // murrow blocks opening the fifo, after reading its options; opening the
    // other end returns once it has it open (or, should murrow have died
    // early, gives up after a while instead of waiting for ever).
    const std::string script = q(murrow()) + " -s -c SECRETKEYSECRETKEY " + q(fifo) + " " +
                               q("pcapfile:" + dir.file("out.pcap")) +
                               " 2>/dev/null & pid=$!; timeout 60 sh -c 'exec 3>\"$1\"; tr \"\\0\" \" \" </proc/$2/cmdline' sh " +
                               q(fifo) + " $pid; wait $pid";
    // In the script $1 is the fifo and $2 murrow's process number. When the inner shell ends, its
    // descriptor 3 closes, murrow meets the end of an empty input and exits, and the final wait
    // returns.
    const CommandResult r = run_command(script);
    // Shows that the command line was really read. Without it an empty answer, from a murrow that
    // had already gone, would pass the next check.
    EXPECT_NE(r.out.find(" -s -c "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
}

// The key is in murrow's memory while it runs: the process may leave no
// core dump behind.
TEST(Program, NoCoreDumpCarriesTheKey) {
    TempDir dir;
    const std::string fifo = dir.file("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // the soft and the hard limit of core files while murrow waits on the fifo
    const std::string limits = R"(awk "/core file/ {print \$5, \$6}" /proc/$2/limits)";
    // The limit is raised first, as far as the system permits, so that the zeros found later are
    // murrow's own doing and not inherited from the shell. Errors of ulimit are dropped because
    // the hard limit may forbid the change.
    const std::string script = "ulimit -c unlimited 2>/dev/null; " + q(murrow()) + " -s -c SECRETKEYSECRETKEY " +
                               q(fifo) + " " + q("pcapfile:" + dir.file("out.pcap")) +
                               " 2>/dev/null & pid=$!; timeout 60 sh -c 'exec 3>\"$1\"; " + limits + "' sh " + q(fifo) +
                               " $pid; wait $pid";
    const CommandResult r = run_command(script);
    // Words 5 and 6 of the line on core files are the soft and the hard limit. The hard one must
    // be 0 too, or the process could raise the soft one again.
    EXPECT_EQ(r.out, "0 0\n");
}

TEST(Program, CompressionChoices) {
    TempDir dir;
    const std::string in = dir.write("in.pcap", small_trace());
    const std::vector<Packet> original = read_trace(in);
    const Bytes gz = {0x1f, 0x8b}, bz = bytes_of("BZh"), lzo = {0x89, 'L', 'Z', 'O'},
                xz = {0xfd, '7', 'z', 'X', 'Z', 0}, pcap = {0xd4, 0xc3, 0xb2, 0xa1};
    // Expected when a level is given without a type: gzip is then chosen. The case with level -1
    // expects neither this note nor compression, so -1 counts as no level at all.
    const std::string gzip_note = "Compression level set, but no compression type was defined, setting to gzip\n";
    const std::string level_note = "WARNING: Compression level > 9 specified, setting to 9 instead\n";
    struct Case {
        std::string args;
        Bytes magic;
        std::string err;
        // -1 means the byte is not checked, as for the other formats and the gzip cases without a
        // level. At 12 the value 2 proves that the level was really lowered to 9 and not just
        // announced so.
        int gzip_xfl = -1;   // zlib's note of the level: 2 at 9, 4 at 1, else 0
    } cases[] = {
        {"-Z gzip", gz, ""},
        {"-Z zlib", gz, ""},
        {"-Z bzip2", bz, ""},
        {"-Z lzo", lzo, ""},
        {"-Z xz", xz, ""},
        {"-Z lzma", xz, ""},
        {"-Z none", pcap, ""},
        {"", pcap, ""},
        {"-z -1", pcap, ""},
        {"-z 5", gz, gzip_note, 0},
        {"-z 1", gz, gzip_note, 4},
        {"-z 12 -Z xz", xz, level_note},
        {"-z 12 -Z gz", gz, level_note, 2},
        {"--compress-level=3 --compress-type=bz", bz, ""},
    };
    for (const Case &c : cases) {
        const std::string out = dir.file("out.pcap");
        const CommandResult r = run("-s -c " + KEY + " " + c.args + " " + q(in) + " " + q("pcapfile:" + out));
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.err, c.err + V6_KEPT) << c.args;
        // As many bytes are read as the case's signature has, since these lengths differ from
        // format to format.
        EXPECT_EQ(head(out, c.magic.size()), c.magic) << c.args;
        if (c.gzip_xfl >= 0) {
            // The ninth byte of a gzip file, at offset 8, is the one that holds this note.
            EXPECT_EQ(head(out, 9).back(), c.gzip_xfl) << c.args;
        }
        // The file is called out.pcap whatever its compression, so the format has to be recognised
        // from the content. The addresses are compared as well, because a right signature says
        // nothing about the data behind it.
        compare_traces(original, read_trace(out), true, false);
        std::remove(out.c_str());
    }
}

TEST(Program, WithoutFlagsTheTraceIsCopiedUnchanged) {
    TempDir dir;
    const std::string in = dir.write("in.pcap", small_trace());
    const std::vector<Packet> original = read_trace(in);
    const std::string out = dir.file("out.pcap");
    auto same = [&](const std::vector<Packet> &copy) {
        // Inside a lambda, ASSERT leaves only the lambda: it protects the loop from a shorter
        // copy, but the test itself goes on.
        ASSERT_EQ(copy.size(), original.size());
        for (size_t i = 0; i < copy.size(); i++) {
            EXPECT_EQ(copy[i].frame, original[i].frame) << i;
            EXPECT_EQ(copy[i].wire, original[i].wire) << i;
            EXPECT_EQ(copy[i].ts.tv_sec, original[i].ts.tv_sec) << i;
            EXPECT_EQ(copy[i].ts.tv_nsec, original[i].ts.tv_nsec) << i;
        }
    };
    // A key alone encrypts nothing; without -s or -d no address is named for rewriting.
    CommandResult r = run("-c " + KEY + " " + q(in) + " " + q("pcapfile:" + out));
    EXPECT_EQ(r.status, 0) << r.err;
    same(read_trace(out));

    // recompressed, by a tool of its own
    r = run("-p 10.0.0.0/8 -Z gzip " + q(in) + " " + q("pcapfile:" + out + ".gz"));
    EXPECT_EQ(r.status, 0) << r.err;
    // Unpacks over the earlier output with the gzip tool, so the compressed file is checked by
    // something other than the library that wrote it.
    ASSERT_EQ(run_command("gzip -dc " + q(out + ".gz") + " >" + q(out)).status, 0);
    same(read_trace(out));

    // a real capture keeps its every byte
    const std::string sample = source_dir() + "/samples/http.pcap";
    r = run("-c " + KEY + " " + q(sample) + " " + q("pcapfile:" + out));
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares whole files, so the file header and the record headers have to be kept too, not
    // only the packets.
    EXPECT_TRUE(read_file(out) == read_file(sample));
}

TEST(Program, ErfOnStandardOutputByDefault) {
    TempDir dir;
    const std::string in = dir.write("in.pcap", small_trace());
    // With no output named, the trace itself goes to standard output, and r.out holds binary data.
    // It is saved to a file below so that it can be opened with the erf: prefix.
    const CommandResult r = run("-d -c " + KEY + " " + q(in));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string erf = dir.write("out.erf", bytes_of(r.out));
    const auto mapping = compare_traces(read_trace(in), read_trace("erf:" + erf), false, true);
    EXPECT_FALSE(mapping.empty());
}

TEST(Program, ManyHostsMapConsistentlyAndPrefixPreserving) {
    TempDir dir;
    const std::string in = dir.write("in.pcap", small_trace());
    const std::vector<Packet> original = read_trace(in);
    // Must precede the calls of pp_anonymize() below, which ends the process if no key was set.
    // The key stays set for all four rounds.
    panon_init(KEY.c_str());
    struct Flags {
        const char *args;
        bool s, d;
    } flag_sets[] = {{"-s", true, false}, {"-d", false, true}, {"-s -d", true, true}, {"--encrypt-source --encrypt-dest", true, true}};
    for (const Flags &f : flag_sets) {
        SCOPED_TRACE(f.args);
        const std::string out = dir.file("out.pcap");
        const CommandResult r = run(std::string(f.args) + " -c " + KEY + " " + q(in) + " " + q("pcapfile:" + out));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto mapping = compare_traces(original, read_trace(out), f.s, f.d);
        // The trace has ten hosts, and the lower bound makes sure that enough of them were mapped
        // for the comparison of pairs to mean something.
        EXPECT_GE(mapping.size(), 8u);
        expect_a_permutation(mapping);
        // the program, the cached cipher and the uncached one agree
        for (auto [from, to] : mapping) EXPECT_EQ(pp_anonymize(from), to);
    }
}

TEST(Program, SampleTracesEndToEnd) {
    TempDir dir;
    panon_init(KEY.c_str());
    const char *samples[] = {"http.pcap", "tls.pcap", "ssh.pcap", "dns.pcap", "ftp.pcap",
                             "ntp.pcap",  "snmp.pcap", "syslog.pcap", "mixed.pcap.gz"};
    for (const char *name : samples) {
        SCOPED_TRACE(name);
        const std::string in = source_dir() + "/samples/" + name;
        // One output is plain and the other compressed, so the comparison at the end covers both
        // repeated runs and the independence of the packets from compression.
        const std::string out1 = dir.file("one.pcap"), out2 = dir.file("two.pcap.gz");
        CommandResult r = run("-s -d -c " + KEY + " " + q(in) + " " + q("pcapfile:" + out1));
        ASSERT_EQ(r.status, 0) << r.err;
        r = run("-s -d --cryptopan=" + KEY + " -Z gzip " + q(in) + " " + q("pcapfile:" + out2));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Packet> original = read_trace(in), first = read_trace(out1), second = read_trace(out2);
        EXPECT_FALSE(original.empty());
        const auto mapping = compare_traces(original, first, true, true);
        EXPECT_FALSE(mapping.empty());
        for (auto [from, to] : mapping) {
            // The scheme does not promise this: a prefix-preserving permutation may map an address
            // to itself. It holds for KEY and the addresses in these samples, and a new sample
            // could break it without any fault in the cipher.
            EXPECT_NE(from, to);
            EXPECT_EQ(pp_anonymize(from), to);
        }
        // the same key gives the same trace, run after run
        ASSERT_EQ(first.size(), second.size());
        // The frames are compared one by one because the two files differ as bytes, one of them
        // being compressed.
        for (size_t i = 0; i < first.size(); i++) EXPECT_EQ(first[i].frame, second[i].frame) << i;
    }
}
