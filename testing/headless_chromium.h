// Headless Chromium for tests of the pages the programs write: the DOM it
// builds from a page, and a screenshot of it. The browser is found through
// SUITE_CHROMIUM, else on PATH; a test skips, saying why, where it cannot
// start.
#ifndef SUITE_TESTING_HEADLESS_CHROMIUM_H
#define SUITE_TESTING_HEADLESS_CHROMIUM_H

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "packet_builder.h"

namespace suite_testing {

inline std::string shell_quoted(const std::string &text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The browser to run, or empty with *why.
inline std::string find_chromium(std::string *why) {
    if (const char *set = getenv("SUITE_CHROMIUM"); set && *set) {
        if (access(set, X_OK) == 0) return set;
        *why = std::string("SUITE_CHROMIUM=") + set + " is not an executable file";
        return "";
    }
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        for (const char *name : {"chromium", "chromium-browser"}) {
            std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    *why = "no chromium on PATH and SUITE_CHROMIUM not set (Debian: apt-get install chromium)";
    return "";
}

// One headless run over a local file with the extra arguments; its output.
// The profile is a fresh empty folder; nothing is fetched from the network.
inline CommandResult run_chromium(const std::string &chromium, const std::string &extra, const std::string &page) {
    TempDir profile;
    std::string line = "timeout 90 " + shell_quoted(chromium) +
                       " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                       " --disable-component-update --disable-sync --user-data-dir=" +
                       shell_quoted(profile.path());
    // the sandbox will not start as root; everyone else keeps it
    if (geteuid() == 0) line += " --no-sandbox";
    line += " " + extra + " " + shell_quoted("file://" + page);
    return run_command(line);
}

// The DOM the browser built from the page, serialized; false with *why when
// the browser could not run.
inline bool chromium_dump_dom(const std::string &chromium, const std::string &page, std::string *dom,
                              std::string *why) {
    CommandResult r = run_chromium(chromium, "--dump-dom", page);
    if (r.status != 0 || r.out.find("<html") == std::string::npos) {
        *why = chromium + " did not start (status " + std::to_string(r.status) + "): " +
               r.err.substr(0, std::min<size_t>(r.err.size(), 400));
        return false;
    }
    *dom = r.out;
    return true;
}

// A PNG of the page at that window size; false with *why.
inline bool chromium_screenshot(const std::string &chromium, const std::string &page, const std::string &png,
                                int width, int height, std::string *why) {
    unlink(png.c_str());
    CommandResult r = run_chromium(chromium,
                                   "--hide-scrollbars --screenshot=" + shell_quoted(png) + " --window-size=" +
                                       std::to_string(width) + "," + std::to_string(height),
                                   page);
    if (r.status != 0 || access(png.c_str(), R_OK) != 0) {
        *why = "no screenshot (status " + std::to_string(r.status) + "): " +
               r.err.substr(0, std::min<size_t>(r.err.size(), 400));
        return false;
    }
    return true;
}

// How many times the text occurs in the page.
inline size_t occurrences(const std::string &page, const std::string &text) {
    size_t n = 0;
    for (size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + text.size())) n++;
    return n;
}

// The values of an attribute on every element of that tag, in order.
inline std::vector<std::string> dom_attributes(const std::string &dom, const std::string &tag, const std::string &name) {
    std::vector<std::string> values;
    for (size_t at = dom.find("<" + tag); at != std::string::npos; at = dom.find("<" + tag, at + 1)) {
        size_t end = dom.find('>', at);
        std::string element = dom.substr(at, end - at);
        size_t p = element.find(" " + name + "=\"");
        if (p == std::string::npos) continue;
        p += name.size() + 3;
        values.push_back(element.substr(p, element.find('"', p) - p));
    }
    return values;
}

}  // namespace suite_testing

#endif
