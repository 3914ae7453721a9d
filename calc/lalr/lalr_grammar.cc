// Reader of our grammar notation.
//
// A grammar file has declarations, a line "%%", and the rules:
//
//   # a comment runs to the end of the line
//   %value TYPE            C++ type of the semantic values (default double)
//   %header { CODE }       copied into the generated header (value types)
//   %code { CODE }         copied into the generated source before the actions
//   %token [<tag>] NAME... tokens the scanner returns, numbered from 258
//   %type <tag> NAME...    the value member of nonterminals
//   %left / %right / %nonassoc / %precedence SYMBOL...
//                          one precedence level per line, lowest first
//   %start NAME            start symbol (default: the first rule's)
//   %expect N, %expect-rr N   conflicts the grammar knowingly leaves
//   %%
//   lhs: SYMBOL... [%prec SYMBOL] [{ ACTION }]
//      | %empty [{ ACTION }]
//      ;
//
// A symbol is a name or a character literal such as '+' or '\n'. Actions
// are C++; $$ is the rule's value and $1, $2, ... the right-hand values,
// and "yyerrok;" ends error recovery at once. The rule's line is where its
// right-hand side begins.
#include "lalr_grammar.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

namespace lalr {

// The name has the form the lexer reads back, so one code has one spelling in reports and tables:
// 43 gives '+', 10 gives '\n', and 200 gives '\xc8'. Codes without a case here, such as form feed,
// take the hexadecimal form '\x0c' even if the grammar wrote '\f'.
std::string char_literal_name(int c) {
    switch (c) {
    case '\n': return "'\\n'";
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\\': return "'\\\\'";
    case '\'': return "'\\''";
    default: break;
    }
    if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
    return buf;
}

// The floor of 257 is the code finish gives to $undefined, so a grammar with no named tokens
// yields 257. Two %token names get 258 and 259 and yield 259.
int Grammar::max_code() const {
    int m = 257;
    for (const Symbol &s : symbols)
        if (s.code > m) m = s.code;
    return m;
}

namespace {

enum class Tok { End, Name, Char, Tag, Directive, Separator, Colon, Bar, Semi, Code, Number };

// The line is where the token starts. For a code block that is the line of its opening brace, even
// when the block spans many lines.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // name, tag, directive word (without %), code
    int value = 0;     // character or number
    int line = 0;
};

// Scans on demand with one token of lookahead. Newlines are counted wherever text is skipped,
// inside code blocks and comments too, because both error messages and the recorded action lines
// depend on line_.
class Lexer {
public:
    // The text is held by reference and must outlive the lexer; the file name is copied.
    Lexer(const std::string &text, const std::string &file) : s_(text), file_(file) {}

    // Stops the whole read with a message of the form file:line: text. Callers rely on it not
    // returning, and several leave a variable unset or an index unchecked on the path after it.
    [[noreturn]] void fail(int line, const std::string &what) const {
        throw GrammarError(file_ + ":" + std::to_string(line) + ": " + what);
    }

    // The reference points at the single token buffer, so its contents change with the next scan.
    // Callers that keep a token take the copy that next() returns.
    const Token &peek() {
        if (!have_) {
            tok_ = scan();
            have_ = true;
        }
        return tok_;
    }
    // Hands out the buffered token if peek() has scanned it already, otherwise scans one. At the
    // end of the text every further call yields End again, since scan does not move past it.
    Token next() {
        peek();
        have_ = false;
        return tok_;
    }
    // The rest of the current line, for %value.
    std::string rest_of_line() {
        // Works on the raw text from pos_, so no token may be waiting in the lookahead buffer: its
        // characters would be behind pos_ already. The newline is left in place for scan to count.
        // For "%value  Node * # tree" the result is "Node *".
        size_t end = s_.find('\n', pos_);
        if (end == std::string::npos) end = s_.size();
        std::string r = s_.substr(pos_, end - pos_);
        pos_ = end;
        size_t hash = r.find('#');
        if (hash != std::string::npos) r.erase(hash);
        while (!r.empty() && std::isspace(static_cast<unsigned char>(r.back()))) r.pop_back();
        size_t b = 0;
        while (b < r.size() && std::isspace(static_cast<unsigned char>(r[b]))) b++;
        return r.substr(b);
    }

private:
    // Bytes come back as 0 to 255 and the end as -1, so byte 0xff is not mistaken for the end, and
    // the values are in the range the <cctype> functions accept. Looking one past the end is
    // allowed too, as code_block does with pos_ + 1.
    int at(size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : -1; }

    Token scan() {
        for (;;) {
            int c = at(pos_);
            if (c == '\n') {
                line_++;
                pos_++;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                pos_++;
            } else if (c == '#') {
                while (at(pos_) != -1 && at(pos_) != '\n') pos_++;
            } else {
                break;
            }
        }
        Token t;
        // Taken after the blanks and comments are skipped and before the token is read, since
        // reading a code block moves line_ on.
        t.line = line_;
        int c = at(pos_);
        if (c == -1) return t;
        if (std::isalpha(c) || c == '_') {
            size_t b = pos_;
            while (std::isalnum(at(pos_)) || at(pos_) == '_') pos_++;
            t.kind = Tok::Name;
            t.text = s_.substr(b, pos_ - b);
            return t;
        }
        if (std::isdigit(c)) {
            long v = 0;
            while (std::isdigit(at(pos_))) {
                v = v * 10 + (at(pos_) - '0');
                // Checked after each digit, so v is at most 1000000 before the next multiplication
                // and neither the long nor the cast to int can overflow.
                if (v > 1000000) fail(line_, "number too large");
                pos_++;
            }
            t.kind = Tok::Number;
            t.value = static_cast<int>(v);
            return t;
        }
        // From here the first character is consumed, and char_literal and code_block start just
        // behind their opening quote or brace.
        pos_++;
        switch (c) {
        case ':': t.kind = Tok::Colon; return t;
        case '|': t.kind = Tok::Bar; return t;
        case ';': t.kind = Tok::Semi; return t;
        case '\'': t.kind = Tok::Char; t.value = char_literal(); return t;
        case '{': t.kind = Tok::Code; t.text = code_block(); return t;
        case '<': {
            size_t b = pos_;
            while (std::isalnum(at(pos_)) || at(pos_) == '_') pos_++;
            if (at(pos_) != '>' || pos_ == b) fail(line_, "a tag is <name>");
            t.kind = Tok::Tag;
            t.text = s_.substr(b, pos_ - b);
            pos_++;
            return t;
        }
        case '%': {
            // The separator must be tried before the directive names. A hyphen counts as part of a
            // name, so "expect-rr" is one word and not "expect" followed by stray text.
            if (at(pos_) == '%') {
                pos_++;
                t.kind = Tok::Separator;
                return t;
            }
            size_t b = pos_;
            while (std::isalnum(at(pos_)) || at(pos_) == '-' || at(pos_) == '_') pos_++;
            if (pos_ == b) fail(line_, "a directive name must follow '%'");
            t.kind = Tok::Directive;
            t.text = s_.substr(b, pos_ - b);
            return t;
        }
        default: break;
        }
        // Printable characters are quoted in the message; control characters and bytes from 127 up
        // are given by number, so the message stays readable.
        if (c >= 0x20 && c < 0x7f)
            fail(line_, std::string("unexpected character '") + static_cast<char>(c) + "'");
        fail(line_, "unexpected byte " + std::to_string(c));
    }

    // After the opening quote.
    int char_literal() {
        // Yields a code from 1 to 255 and leaves pos_ behind the closing quote. Different
        // spellings of one character give the same code, hence the same symbol: '+' and '\x2b' are
        // both 43.
        int c = at(pos_);
        int v;
        if (c == -1 || c == '\n' || c == '\'') fail(line_, "empty or unterminated character literal");
        pos_++;
        if (c != '\\') {
            v = c;
        } else {
            int e = at(pos_++);
            switch (e) {
            case 'n': v = '\n'; break;
            case 't': v = '\t'; break;
            case 'r': v = '\r'; break;
            case 'f': v = '\f'; break;
            case 'v': v = '\v'; break;
            case 'a': v = '\a'; break;
            case 'b': v = '\b'; break;
            case '\\': v = '\\'; break;
            case '\'': v = '\''; break;
            case '"': v = '"'; break;
            case 'x': {
                // At most two digits are taken, which keeps the value within 255. For \x2b the
                // steps are 2, then 2 * 16 + 11 = 43.
                v = 0;
                int n = 0;
                while (n < 2 && std::isxdigit(at(pos_))) {
                    int d = at(pos_++);
                    v = v * 16 + (std::isdigit(d) ? d - '0' : std::tolower(d) - 'a' + 10);
                    n++;
                }
                if (n == 0) fail(line_, "\\x needs hexadecimal digits");
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    v = e - '0';
                    // Two more octal digits may follow the first: \101 goes 1, 8, 65. Three digits
                    // can reach 511 for \777, so this form needs the range check that the
                    // hexadecimal one does not.
                    for (int n = 0; n < 2 && at(pos_) >= '0' && at(pos_) <= '7'; n++) v = v * 8 + (at(pos_++) - '0');
                    if (v > 255) fail(line_, "octal escape beyond 255");
                    break;
                }
                fail(line_, "unknown escape in character literal");
            }
        }
        // This also refuses a character written as several UTF-8 bytes, since only the first byte
        // has been consumed at this point.
        if (at(pos_) != '\'') fail(line_, "a character literal holds one character");
        pos_++;
        if (v == 0) fail(line_, "'\\0' cannot be a token: code 0 is the end of input");
        return v;
    }

    // After the opening brace: the text up to the matching brace, stepping
    // over strings, character constants and comments of the C++ inside.
    std::string code_block() {
        // Kept for the error message: with a missing brace the scan runs to the end of the file,
        // and only the opening line helps the reader find the block.
        int start_line = line_;
        size_t b = pos_;
        int depth = 1;
        for (;;) {
            int c = at(pos_);
            if (c == -1) fail(start_line, "unterminated code block");
            pos_++;
            if (c == '\n') {
                line_++;
            } else if (c == '{') {
                depth++;
            } else if (c == '}') {
                if (--depth == 0) break;
            } else if (c == '"' || c == '\'') {
                // Braces inside a literal do not count towards the depth, so "}" in a string
                // leaves the block open. The loop ends at the same kind of quote that opened the
                // literal.
                for (;;) {
                    int d = at(pos_);
                    if (d == -1 || d == '\n') fail(line_, "unterminated literal in code");
                    pos_++;
                    if (d == '\\') {
                        // The character after a backslash is skipped unseen, so an escaped quote
                        // does not end the literal. A backslash at the end of a line continues it,
                        // and that newline still has to be counted.
                        if (at(pos_) == '\n') line_++;
                        pos_++;
                    } else if (d == c) {
                        break;
                    }
                }
            } else if (c == '/' && at(pos_) == '/') {
                while (at(pos_) != -1 && at(pos_) != '\n') pos_++;
            } else if (c == '/' && at(pos_) == '*') {
                pos_++;
                for (;;) {
                    if (at(pos_) == -1) fail(line_, "unterminated comment in code");
                    if (at(pos_) == '*' && at(pos_ + 1) == '/') {
                        pos_ += 2;
                        break;
                    }
                    if (at(pos_) == '\n') line_++;
                    pos_++;
                }
            }
        }
        // Leaves out the closing brace, which pos_ has just passed; the opening one lies before b.
        return s_.substr(b, pos_ - 1 - b);
    }

    const std::string &s_;
    std::string file_;
    size_t pos_ = 0;
    int line_ = 1;
    Token tok_;
    bool have_ = false;
};

// Everything known about one symbol while the file is read; numbers are
// given once the whole file is known.
struct Pending {
    // For a literal this is the normalised spelling from char_literal_name, not the text in the
    // grammar.
    std::string name;
    bool is_char = false;
    int ch = 0;
    bool declared_token = false;
    int token_order = -1;
    int tag = 0;          // 1-based index into tags
    int tag_line = 0;
    // Levels count from 1, so 0 means the symbol has no precedence.
    int prec = 0;
    Assoc assoc = Assoc::None;
    int first_line = 0;
    int char_order = -1;  // order of first appearance, for literals
    int order = -1;       // order of first appearance anywhere
    int rules_order = -1; // order of first appearance in the rules section
    bool is_lhs = false;
    bool used_in_rhs = false;
    int rhs_line = 0;
};

// Symbols are held as indexes into the reader's pending list, because a token or nonterminal may
// be defined after the rule that uses it. finish turns them into final numbers.
struct PendingRule {
    int lhs;
    std::vector<int> rhs;
    int prec_symbol = -1;
    int prec_line = 0;
    bool has_action = false;
    std::string action;
    int action_line = 0;
    int line = 0;
};

// Reads in two phases. declarations and rules only collect pending symbols and rules, indexed in
// order of first mention; finish then numbers the symbols, rewrites the rules with those numbers
// and makes the checks that need the whole file. An error in either phase throws, so no partly
// built grammar gets out.
class Reader {
public:
    Reader(const std::string &text, const std::string &file) : lex_(text, file) { g_.file = file; }

    // Good for one call: finish moves the grammar out of the reader.
    Grammar read() {
        declarations();
        rules();
        return finish();
    }

private:
    // The index returned stays valid for the whole read, but a reference into pend_ does not,
    // since adding a symbol may move the vector. Callers therefore intern first and take the
    // reference afterwards.
    int intern_name(const std::string &name, int line) {
        auto it = by_name_.find(name);
        if (it != by_name_.end()) return it->second;
        Pending p;
        p.name = name;
        p.first_line = line;
        p.order = next_order_++;
        pend_.push_back(p);
        by_name_[name] = static_cast<int>(pend_.size()) - 1;
        return static_cast<int>(pend_.size()) - 1;
    }
    // Keyed by character code and apart from the names, so a literal 'a' and a token named a are
    // two symbols.
    int intern_char(int ch, int line) {
        auto it = by_char_.find(ch);
        if (it != by_char_.end()) return it->second;
        Pending p;
        p.name = char_literal_name(ch);
        p.is_char = true;
        p.ch = ch;
        p.first_line = line;
        p.order = next_order_++;
        p.char_order = next_char_++;
        pend_.push_back(p);
        by_char_[ch] = static_cast<int>(pend_.size()) - 1;
        return static_cast<int>(pend_.size()) - 1;
    }
    int intern(const Token &t) {
        if (t.kind == Tok::Char) return intern_char(t.value, t.line);
        return intern_name(t.text, t.line);
    }
    // One tag has one index, which lets set_tag and finish compare value types as integers. The
    // index is one more than the position in tags, leaving 0 for "no tag".
    int tag_index(const std::string &tag) {
        for (size_t i = 0; i < g_.tags.size(); i++)
            if (g_.tags[i] == tag) return static_cast<int>(i) + 1;
        g_.tags.push_back(tag);
        return static_cast<int>(g_.tags.size());
    }
    // Giving the same tag again is accepted, for example in both %token and %left; only a
    // different one is an error.
    void set_tag(int sym, int tag, int line) {
        Pending &p = pend_[sym];
        if (p.tag && p.tag != tag) lex_.fail(line, "symbol " + p.name + " was given a second value type");
        p.tag = tag;
        p.tag_line = line;
    }
    bool is_symbol(const Token &t) const { return t.kind == Tok::Name || t.kind == Tok::Char; }

    void declarations() {
        int level = 0;
        for (;;) {
            Token t = lex_.next();
            if (t.kind == Tok::Separator) return;
            if (t.kind == Tok::End) lex_.fail(t.line, "missing \"%%\" before the rules");
            if (t.kind != Tok::Directive) lex_.fail(t.line, "a declaration starts with a directive such as %token");
            const std::string &d = t.text;
            if (d == "token") {
                int tag = 0;
                if (lex_.peek().kind == Tok::Tag) tag = tag_index(lex_.next().text);
                int n = 0;
                // The list is ended by the first token that is not a name, not by the end of the
                // line, so names may run over several lines.
                while (lex_.peek().kind == Tok::Name) {
                    Token s = lex_.next();
                    if (s.text == "error") lex_.fail(s.line, "error is predefined and cannot be declared");
                    int sym = intern(s);
                    Pending &p = pend_[sym];
                    if (p.declared_token) lex_.fail(s.line, "token " + s.text + " is declared twice");
                    p.declared_token = true;
                    p.token_order = next_token_++;
                    if (tag) set_tag(sym, tag, s.line);
                    n++;
                }
                if (lex_.peek().kind == Tok::Char)
                    lex_.fail(lex_.peek().line, "character literals are tokens already; %token names named tokens");
                if (n == 0) lex_.fail(t.line, "%token needs at least one name");
            } else if (d == "type") {
                if (lex_.peek().kind != Tok::Tag) lex_.fail(t.line, "%type needs a <tag>");
                int tag = tag_index(lex_.next().text);
                int n = 0;
                while (lex_.peek().kind == Tok::Name) {
                    Token s = lex_.next();
                    set_tag(intern(s), tag, s.line);
                    // Remembered for finish: whether the name is a nonterminal is not known yet,
                    // as a %token or its rules may still follow.
                    typed_.push_back({intern(s), s.line});
                    n++;
                }
                if (n == 0) lex_.fail(t.line, "%type needs at least one name");
            } else if (d == "left" || d == "right" || d == "nonassoc" || d == "precedence") {
                Assoc a = d == "left" ? Assoc::Left
                          : d == "right" ? Assoc::Right
                          : d == "nonassoc" ? Assoc::Nonassoc
                                            : Assoc::Precedence;
                // Each of these directives opens a level of its own, and later ones rank higher:
                // after %left '+' and %left '*', '+' has level 1 and '*' level 2. Symbols in one
                // directive share the level.
                level++;
                int tag = 0;
                if (lex_.peek().kind == Tok::Tag) tag = tag_index(lex_.next().text);
                int n = 0;
                while (is_symbol(lex_.peek())) {
                    Token s = lex_.next();
                    if (s.kind == Tok::Name && s.text == "error")
                        lex_.fail(s.line, "error cannot take a precedence");
                    // The symbol need not be declared. A name that no %token declares becomes a
                    // marker for %prec in finish.
                    int sym = intern(s);
                    Pending &p = pend_[sym];
                    if (p.prec) lex_.fail(s.line, "symbol " + p.name + " has a precedence already");
                    p.prec = level;
                    p.assoc = a;
                    if (tag) set_tag(sym, tag, s.line);
                    n++;
                }
                if (n == 0) lex_.fail(t.line, "%" + d + " needs at least one symbol");
            } else if (d == "start") {
                Token s = lex_.next();
                if (s.kind != Tok::Name) lex_.fail(t.line, "%start needs a name");
                if (start_ >= 0) lex_.fail(s.line, "%start is given twice");
                start_ = intern(s);
                start_line_ = s.line;
            } else if (d == "expect" || d == "expect-rr") {
                Token n = lex_.next();
                if (n.kind != Tok::Number) lex_.fail(t.line, "%" + d + " needs a number");
                (d == "expect" ? g_.expect_sr : g_.expect_rr) = n.value;
            } else if (d == "value") {
                // Read as raw text because a C++ type such as std::vector<int> would not scan as
                // tokens of this notation. It relies on next() having left pos_ just behind the
                // directive.
                std::string v = lex_.rest_of_line();
                if (v.empty()) lex_.fail(t.line, "%value needs a type");
                g_.value_type = v;
            } else if (d == "header" || d == "code") {
                Token c = lex_.next();
                if (c.kind != Tok::Code) lex_.fail(t.line, "%" + d + " needs a { code } block");
                if (d == "header") {
                    // Repeated %header blocks are joined in the order they appear, and %code
                    // blocks likewise.
                    g_.header_code += c.text;
                    g_.header_line = c.line;
                } else {
                    g_.source_code += c.text;
                    g_.source_line = c.line;
                }
            } else {
                lex_.fail(t.line, "unknown directive %" + d);
            }
        }
    }

    // Keeps the first use only. Left and right sides both count, so "a: c b;" orders the
    // nonterminals a, c, b even if b has its rules before c.
    void note_rules_use(int sym) {
        if (pend_[sym].rules_order < 0) pend_[sym].rules_order = next_rules_order_++;
    }

    void rules() {
        for (;;) {
            Token t = lex_.next();
            if (t.kind == Tok::End) break;
            if (t.kind == Tok::Separator) lex_.fail(t.line, "text after the rules is not part of our notation");
            if (t.kind != Tok::Name) lex_.fail(t.line, "a rule starts with the name of a nonterminal");
            if (t.text == "error") lex_.fail(t.line, "error is a token and cannot have rules");
            // A name may head more than one group of rules; interning brings the later groups back
            // to the same symbol and adds to its alternatives.
            int lhs = intern(t);
            pend_[lhs].is_lhs = true;
            note_rules_use(lhs);
            if (lex_.next().kind != Tok::Colon) lex_.fail(t.line, "':' must follow the name of the rule");
            for (;;) {
                alternative(lhs, t.line);
                Token sep = lex_.next();
                if (sep.kind == Tok::Semi) break;
                if (sep.kind != Tok::Bar)
                    lex_.fail(sep.line, "expected '|' or ';' after the rules of " + t.text);
            }
        }
        if (prules_.empty()) lex_.fail(1, "the grammar has no rules");
    }

    // Reads one right-hand side and leaves the closing '|' or ';' for rules() to take. An
    // alternative with nothing in it is accepted as an empty rule, just as %empty is.
    void alternative(int lhs, int colon_line) {
        PendingRule r;
        r.lhs = lhs;
        r.line = 0;
        bool empty = false;
        // Follows the last real token, so a missing ';' is reported where the rule stops and not
        // at the end of the file.
        int last_line = colon_line;
        for (;;) {
            const Token &t = lex_.peek();
            if (t.kind == Tok::Bar || t.kind == Tok::Semi) break;
            if (!r.line) r.line = t.line;
            // Any token after the action is refused, which means %prec has to come before it.
            if (r.has_action) lex_.fail(t.line, "an action must end its rule");
            Token u = lex_.next();
            if (u.kind != Tok::End) last_line = u.line;
            if (is_symbol(u)) {
                if (empty) lex_.fail(u.line, "%empty rule with symbols");
                int sym = intern(u);
                Pending &p = pend_[sym];
                if (!p.used_in_rhs) p.rhs_line = u.line;
                p.used_in_rhs = true;
                note_rules_use(sym);
                r.rhs.push_back(sym);
            } else if (u.kind == Tok::Directive && u.text == "empty") {
                if (!r.rhs.empty() || empty) lex_.fail(u.line, "%empty rule with symbols");
                empty = true;
            } else if (u.kind == Tok::Directive && u.text == "prec") {
                Token s = lex_.next();
                if (!is_symbol(s)) lex_.fail(u.line, "%prec needs a symbol");
                if (r.prec_symbol >= 0) lex_.fail(s.line, "%prec is given twice");
                // The symbol is interned but not marked as used on a right-hand side. finish
                // depends on that to tell a mere precedence marker from a name that stands in a
                // rule as a token.
                r.prec_symbol = intern(s);
                r.prec_line = s.line;
            } else if (u.kind == Tok::Code) {
                r.has_action = true;
                r.action = u.text;
                r.action_line = u.line;
            } else if (u.kind == Tok::End) {
                lex_.fail(last_line, "the rule is not ended with ';'");
            } else {
                lex_.fail(u.line, "unexpected text in a rule");
            }
            if (empty && !r.rhs.empty()) lex_.fail(u.line, "%empty rule with symbols");
        }
        // Reached when the alternative had no token at all; it then takes the line of the rule's
        // name.
        if (!r.line) r.line = last_line;
        prules_.push_back(std::move(r));
    }

    // Gives every symbol its number and checks what only the whole file shows.
    Grammar finish() {
        // Maps an index in pend_ to the final symbol number; -1 marks a symbol that no group below
        // has claimed.
        std::vector<int> number(pend_.size(), -1);
        auto add = [&](const std::string &name, bool terminal) {
            Symbol s;
            s.name = name;
            s.terminal = terminal;
            g_.symbols.push_back(s);
            return static_cast<int>(g_.symbols.size()) - 1;
        };
        // The order of the add calls fixes the numbering: 0 is $end, 1 error, 2 $undefined, then
        // named tokens, literals, markers, $accept and the other nonterminals. With one token NUM
        // and the literal '+', NUM is 3, '+' is 4, nterminals is 5, $accept is 5 and the first
        // nonterminal is 6.
        add("$end", true);
        g_.symbols[0].code = 0;
        add("error", true);
        add("$undefined", true);
        g_.symbols[2].code = 257;

        int error_pending = -1;
        auto it = by_name_.find("error");
        if (it != by_name_.end()) error_pending = it->second;

        for (size_t i = 0; i < pend_.size(); i++) {
            const Pending &p = pend_[i];
            if (p.is_lhs && p.declared_token)
                lex_.fail(p.first_line, "token " + p.name + " cannot have rules");
            if (p.is_lhs && p.prec)
                lex_.fail(p.first_line, "nonterminal " + p.name + " cannot take a precedence");
        }

        // Picks the pending symbols of one group and sorts them by the counter that belongs to it.
        // Each counter gives a symbol its own value, so the order has no ties and the same grammar
        // gets the same numbers on each run. The error symbol is left out because its number is
        // fixed.
        auto take = [&](auto pred, auto order) {
            std::vector<int> idx;
            for (size_t i = 0; i < pend_.size(); i++)
                if (static_cast<int>(i) != error_pending && pred(pend_[i])) idx.push_back(static_cast<int>(i));
            std::sort(idx.begin(), idx.end(), [&](int a, int b) { return order(pend_[a]) < order(pend_[b]); });
            return idx;
        };
        auto tokens = take([](const Pending &p) { return p.declared_token; }, [](const Pending &p) { return p.token_order; });
        auto chars = take([](const Pending &p) { return p.is_char; }, [](const Pending &p) { return p.char_order; });
        // Names known only from a precedence directive. They are numbered among the terminals so
        // that %prec can look them up like any token.
        auto markers = take([](const Pending &p) { return !p.is_char && !p.declared_token && !p.is_lhs && p.prec; },
                            [](const Pending &p) { return p.order; });
        auto nonterms = take([](const Pending &p) { return p.is_lhs; }, [](const Pending &p) { return p.rules_order; });

        // Named tokens start above the literals, whose codes are at most 255, and above 257 for
        // $undefined, so the codes of these groups cannot meet.
        int code = 258;
        for (int i : tokens) {
            number[i] = add(pend_[i].name, true);
            g_.symbols[number[i]].code = code++;
        }
        for (int i : chars) {
            number[i] = add(pend_[i].name, true);
            g_.symbols[number[i]].code = pend_[i].ch;
        }
        for (int i : markers) number[i] = add(pend_[i].name, true);
        // A use of error in a rule was interned like any other name; here it is tied to the
        // predefined terminal.
        if (error_pending >= 0) number[error_pending] = 1;
        g_.nterminals = static_cast<int>(g_.symbols.size());
        // With the terminals all added, $accept gets the number nterminals, so one comparison
        // separates terminals from nonterminals.
        g_.accept = add("$accept", false);
        for (int i : nonterms) number[i] = add(pend_[i].name, false);

        for (size_t i = 0; i < pend_.size(); i++) {
            const Pending &p = pend_[i];
            if (static_cast<int>(i) == error_pending) continue;
            // Past this check each pending symbol has a valid number, which the lookups for the
            // start symbol, the rules and %prec below rely on.
            if (number[i] < 0) {
                int line = p.used_in_rhs ? p.rhs_line : p.first_line;
                if (p.used_in_rhs || static_cast<int>(i) == start_)
                    lex_.fail(line, "symbol " + p.name + " is used but has no rules and is not a token");
                lex_.fail(line, "symbol " + p.name + " is given a value type but is never defined");
            }
            Symbol &s = g_.symbols[number[i]];
            s.kind = p.tag;
            s.prec = p.prec;
            s.assoc = p.assoc;
            s.line = p.first_line;
            // Such a name was numbered as a marker above, yet the scanner has no code to return
            // for it, so a rule that waits for it could not be matched.
            if (!p.is_char && !p.declared_token && !p.is_lhs && p.used_in_rhs)
                lex_.fail(p.rhs_line, "precedence marker " + p.name + " is used as a token; declare it with %token");
        }
        for (auto [sym, line] : typed_)
            if (g_.symbols[number[sym]].terminal)
                lex_.fail(line, "%type is for nonterminals; give token " + pend_[sym].name + " its type with %token");

        int start;
        if (start_ >= 0) {
            start = number[start_];
            if (g_.symbols[start].terminal) lex_.fail(start_line_, "the start symbol must be a nonterminal");
        } else {
            start = number[prules_.front().lhs];
        }
        g_.start = start;

        // Rule 0 is $accept: start $end, and the rules of the file follow from 1. That leaves 0
        // free to mean "none" in the automaton's default_rule.
        Rule accept;
        accept.lhs = g_.accept;
        accept.rhs = {start, 0};
        accept.line = 0;
        g_.rules.push_back(accept);
        // Runs after the symbols have their kind and precedence, as both are copied or checked
        // here for each rule.
        for (const PendingRule &pr : prules_) {
            Rule r;
            r.lhs = number[pr.lhs];
            for (int s : pr.rhs) r.rhs.push_back(number[s]);
            r.line = pr.line;
            if (pr.prec_symbol >= 0) {
                const Symbol &ps = g_.symbols[number[pr.prec_symbol]];
                if (!ps.terminal || !ps.prec)
                    lex_.fail(pr.prec_line, "%prec " + ps.name + ": the symbol has no precedence");
                r.prec = ps.prec;
                r.assoc = ps.assoc;
            } else {
                // Each terminal that has a precedence overwrites the one before, so the last of
                // them decides. Terminals without a level change nothing. With '+' at level 1 and
                // '*' at level 2, a rule holding '*' and then '+' gets level 1.
                for (int s : r.rhs)
                    if (g_.symbols[s].terminal && g_.symbols[s].prec) {
                        r.prec = g_.symbols[s].prec;
                        r.assoc = g_.symbols[s].assoc;
                    }
            }
            r.action_line = pr.action_line;
            if (pr.has_action) {
                r.action = translate_action(pr, r);
            } else if (!g_.tags.empty() && g_.symbols[r.lhs].kind) {
                // Without an action the value of the first symbol stands for the rule, so in a
                // typed grammar both must carry the same tag. An empty rule has no first symbol
                // and needs an action. A left side without a tag is not checked.
                int lk = g_.symbols[r.lhs].kind;
                if (r.rhs.empty() || g_.symbols[r.rhs[0]].kind != lk)
                    lex_.fail(r.line, "rule of " + g_.symbols[r.lhs].name +
                                          " needs an action: its value is not that of its first symbol");
            }
            g_.rules.push_back(std::move(r));
        }
        check_useful();
        return std::move(g_);
    }

    // Replaces $$ and $n by the value slots the parser hands to the action.
    std::string translate_action(const PendingRule &pr, const Rule &r) {
        // Walks the action once, copying literals and comments unchanged so that a '$' inside them
        // is left alone. The line count moves along with the text, so an error names the line
        // within a long action.
        const std::string &a = pr.action;
        std::string out;
        int line = pr.action_line;
        bool typed = !g_.tags.empty();
        // The suffix that picks a member of the value type. It is empty when the grammar uses no
        // tags at all; once there is one tag, each symbol an action refers to needs its own.
        auto member = [&](int sym, const std::string &what) -> std::string {
            if (!typed) return "";
            int k = g_.symbols[sym].kind;
            if (!k) lex_.fail(line, what + " of " + g_.symbols[sym].name + " has no value type");
            return "." + g_.tags[k - 1];
        };
        // The end is clamped because the caller passes one past the closing quote, which may lie
        // beyond the text.
        auto copy = [&](size_t from, size_t to) {
            to = std::min(to, a.size());
            for (size_t k = from; k < to; k++)
                if (a[k] == '\n') line++;
            out.append(a, from, to - from);
        };
        for (size_t i = 0; i < a.size(); i++) {
            char c = a[i];
            if (c == '"' || c == '\'') {
                // literals are copied as they stand
                size_t j = i + 1;
                while (j < a.size() && a[j] != c) {
                    if (a[j] == '\\') j++;
                    j++;
                }
                copy(i, j + 1);
                i = j;
                continue;
            }
            if (c == '/' && i + 1 < a.size() && (a[i + 1] == '/' || a[i + 1] == '*')) {
                size_t j;
                if (a[i + 1] == '/') {
                    j = a.find('\n', i);
                    if (j == std::string::npos) j = a.size();
                } else {
                    // The search starts behind the opening two characters, by the same rule as
                    // code_block, so both agree on where a comment ends.
                    j = a.find("*/", i + 2);
                    j = j == std::string::npos ? a.size() : j + 2;
                }
                copy(i, j);
                // The loop's own increment then lands on the first character after the comment.
                i = j - 1;
                continue;
            }
            if (c == '\n') line++;
            if (c != '$') {
                out += c;
                continue;
            }
            if (i + 1 < a.size() && a[i + 1] == '$') {
                out += "(yyval" + member(r.lhs, "$$") + ")";
                i++;
                continue;
            }
            size_t j = i + 1;
            while (j < a.size() && std::isdigit(static_cast<unsigned char>(a[j]))) j++;
            if (j == i + 1) lex_.fail(line, "'$' must be followed by '$' or a number");
            // Six digits at most are converted, so std::stoi cannot overflow however long the
            // number is. $0 fails the range check below, as the values count from 1.
            int n = std::stoi(a.substr(i + 1, std::min<size_t>(j - i - 1, 6)));
            if (n < 1 || n > static_cast<int>(r.rhs.size()))
                lex_.fail(line, "$" + std::to_string(n) + " is beyond the " + std::to_string(r.rhs.size()) +
                                    " symbols of the rule");
            // The array counts from 0: $3 of a symbol tagged num becomes (yyrhs[2].num), and
            // (yyrhs[2]) in a grammar without tags. The parentheses keep the slot one operand in
            // the surrounding expression.
            out += "(yyrhs[" + std::to_string(n - 1) + "]" + member(r.rhs[n - 1], "$" + std::to_string(n)) + ")";
            i = j - 1;
        }
        return out;
    }

    // Every nonterminal must derive some string of tokens, and should be
    // reachable from the start symbol.
    void check_useful() {
        const int n = static_cast<int>(g_.symbols.size());
        std::vector<bool> productive(n, false);
        for (int s = 0; s < g_.nterminals; s++) productive[s] = true;
        // Repeats until a pass over the rules adds nothing, since a rule may depend on a
        // nonterminal proved later in the same pass. An empty right-hand side passes the test at
        // once. A nonterminal whose only rule is "a: a 'x'" stays unproved and is an error.
        for (bool changed = true; changed;) {
            changed = false;
            for (const Rule &r : g_.rules) {
                if (productive[r.lhs]) continue;
                if (std::all_of(r.rhs.begin(), r.rhs.end(), [&](int s) { return productive[s]; })) {
                    productive[r.lhs] = true;
                    changed = true;
                }
            }
        }
        // $accept is skipped: its one rule needs only the start symbol, which is checked here
        // itself.
        for (int s = g_.accept + 1; s < n; s++)
            if (!productive[s])
                lex_.fail(g_.symbols[s].line, "nonterminal " + g_.symbols[s].name + " derives no string of tokens");

        // Walks outward from $accept over the right-hand sides. Terminals go on the work list too
        // but have no rules, so they add nothing. An unreached nonterminal gives a warning, and
        // the grammar is still returned.
        std::vector<bool> reached(n, false);
        std::vector<int> work{g_.accept};
        reached[g_.accept] = true;
        while (!work.empty()) {
            int s = work.back();
            work.pop_back();
            for (const Rule &r : g_.rules)
                if (r.lhs == s)
                    for (int x : r.rhs)
                        if (!reached[x]) {
                            reached[x] = true;
                            work.push_back(x);
                        }
        }
        for (int s = g_.nterminals; s < n; s++)
            if (!reached[s])
                g_.warnings.push_back(g_.file + ":" + std::to_string(g_.symbols[s].line) + ": nonterminal " +
                                      g_.symbols[s].name + " cannot be reached from the start symbol");
    }

    Lexer lex_;
    Grammar g_;
    std::vector<Pending> pend_;
    std::map<std::string, int> by_name_;
    std::map<int, int> by_char_;
    std::vector<PendingRule> prules_;
    // Pairs of pending symbol and line, one for each name in a %type directive.
    std::vector<std::pair<int, int>> typed_;
    int next_order_ = 0, next_char_ = 0, next_token_ = 0, next_rules_order_ = 0;
    int start_ = -1, start_line_ = 0;
};

}  // namespace

// The reader, with its reference to the text, lives only for this call, so the caller's string
// need not be kept afterwards. Errors leave as GrammarError; warnings travel inside the returned
// grammar.
Grammar read_grammar(const std::string &text, const std::string &file) {
    Reader r(text, file);
    return r.read();
}

}  // namespace lalr
