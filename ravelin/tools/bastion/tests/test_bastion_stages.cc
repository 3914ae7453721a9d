// The stages of a cluster run as programs of their own: a map, a reduce or a
// merge stopped by a signal says so in one line, fails as 128 + the signal and
// leaves no file that could pass for its result; a map or a merge of more
// partitions than the soft limit of open files allows still runs, and one
// beyond the hard limit is refused in one line before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bastion_frames.h"
#include "packet_builder.h"

using namespace suite_testing;
using bastion_test::udp;

namespace {

std::string bastion() { return "'" + binary_dir() + "/bin/bastion'"; }

// DNS exchanges of many clients, one second apart
Bytes exchanges(int count) {
    std::vector<PcapRecord> records;
    for (int i = 0; i < count; i++) {
        PcapRecord r;
        r.sec = 1000 + uint32_t(i);
        std::string client = "10.0.0." + std::to_string(i % 250 + 1);
        r.frame = udp(client.c_str(), "192.0.2.53", uint16_t(30000 + i), 53,
                      std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12))
                      .build();
        records.push_back(r);
    }
    return pcap_file(records);
}

std::string listing(const std::string &folder) { return run_command("ls -A '" + folder + "'").out; }

std::string text_of(const std::string &path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

bool write_all(int fd, const Bytes &bytes, size_t from, size_t to) {
    for (size_t at = from; at < to;) {
        ssize_t w = write(fd, bytes.data() + at, to - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += size_t(w);
    }
    return true;
}

}  // namespace

// Each stage reads a FIFO in place of one of its inputs: once the test has
// opened its end, the stage is past setting up its handlers; the signal then
// comes while half the input is in.
TEST(BastionStages, ASignalStopsEachStageWithOneLineAndNoResult) {
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const Bytes trace = exchanges(400);
    const std::string whole = dir.write("t.pcap", trace);
    // the real files of a map and a reduce of that trace, for the stages after
    const std::string job = dir.file("job");
    ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
    CommandResult map = run_command(bastion() + " --map-to '" + job + "/map-0000' --partitions 2 '" + whole + "'");
    ASSERT_EQ(map.status, 0) << map.err;
    const Bytes part = read_file(job + "/map-0000/part-0000");
    for (int k : {0, 1}) {
        std::string reduce = bastion() + " --reduce-to '" + job + "/reduced-000" + std::to_string(k) +
                             "' --partition " + std::to_string(k) + " --partitions 2 '" + job + "/map-0000'";
        CommandResult r = run_command(reduce);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const Bytes reduced = read_file(job + "/reduced-0000");

    struct Case {
        const char *stage;
        int sig;
        std::string fifo;      // the input it reads
        const Bytes *bytes;    // what goes into it
        std::string args;
        std::string line;
        std::string result;    // what must not be there after
    } cases[] = {
        {"map", SIGINT, dir.file("in.pcap"), &trace, "--map-to '" + dir.file("m") + "' --partitions 2 '" +
         dir.file("in.pcap") + "'", "bastion: the map of " + dir.file("in.pcap") +
         " was stopped by SIGINT: it is not whole\n", dir.file("m")},
        {"map", SIGTERM, dir.file("in.pcap"), &trace, "--map-to '" + dir.file("m") + "' --partitions 2 '" +
         dir.file("in.pcap") + "'", "bastion: the map of " + dir.file("in.pcap") +
         " was stopped by SIGTERM: it is not whole\n", dir.file("m")},
        {"reduce", SIGINT, job + "/map-0000/part-0000", &part, "--reduce-to '" + dir.file("r") +
         "' --partition 0 --partitions 2 '" + job + "/map-0000'",
         "bastion: the reduce of partition 0 was stopped by SIGINT: it is not whole\n", dir.file("r")},
        {"reduce", SIGTERM, job + "/map-0000/part-0000", &part, "--reduce-to '" + dir.file("r") +
         "' --partition 0 --partitions 2 '" + job + "/map-0000'",
         "bastion: the reduce of partition 0 was stopped by SIGTERM: it is not whole\n", dir.file("r")},
        {"merge", SIGINT, job + "/reduced-0000", &reduced, "--merge '" + job + "' --partitions 2 '" + whole + "'",
         "bastion: the merge was stopped by SIGINT: its output is not whole\n", ""},
        {"merge", SIGTERM, job + "/reduced-0000", &reduced, "--merge '" + job + "' --partitions 2 '" + whole + "'",
         "bastion: the merge was stopped by SIGTERM: its output is not whole\n", ""},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.stage) + " " + strsignal(c.sig);
        unlink(c.fifo.c_str());
        ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
        const std::string err = dir.file("err");
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            std::string line = "exec " + bastion() + " " + c.args + " >/dev/null 2>'" + err + "'";
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int fd = open(c.fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << what;
        write_all(fd, *c.bytes, 0, c.bytes->size() / 2);
        kill(pid, c.sig);
        write_all(fd, *c.bytes, c.bytes->size() / 2, c.bytes->size());
        close(fd);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << what << ": ended by signal " << WTERMSIG(st);
        EXPECT_EQ(WEXITSTATUS(st), 128 + c.sig) << what;
        EXPECT_EQ(text_of(err), c.line) << what;
        if (!c.result.empty()) {
            EXPECT_NE(access(c.result.c_str(), F_OK), 0) << what;
            EXPECT_NE(access((c.result + ".part").c_str(), F_OK), 0) << what;
        }
        unlink(c.fifo.c_str());
    }
    // the inputs the FIFOs stood for, back in place, are whole
    write_file(job + "/map-0000/part-0000", part);
    write_file(job + "/reduced-0000", reduced);
    CommandResult merged = run_command(bastion() + " --merge '" + job + "' --partitions 2 '" + whole + "'");
    CommandResult alone = run_command(bastion() + " '" + whole + "'");
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, alone.out);
}

// A map holds a file per partition open and a merge one per reduced file:
// above the soft limit of open files (1,024 on most systems) the stage raises
// it to the hard one; beyond the hard one it says so before writing a thing.
TEST(BastionStages, PartitionsBeyondTheSoftLimitOfOpenFiles) {
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const unsigned many = 1100;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < many + 64)
        GTEST_SKIP() << "the hard limit of open files is " << lim.rlim_max << " here";
    TempDir dir;
    const std::string trace = dir.write("t.pcap", exchanges(50));
    const std::string job = dir.file("job");
    ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
    const std::string parts = " --partitions " + std::to_string(many);

    // the soft limit below the partitions: the map and the merge still run
    CommandResult map = run_command("ulimit -S -n 1024 && exec " + bastion() + " --map-to '" + job + "/map-0000'" +
                                    parts + " '" + trace + "'");
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_EQ(map.err, "");
    for (unsigned k = 0; k < many; k++) {
        char name[32];
        std::snprintf(name, sizeof name, "/reduced-%04u", k);
        write_file(job + name, {});
    }
    CommandResult merge =
        run_command("ulimit -S -n 1024 && exec " + bastion() + " --merge '" + job + "'" + parts + " '" + trace + "'");
    // the empty reduced files are not whole, which the merge tells only once
    // it has them all open
    EXPECT_EQ(merge.err, "bastion: the reduced files in " + job + " are not whole\n");

    // the hard limit below them: one line, and no folder
    const std::string refused = "bastion: " + std::to_string(many) +
                                " partitions need 1132 open files, above the limit of 1024 (ulimit -Hn)\n";
    CommandResult low = run_command("ulimit -n 1024 && exec " + bastion() + " --map-to '" + dir.file("m") + "'" +
                                    parts + " '" + trace + "'");
    EXPECT_EQ(low.status, 1);
    EXPECT_EQ(low.err, refused);
    EXPECT_EQ(listing(dir.path()), "job\nt.pcap\n");
    low = run_command("ulimit -n 1024 && exec " + bastion() + " --merge '" + job + "'" + parts + " '" + trace + "'");
    EXPECT_EQ(low.status, 1);
    EXPECT_EQ(low.err, refused);
}
