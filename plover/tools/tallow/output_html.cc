// The table as one HTML 4.01 Strict page, its rows alternately shaded.
// Title, labels and text cells are escaped: a label such as "len < 100" or a
// trace's name must not break the page or bring markup of its own.
#include <cinttypes>
#include <cstdlib>

#include "output.h"

namespace {

void write_escaped(const char *text) {
    for (const char *p = text ? text : ""; *p; p++) {
        switch (*p) {
            case '&': fputs("&amp;", stdout); break;
            case '<': fputs("&lt;", stdout); break;
            case '>': fputs("&gt;", stdout); break;
            case '"': fputs("&quot;", stdout); break;
            default: putchar(*p);
        }
    }
}

}  // namespace

void output_html_init(output_data_t *out) {
    puts("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">");
    puts("<html>");
    puts("<head>");
    fputs(" <title>", stdout);
    write_escaped(out->title);
    puts("</title>");
    puts(" <style type=\"text/css\">");
    printf("  table         { border-collapse: collapse; width: 100%%}\n");
    puts("  td            { border: thin black solid; }");
    puts("  .numeric      { text-align: right; }");
    puts("  .even         { background: #e0e0e0; }");
    puts("  .odd          { background: #ffffff; }");
    puts("  .rowheading   { text-align: right; }");
    puts(" </style>");
    puts("</head>");
    puts("<body>");
    fputs("<h1>", stdout);
    write_escaped(out->title);
    puts("</h1>");
    puts("<table>");
    puts(" <tr>");
    for (int i = 0; i < out->columns; i++) {
        fputs("  <th>", stdout);
        write_escaped(out->labels[i]);
        fputs("</th>", stdout);
    }
    puts(" </tr>");
    out->private_format_data = new uint64_t(0);   // 64 bits: no overflow however long the table
}

void output_html_flush(output_data_t *out) {
    uint64_t &row = *static_cast<uint64_t *>(out->private_format_data);
    printf(" <tr class=\"%s\">\n", row % 2 == 0 ? "even" : "odd");
    row++;
    for (int i = 0; i < out->columns; i++) {
        data_t &cell = out->data[i];
        switch (cell.type) {
            case TYPE_int: printf("  <td class=\"numeric\">%" PRIu64 "</td>\n", cell.d.d_int); break;
            case TYPE_str:
                fputs("  <td>", stdout);
                write_escaped(cell.d.d_str);
                puts("</td>");
                free(cell.d.d_str);
                cell.d.d_str = nullptr;
                break;
            case TYPE_float: printf("  <td class=\"numeric\">%f</td>\n", cell.d.d_float); break;
            case TYPE_time: printf("  <td class=\"numeric\">%.03f</td>\n", cell.d.d_time); break;
            default: break;
        }
    }
    puts(" </tr>");
}

void output_html_destroy(output_data_t *out) {
    puts("</table>");
    puts("</body>");
    puts("</html>");
    delete static_cast<uint64_t *>(out->private_format_data);
    out->private_format_data = nullptr;
}

const output_type_t output_html = {"html", output_html_init, output_html_flush, output_html_destroy};

static output_registration registered(&output_html);
