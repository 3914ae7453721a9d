// sumpter: reads infix expressions from standard input, one a line, and
// prints each value. Names are variables (0 until assigned) unless they are
// one of the functions atan, cos, exp, ln, sin and sqrt. An argument "-p"
// traces the parser on standard error; --help and --version say what they
// say instead. The exit status is the parser's.
#include <cstdio>
#include <cstring>

#include "cli_output.h"
#include "sumpter_core.h"

#ifndef CALC_VERSION
#define CALC_VERSION "0.0.0"
#endif

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs("Usage: sumpter [-p]\n"
                       "Reads infix expressions from standard input, one a line, and prints the value\n"
                       "of each: + - * / ^ (right-associative), unary minus, parentheses, variables\n"
                       "(0 until assigned, a=b=3 assigns both) and the functions atan, cos, exp, ln,\n"
                       "sin and sqrt. A line with a syntax error is reported and skipped.\n"
                       "\n"
                       "  -p  trace the parser on standard error\n",
                       stdout);
            return finish_stdout("sumpter", 0);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("sumpter %s\n", CALC_VERSION);
            return finish_stdout("sumpter", 0);
        }
    }
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "-p") == 0) yydebug = 1;
    sumpter_init_table();
    CalcInput in(stdin);
    int status = sumpter_parse(in);
    sumpter_free_table();
    return finish_stdout("sumpter", status, sumpter_out_errno);
}
