// TCP options: every option seen per kind and direction, and the option
// combinations of SYNs and SYN-ACKs.
#include <cinttypes>

#include "report_internal.h"
#include "report_tcpopt.h"

namespace gannet {

stat_t tcpopt_stat[3][256];

}  // namespace gannet

using namespace gannet;

namespace {

// count_syn picks one of the two by the ACK flag, and synopt_report prints them side by side.
opt_counter syn_counts, synack_counts;
// The divisors of the percentages. They hold only packets that had an option area, so the shares
// are of those and not of all SYNs.
uint64_t total_syns, total_synacks;

}  // namespace

void tcpopt_per_packet(plover_packet_t *packet) { count_tcpopt(packet_facts(packet, tcpopt_needs)); }

void tcpopt_report(void) {
    FILE *f = report_open("tcpopt.rpt");
    if (!f) return;
    table_header(f, "%-12s\t%10s\t%16s %16s\n", "OPTION");
    table_rows(f, tcpopt_stat, padded(12, " |").c_str(), [](int kind, char *text, size_t size) {
        // Stays null for kinds without a label, which are then written as numbers in the same 12
        // columns. Kinds 11 and 13 are among them, although count_syn files them under T/TCP with
        // 12.
        const char *name = nullptr;
        switch (kind) {
            case 1: name = "NOP |"; break;
            case 2: name = "MSS |"; break;
            case 3: name = "Winscale |"; break;
            case 4: name = "SACK Perm |"; break;
            case 5: name = "SACK Info |"; break;
            case 8: name = "Timestamp |"; break;
            case 12: name = "CC.New |"; break;
            case 19: name = "MD5 |"; break;
        }
        if (name)
            snprintf(text, size, "%12s", name);
        else
            snprintf(text, size, "%10i |", kind);
    });
    report_close(f, "tcpopt.rpt");
}

// Packs the four common options into a number, 8 for MSS, 4 for SACK, 2 for window scale and 1 for
// timestamps, so that each combination is one case: MSS, window scale and timestamps make 11 and
// raise tmw.
void classify_packet(tcp_opts opts, opt_counter *counts) {
    // Matters only to the first three cases. MSS with an unlisted option is not "M Only" and
    // raises just other, while MSS and SACK with the same option raise both ms and other.
    bool plain = !opts.ttcp && !opts.other;
    switch ((opts.mss ? 8 : 0) | (opts.sack ? 4 : 0) | (opts.winscale ? 2 : 0) | (opts.ts ? 1 : 0)) {
        case 0: if (plain) counts->no_options++; break;
        case 8: if (plain) counts->mss_only++; break;
        case 1: if (plain) counts->ts_only++; break;
        case 8 | 4: counts->ms++; break;
        case 8 | 2: counts->mw++; break;
        case 8 | 4 | 2: counts->msw++; break;
        // ts_and_another goes up in each case that joins timestamps to at least one of the other
        // three options, beside that case's own counter.
        case 8 | 1: counts->mt++; counts->ts_and_another++; break;
        case 4 | 1: counts->ts_and_sack++; counts->ts_and_another++; break;
        case 2 | 1: counts->wt++; counts->ts_and_another++; break;
        case 8 | 4 | 1: counts->tms++; counts->ts_and_another++; break;
        case 8 | 2 | 1: counts->tmw++; counts->ts_and_another++; break;
        case 4 | 2 | 1: counts->tws++; counts->ts_and_another++; break;
        case 8 | 4 | 2 | 1: counts->all_four++; counts->ts_and_another++; break;
        default: break;   // S, W, or S and W: no line of their own
    }
    // Outside the switch, so one SYN can raise a combination and these two as well; the
    // percentages overlap and need not add up to 100.
    if (opts.ttcp) counts->ttcp++;
    if (opts.other) counts->other++;
}

// f.tcp must be set, since its ACK flag is read without a check. Gathers the option kinds into
// flags, then passes them to classify_packet with the counters for SYNs or for SYN-ACKs.
void gannet::count_syn(const packet_facts &f) {
    const tcp_option_kinds &options = f.tcp_options();
    // a SYN without options is not counted at all, not even in the totals
    if (!options.area) return;
    // The flags start false and are only ever set, so a repeated option counts once and the order
    // of options does not matter.
    tcp_opts opts{};
    for (int i = 0; i < options.count; i++) {
        switch (options.kinds[i]) {
            case 2: opts.mss = true; break;
            case 3: opts.winscale = true; break;
            // SACK-permitted and SACK blocks are treated as the same option here, while tcpopt.rpt
            // labels them separately.
            case 4: case 5: opts.sack = true; break;
            case 8: opts.ts = true; break;
            case 11: case 12: case 13: opts.ttcp = true; break;
            // Any kind without a case ends up here, MD5 (19) for one, and keeps the SYN out of the
            // counters reserved for plain combinations.
            default: opts.other = true; break;
        }
    }
    if (f.tcp->ack) {
        total_synacks++;
        classify_packet(opts, &synack_counts);
    } else {
        total_syns++;
        classify_packet(opts, &syn_counts);
    }
}

void synopt_per_packet(plover_packet_t *packet) { count_synopt(packet_facts(packet, synopt_needs)); }

void synopt_report(void) {
    // Pointers to members let one table of labels serve both syn_counts and synack_counts. The
    // rows are written in this order.
    static const struct {
        const char *label;
        uint64_t opt_counter::*counter;
    } lines[] = {
        {"No Options", &opt_counter::no_options}, {"M Only", &opt_counter::mss_only},
        {"T Only", &opt_counter::ts_only},        {"M and S", &opt_counter::ms},
        {"M and W", &opt_counter::mw},            {"M, S and W", &opt_counter::msw},
        {"M, T", &opt_counter::mt},               {"W, T", &opt_counter::wt},
        {"S, T", &opt_counter::ts_and_sack},      {"S, M, T", &opt_counter::tms},
        {"W, M, T", &opt_counter::tmw},           {"S, W, T", &opt_counter::tws},
        {"M, S, W and T", &opt_counter::all_four}, {"T/TCP", &opt_counter::ttcp},
        {"Other options", &opt_counter::other},
    };
    FILE *f = report_open("tcpopt_syn.rpt");
    if (!f) return;
    // Each column is a share of its own total, SYNs first and SYN-ACKs second: 50 of 200 SYNs is
    // written as 25.00%.
    for (const auto &l : lines)
        fprintf(f, "%-20s\t%.2f%%\t%.2f%%\n", l.label, 100.0 * double(syn_counts.*l.counter) / double(total_syns),
                100.0 * double(synack_counts.*l.counter) / double(total_synacks));
    report_close(f, "tcpopt_syn.rpt");
}
