// reckoner: reads reverse-Polish expressions from standard input, one a
// line, and prints each value. The exit status is the parser's: 0 when the
// whole input was read, 1 after a syntax error, 2 when memory ran out.
// It reads no arguments but --help and --version.
#include <cstdio>
#include <cstring>

#include "cli_output.h"
#include "reckoner_core.h"

#ifndef CALC_VERSION
#define CALC_VERSION "0.0.0"
#endif

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs("Usage: reckoner\n"
                       "Reads reverse-Polish expressions from standard input, one a line, and prints\n"
                       "the value of each: numbers, then + - * / ^ applied to the two values before,\n"
                       "n to negate the one before. Example: 1 2 + 3 * prints 9.\n"
                       "The exit status is 0 when all was read, 1 after a syntax error.\n",
                       stdout);
            return finish_stdout("reckoner", 0);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("reckoner %s\n", CALC_VERSION);
            return finish_stdout("reckoner", 0);
        }
    }
    CalcInput in(stdin);
    int status = reckoner_parse(in);
    return finish_stdout("reckoner", status, reckoner_out_errno);
}
