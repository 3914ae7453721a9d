// The infix calculator without its command line, so that a fuzz target
// can feed it a buffer.
#pragma once

#include <cstdio>
#include <string>

#include "calc_scan.h"
#include "sumpter_parser.h"

// A name the calculator knows: a variable (VAR) or a function (FNCT).
struct symrec {
    std::string name;
    int type;
    union {
        double var;
        double (*fnctptr)(double);
    } value;
    symrec *next;
};

// Every name, the newest first.
extern symrec *sym_table;

extern int yydebug;         // nonzero: the parse is traced on sumpter_err
extern FILE *sumpter_out;   // results, standard output by default
extern FILE *sumpter_err;   // error messages and the trace, standard error by default
// Each result is flushed as it is printed; the reason of the first write
// that failed is kept for the end of the program (0: none failed).
extern int sumpter_out_errno;
void sumpter_flush();

symrec *putsym(const std::string &name, int type);
symrec *getsym(const std::string &name);

// Enters the built-in functions; sumpter_free_table forgets every name.
void sumpter_init_table();
void sumpter_free_table();

// Reads and answers lines until the end of the input: 0 accepted, 1 syntax
// error that could not be recovered, 2 memory exhausted.
int sumpter_parse(CalcInput &in);
