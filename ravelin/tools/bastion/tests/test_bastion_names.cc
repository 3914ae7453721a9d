// What bastion shows of the names it is given, and what it prints before the
// reading begins: a trace named with bytes that are not UTF-8 leaves the
// summary file and the report UTF-8, and a run whose first trace cannot be
// read prints nothing on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bastion_frames.h"
#include "packet_builder.h"

using namespace suite_testing;
using bastion_test::udp;

namespace {

std::string bastion() { return "'" + binary_dir() + "/bin/bastion'"; }

std::string text_of(const std::string &path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

Bytes one_flow() {
    PcapRecord r;
    r.sec = 1000;
    r.frame = udp("10.0.0.1", "192.0.2.1", 5000, 53, "abcd").build();
    return pcap_file({r});
}

}  // namespace

// Each byte that is no part of a UTF-8 character is shown as \xHH; UTF-8
// characters are kept. Strict decoders read both documents.
TEST(BastionNames, ANameThatIsNotUtf8IsShownByteByByte) {
    TempDir dir;
    // a stray byte, a UTF-8 character, and a surrogate in UTF-8's form
    const std::string trace = dir.write("t-\xe9-\xc3\xa9-\xed\xa0\x80.pcap", one_flow());
    const std::string shown = dir.path() + "/t-\\xe9-\xc3\xa9-\\xed\\xa0\\x80.pcap";
    const std::string summary = dir.file("summary.json"), report = dir.file("report.html");
    CommandResult run = run_command(bastion() + " -q --summary-file '" + summary + "' --report '" + report + "' '" +
                                    trace + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string check = dir.write("check.py", bytes_of(R"(import json, sys
doc = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))
page = open(sys.argv[2], 'rb').read().decode('utf-8')
shown = sys.argv[3]
assert doc['inputs'] == [shown], (doc['inputs'], shown)
assert '<li>' + shown + '</li>' in page, page
print('ok')
)"));
    CommandResult py = run_command("python3 '" + check + "' '" + summary + "' '" + report + "' '" + shown + "'");
    EXPECT_EQ(py.out, "ok\n") << py.err;
    // in the document the shown backslash is escaped
    EXPECT_NE(text_of(summary).find("t-\\\\xe9-\xc3\xa9-\\\\xed\\\\xa0\\\\x80.pcap\"]"), std::string::npos);
}

// Standard output begins with the reading: the first packet, a trace read to
// its end (an empty one too). A first trace that fails before then leaves it
// empty, with -s and with -j alike; the error is said on standard error.
TEST(BastionNames, ARunWhoseFirstTraceFailsPrintsNothing) {
    TempDir dir;
    const std::string good = dir.write("good.pcap", one_flow());
    const std::string empty = dir.write("empty.pcap", pcap_file({}));
    Bytes cut_bytes = pcap_file({});
    cut_bytes.insert(cut_bytes.end(), {1, 2, 3, 4, 5});
    const std::string cut = dir.write("cut.pcap", cut_bytes);
    const std::string missing = dir.file("missing.pcap");
    struct Case {
        const char *what;
        std::vector<std::string> traces;
        int status;
        bool output;
    } cases[] = {
        {"a first trace that is not there", {missing, good}, 1, false},
        {"a first trace cut before its first packet", {cut, good}, 1, false},
        {"an empty trace, then one that is not there", {empty, missing}, 1, true},
        {"an empty trace", {empty}, 0, true},
        {"a trace, then one that is not there", {good, missing}, 1, true},
    };
    for (const Case &c : cases) {
        std::string files;
        for (const std::string &t : c.traces) files += " '" + t + "'";
        for (const char *args : {"", "-s", "-s -o csv", "-o json"}) {
            const std::string what = std::string(c.what) + ", bastion " + args;
            CommandResult alone = run_command(bastion() + " " + args + files);
            EXPECT_EQ(alone.status, c.status) << what << "\n" << alone.err;
            if (!c.output) {
                EXPECT_EQ(alone.out, "") << what;
                EXPECT_NE(alone.err.find("bastion: "), std::string::npos) << what;
            } else if (std::string(args) != "-o json") {
                EXPECT_EQ(alone.out.rfind("protocol", 0), 0u) << what << "\n" << alone.out;
            }
            CommandResult jobs = run_command(bastion() + " -j 3 " + args + files);
            EXPECT_EQ(jobs.status, alone.status) << what;
            EXPECT_EQ(jobs.out, alone.out) << what;
            EXPECT_EQ(jobs.err, alone.err) << what;
        }
    }
}
