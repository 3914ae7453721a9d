/*
 * Pairs each report's stream with the temporary file behind it and lays out the rows of the
 * three-direction tables. Opening a report records the pair in a shared list; closing looks the
 * stream up there, then either gives the file its final name or discards it. A stream from
 * report_open therefore has to end in report_close, not a bare fclose. Failures on either path set
 * one flag that is not cleared again.
 */
#include "report_util.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "whole_file.h"

namespace gannet {

namespace {

bool failed = false;

// The temporary file behind each open report.
struct open_report {
    FILE *file;
    std::string temp;
};
std::vector<open_report> open_reports;

void say_failure(const char *name, int why) {
    fprintf(stderr, "gannet: cannot write %s: %s\n", name, why ? strerror(why) : "a write failed");
    failed = true;
}

}  // namespace

FILE *report_open(const char *name) {
    std::string temp;
    int fd = cli::whole_file_begin(name, &temp);
    if (fd < 0) {
        say_failure(name, errno);
        return nullptr;
    }
    FILE *file = fdopen(fd, "w");
    if (!file) {
        // Saved first, since close and the clean-up may overwrite errno.
        int why = errno;
        close(fd);
        cli::whole_file_abandon(temp);
        say_failure(name, why);
        return nullptr;
    }
    open_reports.push_back({file, temp});
    return file;
}

void report_close(FILE *file, const char *name) {
    if (!file) return;
    std::string temp;
    // Matched by pointer, so reports may close in any order; the entry goes because a later stream
    // can reuse the address.
    for (size_t i = 0; i < open_reports.size(); i++) {
        if (open_reports[i].file != file) continue;
        temp = open_reports[i].temp;
        open_reports.erase(open_reports.begin() + long(i));
        break;
    }
    bool bad = ferror(file) != 0;
    // Stays 0 when an earlier write failed but fclose succeeds, which say_failure words as "a
    // write failed".
    int why = 0;
    errno = 0;
    // a write that failed is tried again by the close, which then says why
    if (fclose(file) != 0) {
        bad = true;
        why = errno;
    }
    if (bad) {
        cli::whole_file_abandon(temp);
        say_failure(name, why);
    } else if (!cli::whole_file_finish(temp, name)) {
        say_failure(name, errno);
    }
}

bool report_failed() { return failed; }

// Width 6 and "80" give four spaces, then 80; the result is cut at 63 characters.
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
    // Only the Outbound line carries the label; the other two start with the prefix.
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
