// The summary of the trace (its time span, packets and size), the capture
// statistics of the inputs, the ECN codepoints of IPv4 packets and the sizes
// of TCP segments.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>

#include "report_internal.h"
#include "report_summary.h"

namespace gannet {

// The smallest and largest timestamps seen, not those of the first and last packets, so packets
// out of time order still give the full span.
double starttime, endtime;
// Mark that a first timestamp was taken. Without has_starttime the initial 0 would stay the
// minimum, as no later time is below it.
bool has_starttime, has_endtime;
// capture_bytes sums captured lengths plus framing, unlike the byte counts of the tables, which
// add f.wire.
uint64_t packets, capture_bytes;

// The column is the low two bits of the TOS byte: 0xB9 & 3 is 1.
stat_t ecn_stat[3][4];

// The column is the IP datagram length less the IP header, so it includes the TCP header: 1500 - 4
// * 5 gives 1480. The + 1 makes room for MAX_SEGMENT itself, which count_tcpseg still accepts.
stat_t tcpseg_stat[3][MAX_SEGMENT + 1];
// A direction stays suppressed until count_tcpseg counts its first segment there.
bool suppress[3] = {true, true, true};

// Called for each oversized segment, which count_tcpseg then leaves out of the table.
void segment_too_large(int size) {
    fprintf(stderr, "Maximum segment size %u exceeded - size was %u\n", unsigned(MAX_SEGMENT), unsigned(size));
}

}  // namespace gannet

using namespace gannet;

namespace {

uint64_t received_packets, filtered_packets, dropped_packets, accepted_packets;
// Keep a known zero apart from an unknown value: a statistic that some input reported as 0 gets
// its line in drop.rpt, one that no input could tell gets none.
bool has_received, has_filtered, has_dropped, has_accepted;

const char *const direction_names[3] = {"Outbound", "Inbound", "Unknown"};

// Appends one piece to the text, within its 1024 bytes.
void append(char (&text)[1024], const char *piece) {
    // The text must already be terminated. Then used is at most 1023, the size passed on is at
    // least 1, and a piece that does not fit is cut short but still terminated.
    size_t used = strlen(text);
    snprintf(text + used, sizeof text - used, "%s", piece);
}

}  // namespace

// Takes off the largest unit first and hands the remainder down: 183845.25 gives 2 days, leaving
// 11045.25, then 3 hours, leaving 245.25, then 4 minutes, leaving 5.2500 seconds. A unit that
// comes to zero is skipped, and a negative span gives an empty text.
const char *duration(double seconds) {
    static char text[1024];
    char scratch[1024];
    text[0] = '\0';
    // Zero passes none of the tests below and would otherwise give an empty text.
    if (seconds == 0) {
        append(text, "0 seconds");
        return text;
    }
    if (seconds >= 86400) {
        // whole days, written like an integer however large the span
        double days = std::floor(seconds / 86400);
        snprintf(scratch, sizeof scratch, "%.0f days", days);
        append(text, scratch);
        seconds -= days * 86400;
    }
    // below a day from here on, unless the days above lost precision
    if (seconds >= 3600 && seconds < 86400) {
        // Only the hours are truncated, so the fraction survives for the seconds: 7325.5 gives 2
        // hours and leaves 125.5. A comma goes in front only if a larger unit was written.
        int hours = int(seconds) / 3600;
        snprintf(scratch, sizeof scratch, "%s%i hours", text[0] ? ", " : "", hours);
        append(text, scratch);
        seconds -= hours * 3600;
    }
    if (seconds >= 60 && seconds < 3600) {
        int minutes = int(seconds) / 60;
        snprintf(scratch, sizeof scratch, "%s%i minutes", text[0] ? ", " : "", minutes);
        append(text, scratch);
        seconds -= minutes * 60;
    }
    if (seconds > 0) {
        snprintf(scratch, sizeof scratch, "%s%.04f seconds", text[0] ? ", " : "", seconds);
        append(text, scratch);
    }
    return text;
}

const char *ts_to_date(double seconds) {
    static char text[1024];
    text[0] = '\0';
    // beyond this no calendar text exists (and the conversion would overflow)
    if (!(std::fabs(seconds) < 1e15)) return text;
    time_t t = time_t(seconds);
    // ctime returns null when it cannot express the time, and its own buffer is reused by later
    // calls, hence the copy.
    const char *date = ctime(&t);
    if (!date) return text;
    snprintf(text, sizeof text, "%s", date);
    size_t n = strlen(text);
    // ctime ends its text with a newline, which would break the line in misc.rpt before the
    // closing parenthesis.
    if (n) text[n - 1] = '\0';
    return text;
}

void misc_per_packet(plover_packet_t *packet) { count_misc(packet_facts(packet, misc_needs)); }

void misc_report(void) {
    FILE *f = report_open("misc.rpt");
    if (!f) return;
    fprintf(f, "Start time: %.04f (%s)\n", starttime, ts_to_date(starttime));
    fprintf(f, "End time: %.04f (%s)\n", endtime, ts_to_date(endtime));
    fprintf(f, "Duration: %.04f (%s)\n", endtime - starttime, duration(endtime - starttime));
    fprintf(f, "Total Packets: %" PRIu64 "\n", packets);
    fprintf(f, "Average packet rate: %.02f packets/sec\n", double(packets) / (endtime - starttime));
    fprintf(f, "Uncompressed trace size: %" PRIu64 "\n", capture_bytes);
    report_close(f, "misc.rpt");
}

void drops_per_trace(plover_t *trace) {
    // Each row ties a reading to its total and flag by reference, so the loop updates the file's
    // variables, and further inputs add to the same sums.
    const struct {
        uint64_t value;
        uint64_t &total;
        bool &has;
    } stats[] = {
        {trace_get_received_packets(trace), received_packets, has_received},
        {trace_get_filtered_packets(trace), filtered_packets, has_filtered},
        {trace_get_dropped_packets(trace), dropped_packets, has_dropped},
        {trace_get_accepted_packets(trace), accepted_packets, has_accepted},
    };
    for (const auto &s : stats) {
        if (s.value == UINT64_MAX) continue;   // the input cannot tell
        s.total += s.value;
        s.has = true;
    }
}

void drops_report(void) {
    FILE *f = report_open("drop.rpt");
    if (!f) return;
    if (has_received) fprintf(f, "Received Packets: %" PRIu64 "\n", received_packets);
    if (has_filtered) fprintf(f, "Filtered Packets: %" PRIu64 "\n", filtered_packets);
    if (has_dropped) fprintf(f, "Dropped Packets: %" PRIu64 "\n", dropped_packets);
    if (has_accepted) fprintf(f, "Accepted Packets: %" PRIu64 "\n", accepted_packets);
    report_close(f, "drop.rpt");
}

void ecn_per_packet(plover_packet_t *packet) { count_ecn(packet_facts(packet, ecn_needs)); }

void ecn_report(void) {
    // Indexed by codepoint. 1 and 2 both mean ECN-capable and share a label, though they are
    // counted in separate columns.
    static const char *const names[4] = {"NO ECN |", "ECN CAPE |", "ECN CAPE |", "CONG EXP |"};
    FILE *f = report_open("ecn.rpt");
    if (!f) return;
    table_header(f, "%-12s\t%10s\t%16s %16s\n", "ECN");
    table_rows(f, ecn_stat, padded(12, " |").c_str(),
               [](int codepoint, char *text, size_t size) { snprintf(text, size, "%12s", names[codepoint]); });
    // Packets, not bytes, over the three directions; codepoint 0 is left out because it means no
    // ECN.
    uint64_t total = 0;
    for (int d = 0; d < 3; d++)
        for (int codepoint = 1; codepoint < 4; codepoint++) total += ecn_stat[d][codepoint].count;
    fprintf(f, "%s: %" PRIu64 "\n", "Total ECN", total);
    report_close(f, "ecn.rpt");
}

void tcpseg_per_packet(plover_packet_t *packet) { count_tcpseg(packet_facts(packet, tcpseg_needs)); }

void tcpseg_report(void) {
    FILE *f = report_open("tcpseg.rpt");
    if (!f) return;
    fprintf(f, "%-16s\t%10s\t%16s %16s\n", "SEGMENT SIZE", "DIRECTION", "BYTES", "PACKETS");
    // sizes from 2048 up are counted but not written
    for (int size = 0; size < 2048; size++) {
        if (!tcpseg_stat[0][size].count && !tcpseg_stat[1][size].count && !tcpseg_stat[2][size].count) continue;
        fprintf(f, "%16i:", size);
        bool written = false;
        for (int d = 0; d < 3; d++) {
            // Suppression is for the whole trace, not per size: a direction with segments of other
            // sizes still gets a line here, with zeros.
            if (suppress[d]) {
                if (d == 1 && written) fprintf(f, "%16s", " ");
                continue;
            }
            fprintf(f, "\t%10s", direction_names[d]);
            fprintf(f, "\t%16" PRIu64 " %16" PRIu64 "\n", tcpseg_stat[d][size].bytes, tcpseg_stat[d][size].count);
            written = true;
            // the next line starts under the size column
            if (d < 2) fprintf(f, "%16s", " ");
        }
    }
    report_close(f, "tcpseg.rpt");
}
