// Pieces of the report modules that tests reach directly.
#ifndef GANNET_REPORT_INTERNAL_H
#define GANNET_REPORT_INTERNAL_H

#include <cstdint>

// The options of one SYN, as the SYN option report classifies them.
struct tcp_opts {
    bool mss, sack, winscale, ts, ttcp, other;
};

// Counts of SYNs per option combination.
struct opt_counter {
    uint64_t no_options, mss_only, ts_only, ms, mw, msw, mt, all_four, ts_and_sack, wt, tms, tws, tmw,
        ts_and_another, ttcp, other;
};

void classify_packet(tcp_opts opts, opt_counter *counts);

// "2 days, 3 hours, 4 minutes, 5.2500 seconds"; in a static buffer valid until
// the next call.
const char *duration(double seconds);
// The local-time ctime text of the whole seconds, without its newline; in a
// static buffer valid until the next call.
const char *ts_to_date(double seconds);

#endif
