// The table as one HTML 4.01 Strict page, its rows alternately shaded, with
// a chart of the packets and bytes per interval between the heading and the
// table. Title, labels and text cells are escaped: a label such as
// "len < 100" or a trace's name must not break the page or bring markup of
// its own.
//
// The chart needs every row, so the table goes to a temporary file as its
// rows are flushed (memory where no temporary file can be made) and follows
// the chart at the end.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "output.h"
#include "output_html_chart.h"

namespace {

struct HtmlPage {
    uint64_t row = 0;   // 64 bits: no overflow however long the table
    FILE *table = nullptr;
    char *memory = nullptr;   // the table's text when it is kept in memory
    size_t memory_size = 0;
    TrafficChart chart;
    std::string title;
    HtmlPage(const output_data_t *out) : chart(out->columns, out->labels, out->chart), title(out->title ? out->title : "") {}
};

// Through the suite's escaping: markup as entities, and a trace's name or a
// filter that is not UTF-8 shown byte by byte, so the page stays UTF-8.
void write_escaped(const char *text, FILE *to = stdout) { fputs(html_escaped(text ? text : "").c_str(), to); }

[[noreturn]] void no_table(const char *what) {
    fprintf(stderr, "tallow: html: %s: %s\n", what, strerror(errno));
    exit(1);
}

}  // namespace

void output_html_init(output_data_t *out) {
    puts("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">");
    puts("<html>");
    puts("<head>");
    puts(" <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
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
    HtmlPage *page = new HtmlPage(out);
    page->table = tmpfile();
    if (!page->table) page->table = open_memstream(&page->memory, &page->memory_size);
    if (!page->table) no_table("keeping the table");
    FILE *t = page->table;
    fputs("<table>\n", t);
    fputs(" <tr>\n", t);
    for (int i = 0; i < out->columns; i++) {
        fputs("  <th>", t);
        write_escaped(out->labels[i], t);
        fputs("</th>", t);
    }
    fputs(" </tr>\n", t);
    out->private_format_data = page;
}

void output_html_flush(output_data_t *out) {
    HtmlPage &page = *static_cast<HtmlPage *>(out->private_format_data);
    page.chart.add_row(out->data);
    FILE *t = page.table;
    fprintf(t, " <tr class=\"%s\">\n", page.row % 2 == 0 ? "even" : "odd");
    page.row++;
    for (int i = 0; i < out->columns; i++) {
        data_t &cell = out->data[i];
        switch (cell.type) {
            case TYPE_int: fprintf(t, "  <td class=\"numeric\">%" PRIu64 "</td>\n", cell.d.d_int); break;
            case TYPE_str:
                fputs("  <td>", t);
                write_escaped(cell.d.d_str, t);
                fputs("</td>\n", t);
                free(cell.d.d_str);
                cell.d.d_str = nullptr;
                break;
            case TYPE_float: fprintf(t, "  <td class=\"numeric\">%f</td>\n", cell.d.d_float); break;
            case TYPE_time: fprintf(t, "  <td class=\"numeric\">%.03f</td>\n", cell.d.d_time); break;
            default: break;
        }
    }
    fputs(" </tr>\n", t);
}

void output_html_destroy(output_data_t *out) {
    HtmlPage *page = static_cast<HtmlPage *>(out->private_format_data);
    fputs(page->chart.html(page->title.c_str()).c_str(), stdout);
    FILE *t = page->table;
    fputs("</table>\n", t);
    if (fflush(t) != 0 || ferror(t)) no_table("writing the table");
    if (page->memory) {
        fwrite(page->memory, 1, page->memory_size, stdout);
    } else {
        rewind(t);
        char buf[1 << 16];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, t)) > 0) fwrite(buf, 1, n, stdout);
        if (ferror(t)) no_table("reading the table back");
    }
    fclose(t);
    free(page->memory);
    puts("</body>");
    puts("</html>");
    delete page;
    out->private_format_data = nullptr;
}

const output_type_t output_html = {"html", output_html_init, output_html_flush, output_html_destroy};

static output_registration registered(&output_html);
