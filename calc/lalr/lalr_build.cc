/*
 * Turns a grammar into LALR(1) parser tables and into readable text about them. Builder finds
 * FIRST sets, then the LR(0) states, then the lookaheads of each reduction, and last fills the
 * action and goto tables; each step reads what the earlier ones stored in the shared Automaton.
 * Symbols, rules, items and states are plain ints, with terminals numbered before nonterminals.
 * make_image flattens grammar and automaton into arrays, and TableImage::view lends these out as
 * pointers. The describe functions and write_report only read the finished result.
 */
#include "lalr_build.h"

#include <algorithm>
#include <map>

namespace lalr {

// Adds the members of o and tells whether any were new; the fixpoint loops stop on that answer.
// Both sets must have the same width, since o is indexed by this set's word count.
bool TermSet::merge(const TermSet &o) {
    bool added = false;
    for (size_t i = 0; i < words_.size(); i++) {
        uint64_t w = words_[i] | o.words_[i];
        if (w != words_[i]) {
            words_[i] = w;
            added = true;
        }
    }
    return added;
}

// Searches the LR(0) transitions, which hold terminals and nonterminals alike, and gives -1 when
// the state has no move on the symbol.
int Automaton::goto_state(int state, int symbol) const {
    for (auto [s, t] : transitions[state])
        if (s == symbol) return t;
    return -1;
}

namespace {

// Good for one run: run() moves the automaton out. The grammar is held by reference and must
// outlive the builder.
class Builder {
public:
    explicit Builder(const Grammar &g) : g_(g) {
        a_.nterminals = g.nterminals;
        a_.nnonterminals = g.nnonterminals();
        nsym_ = static_cast<int>(g.symbols.size());
        T_ = g.nterminals;
        rules_of_.resize(nsym_);
        for (size_t r = 0; r < g.rules.size(); r++) {
            rules_of_[g.rules[r].lhs].push_back(static_cast<int>(r));
            // A rule with n symbols on its right side gets n + 1 consecutive items, one per dot
            // position. If rule 0 has 2 symbols it owns items 0 to 2 and rule 1 starts at item 3.
            // Moving the dot one symbol on is therefore item + 1, which lr0() and lookaheads()
            // rely on.
            a_.item_base.push_back(static_cast<int>(a_.item_rule.size()));
            for (size_t d = 0; d <= g.rules[r].rhs.size(); d++) {
                a_.item_rule.push_back(static_cast<int>(r));
                a_.item_dot.push_back(static_cast<int>(d));
            }
        }
    }

    // The order is fixed: closure1() needs the FIRST sets, lookaheads() needs the states and their
    // transitions, and tables() needs the reductions.
    Automaton run() {
        first_sets();
        lr0();
        lookaheads();
        tables();
        return std::move(a_);
    }

private:
    // The symbol after the dot, or -1 at the end of the rule.
    int next_symbol(int item) const {
        const Rule &r = g_.rules[a_.item_rule[item]];
        size_t d = a_.item_dot[item];
        return d < r.rhs.size() ? r.rhs[d] : -1;
    }
    bool is_nonterminal(int s) const { return s >= T_; }

    // Computes which symbols can derive nothing and which terminals can begin each symbol,
    // repeating over the rules until a pass changes nothing. The sets have T_ + 1 bits because
    // closure1() merges them with sets that also carry the marker bit T_.
    void first_sets() {
        nullable_.assign(nsym_, false);
        first_.assign(nsym_, TermSet(T_ + 1));
        for (int t = 0; t < T_; t++) first_[t].set(t);
        for (bool changed = true; changed;) {
            changed = false;
            for (const Rule &r : g_.rules) {
                bool all_nullable = true;
                for (int s : r.rhs) {
                    // A symbol counts only while those before it can vanish, so the scan stops at
                    // the first that cannot. A rule with an empty right side skips the loop and
                    // makes its left side nullable.
                    if (first_[r.lhs].merge(first_[s])) changed = true;
                    if (!nullable_[s]) {
                        all_nullable = false;
                        break;
                    }
                }
                if (all_nullable && !nullable_[r.lhs]) {
                    nullable_[r.lhs] = true;
                    changed = true;
                }
            }
        }
    }

    // Kernel items followed by the rules the dots lead into, in order of discovery.
    std::vector<int> closure0(const std::vector<int> &kernel) const {
        std::vector<int> items = kernel;
        std::vector<bool> added(g_.rules.size(), false);
        // Indexed because items grows inside the loop, which would invalidate iterators. Each rule
        // is added at most once, so recursive rules end too.
        for (size_t i = 0; i < items.size(); i++) {
            int x = next_symbol(items[i]);
            if (x < 0 || !is_nonterminal(x)) continue;
            for (int r : rules_of_[x])
                if (!added[r]) {
                    added[r] = true;
                    items.push_back(a_.item_base[r]);
                }
        }
        return items;
    }

    // Discovers the states breadth first: a_.kernel is both the result and the work list, and the
    // loop runs until no state adds another.
    void lr0() {
        std::map<std::vector<int>, int> index;
        auto state_of = [&](std::vector<int> kernel, int symbol) {
            // Sorting makes equal item sets equal map keys, whatever order they were gathered in.
            // lookaheads() also depends on it for its binary search.
            std::sort(kernel.begin(), kernel.end());
            auto it = index.find(kernel);
            if (it != index.end()) return it->second;
            int id = static_cast<int>(a_.kernel.size());
            index.emplace(kernel, id);
            a_.kernel.push_back(std::move(kernel));
            a_.transitions.emplace_back();
            a_.state_symbol.push_back(symbol);
            return id;
        };
        state_of({a_.item_base[0]}, 0);
        for (size_t s = 0; s < a_.kernel.size(); s++) {
            std::vector<int> items = closure0(a_.kernel[s]);
            // Remembers the order in which symbols were met, because the map would iterate by
            // symbol number. State numbers follow this order.
            std::vector<int> order;
            std::map<int, std::vector<int>> moved;
            for (int it : items) {
                int x = next_symbol(it);
                if (x < 0) continue;
                if (!moved.count(x)) order.push_back(x);
                moved[x].push_back(it + 1);
            }
            for (int x : order) {
                int t = state_of(moved[x], x);
                // Indexed anew after state_of(), which may have grown a_.transitions and moved its
                // elements.
                a_.transitions[s].emplace_back(x, t);
            }
        }
        a_.nstates = static_cast<int>(a_.kernel.size());
        // The final state is the one reached by the start symbol and then the end symbol, so the
        // end of input is shifted like any other token.
        int after_start = a_.goto_state(0, g_.start);
        a_.final_state = a_.goto_state(after_start, kEndSymbol);
    }

    // Lookaheads by propagation. Closing each kernel item alone with the
    // marker "#" shows which tokens every item it leads to receives on its
    // own (spontaneous) and which it inherits from that kernel item (those
    // carrying "#"). The inherited ones are then pushed along to a fixpoint.
    void lookaheads() {
        // One past the last terminal, so it collides with no real token and fits in sets of T_ + 1
        // bits.
        const int marker = T_;
        // node numbers: kernel items first, then the completed items of each state
        std::vector<int> kernel_node(a_.nstates);
        int nodes = 0;
        for (int s = 0; s < a_.nstates; s++) {
            kernel_node[s] = nodes;
            nodes += static_cast<int>(a_.kernel[s].size());
        }
        // Closing the kernel also finds completed items of empty rules, which are in no kernel and
        // would otherwise have no node.
        std::vector<std::map<int, int>> reduce_node(a_.nstates);  // rule -> node
        a_.reductions.resize(a_.nstates);
        for (int s = 0; s < a_.nstates; s++) {
            for (int it : closure0(a_.kernel[s]))
                if (next_symbol(it) < 0) reduce_node[s][a_.item_rule[it]] = nodes++;
        }
        std::vector<TermSet> la(nodes, TermSet(T_ + 1));
        std::vector<std::vector<int>> edges(nodes);

        for (int s = 0; s < a_.nstates; s++) {
            for (size_t k = 0; k < a_.kernel[s].size(); k++) {
                int from = kernel_node[s] + static_cast<int>(k);
                std::map<int, TermSet> items = closure1(a_.kernel[s][k], marker);
                for (auto &[it, set] : items) {
                    int to;
                    int x = next_symbol(it);
                    if (x < 0) {
                        to = reduce_node[s].at(a_.item_rule[it]);
                    } else {
                        int t = a_.goto_state(s, x);
                        const std::vector<int> &kt = a_.kernel[t];
                        // The target kernel holds every item of this closure that moves over x, so
                        // the search always finds it + 1.
                        to = kernel_node[t] + static_cast<int>(std::lower_bound(kt.begin(), kt.end(), it + 1) - kt.begin());
                    }
                    TermSet own = set;
                    // The marker only shows inheritance. Left in, it would spread through the sets
                    // as if it were a token.
                    own.reset(marker);
                    la[to].merge(own);
                    // An item can lead back to itself, as when a state reached by "(" moves to
                    // itself on another "(". Such an edge could add nothing.
                    if (set.test(marker) && to != from) edges[from].push_back(to);
                }
            }
        }

        std::vector<int> work(nodes);
        for (int n = 0; n < nodes; n++) work[n] = n;
        // Every node starts queued, since any may hold spontaneous tokens. Afterwards a node
        // returns only when its set has grown, and sets never shrink, so the loop ends.
        std::vector<bool> queued(nodes, true);
        while (!work.empty()) {
            int n = work.back();
            work.pop_back();
            queued[n] = false;
            for (int m : edges[n])
                if (la[m].merge(la[n]) && !queued[m]) {
                    queued[m] = true;
                    work.push_back(m);
                }
        }

        for (int s = 0; s < a_.nstates; s++)
            for (auto [rule, node] : reduce_node[s])
                a_.reductions[s].push_back({rule, la[node]});
    }

    // LR(1) closure of one item whose lookahead is the set {marker}.
    std::map<int, TermSet> closure1(int kernel_item, int marker) const {
        std::map<int, TermSet> la;
        TermSet start(T_ + 1);
        start.set(marker);
        la.emplace(kernel_item, start);
        std::vector<int> work{kernel_item};
        while (!work.empty()) {
            int it = work.back();
            work.pop_back();
            int x = next_symbol(it);
            if (x < 0 || !is_nonterminal(x)) continue;
            // tokens that can follow x here: FIRST of the rest of the rule,
            // and the item's own lookahead when the rest can vanish
            const Rule &r = g_.rules[a_.item_rule[it]];
            // With the dot before E in "( E )", the rest is ")", so the rules of E receive ")" and
            // nothing from the item. In "- E" nothing follows E, so they inherit the item's whole
            // set.
            TermSet follow(T_ + 1);
            bool rest_nullable = true;
            for (size_t d = a_.item_dot[it] + 1; d < r.rhs.size(); d++) {
                follow.merge(first_[r.rhs[d]]);
                if (!nullable_[r.rhs[d]]) {
                    rest_nullable = false;
                    break;
                }
            }
            if (rest_nullable) follow.merge(la.at(it));
            for (int rule : rules_of_[x]) {
                int j = a_.item_base[rule];
                auto f = la.find(j);
                // An item already seen is queued again only if its set grew, because what it
                // passed on earlier may now be too small.
                if (f == la.end()) {
                    la.emplace(j, follow);
                    work.push_back(j);
                } else if (f->second.merge(follow)) {
                    work.push_back(j);
                }
            }
        }
        return la;
    }

    // In an action row 0 means no entry, a positive number a shift to that state and a negative
    // one a reduction by that rule. Zero is free because no transition leads back to state 0: its
    // item has the dot at the start, and every move puts the dot further on. The goto table uses
    // -1 for no entry.
    void tables() {
        const int S = a_.nstates;
        a_.action.assign(static_cast<size_t>(S) * T_, 0);
        a_.goto_table.assign(static_cast<size_t>(S) * a_.nnonterminals, -1);
        a_.default_rule.assign(S, 0);
        a_.consistent.assign(S, 0);

        for (int s = 0; s < S; s++) {
            int *row = &a_.action[static_cast<size_t>(s) * T_];
            for (auto [x, t] : a_.transitions[s]) {
                if (is_nonterminal(x))
                    a_.goto_table[static_cast<size_t>(s) * a_.nnonterminals + (x - T_)] = t;
                else
                    row[x] = t;
            }
            if (s == a_.final_state) continue;  // the input is accepted on entry

            std::vector<Reduction> &reds = a_.reductions[s];
            // Rule order decides which reduction wins a token, so the reductions must be sorted
            // before the scan.
            std::sort(reds.begin(), reds.end(), [](const Reduction &x, const Reduction &y) { return x.rule < y.rule; });
            for (int tok = 0; tok < T_; tok++) {
                // 0 can stand for no rule because rule 0 is never reduced; its completion is
                // acceptance.
                int chosen = 0;
                for (const Reduction &red : reds) {
                    if (red.rule == 0 || !red.lookahead.test(tok)) continue;
                    if (!chosen) {
                        chosen = red.rule;
                    } else {
                        // the rule written first wins
                        a_.conflicts.push_back({s, tok, red.rule, chosen, true});
                        a_.rr_conflicts++;
                    }
                }
                if (!chosen) continue;
                // The transitions were entered first, so a positive cell is a shift competing with
                // the chosen reduction. resolve() leaves it or overwrites it.
                if (row[tok] > 0) {
                    resolve(s, tok, chosen, row[tok]);
                    continue;
                }
                row[tok] = -chosen;
            }

            // The reduction on most tokens becomes the default; it also
            // stands for the tokens that have no action, so an error is found
            // only after it, in a state that cannot shift the token either.
            std::map<int, int> count;
            for (int tok = 0; tok < T_; tok++)
                if (row[tok] < 0 && row[tok] != kExplicitError) count[-row[tok]]++;
            int best = 0, best_count = 0;
            // The map runs by rule number and only a larger count replaces the best, so a tie goes
            // to the lower rule: 3 tokens each for rules 2 and 5 choose rule 2.
            for (auto [rule, n] : count)
                if (n > best_count) {
                    best = rule;
                    best_count = n;
                }
            if (!best) continue;
            a_.default_rule[s] = best;
            bool only = true;
            for (int tok = 0; tok < T_; tok++) {
                // The default now covers these cells. Shifts, other reductions and explicit errors
                // stay in the row and take precedence over it.
                if (row[tok] == -best) row[tok] = 0;
                if (row[tok] != 0) only = false;
            }
            // True only when the row is empty: the state then does the same for every token, so
            // the parser can reduce before reading one.
            a_.consistent[s] = only;
        }
    }

    // Settles a shift/reduce clash by comparing the precedence of the rule with that of the token.
    // The cell already holds the shift, so only the other outcomes write to it. For "8-2-1" with a
    // left-associative minus, rule and token have equal precedence, so the reduction wins and 8-2
    // is grouped first.
    void resolve(int s, int tok, int rule, int shift_to) {
        int *cell = &a_.action[static_cast<size_t>(s) * T_ + tok];
        const Rule &r = g_.rules[rule];
        const Symbol &t = g_.symbols[tok];
        // Precedence 0 means none was given. Then, or at equal precedence without an
        // associativity, nothing decides the clash, so it is recorded as a conflict and not as a
        // resolution.
        if (!r.prec || !t.prec || (r.prec == t.prec && t.assoc == Assoc::Precedence)) {
            a_.conflicts.push_back({s, tok, rule, shift_to, false});
            a_.sr_conflicts++;
            return;  // shift
        }
        if (r.prec > t.prec || (r.prec == t.prec && t.assoc == Assoc::Left)) {
            *cell = -rule;
            a_.resolutions.push_back({s, tok, rule, Resolution::kReduce});
        } else if (r.prec < t.prec || t.assoc == Assoc::Right) {
            a_.resolutions.push_back({s, tok, rule, Resolution::kShift});
        } else {
            *cell = kExplicitError;
            // Equal precedence with neither side preferred makes the token an error here. It needs
            // its own value, because an empty cell would fall to the default reduction.
            a_.resolutions.push_back({s, tok, rule, Resolution::kError});
        }
    }

    const Grammar &g_;
    Automaton a_;
    int nsym_ = 0;
    int T_ = 0;
    // Indexed by symbol number; the lists of terminals stay empty.
    std::vector<std::vector<int>> rules_of_;
    std::vector<bool> nullable_;
    std::vector<TermSet> first_;
};

}  // namespace

Automaton build_automaton(const Grammar &g) {
    return Builder(g).run();
}

// Copies no table: the pointers refer to this image's own storage, so the image must outlive the
// view and stay unchanged while it is used.
Tables TableImage::view() const {
    Tables t{};
    t.grammar_file = grammar_file.c_str();
    t.nterminals = nterminals;
    t.nnonterminals = nnonterminals;
    t.nstates = nstates;
    t.nrules = nrules;
    t.final_state = final_state;
    t.action = action.data();
    t.default_rule = default_rule.data();
    t.consistent = consistent.data();
    t.goto_table = goto_table.data();
    t.rule_lhs = rule_lhs.data();
    t.rule_length = rule_length.data();
    t.rule_rhs_begin = rule_rhs_begin.data();
    t.rule_rhs = rule_rhs.data();
    t.rule_line = rule_line.data();
    t.state_symbol = state_symbol.data();
    t.symbol_name = symbol_name_ptrs.data();
    t.symbol_kind = symbol_kind.data();
    t.translate = translate.data();
    t.translate_size = static_cast<int>(translate.size());
    return t;
}

TableImage make_image(const Grammar &g, const Automaton &a) {
    TableImage m;
    m.grammar_file = g.file;
    m.nterminals = a.nterminals;
    m.nnonterminals = a.nnonterminals;
    m.nstates = a.nstates;
    m.nrules = static_cast<int>(g.rules.size());
    m.final_state = a.final_state;
    m.action = a.action;
    m.default_rule = a.default_rule;
    m.consistent = a.consistent;
    m.goto_table = a.goto_table;
    for (const Rule &r : g.rules) {
        m.rule_lhs.push_back(r.lhs);
        m.rule_length.push_back(static_cast<int>(r.rhs.size()));
        // The right sides lie end to end in one array, and this records where each begins. Lengths
        // 2, 0 and 3 give the starts 0, 2 and 2; an empty rule shares its start with the next one.
        m.rule_rhs_begin.push_back(static_cast<int>(m.rule_rhs.size()));
        m.rule_rhs.insert(m.rule_rhs.end(), r.rhs.begin(), r.rhs.end());
        m.rule_line.push_back(static_cast<unsigned long>(r.line));
    }
    m.state_symbol = a.state_symbol;
    for (const Symbol &s : g.symbols) {
        m.symbol_names.push_back(s.name);
        m.symbol_kind.push_back(s.kind);
    }
    // Taken in a second pass because adding names can move the strings, which would leave earlier
    // pointers dangling.
    for (const std::string &n : m.symbol_names) m.symbol_name_ptrs.push_back(n.c_str());
    // Maps the codes a scanner returns to symbol numbers. Codes within the range that belong to no
    // terminal stay undefined.
    m.translate.assign(g.max_code() + 1, kUndefinedSymbol);
    m.translate[0] = kEndSymbol;
    // Symbols without a positive code are passed over, and so is the error symbol, so that no
    // input code translates to it.
    for (int s = 0; s < g.nterminals; s++)
        if (g.symbols[s].code > 0 && s != kErrorSymbol) m.translate[g.symbols[s].code] = s;
    return m;
}

std::string describe_rule(const Grammar &g, int rule) {
    const Rule &r = g.rules[rule];
    std::string out = g.symbols[r.lhs].name + ":";
    if (r.rhs.empty()) out += " %empty";
    for (int s : r.rhs) out += " " + g.symbols[s].name;
    return out;
}

std::string describe_item(const Grammar &g, const Automaton &a, int item) {
    const Rule &r = g.rules[a.item_rule[item]];
    std::string out = g.symbols[r.lhs].name + ":";
    // Runs one step past the last symbol so that a dot at the end is printed too. An empty rule
    // shows as its name, a colon and the dot.
    for (size_t d = 0; d <= r.rhs.size(); d++) {
        if (static_cast<int>(d) == a.item_dot[item]) out += " .";
        if (d < r.rhs.size()) out += " " + g.symbols[r.rhs[d]].name;
    }
    return out;
}

// The field other has two meanings: for reduce/reduce it is the earlier rule that won, for
// shift/reduce the state shifted to, which is not printed.
std::string describe_conflict(const Grammar &g, const Conflict &c) {
    std::string out = g.file + ": state " + std::to_string(c.state) + ": ";
    const std::string &tok = g.symbols[c.token].name;
    if (c.reduce_reduce)
        out += "reduce/reduce conflict on " + tok + " between rule " + std::to_string(c.other) + " (line " +
               std::to_string(g.rules[c.other].line) + ") and rule " + std::to_string(c.rule) + " (line " +
               std::to_string(g.rules[c.rule].line) + "), the first is used";
    else
        out += "shift/reduce conflict on " + tok + " with rule " + std::to_string(c.rule) + " (line " +
               std::to_string(g.rules[c.rule].line) + "), shift is used";
    return out;
}

// Prints the tables as they stand after defaults were folded in. A token handled by the default
// shows no line of its own in a state, while the lookahead lists still name it. Clashes settled by
// precedence are not listed among the conflicts.
void write_report(std::ostream &out, const Grammar &g, const Automaton &a) {
    out << "Grammar " << g.file << "\n\n";
    for (size_t r = 0; r < g.rules.size(); r++)
        out << "  " << r << " (line " << g.rules[r].line << ") " << describe_rule(g, static_cast<int>(r)) << "\n";
    out << "\nTerminals\n";
    for (int s = 0; s < g.nterminals; s++) {
        out << "  " << s << " " << g.symbols[s].name;
        if (g.symbols[s].code >= 0) out << " code " << g.symbols[s].code;
        if (g.symbols[s].prec) out << " precedence " << g.symbols[s].prec;
        out << "\n";
    }
    out << "\nNonterminals\n";
    for (size_t s = g.nterminals; s < g.symbols.size(); s++) out << "  " << s << " " << g.symbols[s].name << "\n";
    for (const Conflict &c : a.conflicts) out << "\n" << describe_conflict(g, c);
    out << "\n";
    for (int s = 0; s < a.nstates; s++) {
        out << "\nState " << s << "\n\n";
        for (int it : a.kernel[s]) out << "    " << describe_item(g, a, it) << "\n";
        for (const Reduction &red : a.reductions[s]) {
            out << "    lookahead of rule " << red.rule << ":";
            for (int t = 0; t < a.nterminals; t++)
                if (red.lookahead.test(t)) out << " " << g.symbols[t].name;
            out << "\n";
        }
        out << "\n";
        if (s == a.final_state) out << "    accept\n";
        const int *row = &a.action[static_cast<size_t>(s) * a.nterminals];
        for (int t = 0; t < a.nterminals; t++) {
            // An explicit error is negative as well, so it must be tested before the reductions or
            // it would print as a rule number.
            if (row[t] > 0) out << "    " << g.symbols[t].name << "  shift, and go to state " << row[t] << "\n";
            else if (row[t] == kExplicitError) out << "    " << g.symbols[t].name << "  error (nonassociative)\n";
            else if (row[t] < 0) out << "    " << g.symbols[t].name << "  reduce using rule " << -row[t] << "\n";
        }
        for (int n = 0; n < a.nnonterminals; n++) {
            int t = a.goto_table[static_cast<size_t>(s) * a.nnonterminals + n];
            if (t >= 0) out << "    " << g.symbols[g.nterminals + n].name << "  go to state " << t << "\n";
        }
        // Rule 0 is never a default, so 0 means the state has none.
        if (a.default_rule[s])
            out << "    $default  reduce using rule " << a.default_rule[s]
                << (a.consistent[s] ? " without reading a token" : "") << "\n";
    }
}

}  // namespace lalr
