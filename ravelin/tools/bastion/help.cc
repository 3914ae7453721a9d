// bastion --help: what every option does, laid out from the option table.
#include <cstdio>
#include <string>

#include "options.h"

namespace bastion {

namespace {

// Where an option's text begins.
constexpr size_t kTextColumn = 26;

// "  -o, --output FORMAT" and its text, each further line of the text under
// the first. A name too wide for the column: a flag's text follows after two
// spaces, a value's on the next line.
void print_option(const OptionSpec &o) {
    std::string line = o.letter ? std::string("  -") + o.letter + ", --" : std::string("      --");
    line += o.name;
    if (o.value) line += std::string(" ") + o.value;
    if (line.size() + 2 <= kTextColumn)
        line.resize(kTextColumn, ' ');
    else if (o.value)
        line += '\n' + std::string(kTextColumn, ' ');
    else
        line += "  ";
    for (const char *text = o.help; *text; text++) {
        line += *text;
        if (*text == '\n') line += std::string(kTextColumn, ' ');
    }
    std::printf("%s\n", line.c_str());
}

}  // namespace

void print_help() {
    std::printf(
        "Usage: bastion [options] URI...\n"
        "Names the application protocol of every flow of the traces, read in order.\n"
        "A URI is a trace file (plain or compressed, any format plover reads, - for\n"
        "standard input) or format:data, for example pcapfile:x.pcap or pcapint:eth0.\n"
        "\n");
    for (const OptionSpec &o : kOptionTable) {
        if (o.heading) std::printf("%s\n", o.heading);
        print_option(o);
        if (o.note) std::printf("%s\n", o.note);
    }
}

}  // namespace bastion
