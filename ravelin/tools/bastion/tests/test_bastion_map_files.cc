// The files between the stages of a cluster run, damaged every way a job
// folder gets damaged: the reduce and the merge refuse each with one line and
// a failing status, and write no result, instead of printing a wrong answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bastion_frames.h"
#include "map_files.h"
#include "packet_builder.h"

using namespace suite_testing;
using bastion_test::udp;

namespace {

// The path stands in single quotes because each command goes through a shell, so a directory with
// spaces stays one word.
std::string bastion() { return "'" + binary_dir() + "/bin/bastion'"; }

// DNS exchanges of many clients, one second apart, from first on
Bytes exchanges(int count, uint32_t first) {
    std::vector<PcapRecord> records;
    for (int i = 0; i < count; i++) {
        PcapRecord r;
        r.sec = first + uint32_t(i);
        std::string client = "10.0.0." + std::to_string(i % 250 + 1);
        // The payload is a bare 12-byte DNS header. Its length is given because the literal holds
        // zero bytes: built from the pointer alone, the string would end after three bytes.
        r.frame = udp(client.c_str(), "192.0.2.53", uint16_t(30000 + i), 53,
                      std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12))
                      .build();
        records.push_back(r);
    }
    return pcap_file(records);
}

// Runs a step that has to succeed and returns its output. As it returns a value it can't use
// ASSERT, which needs a void function, so a failed step is reported and the test goes on.
std::string sh(const std::string &line) {
    CommandResult r = run_command(line);
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    return r.out;
}

// Two traces, each mapped into 4 partitions (A, B), the reduces of both in
// order (reduced-000K) and a map of the first into 2 (A2).
struct Job {
    TempDir dir;
    std::string a, b, job;
    // The order matters: the job folder must exist before the reduces write into it, and both maps
    // must be done before a reduce reads them. The tests make a new Job for each case, so one
    // case's damage never reaches the next.
    Job() {
        a = dir.write("a.pcap", exchanges(300, 1000));
        b = dir.write("b.pcap", exchanges(200, 5000));
        job = dir.file("job");
        sh("mkdir '" + job + "'");
        sh(bastion() + " --map-to '" + folder("A") + "' --partitions 4 '" + a + "' >/dev/null");
        sh(bastion() + " --map-to '" + folder("B") + "' --partitions 4 '" + b + "' >/dev/null");
        sh(bastion() + " --map-to '" + folder("A2") + "' --partitions 2 '" + a + "' >/dev/null");
        for (int k = 0; k < 4; k++) sh(reduce(k, 4, folders()));
    }
    std::string folder(const std::string &name) const { return dir.file(name); }
    // A before B, the order in which merge() names the traces a and b. The swapped case below
    // shows that the merge holds the two to the same order.
    std::string folders() const { return "'" + folder("A") + "' '" + folder("B") + "'"; }
    // The number is padded by hand to four digits, which fits k from 0 to 9.
    std::string reduced(int k) const { return job + "/reduced-000" + std::to_string(k); }
    // Only builds the command line, so that callers can put a timeout before it or expect it to
    // fail. With no out given, the result replaces reduced-000K in the job folder, which is how
    // the merge's cases swap in a reduce over other maps.
    std::string reduce(int k, int parts, const std::string &maps, const std::string &out = "") const {
        return bastion() + " --reduce-to '" + (out.empty() ? reduced(k) : out) + "' --partition " +
               std::to_string(k) + " --partitions " + std::to_string(parts) + " " + maps;
    }
    std::string merge() const { return bastion() + " --merge '" + job + "' --partitions 4 '" + a + "' '" + b + "'"; }
};

// A part file of one record of the caller's numbers, with the summary made
// to match it, so that only the record breaks a rule.
void craft_part(const std::string &folder, unsigned k, const std::function<void(bastion::MapFileWriter &)> &record) {
    // The folder's own summary supplies the trace identity for the new part and clock, so the
    // crafted files still belong to this map. The ASSERTs here leave only this helper, not the
    // test that called it.
    bastion::MapSummary s;
    std::string why;
    ASSERT_TRUE(bastion::read_map_summary(folder, 4, &s, &why)) << why;
    bastion::MapFileWriter out;
    ASSERT_TRUE(out.open(bastion::part_file(folder, k), bastion::MapFileKind::PACKETS, k, 4, s.trace));
    record(out);
    // Ends the record that the callback left open. A callback that writes two records calls
    // end_record between them and not after the second.
    out.end_record();
    ASSERT_TRUE(out.close());
    // Takes out the old part's records and adds the new ones while s.parts[k] still holds the old
    // count, so this must come before the next line. If the part held 70 of 300 packets and one is
    // written, the total becomes 231.
    s.packets = s.packets - s.parts[k].records + out.check().records;
    s.parts[k] = out.check();
    // a clock of no points, which fits any count of packets
    bastion::ClockFileWriter clock;
    ASSERT_TRUE(clock.open(bastion::clock_file(folder), 4, s.trace));
    ASSERT_TRUE(clock.close());
    s.clock = clock.check();
    ASSERT_TRUE(bastion::write_map_summary(folder, s));
}

// A map's summary made to say it maps a range from further on in its trace.
void later_range(const std::string &folder) {
    // The summary is read, changed in one field and written back by the library's own writer, so
    // the start of its range is all that differs.
    bastion::MapSummary s;
    std::string why;
    ASSERT_TRUE(bastion::read_map_summary(folder, 4, &s, &why)) << why;
    // The start only has to be other than zero, so that the map no longer claims to begin its
    // trace.
    s.range_start = 4096;
    ASSERT_TRUE(bastion::write_map_summary(folder, s));
}

// Writes the numbers of one packet record in the order the part file keeps them, and leaves the
// record open. The index and the link type are the caller's, as those are what the cases bend; the
// rest stay fixed.
void raw_packet(bastion::MapFileWriter &out, uint64_t index, int64_t linktype) {
    out.number(index);
    out.signed_number(1000);
    out.signed_number(0);
    out.number(60);
    out.signed_number(linktype);
    out.signed_number(0);
    out.number(0);
}

// Inverts one bit and keeps the file's size, so a check of the size alone can't notice. The offset
// wraps at the end: 200 in a file of 150 bytes changes byte 50. The file must not be empty, since
// its size is the divisor.
void flip(const std::string &path, size_t at) {
    Bytes b = read_file(path);
    b[at % b.size()] ^= 0x20;
    write_file(path, b);
}

// Each case damages a new job in one way, runs the reduce of each partition, and looks for its own
// complaint among those that fail.
TEST(BastionMapFiles, TheReduceRefusesEveryDamagedMap) {
    struct Case {
        const char *what;
        std::function<void(Job &)> damage;
        int partitions;        // the reduce's --partitions
        const char *maps;      // A, B, or A2 in order
        std::string said;      // in its one line
    } cases[] = {
        {"an emptied part file", [](Job &j) { write_file(j.folder("A") + "/part-0001", {}); }, 4, "AB",
         "part-0001: it holds 0 bytes, not the"},
        {"a part cut before its end", [](Job &j) {
             Bytes b = read_file(j.folder("A") + "/part-0001");
             b.resize(b.size() - 16);
             write_file(j.folder("A") + "/part-0001", b);
         }, 4, "AB", "part-0001: it holds"},
        {"a flipped byte", [](Job &j) { flip(j.folder("B") + "/part-0001", 200); }, 4, "AB",
         "part-0001: a frame of it is damaged"},
        {"a flipped byte in the clock", [](Job &j) { flip(j.folder("A") + "/clock", 100); }, 4, "AB",
         "clock: a frame of it is damaged"},
        {"appended zeros", [](Job &j) {
             // The original bytes stay whole and in place; only the 64 bytes after them are new,
             // so it is the length that gives the file away.
             Bytes b = read_file(j.folder("A") + "/part-0001");
             b.resize(b.size() + 64);
             write_file(j.folder("A") + "/part-0001", b);
         }, 4, "AB", "part-0001: it holds"},
        {"an index past the summary's count", [](Job &j) {
             // The trace has 300 packets, and swapping one record into a part hardly moves that
             // count, so 100000 is far past it.
             craft_part(j.folder("A"), 1, [](bastion::MapFileWriter &o) { raw_packet(o, 100000, TRACE_TYPE_ETH); });
         }, 4, "AB", "part-0001: a packet's index is past the trace's count"},
        {"indexes that wrap", [](Job &j) {
             // Index numbers add up from record to record: 5 and then UINT64_MAX - 2 come to 2 in
             // 64 bits, which is behind the packet before. A check of the sum against the count
             // alone would let the 2 pass.
             craft_part(j.folder("A"), 1, [](bastion::MapFileWriter &o) {
                 raw_packet(o, 5, TRACE_TYPE_ETH);
                 o.end_record();
                 raw_packet(o, UINT64_MAX - 2, TRACE_TYPE_ETH);
             });
         }, 4, "AB", "part-0001: a packet's index or time is out of order"},
        {"a time step that overflows", [](Job &j) {
             // Two steps of INT64_MAX can't be added in a signed 64-bit number. The second record
             // stops after three numbers, and the complaint expected is about the time, not about
             // a short record.
             craft_part(j.folder("A"), 1, [](bastion::MapFileWriter &o) {
                 o.number(0);
                 o.signed_number(INT64_MAX);
                 o.signed_number(0);
                 o.number(60);
                 o.signed_number(TRACE_TYPE_ETH);
                 o.signed_number(0);
                 o.number(0);
                 o.end_record();
                 o.number(1);
                 o.signed_number(INT64_MAX);
                 o.signed_number(0);
             });
         }, 4, "AB", "part-0001: a packet's index or time is out of order"},
        {"an unknown link type", [](Job &j) {
             craft_part(j.folder("A"), 1, [](bastion::MapFileWriter &o) { raw_packet(o, 0, 999); });
         }, 4, "AB", "part-0001: a packet has an unknown link type"},
        {"another trace's part", [](Job &j) {
             // The right partition of the wrong trace; the next case is the right trace with the
             // wrong partition. The text expected stops at "it", so a refusal for the size or for
             // the identity will do.
             sh("cp '" + j.folder("B") + "/part-0002' '" + j.folder("A") + "/part-0002'");
         }, 4, "AB", "part-0002: it"},
        {"another partition's part", [](Job &j) {
             sh("cp '" + j.folder("A") + "/part-0003' '" + j.folder("A") + "/part-0002'");
         }, 4, "AB", "part-0002: it"},
        {"a summary that lies about its counts", [](Job &j) { flip(j.folder("A") + "/summary", 90); }, 4, "AB",
         "summary: "},
        {"a summary whose counts do not add up", [](Job &j) {
             // The changed total is saved through the normal writer, so the summary is well formed
             // and only the sum of its parts disagrees with it. The flipped byte in the case above
             // damages the file itself.
             bastion::MapSummary s;
             std::string why;
             ASSERT_TRUE(bastion::read_map_summary(j.folder("A"), 4, &s, &why));
             s.packets += 7;
             ASSERT_TRUE(bastion::write_map_summary(j.folder("A"), s));
         }, 4, "AB", "summary: its counts do not add up"},
        // a range after a trace's first continues the map of the range before it
        {"a later range of another trace", [](Job &j) { later_range(j.folder("B")); }, 4, "AB",
         "does not follow the map before it"},
        {"a later range first", [](Job &j) { later_range(j.folder("A")); }, 4, "AB",
         "does not follow the map before it"},
        {"no summary", [](Job &j) { sh("rm '" + j.folder("B") + "/summary'"); }, 4, "AB", "summary: No such file"},
        {"--partitions 2 over maps made with 4", [](Job &) {}, 2, "AB", "summary: it was made for 4 partitions, not 2"},
        {"a part that is /dev/zero", [](Job &j) {
             // Reading this file would never reach an end, so it has to be refused by its kind
             // before its contents are read.
             sh("ln -sf /dev/zero '" + j.folder("A") + "/part-0002'");
         }, 4, "AB", "part-0002: it is not a regular file"},
        {"a clock that is /dev/zero", [](Job &j) { sh("ln -sf /dev/zero '" + j.folder("A") + "/clock'"); }, 4, "AB",
         "clock: it is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Job j;
        c.damage(j);
        std::string maps;
        // Each letter stands for one map folder, in the order given to the reduce: "AB" becomes
        // 'A' 'B'.
        for (const char *m = c.maps; *m; m++) maps += " '" + j.folder(*m == 'A' ? "A" : "B") + "'";
        const std::string out = j.dir.file("out");
        // the partition that reads the damaged file refuses it (a crafted
        // one may make the others refuse too); none writes a result
        bool said = false;
        for (int k = 0; k < c.partitions; k++) {
            // A partition that doesn't read the damaged file may succeed and write its result.
            // That must go before the next one runs, or the checks below would take it for a
            // result of the refused run.
            unlink(out.c_str());
            // A reduce that hangs is stopped after 20 seconds with status 124, which then fails
            // the check for status 1 instead of stalling the tests.
            CommandResult r = run_command("timeout 20 " + j.reduce(k, c.partitions, maps, out));
            if (r.status == 0) continue;
            EXPECT_EQ(r.status, 1) << r.err;
            said = said || r.err.find(c.said) != std::string::npos;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(access(out.c_str(), F_OK), 0);
            // The name with .part is checked too, so a half-written result can't stay behind under
            // it.
            EXPECT_NE(access((out + ".part").c_str(), F_OK), 0);
        }
        // This also catches damage that nothing noticed: if every partition succeeds, said is
        // still false.
        EXPECT_TRUE(said) << "no partition said " << c.said;
    }
}

TEST(BastionMapFiles, TheMergeRefusesEveryDamagedJob) {
    {
        // Without this first check, the refusals below could come from a job that never merged at
        // all.
        Job j;   // whole, it is what one process prints
        CommandResult whole = run_command(j.merge());
        EXPECT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(whole.out, run_command(bastion() + " '" + j.a + "' '" + j.b + "'").out);
    }
    struct Case {
        const char *what;
        std::function<void(Job &)> damage;
        std::string said;
    } cases[] = {
        {"a reduced file copied over another", [](Job &j) { sh("cp '" + j.reduced(2) + "' '" + j.reduced(1) + "'"); },
         "reduced-0001: it is another source's"},
        {"a reduced file twice over", [](Job &j) {
             // The copy goes through a second file because the shell empties the target of a
             // redirection before cat could read it.
             sh("cat '" + j.reduced(1) + "' '" + j.reduced(1) + "' > '" + j.dir.file("x") + "' && mv '" +
                j.dir.file("x") + "' '" + j.reduced(1) + "'");
         }, "reduced-0001: bytes follow its end"},
        {"two reduced files in one", [](Job &j) {
             sh("cat '" + j.reduced(1) + "' '" + j.reduced(2) + "' > '" + j.dir.file("x") + "' && mv '" +
                j.dir.file("x") + "' '" + j.reduced(1) + "'");
         }, "reduced-0001: bytes follow its end"},
        {"a flipped byte", [](Job &j) { flip(j.reduced(3), 300); }, "reduced-0003: "},
        {"an emptied reduced file", [](Job &j) { write_file(j.reduced(0), {}); }, "are not whole"},
        {"a reduced file cut short", [](Job &j) {
             Bytes b = read_file(j.reduced(0));
             b.resize(b.size() - 5);
             write_file(j.reduced(0), b);
         }, "are not whole"},
        {"a reduced file that is /dev/zero", [](Job &j) { sh("ln -sf /dev/zero '" + j.reduced(2) + "'"); },
         "reduced-0002: it is not a regular file"},
        {"maps in swapped order", [](Job &j) {
             // All four reduces are made again, so the reduced files agree with one another and
             // only the order of the traces given to the merge can betray them.
             for (int k = 0; k < 4; k++)
                 sh(j.reduce(k, 4, "'" + j.folder("B") + "' '" + j.folder("A") + "'"));
         }, "it was made of other traces"},
        {"a map given twice", [](Job &j) {
             for (int k = 0; k < 4; k++)
                 sh(j.reduce(k, 4, "'" + j.folder("A") + "' '" + j.folder("A") + "'"));
         }, "it was made of other traces"},
        {"one reduce over other maps", [](Job &j) { sh(j.reduce(2, 4, "'" + j.folder("A") + "'")); },
         "it was made of other traces"},
        {"a trace changed since it was mapped", [](Job &j) {
             // Packets 0 to 199 are as they were, with one more after them, while the reduced
             // files still describe the shorter trace.
             write_file(j.b, exchanges(201, 5000));
         }, "it was made of other traces"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Job j;
        c.damage(j);
        CommandResult r = run_command("timeout 20 " + j.merge());
        EXPECT_EQ(r.status, 1) << r.err;
        // the header at most, no flow line
        EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        // The text is looked for on stderr only; stdout may hold the header, as the merge can
        // print it before it meets the damage.
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A map over the folder of an earlier one takes the earlier summary away
// before it writes anything: killed half-way, it leaves no summary that
// could pass the new parts for whole.
TEST(BastionMapFiles, AMapRemovesTheOldSummaryFirst) {
    Job j;
    // A pipe as the trace lets the test decide how much the map has read, and so hold it half-way.
    const std::string fifo = j.dir.file("in.pcap");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // With exec, bastion takes the place of the shell and keeps its process ID, so the SIGKILL
        // below hits the map and not a shell around it.
        std::string line = "exec " + bastion() + " --map-to '" + j.folder("A") + "' --partitions 4 '" + fifo +
                           "' >/dev/null 2>&1";
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // This open waits until the map opens the pipe for reading, so the map is known to be running
    // from here on.
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const Bytes trace = exchanges(300, 1000);
    // Half the trace is sent and the pipe stays open, so the map waits for more. An end of input
    // here could let it finish and write a new summary.
    ASSERT_EQ(write(fd, trace.data(), trace.size() / 2), ssize_t(trace.size() / 2));
    // the map has its parts open once it reads: then the summary is gone
    for (int i = 0; i < 200 && access((j.folder("A") + "/summary").c_str(), F_OK) == 0; i++) usleep(10000);
    // The wait above gives up after 200 tries of 10 ms, about two seconds, so this check decides
    // whether the summary went in time.
    EXPECT_NE(access((j.folder("A") + "/summary").c_str(), F_OK), 0);
    // The kill comes before the close: closed first, the pipe would show the map an end of input
    // while it was still alive.
    kill(pid, SIGKILL);
    close(fd);
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // Looked at again once the process is gone, in case a summary appeared between the first look
    // and the kill.
    EXPECT_NE(access((j.folder("A") + "/summary").c_str(), F_OK), 0);
    // B is whole, so the refusal can come only from A, whose folder now has parts from the killed
    // map and no summary.
    CommandResult r = run_command(j.reduce(0, 4, j.folders(), j.dir.file("out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("summary: No such file"), std::string::npos) << r.err;
}

}  // namespace
