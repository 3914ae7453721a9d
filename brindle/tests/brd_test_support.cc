#include "brd_test_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

// Large requests must come back null under AddressSanitizer too, so that the
// library's own out-of-memory path is what the tests see.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace brd_test {

std::string syslog_file;

namespace {

std::vector<std::string> g_texts;

void capture(const char *text) { g_texts.emplace_back(text); }

void record_syslog(int priority, const char *fmt, va_list ap) {
    char buf[16384];
    vsnprintf(buf, sizeof buf, fmt, ap);
    syslog_entries().push_back({priority, buf});
    if (!syslog_file.empty()) {
        std::ofstream out(syslog_file, std::ios::app);
        out << buf << "\n";
    }
    // fatal messages show on standard error too, where death tests look
    if ((priority & 7) <= LOG_ERR) fprintf(stderr, "syslog(%d): %s\n", priority & 7, buf);
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brindle-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

DebugCapture::DebugCapture(int level) : saved_debug_(debug), saved_cb_(debugcb) {
    debug = level;
    debugcb = capture;
    _dbg("x", 0, "x", -1, "\n");
    g_texts.clear();
}

DebugCapture::~DebugCapture() {
    debug = saved_debug_;
    debugcb = saved_cb_;
}

const std::vector<std::string> &DebugCapture::texts() const { return g_texts; }

std::string DebugCapture::joined() const {
    std::string all;
    for (auto &t : g_texts) all += t;
    return all;
}

void DebugCapture::clear() { g_texts.clear(); }

std::vector<SyslogEntry> &syslog_entries() {
    static std::vector<SyslogEntry> entries;
    return entries;
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int open_descriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - 1;  // the handle that reads the folder
}

}  // namespace brd_test

// The program's own system log: the library calls syslog through the dynamic
// linker, so this definition receives what would go to the real log.
extern "C" void syslog(int priority, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    brd_test::record_syslog(priority, fmt, ap);
    va_end(ap);
}

extern "C" void __syslog_chk(int priority, int, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    brd_test::record_syslog(priority, fmt, ap);
    va_end(ap);
}
