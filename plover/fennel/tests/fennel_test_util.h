// Helpers for fennel's tests: scratch folders, files, deterministic data,
// reading a whole stack, and running programs with captured output.
#ifndef FENNEL_TEST_UTIL_H
#define FENNEL_TEST_UTIL_H

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fennel.h"

namespace fennel_test {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

inline std::string source_dir() {
    const char *s = std::getenv("SUITE_SOURCE_DIR");
    return std::string(s ? s : FENNEL_TEST_SOURCE_DIR) + "/plover/fennel/tests";
}

inline std::string binary_dir() {
    const char *b = std::getenv("SUITE_BINARY_DIR");
    return b ? b : FENNEL_TEST_BINARY_DIR;
}

// A fresh folder, removed with everything in it at the end of the scope.
class ScratchDir {
public:
    ScratchDir() {
        // the build folder rather than /tmp: it is on a real disk (O_DIRECT)
        fs::path base = binary_dir();
        std::string tmpl = (base / "fennel-test-XXXXXX").string();
        char *made = mkdtemp(tmpl.data());
        if (!made) std::abort();
        path_ = made;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
}

inline Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Data that compresses somewhat, like a trace: text runs, repeated records
// and stretches of noise, the same for a given seed.
inline Bytes sample_data(size_t n, uint32_t seed = 1) {
    Bytes out;
    out.reserve(n);
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    while (out.size() < n) {
        uint32_t kind = next() % 3;
        size_t len = 64 + next() % 2000;
        for (size_t i = 0; i < len && out.size() < n; i++) {
            if (kind == 0) out.push_back((uint8_t)("GET /index.html HTTP/1.1\r\nHost: x\r\n"[i % 36]));
            else if (kind == 1) out.push_back((uint8_t)(i * 7 + (x & 0xff)));
            else out.push_back((uint8_t)next());
        }
    }
    return out;
}

struct ReadResult {
    Bytes data;
    int64_t last = 0;        // 0 at a clean end, negative on failure
    std::string message;     // fennel_strerror after a failure
};

// Reads io to its end (or failure) in chunks of the given size.
inline ReadResult read_all(io_t *io, size_t chunk = 65536) {
    ReadResult r;
    std::vector<uint8_t> buf(chunk);
    for (;;) {
        int64_t n = fennel_read(io, buf.data(), (int64_t)chunk);
        if (n <= 0) {
            r.last = n;
            if (n < 0) r.message = fennel_strerror();
            return r;
        }
        r.data.insert(r.data.end(), buf.begin(), buf.begin() + n);
    }
}

inline ReadResult read_path(const std::string &path, size_t chunk = 65536) {
    io_t *io = fennel_create(path.c_str());
    if (!io) {
        ReadResult r;
        r.last = -2;
        r.message = fennel_strerror();
        return r;
    }
    ReadResult r = read_all(io, chunk);
    fennel_destroy(io);
    return r;
}

// Writes data through a fennel writer; true when every call succeeded.
inline bool write_path(const std::string &path, int method, int level, const Bytes &data,
                       size_t chunk = 100000) {
    iow_t *w = fennel_wcreate(path.c_str(), method, level, 0);
    if (!w) return false;
    bool ok = true;
    for (size_t at = 0; at < data.size(); at += chunk) {
        size_t n = std::min(chunk, data.size() - at);
        if (fennel_wwrite(w, data.data() + at, (int64_t)n) != (int64_t)n) ok = false;
    }
    return fennel_wdestroy(w) == 0 && ok;
}

struct RunResult {
    int status = -1;   // exit status, or -1 if the program did not exit
    std::string out;
    std::string err;
};

// Runs a program with stdin from /dev/null (or a file) and captures its output.
inline RunResult run(const std::vector<std::string> &argv, const std::string &stdin_path = "/dev/null") {
    ScratchDir tmp;
    std::string out_path = tmp / "stdout", err_path = tmp / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(stdin_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    RunResult r;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    Bytes o = read_file(out_path), e = read_file(err_path);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

// Runs a shell command line; its exit status.
inline int shell(const std::string &cmd) {
    int s = std::system(cmd.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

inline std::string fennelcat_path() { return binary_dir() + "/bin/fennelcat"; }

}  // namespace fennel_test

#endif
