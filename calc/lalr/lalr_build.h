// LALR(1) construction: the LR(0) automaton of a grammar, the lookahead
// tokens of each reduction (spontaneous generation and propagation over
// the kernel items), conflict resolution by precedence, default
// reductions, and the tables the parser walks.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lalr_grammar.h"
#include "lalr_parse.h"

namespace lalr {

// A set of terminals, with one more member past the last terminal that the
// construction uses as the "propagate from the kernel" marker.
class TermSet {
public:
    explicit TermSet(int size = 0) : words_((size + 63) / 64, 0) {}
    bool test(int i) const { return (words_[i / 64] >> (i % 64)) & 1; }
    void set(int i) { words_[i / 64] |= uint64_t{1} << (i % 64); }
    void reset(int i) { words_[i / 64] &= ~(uint64_t{1} << (i % 64)); }
    bool merge(const TermSet &o);  // true when a member was added
    bool operator==(const TermSet &o) const { return words_ == o.words_; }

private:
    std::vector<uint64_t> words_;
};

struct Conflict {
    int state;
    int token;
    int rule;           // the reduction that lost
    int other;          // shift target for shift/reduce, the winning rule for reduce/reduce
    bool reduce_reduce;
};

struct Resolution {     // a shift/reduce choice that precedence made
    int state;
    int token;
    int rule;
    enum { kShift, kReduce, kError } chosen;
};

struct Reduction {
    int rule;
    TermSet lookahead;
};

struct Automaton {
    int nterminals = 0;
    int nnonterminals = 0;
    int nstates = 0;
    int final_state = -1;

    // items: rule r with the dot before position d is item_base[r] + d
    std::vector<int> item_base, item_rule, item_dot;

    std::vector<std::vector<int>> kernel;                        // items of each state
    std::vector<std::vector<std::pair<int, int>>> transitions;  // (symbol, state)
    std::vector<int> state_symbol;
    std::vector<std::vector<Reduction>> reductions;              // completed items and their lookaheads

    std::vector<int> action;         // nstates x nterminals, encoded as lalr::Tables::action
    std::vector<int> default_rule;   // per state, 0 when none
    std::vector<unsigned char> consistent;
    std::vector<int> goto_table;     // nstates x nnonterminals, -1 when none

    std::vector<Conflict> conflicts;
    std::vector<Resolution> resolutions;
    int sr_conflicts = 0;
    int rr_conflicts = 0;

    int goto_state(int state, int symbol) const;
};

Automaton build_automaton(const Grammar &g);

// The tables in the layout of lalr::Tables, owned; the emitter prints them
// and tests parse with them directly.
struct TableImage {
    std::string grammar_file;
    int nterminals = 0, nnonterminals = 0, nstates = 0, nrules = 0, final_state = 0;
    std::vector<int> action, default_rule, goto_table;
    std::vector<unsigned char> consistent;
    std::vector<int> rule_lhs, rule_length, rule_rhs_begin, rule_rhs;
    std::vector<unsigned long> rule_line;
    std::vector<int> state_symbol;
    std::vector<std::string> symbol_names;
    std::vector<const char *> symbol_name_ptrs;
    std::vector<int> symbol_kind;
    std::vector<int> translate;

    Tables view() const;
};

TableImage make_image(const Grammar &g, const Automaton &a);

std::string describe_rule(const Grammar &g, int rule);
std::string describe_item(const Grammar &g, const Automaton &a, int item);
std::string describe_conflict(const Grammar &g, const Conflict &c);

// A readable account of every state: its items, lookaheads and actions.
void write_report(std::ostream &out, const Grammar &g, const Automaton &a);

}  // namespace lalr
