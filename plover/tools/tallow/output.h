// tallow's output formats. The driver fills an output_data_t with the title
// and the column labels and calls the format's init once, then fills data
// with each row and calls flush, and calls destroy at the end. Every format
// writes to standard output.
//
// A format is one file: its record and an output_registration beside it,
// which makes it known by name.
#ifndef TALLOW_OUTPUT_H
#define TALLOW_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum { TYPE_str = 0, TYPE_int = 1, TYPE_float = 2, TYPE_time = 3 };

// One cell. A TYPE_str cell's text (from malloc) belongs to the format once
// flushed, which frees it after writing it.
typedef struct data_t {
    int type;
    union {
        char *d_str;
        uint64_t d_int;
        double d_float;
        double d_time;   // seconds since the epoch
    } d;
} data_t;

struct output_type_t;

// How the HTML page's chart draws (the other formats have no chart): the
// values on a logarithmic axis, and the bytes plot as bits per second.
typedef struct output_chart_options_t {
    bool log_scale;
    bool bits_per_second;
} output_chart_options_t;

typedef struct output_data_t {
    const char *title;
    int columns;
    const char *const *labels;   // columns texts
    data_t *data;                // columns cells: the current row
    const output_type_t *format;
    void *private_format_data;   // the format's own
    const output_chart_options_t *chart;   // null: a linear axis of bytes
} output_data_t;

typedef struct output_type_t {
    const char *name;
    void (*init)(output_data_t *out);
    void (*flush)(output_data_t *out);
    void (*destroy)(output_data_t *out);
} output_type_t;

extern const output_type_t output_html;
void output_html_init(output_data_t *out);
void output_html_flush(output_data_t *out);
void output_html_destroy(output_data_t *out);

// The format of that name, or null.
const output_type_t *output_find(const std::string &name);
// Every format, by name.
std::vector<const output_type_t *> output_formats();

struct output_registration {
    explicit output_registration(const output_type_t *format);
};

#endif
