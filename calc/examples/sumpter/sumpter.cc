// sumpter: reads infix expressions from standard input, one a line, and
// prints each value. Names are variables (0 until assigned) unless they are
// one of the functions atan, cos, exp, ln, sin and sqrt. An argument "-p"
// traces the parser on standard error. The exit status is the parser's.
#include <cstring>

#include "cli_output.h"
#include "sumpter_core.h"

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "-p") == 0) yydebug = 1;
    sumpter_init_table();
    CalcInput in(stdin);
    int status = sumpter_parse(in);
    sumpter_free_table();
    return finish_stdout("sumpter", status, sumpter_out_errno);
}
