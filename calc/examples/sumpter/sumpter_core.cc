/*
 * Evaluates infix lines by feeding tokens from the shared scanner to a table-driven parser. The
 * lexer looks each name up in one global linked list and hands the parser a pointer to its record,
 * entering unknown names as variables on the way. The built-ins must therefore be entered before
 * parsing, or sin would become a variable, and the list must outlive the parse that holds pointers
 * into it.
 */
#include "sumpter_core.h"
#include <cerrno>

#include <cmath>

symrec *sym_table = nullptr;
int yydebug = 0;
FILE *sumpter_out = stdout;
FILE *sumpter_err = stderr;
int sumpter_out_errno = 0;

void sumpter_flush() {
    if (std::fflush(sumpter_out) != 0 && !sumpter_out_errno) sumpter_out_errno = errno;
}

namespace {

struct init {
    const char *fname;
    double (*fnct)(double);
};

// Lambdas give each overloaded std function one plain double(double) pointer; the null name ends
// the loop that loads them.
const init arith_fncts[] = {
    {"atan", [](double x) { return std::atan(x); }},
    {"cos", [](double x) { return std::cos(x); }},
    {"exp", [](double x) { return std::exp(x); }},
    {"ln", [](double x) { return std::log(x); }},
    {"sin", [](double x) { return std::sin(x); }},
    {"sqrt", [](double x) { return std::sqrt(x); }},
    {nullptr, nullptr},
};

int sumpter_lex(CalcScanner &scan, sumpter_value &lval) {
    int c = scan.start();
    if (c == EOF) return 0;
    if (c == 0) return lalr::kUndefinedCode;  // a NUL byte does not end the input
    if (scan.starts_number(c)) {
        lval.num = scan.number(c);
        return NUM;
    }
    if (CalcScanner::is_letter(c)) {
        // a name is read whole, however long
        std::string name(1, static_cast<char>(c));
        CalcInput &in = scan.input();
        while (CalcScanner::is_letter(in.peek()) || CalcScanner::is_digit(in.peek()))
            name += static_cast<char>(in.get());
        symrec *s = getsym(name);
        if (!s) s = putsym(name, VAR);
        lval.tptr = s;
        // The record's type doubles as the token code, so a known function reads as FNCT and a new
        // name as VAR.
        return s->type;
    }
    return c;
}

void print_value(FILE *f, int symbol, const sumpter_value &v) {
    switch (sumpter_tables.symbol_kind[symbol]) {
    case sumpter_kind_num:
        std::fprintf(f, "%g", v.num);
        break;
    case sumpter_kind_tptr:
        std::fprintf(f, v.tptr->type == FNCT ? "%s()" : "%s", v.tptr->name.c_str());
        break;
    default:
        break;
    }
}

}  // namespace

symrec *putsym(const std::string &name, int type) {
    // Goes to the front without a check for duplicates: a second entry of a name would hide the
    // first from getsym.
    symrec *s = new symrec{name, type, {}, sym_table};
    s->value.var = 0;
    sym_table = s;
    return s;
}

symrec *getsym(const std::string &name) {
    for (symrec *s = sym_table; s; s = s->next)
        if (s->name == name) return s;
    return nullptr;
}

void sumpter_init_table() {
    for (int i = 0; arith_fncts[i].fname; i++) {
        symrec *s = putsym(arith_fncts[i].fname, FNCT);
        s->value.fnctptr = arith_fncts[i].fnct;
    }
}

void sumpter_free_table() {
    while (sym_table) {
        // Read next before the record holding it is deleted.
        symrec *next = sym_table->next;
        delete sym_table;
        sym_table = next;
    }
}

int sumpter_parse(CalcInput &in) {
    CalcScanner scan(in);
    return lalr::parse<sumpter_value>(
        sumpter_tables, [&](sumpter_value &lval) { return sumpter_lex(scan, lval); }, sumpter_action, print_value,
        [](const char *msg) { std::fprintf(sumpter_err, "%s\n", msg); }, yydebug ? sumpter_err : nullptr);
}
