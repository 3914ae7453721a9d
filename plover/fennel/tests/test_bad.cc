// The folder of broken inputs: every file must open (its magic is good), then
// fail with its message, keep failing, and never report success.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sstream>

#include "fennel_test_util.h"

using namespace fennel_test;

namespace {

// What make_bad.py compresses.
Bytes original_text() {
    std::string s;
    char line[128];
    for (int i = 0; i < 300; i++) {
        std::snprintf(line, sizeof line, "line %d: the quick brown fox jumps over the lazy dog %d\n", i, i * i % 89);
        s += line;
    }
    return bytes_of(s);
}

// Maps a file name to the text its error message must contain. Only the first tab splits a line,
// and lines without one are ignored. If the manifest cannot be opened the map is empty.
std::map<std::string, std::string> manifest() {
    std::ifstream in(source_dir() + "/bad/manifest.txt");
    std::map<std::string, std::string> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        cases[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return cases;
}

}  // namespace

TEST(BadInputs, EveryFileIsListed) {
    auto cases = manifest();
    // An empty or badly shortened manifest would let the other test pass with little or nothing to
    // check; this minimum catches that.
    ASSERT_GE(cases.size(), 30u);
    for (auto &e : fs::directory_iterator(source_dir() + "/bad")) {
        std::string name = e.path().filename().string();
        if (name == "manifest.txt" || name == "make_bad.py") continue;
        EXPECT_TRUE(cases.count(name)) << name << " is not in manifest.txt";
    }
}

TEST(BadInputs, EachFailsCleanlyWithItsMessage) {
    const Bytes text = original_text();
    for (auto &[name, expect] : manifest()) {
        // One byte at a time puts a read boundary at every position of the output; 1 MiB asks for
        // far more than the original text holds.
        for (size_t chunk : {size_t(1), size_t(4096), size_t(1) << 20}) {
            SCOPED_TRACE(name + " read in chunks of " + std::to_string(chunk));
            std::string path = source_dir() + "/bad/" + name;
            io_t *io = fennel_create(path.c_str());
            ASSERT_NE(io, nullptr) << fennel_strerror();
            // Cleared so that a nonzero value afterwards comes from the reads, and copied right
            // after them, before the assertions can disturb it.
            errno = 0;
            ReadResult r = read_all(io, chunk);
            int err = errno;
            EXPECT_LT(r.last, 0);
            EXPECT_NE(r.message.find(expect), std::string::npos) << "message: " << r.message;
            EXPECT_NE(err, 0);
            // cut short or followed by junk: what came out is the true start
            bool cut = name.find("cut") != std::string::npos || name.find("only") != std::string::npos ||
                       name.find("_no_") != std::string::npos || name.find("trailing") != std::string::npos;
            if (cut) {
                Bytes twice = text;
                twice.insert(twice.end(), text.begin(), text.end());  // second member
                // The size is compared first because std::equal walks the length of r.data and
                // would run past the end of twice. Empty output passes as a valid start.
                EXPECT_TRUE(r.data.size() <= twice.size() && std::equal(r.data.begin(), r.data.end(), twice.begin()));
            }
            // the failure stays
            uint8_t buf[16];
            EXPECT_LT(fennel_read(io, buf, sizeof buf), 0);
            EXPECT_NE(std::string(fennel_strerror()).find(expect), std::string::npos);
            fennel_destroy(io);
        }
    }
}
