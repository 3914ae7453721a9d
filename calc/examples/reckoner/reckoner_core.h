// The reverse-Polish calculator without its command line, so that a fuzz
// target can feed it a buffer.
#pragma once

#include <cstdio>

#include "calc_scan.h"
#include "reckoner_parser.h"

extern FILE *reckoner_out;  // results, standard output by default
extern FILE *reckoner_err;  // error messages, standard error by default
// Each result is flushed as it is printed; the reason of the first write
// that failed is kept for the end of the program (0: none failed).
extern int reckoner_out_errno;
void reckoner_flush();

// Reads and answers lines until the end of the input or the first error:
// 0 accepted, 1 syntax error, 2 memory exhausted.
int reckoner_parse(CalcInput &in);
