// A context-free grammar with precedence declarations and rule actions, as
// read from a grammar file of our notation (described in lalr_grammar.cc).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace lalr {

enum class Assoc { None, Left, Right, Nonassoc, Precedence };

struct Symbol {
    std::string name;   // as the trace prints it: NUM, '+', '\n', $end, exp
    bool terminal = true;
    int code = -1;      // token code a scanner returns, -1 for markers and nonterminals
    int kind = 0;       // index into Grammar::tags + 1, 0 when the symbol carries no value
    int prec = 0;       // precedence level, 0 when none was declared
    Assoc assoc = Assoc::None;
    int line = 0;       // where the symbol first appears
};

struct Rule {
    int lhs = 0;
    std::vector<int> rhs;
    int prec = 0;       // from %prec or the last terminal with a precedence
    Assoc assoc = Assoc::None;
    std::string action; // C++ with $$ and $n already replaced, empty when none
    int line = 0;       // line of the rule in the grammar file
    int action_line = 0;
};

struct Grammar {
    std::string file;
    // Terminals first ($end, error, $undefined, the declared tokens, the
    // character literals, the precedence markers), then the nonterminals
    // ($accept, then in order of first appearance among the rules).
    std::vector<Symbol> symbols;
    int nterminals = 0;
    int accept = 0;                 // the $accept nonterminal
    int start = 0;                  // the user's start symbol
    std::vector<Rule> rules;        // rules[0] is $accept: start $end
    std::vector<std::string> tags;  // value members named in <...>
    std::string value_type = "double";
    std::string header_code;        // %header { ... }
    int header_line = 0;
    std::string source_code;        // %code { ... }
    int source_line = 0;
    int expect_sr = 0;              // shift/reduce conflicts the grammar expects
    int expect_rr = 0;              // reduce/reduce conflicts it expects
    std::vector<std::string> warnings;

    int nnonterminals() const { return static_cast<int>(symbols.size()) - nterminals; }
    bool is_terminal(int s) const { return s < nterminals; }
    int max_code() const;
};

// A grammar file that cannot be read: the message is "file:line: what".
class GrammarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Grammar read_grammar(const std::string &text, const std::string &file);

// The name a character literal gets: '+', '\n', '\\', '\x7f'.
std::string char_literal_name(int c);

}  // namespace lalr
