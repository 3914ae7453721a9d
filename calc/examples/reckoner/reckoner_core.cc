/*
 * Parses reverse-Polish input with the reckoner tables, pulling one token at a time from a scanner
 * that lives for a single call. The streams and the saved write error are globals, so they carry
 * over between calls.
 */
#include "reckoner_core.h"
#include <cerrno>

FILE *reckoner_out = stdout;
FILE *reckoner_err = stderr;
int reckoner_out_errno = 0;

void reckoner_flush() {
    if (std::fflush(reckoner_out) != 0 && !reckoner_out_errno) reckoner_out_errno = errno;
}

namespace {

int reckoner_lex(CalcScanner &scan, double &lval) {
    int c = scan.start();
    if (c == EOF) return 0;
    if (c == 0) return lalr::kUndefinedCode;  // a NUL byte does not end the input
    if (scan.starts_number(c)) {
        lval = scan.number(c);
        return NUM;
    }
    // Operators and the newline are their own token codes.
    return c;
}

}  // namespace

int reckoner_parse(CalcInput &in) {
    CalcScanner scan(in);
    return lalr::parse<reckoner_value>(
        reckoner_tables, [&](double &lval) { return reckoner_lex(scan, lval); }, reckoner_action,
        [](FILE *, int, const double &) {},  // reckoner is never traced
        [](const char *msg) { std::fprintf(reckoner_err, "%s\n", msg); }, nullptr);
}
