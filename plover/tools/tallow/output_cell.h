// The text of a cell, shared by the plain-text formats; frees a text cell.
#ifndef TALLOW_OUTPUT_CELL_H
#define TALLOW_OUTPUT_CELL_H

#include <cinttypes>
#include <cstdlib>
#include <string>

#include "output.h"

// Turns one cell into text by its type, an unknown type giving an empty text. A text cell is
// copied, freed and set to null, so a second call on it gives an empty text, not a double free.
inline std::string cell_text(data_t &cell) {
    char buf[64];
    switch (cell.type) {
        case TYPE_int: snprintf(buf, sizeof buf, "%" PRIu64, cell.d.d_int); return buf;
        case TYPE_float: snprintf(buf, sizeof buf, "%f", cell.d.d_float); return buf;
        case TYPE_time: snprintf(buf, sizeof buf, "%.03f", cell.d.d_time); return buf;
        case TYPE_str: {
            std::string text = cell.d.d_str ? cell.d.d_str : "";
            free(cell.d.d_str);
            cell.d.d_str = nullptr;
            return text;
        }
        default: return "";
    }
}

#endif
