// The generic trace code: URIs and probing, error reports, the help text,
// options and filters, statistics, outputs and their options, progress
// figures, and live capture on the loopback interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "packet_builder.h"
#include "plover_int.h"
#include "test_formats_fixtures.h"

using namespace suite_testing;
using namespace plover_fixtures;

namespace {

Bytes frame_tcp(uint16_t dport) {
    return PacketBuilder().eth().ipv4("10.1.0.1", "10.1.0.2").tcp(33000, dport).payload("tcp").build();
}

Bytes frame_udp(uint16_t dport) {
    return PacketBuilder().eth().ipv4("10.1.0.1", "10.1.0.2").udp(33000, dport).payload("udp").build();
}

// Records 0, 2 and 4 are TCP to port 80 and records 1, 3 and 5 are UDP to port 53, stamped with
// seconds 0 to 5. Tests below rely on the total of six and on the even split of three and three.
std::string mixed_pcap(const TempDir &dir) {
    std::vector<PcapRecord> recs;
    for (int i = 0; i < 6; i++) {
        PcapRecord r;
        r.sec = (uint32_t)i;
        r.frame = i % 2 ? frame_udp(53) : frame_tcp(80);
        recs.push_back(r);
    }
    return dir.write("mixed.pcap", pcap_file(recs));
}

// The label is passed as an argument to "%s", so a percent sign in it is printed and not taken as
// a format. The capture takes the process's stderr, so other output written there during the call
// would be in the result too.
std::string perror_text(plover_t *trace, const char *label) {
    testing::internal::CaptureStderr();
    trace_perror(trace, "%s", label);
    return testing::internal::GetCapturedStderr();
}

TEST(TraceUri, MissingFileIsReportedWhenTheTraceIsCreated) {
    struct Case {
        const char *uri;
        const char *line;
    } cases[] = {
        {"pcapfile:missing.pcap", "Opening trace file: pcapfile:missing.pcap: No such file or directory\n"},
        {"missing.pcap", "Opening trace file: missing.pcap: No such file or directory\n"},
        {"erf:missing.erf", "Opening trace file: erf:missing.erf: No such file or directory\n"},
        {"atmhdr:missing.atm", "Opening trace file: atmhdr:missing.atm: No such file or directory\n"},
        // a prefix that names no format is part of the file name
        {"nosuch:missing.pcap", "Opening trace file: nosuch:missing.pcap: No such file or directory\n"},
        {"", "Opening trace file: : no trace named\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        plover_t *trace = trace_create(c.uri);
        // A failed creation still gives a handle, which carries the error and has to be destroyed
        // like a good one.
        ASSERT_NE(trace, nullptr);
        EXPECT_TRUE(trace_is_err(trace));
        EXPECT_EQ(perror_text(trace, "Opening trace file"), c.line);
        // Printing the error does not make the trace startable: a trace that failed in creation
        // stays refused.
        EXPECT_EQ(trace_start(trace), -1);
        trace_destroy(trace);
    }
}

// The bare path has no prefix, so its format must come from the first bytes; the prefixed one
// names it. Both have to end at the same format, and the URI is reported as it was given, prefix
// included.
TEST(TraceUri, FormatPrefixOrFirstBytesDecide) {
    TempDir dir;
    std::string path = mixed_pcap(dir);
    for (std::string uri : {path, "pcapfile:" + path}) {
        plover_t *trace = trace_create(uri.c_str());
        ASSERT_FALSE(trace_is_err(trace)) << uri;
        EXPECT_EQ(trace_get_format_type(trace), TRACE_FORMAT_PCAPFILE);
        EXPECT_EQ(std::string(trace_get_uri(trace)), uri);
        trace_destroy(trace);
    }
    // the ERF reader is asked for and it says what it found
    ReadResult r = read_all("erf:" + path);
    // A prefix overrules the contents, so a pcap file is not quietly read as pcap here. Only
    // failure is required, because the stage at which the ERF reader gives up is not part of the
    // rule.
    EXPECT_NE(r.failed, OK);
}

TEST(TraceUri, StandardInputIsProbedLikeAFile) {
    TempDir dir;
    std::string path = mixed_pcap(dir);
    // Descriptor 0 belongs to the whole test process, so a duplicate is kept to put it back
    // afterwards.
    int saved = dup(0);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Descriptor 0 now refers to the same open file, so fd itself can be closed without ending the
    // input.
    dup2(fd, 0);
    close(fd);
    ReadResult r = read_all("-");
    // Put back before the assertions: a failing ASSERT leaves the function at once and would
    // otherwise keep the file as standard input for later tests.
    dup2(saved, 0);
    close(saved);
    ASSERT_EQ(r.failed, OK) << r.error;
    EXPECT_EQ(r.packets.size(), 6u);
}

TEST(TraceErrors, ReadingWithoutStartOrPacketIsAnError) {
    TempDir dir;
    plover_t *trace = trace_create(mixed_pcap(dir).c_str());
    plover_packet_t *p = trace_create_packet();
    // The packet is valid here, so the missing trace_start is the one reason for the error, as the
    // text checked below confirms.
    EXPECT_LT(trace_read_packet(trace, p), 0);
    EXPECT_TRUE(trace_is_err(trace));
    EXPECT_EQ(perror_text(trace, "Reading packets"),
              "Reading packets: " + std::string(trace_get_uri(trace)) + ": the trace was not started\n");
    // taking the error out clears it; the trace then starts and reads
    EXPECT_NE(trace_get_err(trace).err_num, 0);
    EXPECT_FALSE(trace_is_err(trace));
    ASSERT_EQ(trace_start(trace), 0);
    // The trace is started now, so this error comes from the null packet alone.
    EXPECT_LT(trace_read_packet(trace, nullptr), 0);
    // Called for its side effect: taking the error out clears it before the next read, which shows
    // that a refused call leaves the trace usable.
    trace_get_err(trace);
    EXPECT_GT(trace_read_packet(trace, p), 0);
    trace_destroy_packet(p);
    trace_destroy(trace);
    // null handles are refused, not followed
    EXPECT_TRUE(trace_is_err(nullptr));
    EXPECT_LT(trace_read_packet(nullptr, nullptr), 0);
    EXPECT_EQ(trace_start(nullptr), -1);
    trace_destroy(nullptr);
}

// The list of names is compared as a whole, so a new, removed or reordered format changes this
// test too. Each name is the text of its line up to the first space.
TEST(TraceHelp, OneLinePerFormat) {
    testing::internal::CaptureStdout();
    trace_help();
    std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(lines, line)) names.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(names, (std::vector<std::string>{"pcapfile", "pcapng", "erf", "atmhdr", "pcapint"}));
    EXPECT_NE(out.find("pcapfile  read/write"), std::string::npos);
    // The space after "read" matters: without it the search would also match "read/write" and
    // would not show that the format is read-only.
    EXPECT_NE(out.find("pcapng    read "), std::string::npos);
    EXPECT_NE(out.find("erf       read/write"), std::string::npos);
    EXPECT_NE(out.find("atmhdr    read "), std::string::npos);
}

TEST(TraceOptions, SnapshotLengthAndFilterOnAFile) {
    TempDir dir;
    std::string path = mixed_pcap(dir);
    int snap = 20;
    // ASSERT_EQ returns from the lambda only, so after a failure here read_all still goes on and
    // the checks below run.
    ReadResult cut = read_all(path, [&](plover_t *t) { ASSERT_EQ(trace_config(t, TRACE_OPTION_SNAPLEN, &snap), 0); });
    ASSERT_EQ(cut.failed, OK) << cut.error;
    ASSERT_EQ(cut.packets.size(), 6u);
    for (const ReadPacket &p : cut.packets) {
        // The snapshot length cuts the captured bytes but leaves the wire length alone. Each frame
        // of mixed_pcap is longer than 20 bytes, so every packet must show the cut.
        EXPECT_EQ(p.caplen, 20u);
        EXPECT_GT(p.wire, 20u);
    }

    plover_t *trace = trace_create(path.c_str());
    // The option value is passed as a plain void pointer, so a writable array avoids the cast that
    // a string literal would need.
    char filter[] = "udp port 53";
    ASSERT_EQ(trace_config(trace, TRACE_OPTION_FILTER, filter), 0);
    ASSERT_EQ(trace_start(trace), 0);
    plover_packet_t *p = trace_create_packet();
    int n = 0;
    while (trace_read_packet(trace, p) > 0) {
        n++;
        // Offset 23 is 14 bytes of Ethernet header plus 9 bytes into the IPv4 header; 17 is UDP.
        EXPECT_EQ(((uint8_t *)p->payload)[23], 17);   // the IPv4 protocol field
    }
    EXPECT_FALSE(trace_is_err(trace));
    EXPECT_EQ(n, 3);
    // The three TCP packets were dropped by the filter, which makes six with the three that were
    // read. This count is known because plover did the filtering, whereas the received count of a
    // file stays unknown, shown as all ones.
    EXPECT_EQ(trace_get_filtered_packets(trace), 3u);
    EXPECT_EQ(trace_get_received_packets(trace), ~0ull);
    // options are set before the trace starts
    EXPECT_EQ(trace_config(trace, TRACE_OPTION_FILTER, filter), -1);
    trace_destroy_packet(p);
    trace_destroy(trace);

    char bad[] = "udp port banana";
    // The result of trace_config is left out of the check on purpose of the next lines: with this
    // filter the trace is created and started, and the error comes from the first read.
    ReadResult r = read_all(path, [&](plover_t *t) { trace_config(t, TRACE_OPTION_FILTER, bad); });
    EXPECT_EQ(r.failed, READ);
    EXPECT_NE(r.error.find("bad filter \"udp port banana\""), std::string::npos) << r.error;

    // options only live capture has
    trace = trace_create(path.c_str());
    int one = 1;
    EXPECT_EQ(trace_config(trace, TRACE_OPTION_PROMISC, &one), -1);
    // trace_get_err also clears the error, so the second refused option starts from a clean trace.
    EXPECT_NE(std::string(trace_get_err(trace).problem).find("live capture only"), std::string::npos);
    EXPECT_EQ(trace_config(trace, TRACE_OPTION_META_FREQ, &one), -1);
    trace_destroy(trace);
}

TEST(TraceStatistics, FilesCannotTellAndProgressIsCounted) {
    TempDir dir;
    std::string path = mixed_pcap(dir);
    plover_t *trace = trace_create(path.c_str());
    ASSERT_EQ(trace_start(trace), 0);
    plover_packet_t *p = trace_create_packet();
    // The trace has to be read to its end, or the bytes read would not yet equal the file size.
    while (trace_read_packet(trace, p) > 0) {
    }
    EXPECT_EQ(trace_get_received_packets(trace), ~0ull);
    // With no filter set there is no filtered count either, unlike in the filter test above, where
    // it was 3. All ones stands for a figure that is not known.
    EXPECT_EQ(trace_get_filtered_packets(trace), ~0ull);
    EXPECT_EQ(trace_get_dropped_packets(trace), ~0ull);
    EXPECT_EQ(trace_get_accepted_packets(trace), ~0ull);
    EXPECT_EQ(trace_get_file_size(trace), (int64_t)read_file(path).size());
    EXPECT_EQ(trace_get_bytes_read(trace), trace_get_file_size(trace));
    trace_destroy_packet(p);
    trace_destroy(trace);
}

TEST(TraceFiles, DirectIoReadsLikeNormalReads) {
    // O_DIRECT descriptors refuse unaligned buffers; the reader stack below
    // plover must hide that, whatever offsets plover's own window asks for
    TempDir dir;
    std::vector<PcapRecord> recs;
    for (int i = 0; i < 300; i++) {
        PcapRecord r;
        r.sec = (uint32_t)i;
        // Lengths run from 61 to 11124 bytes in odd steps of 37, so records start at ever
        // different alignments and the file, at well over a megabyte, takes many reads. The fill
        // byte repeats after 256 records, but no two frames have the same length, so a mixed-up
        // record still shows.
        r.frame.assign((size_t)(61 + i * 37), (uint8_t)i);
        recs.push_back(r);
    }
    std::string path = dir.write("d.pcap", pcap_file(recs));
    ReadResult normal = read_all(path);
    force_directio_read = 1;
    ReadResult direct = read_all(path);
    // The switch is global. It is reset before any assertion can leave the function, so later
    // tests do not inherit direct reads.
    force_directio_read = 0;
    ASSERT_EQ(direct.failed, OK) << direct.error;
    ASSERT_EQ(direct.packets.size(), normal.packets.size());
    // The normal read is the reference: frames must agree byte for byte and in order.
    for (size_t i = 0; i < direct.packets.size(); i++) EXPECT_EQ(direct.packets[i].frame, normal.packets[i].frame);
}

TEST(TracePackets, PacketsOutliveTheirTraceAndCopiesAreDeep) {
    TempDir dir;
    std::string path = mixed_pcap(dir);
    plover_t *trace = trace_create(path.c_str());
    ASSERT_EQ(trace_start(trace), 0);
    plover_packet_t *p = trace_create_packet();
    ASSERT_GT(trace_read_packet(trace, p), 0);
    EXPECT_EQ(p->buf_control, TRACE_CTRL_EXTERNAL);   // no copy: it points into the reader's window
    // Taken while p still holds the first packet, because the next read replaces its contents.
    plover_packet_t *copy = trace_copy_packet(p);
    // A separate record of the first packet's bytes, since neither p nor the window can be asked
    // for them later.
    Bytes first((uint8_t *)p->payload, (uint8_t *)p->payload + trace_get_capture_length(p));
    // Reading again into p and then destroying the trace removes both things a shallow copy could
    // still lean on. From here on p's payload must not be read, as it pointed into the trace's
    // window.
    ASSERT_GT(trace_read_packet(trace, p), 0);
    trace_destroy(trace);
    // the copy keeps its bytes and answers without its trace
    EXPECT_EQ(Bytes((uint8_t *)copy->payload, (uint8_t *)copy->payload + trace_get_capture_length(copy)), first);
    // The 16 bytes are the pcap record header: four fields of 4 bytes. The copy must remember
    // this, having no trace left to ask.
    EXPECT_EQ(trace_get_framing_length(copy), 16u);
    EXPECT_EQ(trace_get_link_type(copy), TRACE_TYPE_ETH);
    trace_destroy_packet(copy);
    // Destroying p after its trace is part of the test: a packet may be released later than the
    // trace that filled it.
    trace_destroy_packet(p);
}

TEST(TraceOutput, NamesOptionsAndErrors) {
    TempDir dir;
    // a bare file name is written in the format its extension names
    plover_out_t *out = trace_create_output(dir.file("x.pcap.gz").c_str());
    // The .gz ending is looked past, and .pcap before it selects the format.
    EXPECT_FALSE(trace_is_err_output(out));
    trace_destroy_output(out);
    out = trace_create_output(dir.file("x.erf").c_str());
    EXPECT_FALSE(trace_is_err_output(out));
    trace_destroy_output(out);

    struct Case {
        std::string uri;
        const char *error;
    } bad[] = {
        {dir.file("x.bin"), "unknown output format: expected pcapfile:FILE or erf:FILE"},
        {"pcapng:" + dir.file("x.pcapng"), "the pcapng format cannot be written"},
        {"atmhdr:" + dir.file("x"), "the atmhdr format cannot be written"},
        {"", "no output named"},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.uri);
        out = trace_create_output(c.uri.c_str());
        // As with input traces, a refused output is still a handle, which holds the error and must
        // be destroyed.
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(trace_is_err_output(out));
        testing::internal::CaptureStderr();
        trace_perror_output(out, "trace_create_output");
        // The line is built as label, URI and problem. For the empty URI this leaves two colons
        // with only a space between them.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "trace_create_output: " + c.uri + ": " + c.error + "\n");
        EXPECT_EQ(trace_start_output(out), -1);
        trace_destroy_output(out);
    }

    out = trace_create_output(("pcapfile:" + dir.file("o.pcap")).c_str());
    // One above the top of the range, so the upper limit itself is tested; level 9 is accepted
    // below.
    int level = 10;
    EXPECT_EQ(trace_config_output(out, TRACE_OPTION_OUTPUT_COMPRESS, &level), -1);
    EXPECT_EQ(std::string(trace_get_err_output(out).problem), "compression level 10: expected 0 to 9");
    int type = 42;
    EXPECT_EQ(trace_config_output(out, TRACE_OPTION_OUTPUT_COMPRESSTYPE, &type), -1);
    // Clears the error of the refused type so that the valid level is set on a clean output.
    trace_get_err_output(out);
    level = 9;
    EXPECT_EQ(trace_config_output(out, TRACE_OPTION_OUTPUT_COMPRESS, &level), 0);
    // Starting succeeds although two options were refused before, so a refused option does not
    // spoil the output.
    ASSERT_EQ(trace_start_output(out), 0);
    EXPECT_EQ(trace_config_output(out, TRACE_OPTION_OUTPUT_COMPRESS, &level), -1);   // too late
    trace_get_err_output(out);
    // a link type a pcap file cannot hold
    plover_packet_t *p = trace_create_packet();
    // Built by hand, without any trace behind it, since no file used here would supply such a
    // packet.
    uint8_t cell[4] = {1, 2, 3, 4};
    trace_construct_packet(p, TRACE_TYPE_ATM, cell, 4);
    EXPECT_LT(trace_write_packet(out, p), 0);
    // The packet is refused, not converted, and the message gives the number of its link type.
    EXPECT_NE(std::string(trace_get_err_output(out).problem).find("cannot write link type 3 to a pcap file"),
              std::string::npos);
    trace_destroy_packet(p);
    trace_destroy_output(out);

    // an output file that cannot be created
    out = trace_create_output("pcapfile:/nonexistent/dir/o.pcap");
    // The missing directory is reported here, with the system's own error text and without the
    // URI, which trace_perror_output would add.
    EXPECT_EQ(trace_start_output(out), -1);
    EXPECT_EQ(std::string(trace_get_err_output(out).problem), "No such file or directory");
    trace_destroy_output(out);
}

// ---- live capture ----

TEST(LiveCapture, LoopbackPacketsThroughPcapint) {
    if (geteuid() != 0) GTEST_SKIP() << "live capture needs root (run the tests as root to capture on lo)";
    plover_t *trace = trace_create("pcapint:lo");
    ASSERT_FALSE(trace_is_err(trace)) << trace_get_err(trace).problem;
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // a port of our own, so the filter sees nothing but this test's datagrams
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    // The port in to is still 0, so the kernel picks a free one. getsockname then writes that port
    // back into to, which serves both the filter and the sender's destination. rx is never read;
    // it just holds the port until the end.
    ASSERT_EQ(bind(rx, (struct sockaddr *)&to, sizeof to), 0);
    socklen_t len = sizeof to;
    getsockname(rx, (struct sockaddr *)&to, &len);
    uint16_t port = ntohs(to.sin_port);
    std::string filter = "udp and dst port " + std::to_string(port);
    ASSERT_EQ(trace_config(trace, TRACE_OPTION_FILTER, (void *)filter.c_str()), 0);
    // Root alone may not be enough, in a container for instance, so a failed start skips the test
    // with its reason and does not fail it.
    if (trace_start(trace) != 0) {
        std::string why = trace_get_err(trace).problem;
        trace_destroy(trace);
        close(sock);
        close(rx);
        GTEST_SKIP() << "cannot capture on lo here: " << why;
    }
    // Shared by the two threads, hence atomic: the reader sets it and the sender looks at it
    // before each datagram.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // sent until the reader has its packets: capture starts asynchronously
        for (int i = 0; i < 400 && !done; i++) {
            std::string msg = "plover-live-" + std::to_string(i);
            sendto(sock, msg.data(), msg.size(), 0, (struct sockaddr *)&to, sizeof to);
            // One datagram every 10 ms, at most 400 of them, so sending stops after about four
            // seconds even if done is never set.
            usleep(10000);
        }
    });
    plover_packet_t *p = trace_create_packet();
    int got = 0;
    while (got < 3) {
        int n = trace_read_packet(trace, p);
        ASSERT_GT(n, 0) << trace_get_err(trace).problem;
        // The capture holds the link, IP and UDP headers before the message, so the text is
        // searched for and not compared from the start.
        std::string bytes((char *)p->payload, trace_get_capture_length(p));
        EXPECT_NE(bytes.find("plover-live-"), std::string::npos);
        EXPECT_EQ(trace_get_link_type(p), TRACE_TYPE_ETH);
        // A time above 1e9 seconds lies after September 2001, which rules out a zero or a time
        // since boot.
        EXPECT_GT(trace_get_seconds(p), 1e9);
        got++;
    }
    // Set before the join, which would otherwise wait until all 400 datagrams were sent.
    done = true;
    sender.join();
    // The sender may have gone on after the third read, so more than three can have been received.
    // The accepted count covers just the packets handed to the caller and is therefore exact.
    EXPECT_GE(trace_get_received_packets(trace), 3u);
    EXPECT_NE(trace_get_received_packets(trace), ~0ull);
    EXPECT_EQ(trace_get_accepted_packets(trace), 3u);
    EXPECT_NE(trace_get_dropped_packets(trace), ~0ull);
    trace_destroy_packet(p);
    trace_destroy(trace);
    close(sock);
    close(rx);
}

// An interrupted capture with nothing to read ends as a trace ends.
TEST(LiveCapture, AnInterruptEndsTheCapture) {
    if (geteuid() != 0) GTEST_SKIP() << "live capture needs root";
    plover_t *trace = trace_create("pcapint:lo");
    ASSERT_FALSE(trace_is_err(trace)) << trace_get_err(trace).problem;
    // a filter nothing on lo matches, so the read would wait for ever
    ASSERT_EQ(trace_config(trace, TRACE_OPTION_FILTER, (void *)"udp and dst port 9 and src port 9"), 0);
    if (trace_start(trace) != 0) {
        std::string why = trace_get_err(trace).problem;
        trace_destroy(trace);
        GTEST_SKIP() << "cannot capture on lo here: " << why;
    }
    std::thread stopper([] {
        // The 200 ms give the main thread time to enter the read, so that the interrupt meets a
        // capture that is already waiting.
        usleep(200000);
        trace_interrupt();
    });
    plover_packet_t *p = trace_create_packet();
    // The result is 0, the end of a trace, and not a negative error, so loops that read while the
    // result is positive stop in the normal way.
    EXPECT_EQ(trace_read_packet(trace, p), 0);
    EXPECT_FALSE(trace_is_err(trace));
    stopper.join();
    trace_destroy_packet(p);
    trace_destroy(trace);
    plover_interrupted = 0;   // the other live tests of this process read on
}

TEST(LiveCapture, UnknownInterfaceFailsToStart) {
    plover_t *trace = trace_create("pcapint:nosuchif0");
    // The interface name is not looked up at creation, so the failure belongs to trace_start.
    ASSERT_FALSE(trace_is_err(trace));
    EXPECT_EQ(trace_start(trace), -1);
    EXPECT_TRUE(trace_is_err(trace));
    // one reason, said once
    std::string why = trace_get_err(trace).problem;
    EXPECT_NE(why, "");
    // Looks for a reason repeated in brackets. For "no device (no device)" open is 9 and both
    // sides become "no device)", which fails the test, while a different text in the brackets
    // passes. A message without brackets has nothing to compare.
    size_t open = why.find(" (");
    if (open != std::string::npos) {
        EXPECT_NE(why.substr(0, open) + ")", why.substr(open + 2)) << why;
    }
    trace_destroy(trace);
    trace = trace_create("pcapint:");
    // An empty interface name, unlike an unknown one, is refused at creation.
    EXPECT_TRUE(trace_is_err(trace));
    trace_destroy(trace);
}

}  // namespace
