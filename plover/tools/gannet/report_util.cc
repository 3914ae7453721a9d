#include "report_util.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace gannet {

namespace {
bool failed = false;
}

FILE *report_open(const char *name) {
    FILE *file = fopen(name, "w");
    if (!file) {
        perror("fopen");
        failed = true;
    }
    return file;
}

void report_close(FILE *file, const char *name) {
    if (!file) return;
    bool bad = ferror(file) != 0;
    int saved = errno;
    if (fclose(file) != 0 && !bad) {
        bad = true;
        saved = errno;
    }
    if (bad) {
        // a report cut short must not pass for a complete one
        fprintf(stderr, "Writing %s: %s\n", name, strerror(saved ? saved : EIO));
        failed = true;
    }
}

bool report_failed() { return failed; }

std::string padded(int width, const char *text) {
    char buf[64];
    snprintf(buf, sizeof buf, "%*s", width, text);
    return buf;
}

void table_header(FILE *file, const char *format, const char *title) {
    fprintf(file, format, title, "DIRECTION", "BYTES", "PACKETS");
}

void table_row(FILE *file, const char *label, const char *prefix, const stat_t &outbound,
               const stat_t &inbound, const stat_t &unknown) {
    const struct {
        const char *lead, *name;
        const stat_t &s;
    } lines[3] = {{label, "Outbound", outbound}, {prefix, "Inbound", inbound}, {prefix, "Unknown", unknown}};
    for (const auto &l : lines) {
        fputs(l.lead, file);
        fprintf(file, "\t%10s", l.name);
        fprintf(file, "\t%16" PRIu64 " %16" PRIu64 "\n", l.s.bytes, l.s.count);
    }
}

}  // namespace gannet
