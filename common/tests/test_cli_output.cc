// Every program's output must reach its destination for the program to
// succeed: a full device or a closed standard output ends it with status 1
// and one line that names the program and the reason. And no program
// destroys its own input when told to write over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "packet_builder.h"

using namespace suite_testing;

namespace {

std::string bin(const std::string &program) { return binary_dir() + "/bin/" + program; }
std::string sample(const std::string &name) { return source_dir() + "/samples/" + name; }

struct OutputCase {
    const char *program;
    std::string args;   // after the program
    std::string input;  // standard input
};

std::vector<OutputCase> output_cases() {
    const std::string http = sample("http.pcap");
    return {
        {"traceinfo", http, ""},
        {"traceinfo", "", ""},   // the list of formats
        {"quoin", http, ""},
        {"lintel", sample("dns.pcap"), ""},
        {"plinth", http, ""},
        {"finial", http, ""},
        {"reckoner", "", "1 2 +\n"},
        {"sumpter", "", "1+2\n"},
        {"bastion", http, ""},
        {"bastion", "-j 3 " + http, ""},
        {"bastion", "-j 3 -q -s " + http, ""},
        {"bastion", "--help", ""},
        {"bastion", "--list-modules", ""},
        {"bastion", "--version", ""},
        {"bastion-cluster", "--help", ""},
        {"gannet", "--list", ""},
        {"gannet", "--help", ""},
        {"tallow", "-i 1 " + http, ""},
        {"tallow", "--help", ""},
        {"fennelcat", http, ""},
        {"fennelcat", "-h", ""},
    };
}

// One line naming the program (or, for fennelcat, the output) and a reason.
void expect_one_line_failure(const CommandResult &r, const std::string &what, const std::string &reason) {
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_NE(r.err.find(reason), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
    EXPECT_EQ(r.err.find("Success"), std::string::npos) << what << ": " << r.err;
}

}  // namespace

TEST(ProgramOutput, AFullDeviceIsAFailure) {
    for (const OutputCase &c : output_cases()) {
        std::string what = std::string(c.program) + " " + c.args;
        CommandResult r = run_command("'" + bin(c.program) + "' " + c.args + " >/dev/full", c.input);
        expect_one_line_failure(r, what + " >/dev/full", "No space left on device");
    }
}

TEST(ProgramOutput, AClosedStandardOutputIsAFailure) {
    for (const OutputCase &c : output_cases()) {
        std::string what = std::string(c.program) + " " + c.args;
        CommandResult r = run_command("'" + bin(c.program) + "' " + c.args + " >&-", c.input);
        expect_one_line_failure(r, what + " >&-", "Bad file descriptor");
    }
}

// With nothing to print, a closed standard output is no failure.
TEST(ProgramOutput, NothingWrittenToAClosedOutputIsFine) {
    CommandResult r = run_command("'" + bin("bastion") + "' -q '" + sample("http.pcap") + "' >&-");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Creating an output truncates it, so an output that is an input is refused
// before anything is created, and the input keeps every byte.
TEST(CarelessUse, AnOutputThatIsAnInputIsRefused) {
    TempDir dir;
    Bytes trace = read_file(sample("http.pcap"));
    std::string a = dir.write("a.pcap", trace);
    ASSERT_EQ(symlink("a.pcap", dir.file("link.pcap").c_str()), 0);
    const std::string key = "-c 0123456789abcdef0123456789abcdef";
    struct Case {
        std::string what, command, message;
    } cases[] = {
        {"fennelcat -o a a", "'" + bin("fennelcat") + "' -o a.pcap a.pcap", "a.pcap is the output file"},
        {"fennelcat through a link", "'" + bin("fennelcat") + "' -Z gzip -o link.pcap a.pcap",
         "a.pcap is the output file"},
        {"fennelcat onto its input by the shell", "'" + bin("fennelcat") + "' a.pcap >>a.pcap",
         "a.pcap is the output file"},
        {"murrow in place", "'" + bin("murrow") + "' -s " + key + " a.pcap pcapfile:a.pcap",
         "murrow: the output pcapfile:a.pcap is the input trace a.pcap"},
        {"murrow through a link", "'" + bin("murrow") + "' -s " + key + " pcapfile:link.pcap pcapfile:a.pcap",
         "is the input trace pcapfile:link.pcap"},
        {"murrow onto its input by the shell", "'" + bin("murrow") + "' -d " + key + " a.pcap >>a.pcap",
         "murrow: the output erf:- is the input trace a.pcap"},
    };
    for (const Case &c : cases) {
        CommandResult r = run_command("cd '" + dir.path() + "' && " + c.command);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(a), trace) << c.what;
    }
    // another file is written as before
    CommandResult ok = run_command("cd '" + dir.path() + "' && '" + bin("fennelcat") + "' -o b.pcap a.pcap");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(read_file(dir.file("b.pcap")), trace);
}
