// Comma-separated values as RFC 4180 has them: a line of labels, then one
// line per row, every line ended by CRLF. A field holding a comma, a double
// quote, a line break or edge spaces is quoted, its double quotes doubled;
// a line break inside a field is written as it is.
#include <vector>

#include "output_cell.h"

namespace {

std::string field(const std::string &text) {
    bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                 (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void write_line(const std::vector<std::string> &fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); i++) {
        if (i) line += ',';
        line += field(fields[i]);
    }
    line += "\r\n";
    fputs(line.c_str(), stdout);
}

void csv_init(output_data_t *out) {
    std::vector<std::string> labels;
    for (int i = 0; i < out->columns; i++) labels.push_back(out->labels[i] ? out->labels[i] : "");
    write_line(labels);
}

void csv_flush(output_data_t *out) {
    std::vector<std::string> cells;
    for (int i = 0; i < out->columns; i++) cells.push_back(cell_text(out->data[i]));
    write_line(cells);
}

void csv_destroy(output_data_t *) {}

const output_type_t output_csv = {"csv", csv_init, csv_flush, csv_destroy};
output_registration registered(&output_csv);

}  // namespace
