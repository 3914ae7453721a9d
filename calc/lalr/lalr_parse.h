// Table-driven LR parser shared by the calculators.
//
// The tables come from calc_lalr, our LALR(1) construction over a grammar
// file; this header only walks them. A parser is a stack of states with one
// semantic value per state. The stack starts with room for 200 entries and
// doubles when full, up to 10000 entries; a push beyond that ends the parse
// with "memory exhausted".
//
// Syntax errors are recovered the classic way: report once, pop states until
// one can shift the `error` token, shift it, then discard lookahead tokens
// until one fits. Three tokens must be shifted after an error before the
// next error is reported again (unless an action says yyerrok).
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <new>
#include <vector>

namespace lalr {

// Action entries: > 0 shift to that state, < 0 reduce by rule -entry, 0 take
// the state's default reduction (an error when it has none). A token that
// precedence declares non-associative is an explicit error instead.
constexpr int kExplicitError = INT_MIN;

// Symbols every grammar starts with.
constexpr int kEndSymbol = 0;
constexpr int kErrorSymbol = 1;
constexpr int kUndefinedSymbol = 2;

// Token code a scanner returns for a byte that must not end the input (a NUL
// byte); it maps to $undefined like every byte the grammar does not know.
constexpr int kUndefinedCode = 257;

struct Tables {
    const char *grammar_file;
    int nterminals;
    int nnonterminals;
    int nstates;
    int nrules;           // rule 0 is $accept: start $end
    int final_state;      // entered after shifting $end: the input is accepted
    const int *action;    // nstates x nterminals
    const int *default_rule;               // per state, 0 when none
    const unsigned char *consistent;       // 1: the default reduction is the state's only action
    const int *goto_table;                 // nstates x nnonterminals, -1 when none
    const int *rule_lhs;
    const int *rule_length;
    const int *rule_rhs_begin;             // index into rule_rhs
    const int *rule_rhs;
    const unsigned long *rule_line;        // line of the rule in the grammar file
    const int *state_symbol;               // the symbol whose shift or goto enters the state
    const char *const *symbol_name;        // terminals first, then nonterminals
    const int *symbol_kind;                // which member of the value a symbol carries, 0 none
    const int *translate;                  // token code -> terminal symbol
    int translate_size;

    int symbol_of_code(int code) const {
        if (code <= 0) return kEndSymbol;
        if (code >= translate_size) return kUndefinedSymbol;
        return translate[code];
    }
    bool is_terminal(int symbol) const { return symbol < nterminals; }
};

enum Result { kAccepted = 0, kRejected = 1, kExhausted = 2 };

// What a rule's action may change in the parser.
struct Control {
    int errstatus = 0;  // tokens still to shift before errors are reported again
};

struct Limits {
    size_t initial = 200;
    size_t maximum = 10000;
};

// Runs one parse.
//   lex(V &lval) -> int            next token code, 0 (or less) at end of input
//   act(int rule, V &yyval, V *yyrhs, Control &)   the rule's action
//   print(FILE *, int symbol, const V &)           a value in the trace
//   error(const char *message)                     "syntax error", "memory exhausted"
// trace is null, or the stream that receives the account of the parse.
template <class V, class Lex, class Act, class Print, class Err>
int parse(const Tables &t, Lex &&lex, Act &&act, Print &&print, Err &&error, FILE *trace,
          Limits limits = {}) {
    std::vector<int> states;
    std::vector<V> values;
    size_t capacity = limits.initial;
    Control ctl;
    int lookahead = -1;  // a symbol, or -1 when none has been read
    V lval{};
    int result = kRejected;

    auto symbol = [&](const char *title, int sym, const V &v) {
        std::fprintf(trace, "%s %s %s (", title, t.is_terminal(sym) ? "token" : "nterm", t.symbol_name[sym]);
        print(trace, sym, v);
        std::fputs(")\n", trace);
    };
    auto show_stack = [&] {
        std::fputs("Stack now", trace);
        for (int s : states) std::fprintf(trace, " %d", s);
        std::fputc('\n', trace);
    };
    auto push = [&](int state, const V &v) -> bool {
        if (states.size() == capacity) {
            if (capacity >= limits.maximum) return false;
            capacity = std::min(capacity * 2, limits.maximum);
            states.reserve(capacity);
            values.reserve(capacity);
            if (trace) std::fprintf(trace, "Stack size increased to %lu\n", static_cast<unsigned long>(capacity));
        }
        states.push_back(state);
        values.push_back(v);
        return true;
    };

    try {
        states.reserve(capacity);
        values.reserve(capacity);
        if (trace) std::fputs("Starting parse\n", trace);
        push(0, V{});
        int state = 0;
        for (;;) {
            if (trace) {
                std::fprintf(trace, "Entering state %d\n", state);
                show_stack();
            }
            if (state == t.final_state) {
                result = kAccepted;
                break;
            }

            // A state whose only action is one reduction takes it without
            // reading: a line is answered as soon as its newline arrives.
            int rule = 0;
            if (t.consistent[state]) {
                rule = t.default_rule[state];
            } else {
                if (lookahead < 0) {
                    if (trace) std::fputs("Reading a token: ", trace);
                    lookahead = t.symbol_of_code(lex(lval));
                }
                if (trace) {
                    if (lookahead == kEndSymbol)
                        std::fputs("Now at end of input.\n", trace);
                    else
                        symbol("Next token is", lookahead, lval);
                }
                int a = t.action[state * t.nterminals + lookahead];
                if (a > 0) {
                    if (ctl.errstatus) ctl.errstatus--;
                    if (trace) symbol("Shifting", lookahead, lval);
                    if (!push(a, lval)) goto exhausted;
                    lookahead = -1;
                    state = a;
                    continue;
                }
                if (a == 0)
                    rule = t.default_rule[state];
                else if (a != kExplicitError)
                    rule = -a;
            }

            if (rule > 0) {
                const int len = t.rule_length[rule];
                V *rhs = values.data() + values.size() - len;
                V yyval = len ? rhs[0] : V{};
                if (trace) {
                    std::fprintf(trace, "Reducing stack by rule %d (line %lu):\n", rule, t.rule_line[rule]);
                    for (int i = 0; i < len; i++) {
                        std::fprintf(trace, "   $%d = ", i + 1);
                        int sym = t.rule_rhs[t.rule_rhs_begin[rule] + i];
                        std::fprintf(trace, "%s %s (", t.is_terminal(sym) ? "token" : "nterm", t.symbol_name[sym]);
                        print(trace, sym, rhs[i]);
                        std::fputs(")\n", trace);
                    }
                }
                act(rule, yyval, rhs, ctl);
                if (trace) symbol("-> $$ =", t.rule_lhs[rule], yyval);
                states.resize(states.size() - len);
                values.resize(values.size() - len);
                if (trace) show_stack();
                state = t.goto_table[states.back() * t.nnonterminals + (t.rule_lhs[rule] - t.nterminals)];
                if (!push(state, yyval)) goto exhausted;
                continue;
            }

            // A syntax error.
            if (ctl.errstatus == 0) error("syntax error");
            if (ctl.errstatus == 3) {
                // The token that followed the last recovery did not fit either.
                if (lookahead == kEndSymbol) goto rejected;
                if (trace) symbol("Error: discarding", lookahead, lval);
                lookahead = -1;
            }
            ctl.errstatus = 3;
            for (;;) {
                int a = t.action[states.back() * t.nterminals + kErrorSymbol];
                if (a > 0) {
                    state = a;
                    break;
                }
                if (states.size() == 1) goto rejected;
                if (trace) symbol("Error: popping", t.state_symbol[states.back()], values.back());
                states.pop_back();
                values.pop_back();
                if (trace) show_stack();
            }
            if (trace) symbol("Shifting", kErrorSymbol, lval);
            if (!push(state, lval)) goto exhausted;
        }
        goto cleanup;
    } catch (const std::bad_alloc &) {
        goto exhausted;
    }

exhausted:
    error("memory exhausted");
    result = kExhausted;
    goto cleanup;
rejected:
    result = kRejected;
cleanup:
    if (trace) {
        if (lookahead >= 0) symbol("Cleanup: discarding lookahead", lookahead, lval);
        while (states.size() > 1) {
            symbol("Cleanup: popping", t.state_symbol[states.back()], values.back());
            states.pop_back();
            values.pop_back();
        }
    }
    return result;
}

}  // namespace lalr
