// The LALR(1) table builder on small grammars: conflicts found or settled
// by precedence, lookaheads that need more than FOLLOW sets, the tables
// driven by the real parser, and grammar files that must be refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lalr_build.h"
#include "lalr_emit.h"
#include "lalr_grammar.h"
#include "lalr_parse.h"

namespace {

using lalr::Automaton;
using lalr::Grammar;

struct Built {
    Grammar g;
    Automaton a;
    lalr::TableImage image;
    lalr::Tables tables;
};

Built build(const std::string &text) {
    Built b;
    b.g = lalr::read_grammar(text, "test.grammar");
    b.a = lalr::build_automaton(b.g);
    b.image = lalr::make_image(b.g, b.a);
    b.tables = b.image.view();
    return b;
}

// Result of one parse driven by the built tables. Digits are NUM tokens
// (code 258) with their value; every other character is its own token.
// Values are computed from the rule's text, so the grammars need no actions.
struct Outcome {
    int result;
    double value = 0;  // of the last line, or the last reduction of the start symbol's first rule
    std::vector<double> lines;
    int errors = 0;
    std::string messages;
    std::string trace;
    std::vector<std::string> events;  // "read X" and "rule R" in order
};

// Runs the real parser with callbacks that log into one Outcome. Token reads and rule actions
// share the events list, so their relative order can be checked.
Outcome parse(const Built &b, const std::string &input, lalr::Limits limits = {}, bool traced = false) {
    Outcome o;
    size_t pos = 0;
    char *buf = nullptr;
    size_t len = 0;
    FILE *trace = traced ? open_memstream(&buf, &len) : nullptr;
    auto lex = [&](double &lval) -> int {
        if (pos >= input.size()) {
            o.events.push_back("read end");
            return 0;
        }
        char c = input[pos++];
        o.events.push_back(std::string("read ") + c);
        if (c >= '0' && c <= '9') {
            lval = c - '0';
            // 258 is the code of the first %token declared, so a digit stands for NUM, or for ID
            // in a grammar that declares that instead.
            return 258;
        }
        return static_cast<unsigned char>(c);
    };
    auto act = [&](int rule, double &v, double *rhs, lalr::Control &ctl) {
        // Rules are told apart by their text, so the branches must match describe_rule's spelling
        // exactly. rhs counts from 0: in e '+' e the operands are rhs[0] and rhs[2].
        std::string d = lalr::describe_rule(b.g, rule);
        o.events.push_back("rule " + d);
        auto is = [&](const char *text) { return d == text; };
        if (is("e: e '+' e")) v = rhs[0] + rhs[2];
        else if (is("e: e '-' e")) v = rhs[0] - rhs[2];
        else if (is("e: e '*' e")) v = rhs[0] * rhs[2];
        else if (is("e: e '^' e")) {
            v = 1;
            for (int i = 0; i < rhs[2]; i++) v *= rhs[0];
        } else if (is("e: e '<' e")) v = rhs[0] < rhs[2];
        else if (is("e: '-' e")) v = -rhs[1];
        else if (is("e: '(' e ')'")) v = rhs[1];
        else if (is("line: e '\\n'")) o.lines.push_back(rhs[0]);
        else if (is("line: error '\\n'")) ctl.errstatus = 0;
        // Rules without a branch, such as e: NUM and s: e, leave v as the parser passed it, so the
        // tests rely on it arriving with the first symbol's value.
        o.value = v;
    };
    auto print = [&](FILE *f, int symbol, const double &v) {
        // Symbols without a kind print a value only if they are the first declared token (3) or e;
        // the rest leave empty parentheses in the trace, as ')' does.
        if (b.g.symbols[symbol].kind || symbol == 3 || b.g.symbols[symbol].name == "e") std::fprintf(f, "%g", v);
    };
    auto error = [&](const char *m) {
        o.errors++;
        o.messages += std::string(m) + "\n";
    };
    o.result = lalr::parse<double>(b.tables, lex, act, print, error, trace, limits);
    if (trace) {
        // open_memstream settles buf and len only on a flush or close, so the stream is closed
        // before they are read. The buffer then belongs to the caller, who frees it.
        std::fclose(trace);
        o.trace.assign(buf, len);
        std::free(buf);
    }
    if (!o.lines.empty()) o.value = o.lines.back();
    return o;
}

// Precedence rises from line to line. NEG sits between '*' and '^', so -2^2 is -(2^2), while 2*-3
// still takes -3 as its operand.
const char *kExpressions = R"(
%token NUM
%left '<'
%left '+' '-'
%left '*'
%precedence NEG
%right '^'
%%
s: e ;
e: NUM
 | e '+' e | e '-' e | e '*' e | e '^' e
 | '-' e %prec NEG
 | '(' e ')'
 ;
)";

TEST(LalrBuilder, PrecedenceSettlesEveryConflict) {
    Built b = build(kExpressions);
    EXPECT_EQ(b.a.sr_conflicts, 0);
    EXPECT_EQ(b.a.rr_conflicts, 0);
    EXPECT_FALSE(b.a.resolutions.empty());

    // The values tell groupings apart: 1-2-3 is (1-2)-3 = -4 rather than 2, and 2^3^2 is 2^9 = 512
    // rather than 8^2 = 64.
    struct {
        const char *input;
        double value;
    } cases[] = {
        {"1-2-3", -4}, {"2^3^2", 512}, {"-2^2", -4}, {"2+3*4", 14}, {"2*3+4", 10},
        {"(2+3)*4", 20}, {"2*-3", -6}, {"--2", 2}, {"8-2*3-1", 1}, {"2^2*3", 12},
    };
    for (auto &c : cases) {
        Outcome o = parse(b, c.input);
        EXPECT_EQ(o.result, lalr::kAccepted) << c.input;
        EXPECT_EQ(o.value, c.value) << c.input;
    }
    // "12" is refused because the lexer makes each digit a token, giving two numbers in a row.
    // With no error rule to recover by, a bad input ends in one message.
    for (const char *bad : {"1+", "+1", "(1", "1)", "12", ""}) {
        Outcome o = parse(b, bad);
        EXPECT_EQ(o.result, lalr::kRejected) << bad;
        EXPECT_EQ(o.messages, "syntax error\n") << bad;
    }
}

TEST(LalrBuilder, NonassocMakesAnExplicitError) {
    std::string text = kExpressions;
    text.replace(text.find("%left '<'"), 9, "%nonassoc '<'");
    text.replace(text.find("| '(' e ')'"), 0, "| e '<' e\n ");
    Built b = build(text);
    EXPECT_EQ(b.a.sr_conflicts, 0);
    EXPECT_EQ(parse(b, "1<2+1").value, 1);
    // Under %left this would parse as (1<2)<3; %nonassoc turns the second '<' into an error.
    EXPECT_EQ(parse(b, "1<2<3").result, lalr::kRejected);
}

TEST(LalrBuilder, UnsettledConflictsAreCountedAndShift) {
    Built b = build("%token NUM\n%%\ne: e '-' e | NUM ;\n");
    EXPECT_EQ(b.a.sr_conflicts, 1);
    ASSERT_EQ(b.a.conflicts.size(), 1u);
    EXPECT_EQ(lalr::describe_conflict(b.g, b.a.conflicts[0]),
              "test.grammar: state 5: shift/reduce conflict on '-' with rule 1 (line 3), shift is used");
    // That is 8-(2-1) = 7; grouping to the left would give 5.
    EXPECT_EQ(parse(b, "8-2-1").value, 7);  // shifting makes '-' group to the right
}

// Canonical LR(1) tells the two reductions after "c" apart; LALR(1) merges
// their states and must report both tokens.
TEST(LalrBuilder, MergedStatesGiveReduceReduceConflicts) {
    // After 'a' 'c', x is due before 'd' and y before 'e'; after 'b' 'c' it is the other way
    // round. The merged state allows both rules on both tokens, hence two conflicts.
    Built b = build("%%\ns: 'a' x 'd' | 'b' y 'd' | 'a' y 'e' | 'b' x 'e' ;\nx: 'c' ;\ny: 'c' ;\n");
    EXPECT_EQ(b.a.rr_conflicts, 2);
    EXPECT_EQ(b.a.sr_conflicts, 0);
    for (const lalr::Conflict &c : b.a.conflicts) {
        EXPECT_TRUE(c.reduce_reduce);
        EXPECT_LT(c.other, c.rule);  // the rule written first wins
    }
}

// FOLLOW sets would make this grammar conflict (after L, '=' is in
// FOLLOW(R)); the lookaheads of each state do not.
TEST(LalrBuilder, LookaheadsAreFinerThanFollowSets) {
    // '=' can follow r because l: '*' r can stand left of '='. In the state after a leading l,
    // FOLLOW would thus allow both shifting '=' and reducing to r, but there only the end can
    // follow r.
    Built b = build("%token ID\n%%\ns: l '=' r | r ;\nl: '*' r | ID ;\nr: l ;\n");
    EXPECT_EQ(b.a.sr_conflicts + b.a.rr_conflicts, 0);
    // ID is code 258; the parse helper maps digits to it.
    EXPECT_EQ(parse(b, "*1=1").result, lalr::kAccepted);
    EXPECT_EQ(parse(b, "**1").result, lalr::kAccepted);
    EXPECT_EQ(parse(b, "1=").result, lalr::kRejected);
    EXPECT_EQ(parse(b, "1=1=1").result, lalr::kRejected);
}

TEST(LalrBuilder, EmptyRulesGetTheirLookaheads) {
    // The empty a has 'x' as its lookahead and the empty c has 'y'.
    Built b = build("%%\ns: a 'x' c 'y' ;\na: %empty | 'a' ;\nc: %empty | 'b' ;\n");
    EXPECT_EQ(b.a.sr_conflicts + b.a.rr_conflicts, 0);
    // The four inputs cover a and c each absent or present.
    for (const char *ok : {"xy", "axby", "xby", "axy"}) EXPECT_EQ(parse(b, ok).result, lalr::kAccepted) << ok;
    for (const char *bad : {"ay", "x", "abxy", "xyy"}) EXPECT_EQ(parse(b, bad).result, lalr::kRejected) << bad;
}

// input is left-recursive, so finished lines fold into one stack entry and the depth comes from
// the current line. The error rule gives recovery a newline to stop at.
const char *kLines = R"(
%token NUM
%left '+'
%%
input: %empty | input line ;
line: '\n' | e '\n' | error '\n' ;
e: NUM | e '+' e | '(' e ')' ;
)";

// A state whose only action is one reduction takes it without a lookahead,
// so a line's action runs before the next token is asked for.
TEST(LalrBuilder, DefaultReductionsNeedNoLookahead) {
    Built b = build(kLines);
    Outcome o = parse(b, "1\n2\n");
    ASSERT_EQ(o.result, lalr::kAccepted);
    // A missing event gives the size of the list, so the comparison below fails if the rule never
    // ran.
    auto at = [&](const std::string &e, size_t from = 0) {
        for (size_t i = from; i < o.events.size(); i++)
            if (o.events[i] == e) return i;
        return o.events.size();
    };
    size_t first_line = at("rule line: e '\\n'");
    EXPECT_LT(first_line, at("read 2"));
    EXPECT_EQ(o.events[first_line - 1], "read \n");
    EXPECT_EQ(o.lines, (std::vector<double>{1, 2}));

    // Consistent states are exactly those with a reduction and nothing else.
    for (int s = 0; s < b.a.nstates; s++) {
        bool shifts = false;
        for (int t = 0; t < b.a.nterminals; t++)
            if (b.a.action[s * b.a.nterminals + t] != 0) shifts = true;
        EXPECT_EQ(b.a.consistent[s] != 0, b.a.default_rule[s] != 0 && !shifts) << "state " << s;
    }
}

TEST(LalrBuilder, ErrorRecoveryResumesAtTheNextLine) {
    Built b = build(kLines);
    Outcome o = parse(b, "1+\n2\n++3)\n(4+5)\n");
    EXPECT_EQ(o.result, lalr::kAccepted);
    EXPECT_EQ(o.messages, "syntax error\nsyntax error\n");
    EXPECT_EQ(o.lines, (std::vector<double>{2, 9}));

    // An error at the end of the input right after recovery cannot be
    // recovered: the parse is rejected instead of looping.
    Outcome eof = parse(b, "1+");
    EXPECT_EQ(eof.result, lalr::kRejected);
    EXPECT_EQ(eof.messages, "syntax error\n");
}

TEST(LalrBuilder, StackDoublesUpToItsLimit) {
    Built b = build(kLines);
    // The stack starts with room for 2 entries and may grow to 5: 2 doubles to 4, and the next
    // doubling, 8, is cut to 5.
    lalr::Limits small{2, 5};
    // start state, input, '(', the number and ')' fill 5 entries
    Outcome fits = parse(b, "(1)\n", small, true);
    EXPECT_EQ(fits.result, lalr::kAccepted);
    size_t four = fits.trace.find("Stack size increased to 4\n");
    EXPECT_NE(four, std::string::npos);
    EXPECT_NE(fits.trace.find("Stack size increased to 5\n", four), std::string::npos);
    // A second '(' means six entries once the first ')' is shifted, one too many, so that ')' is
    // still the lookahead when memory runs out.
    Outcome deep = parse(b, "((1))\n", small, true);
    EXPECT_EQ(deep.result, lalr::kExhausted);
    EXPECT_EQ(deep.messages, "memory exhausted\n");
    EXPECT_NE(deep.trace.find("Cleanup: discarding lookahead token ')' ()\n"), std::string::npos);
    EXPECT_EQ(fits.trace.find("Stack size increased to 6"), std::string::npos);

    // doubling stops at the limit even when the limit is no power of two
    Outcome wide = parse(b, std::string(60, '(') + "1" + std::string(60, ')') + "\n", {3, 100}, true);
    EXPECT_EQ(wide.result, lalr::kAccepted);
    auto growth = [](const std::string &trace) {
        std::vector<std::string> sizes;
        for (size_t at = 0; (at = trace.find("Stack size increased to ", at)) != std::string::npos; at++)
            sizes.push_back(trace.substr(at + 24, trace.find('\n', at) - at - 24));
        return sizes;
    };
    // The start state, input, 60 open parentheses, the number and the first ')' make 64 entries:
    // more than 48, so the stack grows to 96 and needs no more.
    EXPECT_EQ(growth(wide.trace), (std::vector<std::string>{"6", "12", "24", "48", "96"}));
    // 200 open parentheses cannot fit; the step after 96 would be 192 and is cut to 100.
    Outcome full = parse(b, std::string(200, '(') + "\n", {3, 100}, true);
    EXPECT_EQ(full.result, lalr::kExhausted);
    EXPECT_EQ(growth(full.trace), (std::vector<std::string>{"6", "12", "24", "48", "96", "100"}));
    EXPECT_EQ(full.messages, "memory exhausted\n");
}

TEST(LalrBuilder, SymbolsAreNumberedInTheTraceOrder) {
    Built b = build(R"(
%header { union v { double num; void *p; }; }
%value v
%token <num> NUM
%token <p> VAR FNCT
%type <num> exp
%right '='
%left '-' '+'
%precedence NEG
%%
input: %empty | input line ;
line: '\n' | exp '\n' ;
exp: NUM | VAR { } | VAR '=' exp { } | FNCT '(' exp ')' { } | exp '+' exp | exp '-' exp | '-' exp %prec NEG { } ;
)");
    std::vector<std::string> names;
    for (const lalr::Symbol &s : b.g.symbols) names.push_back(s.name);
    // The character tokens stand in order of first mention. NEG comes after them although it is
    // declared before '(' appears, as it only marks precedence.
    EXPECT_EQ(names, (std::vector<std::string>{"$end", "error", "$undefined", "NUM", "VAR", "FNCT", "'='", "'-'", "'+'",
                                               "'\\n'", "'('", "')'", "NEG", "$accept", "input", "line", "exp"}));
    EXPECT_EQ(b.tables.symbol_of_code(0), lalr::kEndSymbol);
    EXPECT_EQ(b.tables.symbol_of_code(258), 3);
    EXPECT_EQ(b.tables.symbol_of_code(260), 5);
    EXPECT_EQ(b.tables.symbol_of_code('\n'), 9);
    EXPECT_EQ(b.tables.symbol_of_code('@'), lalr::kUndefinedSymbol);
    EXPECT_EQ(b.tables.symbol_of_code(256), lalr::kUndefinedSymbol);  // never the error token
    EXPECT_EQ(b.tables.symbol_of_code(lalr::kUndefinedCode), lalr::kUndefinedSymbol);
    EXPECT_EQ(b.tables.symbol_of_code(100000), lalr::kUndefinedSymbol);
    // rule lines are the lines of the alternatives in the file
    EXPECT_EQ(b.g.rules[1].line, 11);
    EXPECT_EQ(b.g.rules[3].line, 12);
    EXPECT_EQ(b.g.rules[5].line, 13);
}

TEST(LalrBuilder, ActionsGetTheirValueSlots) {
    Built b = build(R"(
%header { union v { double num; int n; }; }
%value v
%token <num> NUM
%type <num> e
%%
e: e '+' NUM { $$ = $1 + $3; puts("$1 {"); /* $2 } */ }
 | NUM
 ;
)");
    // $$ and $n become members named by the symbols' declared types, with $1 at index 0. A $1 or
    // $2 inside a string or comment is left alone.
    EXPECT_EQ(b.g.rules[1].action, " (yyval.num) = (yyrhs[0].num) + (yyrhs[2].num); puts(\"$1 {\"); /* $2 } */ ");
    lalr::EmitNames n{"t", "t_parser.h", "t_parser.cc"};
    std::string src = lalr::emit_source(b.g, b.image, n);
    EXPECT_NE(src.find("#line 7 \"test.grammar\"\n (yyval.num)"), std::string::npos);
    std::string hdr = lalr::emit_header(b.g, b.image, n);
    EXPECT_NE(hdr.find("NUM = 258,"), std::string::npos);
    EXPECT_NE(hdr.find("using t_value = v;"), std::string::npos);
}

TEST(LalrBuilder, RefusesBadGrammars) {
    struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"%%\ns: t ;\n", "test.grammar:2: symbol t is used but has no rules and is not a token"},
        {"%%\ns: 'a'\n", "test.grammar:2: the rule is not ended with ';'"},
        {"%%\ns: 'a' { oops ;\n", "test.grammar:2: unterminated code block"},
        {"%%\ns: 'a' { $$ = $2; } ;\n", "test.grammar:2: $2 is beyond the 1 symbols of the rule"},
        {"%%\ns: 'a' %prec 'b' ;\n", "test.grammar:2: %prec 'b': the symbol has no precedence"},
        {"%token T\n%%\nT: 'a' ;\n", "test.grammar:1: token T cannot have rules"},
        {"%%\ns: s 'x' ;\n", "test.grammar:2: nonterminal s derives no string of tokens"},
        {"%token <n> N\n%type <n> s\n%type <m> l\n%%\nl: s ;\ns: N ;\n",
         "test.grammar:5: rule of l needs an action"},
        {"%token <n> N\n%type <n> l\n%%\nl: %empty | N ;\n", "test.grammar:4: rule of l needs an action"},
        {"%token <n> N\n%type <n> s\n%%\ns: N { $$ = 1; } | 'x' { $$ = $1; } ;\n",
         "test.grammar:4: $1 of 'x' has no value type"},
        {"%%\ns: '\\0' ;\n", "test.grammar:2: '\\0' cannot be a token"},
        {"%frobnicate\n%%\ns: 'a' ;\n", "test.grammar:1: unknown directive %frobnicate"},
        {"%token T\n%type <n> T\n%%\ns: T ;\n", "test.grammar:2: %type is for nonterminals"},
        {"%left NEG\n%%\ns: NEG ;\n", "test.grammar:3: precedence marker NEG is used as a token"},
        {"%%\ns: 'a' { } 'b' ;\n", "test.grammar:2: an action must end its rule"},
        {"s: 'a' ;\n", "test.grammar:1: a declaration starts with a directive"},
        {"%%\n", "test.grammar:1: the grammar has no rules"},
        {"%%\ns: %empty 'a' ;\n", "test.grammar:2: %empty rule with symbols"},
    };
    for (auto &c : cases) {
        try {
            lalr::read_grammar(c.text, "test.grammar");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const lalr::GrammarError &e) {
            // rfind from position 0 can match only at the start, so the message must be a prefix
            // and may have more text after it.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST(LalrBuilder, WarnsOfUnreachableRules) {
    // An unreachable nonterminal does not stop the grammar from being read; the warning names the
    // line of its rule.
    Grammar g = lalr::read_grammar("%%\ns: 'a' ;\nt: 'b' ;\n", "test.grammar");
    ASSERT_EQ(g.warnings.size(), 1u);
    EXPECT_EQ(g.warnings[0], "test.grammar:3: nonterminal t cannot be reached from the start symbol");
}

}  // namespace
