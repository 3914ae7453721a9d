// Writes the generated header and source of a grammar: token codes, the
// value type, the tables and one function holding every rule's action.
#pragma once

#include <string>

#include "lalr_build.h"
#include "lalr_grammar.h"

namespace lalr {

struct EmitNames {
    std::string prefix;       // sumpter -> sumpter_tables, sumpter_action, sumpter_value
    std::string header_path;  // as the source includes it and #line names it
    std::string source_path;
};

std::string emit_header(const Grammar &g, const TableImage &m, const EmitNames &n);
std::string emit_source(const Grammar &g, const TableImage &m, const EmitNames &n);

}  // namespace lalr
