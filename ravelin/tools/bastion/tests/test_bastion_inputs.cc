// Which input a flow began in: -r and -i among the traces named after the
// options, the summary file's list that a record's input number indexes,
// and -i without an interface.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bastion_frames.h"
#include "packet_builder.h"

using namespace suite_testing;
using bastion_test::udp;

namespace {

std::string bastion() { return "'" + binary_dir() + "/bin/bastion' "; }

std::string text_of(const std::string &path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// The summary file's inputs, as the names they hold (the names in these
// tests have no quote or backslash).
std::vector<std::string> summary_inputs(const std::string &json) {
    std::vector<std::string> names;
    const size_t at = json.find("\"inputs\": [");
    if (at == std::string::npos) return names;
    const size_t end = json.find(']', at);
    const std::string list = json.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (size_t q = list.find('"', 10); q != std::string::npos; q = list.find('"', q)) {
        const size_t close = list.find('"', q + 1);
        if (close == std::string::npos) break;
        names.push_back(list.substr(q + 1, close - q - 1));
        q = close + 1;
    }
    return names;
}

// The number after "KEY": in a JSON record, -1 for none.
long number_after(const std::string &line, const std::string &key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::strtol(line.c_str() + at + key.size() + 3, nullptr, 10);
}

// Each JSON record's client port and input number.
std::vector<std::pair<int, int>> ports_and_inputs(const std::string &lines) {
    std::vector<std::pair<int, int>> out;
    size_t from = 0;
    while (from < lines.size()) {
        size_t nl = lines.find('\n', from);
        if (nl == std::string::npos) nl = lines.size();
        const std::string line = lines.substr(from, nl - from);
        const long port = number_after(line, "client_port"), input = number_after(line, "input");
        if (port >= 0 && input >= 0) out.emplace_back(int(port), int(input));
        from = nl + 1;
    }
    return out;
}

}  // namespace

// Input N is the summary file's inputs[N]: the -r traces (and -i captures)
// in the order given, then the traces named after the options. A flow that
// goes on in a later trace keeps the input it began in; -j says the same.
TEST(BastionInputs, ARecordsInputIndexesTheSummaryFilesInputs) {
    TempDir dir;
    // trace a: the flow from port 5001, which trace b answers; b and c: a flow of their own
    std::map<std::string, std::string> trace;
    std::map<int, std::string> began_in = {{5001, "a"}, {5002, "b"}, {5003, "c"}};
    trace["a"] = dir.write("a.pcap", pcap_file({{100, 0, udp("10.0.0.1", "10.0.0.9", 5001, 53, "q").build()}}));
    trace["b"] = dir.write("b.pcap", pcap_file({{101, 0, udp("10.0.0.9", "10.0.0.1", 53, 5001, "r").build()},
                                                {102, 0, udp("10.0.0.2", "10.0.0.9", 5002, 53, "q").build()}}));
    trace["c"] = dir.write("c.pcap", pcap_file({{103, 0, udp("10.0.0.3", "10.0.0.9", 5003, 53, "q").build()}}));
    struct Case {
        std::string args;                 // the traces by their letters: -r X or X
        std::vector<std::string> order;   // the inputs' order
    };
    const Case cases[] = {
        {"a b c", {"a", "b", "c"}},
        {"b -r a -r c", {"a", "c", "b"}},
        {"-r c a b", {"c", "a", "b"}},
        {"c b -r a", {"a", "c", "b"}},
    };
    for (const Case &c : cases) {
        std::string args;
        for (size_t at = 0; at < c.args.size(); at++)
            args += c.args[at] >= 'a' && c.args[at] <= 'c' ? trace[std::string(1, c.args[at])] : std::string(1, c.args[at]);
        std::vector<std::string> want;
        for (const std::string &t : c.order) want.push_back(trace[t]);
        std::string alone;
        for (const char *jobs : {"", "-j 2 "}) {
            const std::string summary = dir.file("summary.json");
            CommandResult r = run_command(bastion() + jobs + "-o json --summary-file " + summary + " " + args);
            ASSERT_EQ(r.status, 0) << c.args << " " << jobs << r.err;
            std::vector<std::string> inputs = summary_inputs(text_of(summary));
            EXPECT_EQ(inputs, want) << c.args << " " << jobs;
            auto records = ports_and_inputs(r.out);
            ASSERT_EQ(records.size(), 3u) << c.args << " " << jobs << r.out;
            for (auto [port, input] : records) {
                ASSERT_LT(size_t(input), inputs.size()) << c.args << " " << jobs;
                EXPECT_EQ(inputs[size_t(input)], trace[began_in[port]]) << c.args << " " << jobs << " port " << port;
            }
            if (!*jobs) alone = r.out + text_of(summary);
            else EXPECT_EQ(r.out + text_of(summary), alone) << c.args;
        }
    }
}

// -i alone names the interfaces there are, in one line, and fails; with a
// name it is the live capture pcapint:NAME, an input like a trace's.
TEST(BastionInputs, InterfaceOptionListsOrCapturesLive) {
    std::vector<std::string> names;
    if (DIR *d = opendir("/sys/class/net")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string &n : names) listed += (listed.empty() ? "" : ", ") + n;
    for (const char *line : {"-i", "-q -i", "-s -i"}) {
        CommandResult r = run_command(bastion() + line);
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err, "bastion: -i needs an interface: " + (listed.empty() ? "none found" : listed) +
                             " (bastion --help lists the options)\n")
            << line;
    }

    CommandResult missing = run_command(bastion() + "-q -i no-such-if0");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("bastion: Starting trace: pcapint:no-such-if0: "), std::string::npos) << missing.err;

    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    TempDir dir;
    const std::string trace = dir.write("a.pcap", pcap_file({{100, 0, udp("10.0.0.1", "10.0.0.9", 5001, 53, "q").build()}}));
    const std::string summary = dir.file("summary.json");
    CommandResult r = run_command("timeout -k 5 30 " + bastion() + "-o json --duration 0.3 -f 'udp port 9' --summary-file " +
                                  summary + " -i lo -r " + trace);
    if (r.status == 1 && r.err.find("bastion: Starting trace: pcapint:lo") != std::string::npos)
        GTEST_SKIP() << "pcapint:lo cannot be opened here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summary_inputs(text_of(summary)), (std::vector<std::string>{"pcapint:lo", trace}));
}
