// calc_lalr: builds the LALR(1) tables of a grammar file at build time.
//
//   calc_lalr --prefix NAME --header OUT.h --source OUT.cc [--report OUT.txt] GRAMMAR
//
// Conflicts that precedence does not settle are listed; more or fewer than
// the grammar's %expect and %expect-rr fail the build.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lalr_build.h"
#include "lalr_emit.h"
#include "lalr_grammar.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: calc_lalr --prefix NAME --header OUT.h --source OUT.cc [--report OUT.txt] GRAMMAR\n");
    return 1;
}

// Writes text as the whole content of path. A failed open, write or close all leave the stream in
// a failed state, so the single test at the end covers the three.
bool write_file(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // Closing flushes the buffer, so a full disk may show up only here; the test has to come after
    // it.
    f.close();
    if (!f) {
        std::fprintf(stderr, "calc_lalr: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 only when header and source are both written; a bad command line, a GrammarError, a
// conflict mismatch and a failed write each give 1.
int main(int argc, char **argv) {
    lalr::EmitNames names;
    std::string report, grammar_path;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop doesn't
        // read it again as an option. The value is accepted even if it starts with a dash; false
        // means the option was the last argument.
        auto value = [&](std::string &into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--prefix") ok = value(names.prefix);
        else if (a == "--header") ok = value(names.header_path);
        else if (a == "--source") ok = value(names.source_path);
        else if (a == "--report") ok = value(report);
        else if (!a.empty() && a[0] != '-' && grammar_path.empty()) grammar_path = a;
        else ok = false;
        if (!ok) return usage();
    }
    if (names.prefix.empty() || names.header_path.empty() || names.source_path.empty() || grammar_path.empty())
        return usage();

    std::ifstream in(grammar_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "calc_lalr: cannot read %s: %s\n", grammar_path.c_str(), std::strerror(errno));
        return 1;
    }
    std::stringstream text;
    // An empty file inserts nothing and sets the fail bit on text, yet str() still yields an empty
    // string, which goes to read_grammar like other input.
    text << in.rdbuf();

    try {
        lalr::Grammar g = lalr::read_grammar(text.str(), grammar_path);
        for (const std::string &w : g.warnings) std::fprintf(stderr, "%s\n", w.c_str());
        lalr::Automaton a = lalr::build_automaton(g);
        for (const lalr::Conflict &c : a.conflicts)
            std::fprintf(stderr, "%s\n", lalr::describe_conflict(g, c).c_str());
        // The report is written before the conflict counts are compared, so it is there to consult
        // when they don't match.
        if (!report.empty()) {
            std::ostringstream r;
            lalr::write_report(r, g, a);
            if (!write_file(report, r.str())) return 1;
        }
        // Returning here comes before the tables are emitted, so a mismatch leaves the header and
        // source of an earlier run untouched.
        if (a.sr_conflicts != g.expect_sr || a.rr_conflicts != g.expect_rr) {
            std::fprintf(stderr, "%s: %d shift/reduce and %d reduce/reduce conflicts, the grammar expects %d and %d\n",
                         grammar_path.c_str(), a.sr_conflicts, a.rr_conflicts, g.expect_sr, g.expect_rr);
            return 1;
        }
        // One image feeds both emitters, so header and source describe the same tables.
        lalr::TableImage m = lalr::make_image(g, a);
        if (!write_file(names.header_path, lalr::emit_header(g, m, names))) return 1;
        if (!write_file(names.source_path, lalr::emit_source(g, m, names))) return 1;
    } catch (const lalr::GrammarError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
