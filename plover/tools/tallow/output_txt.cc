// Aligned columns for a terminal: each column as wide as its label and at
// least as wide as a time with milliseconds, cells right-aligned, two spaces
// between columns. A wider cell pushes its row's later cells along.
#include <algorithm>
#include <cstring>
#include <vector>

#include "output_cell.h"

namespace {

constexpr size_t MIN_WIDTH = 14;   // "1700000000.000"

void write_row(const std::vector<size_t> &widths, const std::vector<std::string> &cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); i++) {
        if (i) line += "  ";
        if (cells[i].size() < widths[i]) line.append(widths[i] - cells[i].size(), ' ');
        line += cells[i];
    }
    line += '\n';
    fputs(line.c_str(), stdout);
}

void txt_init(output_data_t *out) {
    auto *widths = new std::vector<size_t>;
    std::vector<std::string> labels;
    for (int i = 0; i < out->columns; i++) {
        labels.push_back(out->labels[i] ? out->labels[i] : "");
        widths->push_back(std::max(MIN_WIDTH, labels.back().size()));
    }
    out->private_format_data = widths;
    write_row(*widths, labels);
}

void txt_flush(output_data_t *out) {
    std::vector<std::string> cells;
    for (int i = 0; i < out->columns; i++) cells.push_back(cell_text(out->data[i]));
    write_row(*static_cast<std::vector<size_t> *>(out->private_format_data), cells);
}

void txt_destroy(output_data_t *out) {
    delete static_cast<std::vector<size_t> *>(out->private_format_data);
    out->private_format_data = nullptr;
}

const output_type_t output_txt = {"txt", txt_init, txt_flush, txt_destroy};
output_registration registered(&output_txt);

}  // namespace
