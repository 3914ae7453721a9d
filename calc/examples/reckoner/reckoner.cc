// reckoner: reads reverse-Polish expressions from standard input, one a
// line, and prints each value. The exit status is the parser's: 0 when the
// whole input was read, 1 after a syntax error, 2 when memory ran out.
#include "cli_output.h"
#include "reckoner_core.h"

int main() {
    CalcInput in(stdin);
    int status = reckoner_parse(in);
    return finish_stdout("reckoner", status, reckoner_out_errno);
}
