// cmake --install puts a man page and a bash completion script beside every
// program: the page shows the help's synopsis and options as man renders it,
// the completion offers the program's options and their values. The libraries
// build from an installed prefix the ways the guide says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packet_builder.h"

using namespace suite_testing;

namespace {

// Splits the build's list of program names at white space; runs of blanks yield no empty names.
std::vector<std::string> programs() {
    std::istringstream in(SUITE_DOC_PROGRAMS);
    std::vector<std::string> names;
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

std::string text_of(const std::string &path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Every identifier of the headers in dir, comments left out.
std::set<std::string> identifiers_of_headers(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string code = text_of(entry.path());
        auto word_char = [&](size_t i) {
            return i < code.size() && (std::isalnum((unsigned char)code[i]) || code[i] == '_');
        };
        for (size_t i = 0; i < code.size();) {
            if (code.compare(i, 2, "//") == 0) {
                i = std::min(code.find('\n', i), code.size());
            } else if (code.compare(i, 2, "/*") == 0) {
                const size_t end = code.find("*/", i + 2);
                i = end == std::string::npos ? code.size() : end + 2;
            } else if (word_char(i)) {
                size_t end = i;
                while (word_char(end)) end++;
                if (!std::isdigit((unsigned char)code[i])) names.insert(code.substr(i, end - i));
                i = end;
            } else {
                i++;
            }
        }
    }
    return names;
}

// The name a header declares an exported symbol under: a C name itself, a C++
// function or member by its function or class ("FlowId::hash() const" is
// FlowId's). Empty for what no header can declare: instances of the standard
// library and other template functions (whose names begin with their type).
std::string declared_name(std::string symbol) {
    for (const std::string lead : {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for "})
        if (symbol.rfind(lead, 0) == 0) symbol.erase(0, lead.size());
    const size_t end = symbol.find_first_of("(<: ");
    const std::string name = symbol.substr(0, end);
    if (name == "std" || name == "__gnu_cxx" || (end != std::string::npos && symbol[end] == ' ')) return "";
    return name;
}

}  // namespace

TEST(Install, ManPagesAndCompletions) {
    // Tested before the install, because the pages checked below depend on help2man.
    if (!SUITE_HAVE_HELP2MAN) GTEST_SKIP() << "help2man was not found when the build was configured";
    TempDir prefix;
    CommandResult install = run_command("cmake --install '" + binary_dir() + "' --prefix '" + prefix.path() + "'");
    ASSERT_EQ(install.status, 0) << install.err;
    for (const std::string &program : programs()) {
        std::string page = text_of(prefix.file("share/man/man1/" + program + ".1"));
        // In roff source a dash is written \-, so for bastion the page must hold ".SH NAME", a
        // line break and "bastion \- ".
        EXPECT_NE(page.find(".SH NAME\n" + program + " \\- "), std::string::npos) << program;
        EXPECT_NE(page.find(".SH EXAMPLES"), std::string::npos) << program;
        EXPECT_NE(page.find(".SH DESCRIPTION"), std::string::npos) << program;

        std::string completion = prefix.file("share/bash-completion/completions/" + program);
        // Plays the part of an interactive shell. The script path arrives as $1, with "sh" filling
        // $0. COMP_WORDS and COMP_CWORD pretend that the user typed the program's name and "--he"
        // with the cursor on word 1. sed cuts the function name after -F out of what complete -p
        // prints; that function is called and the COMPREPLY it fills is echoed.
        CommandResult offered = run_command("bash -c 'source \"$1\"; COMP_WORDS=(" + program +
                                            " --he); COMP_CWORD=1; \"$(complete -p " + program +
                                            " | sed \"s/.* -F \\([^ ]*\\) .*/\\1/\")\"; echo \"${COMPREPLY[*]}\"' sh '" +
                                            completion + "'");
        EXPECT_EQ(offered.status, 0) << program << ": " << offered.err;
        // An exact match: a second option starting with --he would be echoed on the same line and
        // fail this.
        EXPECT_EQ(offered.out, "--help\n") << program;
    }
}

static std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

static std::string squeezed(const std::string &text) {
    std::istringstream in(text);
    std::string out;
    for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

static bool option_word(const std::string &w) {
    static const std::regex word(R"((--?[A-Za-z0-9][A-Za-z0-9-]*(=\S+)?|[A-Z][A-Z0-9_.:/|-]*|<[^>]+>|\[[^\]]+\]),?)");
    return std::regex_match(w, word);
}

// A page as man shows it, wide enough that no line of the help is wrapped.
TEST(Install, ManPagesShowTheSynopsisAndEveryOptionAsTheHelpDoes) {
    if (!SUITE_HAVE_HELP2MAN) GTEST_SKIP() << "help2man was not found when the build was configured";
    if (run_command("command -v man").status != 0) GTEST_SKIP() << "no man to render the pages (Debian's man-db)";
    for (const std::string &program : programs()) {
        CommandResult help = run_command("'" + binary_dir() + "/bin/" + program + "' --help </dev/null");
        const std::vector<std::string> help_lines = lines_of(help.out);
        // help2man reads the synopsis and the options of a help in the suite's own layout only
        if (help_lines.empty() || help_lines[0].rfind("Usage: " + program, 0) != 0) continue;
        CommandResult page = run_command("LC_ALL=C MANWIDTH=200 MAN_KEEP_FORMATTING= man -l '" + binary_dir() +
                                         "/man/" + program + ".1'");
        ASSERT_EQ(page.status, 0) << program << ": " << page.err;
        const std::vector<std::string> shown = lines_of(page.out);

        // the usage and every line it continues on, the "or:" of another form left out
        std::vector<std::string> usage = {squeezed(help_lines[0].substr(7))};
        for (size_t i = 1; i < help_lines.size() && help_lines[i].rfind(" ", 0) == 0; i++) {
            std::string line = squeezed(help_lines[i]);
            usage.push_back(line.rfind("or: ", 0) == 0 ? line.substr(4) : line);
        }
        std::vector<std::string> synopsis;
        for (auto at = std::find(shown.begin(), shown.end(), "SYNOPSIS"); at != shown.end() && ++at != shown.end() &&
                                                                           (at->empty() || (*at)[0] == ' ');)
            if (!at->empty()) synopsis.push_back(squeezed(*at));
        EXPECT_EQ(synopsis, usage) << program;

        // each option with its argument on a line of its own, its text below it
        // (or beside it at the text's indent, when the option is narrower than that)
        for (const std::string &line : help_lines) {
            if (!std::regex_search(line, std::regex(R"(^\s+-)"))) continue;
            // the option part ends where two spaces or a tab do (as help2man reads it); its
            // names and argument are the words before the first that is neither
            std::smatch part;
            std::regex_search(line, part, std::regex(R"(^\s*(\S+( \S+)*))"));
            std::istringstream words(part[1].str());
            std::string head;
            for (std::string w; words >> w && option_word(w);) head += (head.empty() ? "" : " ") + w;
            bool alone = false;
            for (const std::string &l : shown) {
                const size_t indent = l.find_first_not_of(' ');
                if (indent == std::string::npos || l.compare(indent, head.size(), head) != 0) continue;
                const std::string rest = l.substr(indent + head.size());
                if (rest.empty() || (head.size() < 7 && l.find_first_not_of(' ', indent + head.size()) == indent + 7))
                    alone = true;
            }
            EXPECT_TRUE(alone) << program << ": \"" << head << "\" runs into its text";
        }
        EXPECT_EQ(page.out.find("dask-"), std::string::npos) << program << " names Dask's old commands";
    }
}

// What the installed completion of a program offers for the line typed so
// far, loaded as bash-completion loads it, in a folder that holds a trace and
// a folder; the words split as bash splits them ("--output=j" is three).
static std::vector<std::string> completed(const std::string &prefix, const std::string &folder,
                                          const std::string &line) {
    std::string words;
    std::istringstream in(line + (line.back() == ' ' ? "''" : ""));
    for (std::string w; in >> w;) {
        for (size_t eq; (eq = w.find('=')) != std::string::npos; w.erase(0, eq + 1))
            words += " '" + w.substr(0, eq) + "' '='";
        words += " '" + w + "'";
    }
    const std::string program = line.substr(0, line.find(' '));
    CommandResult r = run_command(
        "cd '" + folder + "' && bash -c 'source /usr/share/bash-completion/bash_completion; source \"$1\"; "
        "COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}; shift 2; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
        "$(complete -p \"$1\" | sed \"s/.* -F \\([^ ]*\\) .*/\\1/\") \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" "
        "\"${COMP_WORDS[COMP_CWORD-1]}\"; printf \"%s\\n\" \"${COMPREPLY[@]}\" | sort' sh '" + prefix +
        "/share/bash-completion/completions/" + program + "' '" + line + "'" + words);
    EXPECT_EQ(r.status, 0) << line << ": " << r.err;
    std::vector<std::string> offered;
    for (const std::string &w : lines_of(r.out))
        if (!w.empty()) offered.push_back(w);
    return offered;
}

// After an option with a fixed list of values come those values, after one
// that names a file or folder its names, after any other value nothing; the
// stages one program runs for another are not offered. Every value offered is
// one the program takes.
TEST(Install, CompletionOffersTheValuesOfEachOption) {
    if (!std::filesystem::exists("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "bash-completion is not installed (scripts/install-deps installs it)";
    TempDir prefix, folder, out;
    CommandResult install = run_command("cmake --install '" + binary_dir() + "' --prefix '" + prefix.path() + "'");
    ASSERT_EQ(install.status, 0) << install.err;
    write_file(folder.file("trace.pcap"), read_file(source_dir() + "/samples/http.pcap"));
    std::filesystem::create_directory(folder.file("reports"));
    const std::string trace = folder.file("trace.pcap"), bin = binary_dir() + "/bin/";
    const std::string modules = "dir drops ecn flow misc nlp port protocol synopt tcpopt tcpseg tos ttl";
    struct Case {
        std::string line;
        std::string offered;   // sorted, space-separated
        std::string takes;     // a command that takes each value offered as {}
    };
    const std::vector<Case> cases = {
        {"bastion -o ", "csv json text", bin + "bastion -q -o {} " + trace},
        {"bastion --output=j", "json", ""},
        {"bastion --time ", "epoch iso", bin + "bastion -q --time {} " + trace},
        {"bastion -l ", "", ""},
        {"bastion --summary-file ", "reports trace.pcap", ""},
        {"bastion ", "reports trace.pcap", ""},
        {"bastion --m", "", ""},
        {"bastion --rep", "--report", ""},
        {"bastion --parti", "", ""},
        {"bastion-cluster -o ", "csv json text", ""},
        {"bastion-cluster --time i", "iso", ""},
        {"bastion-cluster --scratch ", "reports", ""},
        {"bastion-cluster --scheduler ", "", ""},
        {"bastion-cluster --ig", "--ignore-icmp-errors --ignore-rfc1918", ""},
        {"gannet -m ", modules, bin + "gannet -d " + out.path() + " -m {} " + trace},
        {"gannet --modules tos,t", "tos,tcpopt tos,tcpseg tos,ttl", ""},
        {"gannet -d ", "reports", ""},
        {"tallow -o ", "csv html txt", bin + "tallow -o {} " + trace},
        {"tallow -i ", "", ""},
        {"murrow -Z ", "bzip2 gzip lzma lzo none", bin + "murrow -Z {} " + trace + " pcapfile:" + out.file("m.pcap")},
        {"murrow -z ", "0 1 2 3 4 5 6 7 8 9", bin + "murrow -Z gzip -z {} " + trace + " pcapfile:" + out.file("m.pcap")},
        {"murrow -f ", "reports trace.pcap", ""},
        {"fennelcat -Z ", "bzip2 gzip lz4 lzma lzo none zstd", bin + "fennelcat -Z {} -o " + out.file("f") + " " + trace},
        {"fennelcat -z ", "0 1 2 3 4 5 6 7 8 9", bin + "fennelcat -Z gzip -z {} -o " + out.file("f") + " " + trace},
        {"fennelcat -o ", "reports trace.pcap", ""},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> offered = completed(prefix.path(), folder.path(), c.line);
        std::string joined;
        for (const std::string &w : offered) joined += (joined.empty() ? "" : " ") + w;
        EXPECT_EQ(joined, c.offered) << "\"" << c.line << "\"";
        if (c.takes.empty()) continue;
        for (const std::string &value : offered) {
            std::string command = c.takes;
            command.replace(command.find("{}"), 2, value);
            CommandResult r = run_command(command + " >/dev/null");
            EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        }
    }
}

// A program outside the suite builds against an installed prefix both ways a
// user would: find_package with the imported targets, and pkg-config. It
// checks that every library runs the version it was compiled against.
TEST(Install, LibrariesFromAnInstalledPrefix) {
    TempDir prefix, work;
    CommandResult install = run_command("cmake --install '" + binary_dir() + "' --prefix '" + prefix.path() + "'");
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string consumer = source_dir() + "/common/tests/consumer";
    // a sanitized build's libraries need the sanitizers' run-time in the program too
    const std::string flags = SUITE_SANITIZE ? "-fsanitize=address,undefined" : "";
    // Configure and build send their standard output to /dev/null, so cmake.out holds only what
    // the consumer prints. The && chain stops at the first step that fails and returns its status.
    CommandResult cmake = run_command("cmake -S '" + consumer + "' -B '" + work.file("cmake") + "' -DCMAKE_PREFIX_PATH='" +
                                      prefix.path() + "' -DCMAKE_CXX_FLAGS='" + flags + "' -DCMAKE_EXE_LINKER_FLAGS='" +
                                      flags + "' >/dev/null && cmake --build '" + work.file("cmake") + "' >/dev/null && '" +
                                      work.file("cmake/consumer") + "'");
    EXPECT_EQ(cmake.status, 0) << cmake.out << cmake.err;
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(cmake.out.rfind("ok fennel ", 0), 0u) << cmake.out;

    // A shell fragment, the variable assignment followed by the command, used both inside $( ) and
    // as a command of its own.
    const std::string pc = "PKG_CONFIG_PATH='" + prefix.path() + "/lib/pkgconfig' pkg-config";
    // The rpath lets the program find the shared libraries under the temporary prefix when it
    // runs, with no library path set in the environment.
    CommandResult pkg = run_command("c++ -std=c++20 " + flags + " '" + consumer + "/consumer.cc' $(" + pc +
                                    " --cflags --libs ravelin tessel plover fennel brindle calcbits) -Wl,-rpath,'" +
                                    prefix.path() + "/lib' -o '" + work.file("consumer") + "' && '" +
                                    work.file("consumer") + "'");
    EXPECT_EQ(pkg.status, 0) << pkg.out << pkg.err;
    // Both routes must print the same line, so they agree on the version of every library.
    EXPECT_EQ(pkg.out, cmake.out);
    // pkg-config prints one version per line in the order asked, hence the same version twice.
    CommandResult version = run_command(pc + " --modversion ravelin calcbits");
    EXPECT_EQ(version.out, std::string(SUITE_VERSION) + "\n" + SUITE_VERSION + "\n");
}

// The guide's pkg-config commands, as a reader pastes them into a shell with
// PREFIX filled in, build its example against an installed prefix.
TEST(Install, TheGuidesPkgConfigCommandsBuildItsExample) {
    const std::string guide = text_of(source_dir() + "/docs/library.md");
    const size_t intro = guide.find("With pkg-config");
    ASSERT_NE(intro, std::string::npos);
    std::string commands;
    std::istringstream lines(guide.substr(guide.find("\n\n", intro) + 2));
    for (std::string line; std::getline(lines, line) && line.rfind("    ", 0) == 0;) commands += line.substr(4) + "\n";
    ASSERT_NE(commands.find("pkg-config"), std::string::npos) << commands;

    TempDir prefix, work;
    CommandResult install = run_command("cmake --install '" + binary_dir() + "' --prefix '" + prefix.path() + "'");
    ASSERT_EQ(install.status, 0) << install.err;
    for (size_t at; (at = commands.find("PREFIX")) != std::string::npos;) commands.replace(at, 6, prefix.path());
    // a sanitized build's libraries need the sanitizers' run-time in the program too
    const std::string cc = SUITE_SANITIZE ? "cc() { command cc -fsanitize=address,undefined \"$@\"; }\n" : "";
    write_file(work.file("commands"), Bytes(commands.begin(), commands.end()));
    CommandResult built = run_command("cd '" + work.path() + "' && cp '" + source_dir() +
                                      "/docs/examples/flows.c' . && { echo '" + cc +
                                      "'; cat commands; } >build.sh && env -u PKG_CONFIG_PATH sh -e build.sh && ./flows '" +
                                      source_dir() + "/samples/dns.pcap'");
    EXPECT_EQ(built.status, 0) << commands << built.err;
    CommandResult want = run_command("'" + binary_dir() + "/bin/bastion' '" + source_dir() + "/samples/dns.pcap'");
    EXPECT_EQ(built.out, want.out);
}

// Every shared library a prefix gets exports its interface and nothing else:
// each name of its dynamic symbol table is declared in the headers it
// installs, so its helpers, module registrations, matchers and C++ internals
// stay inside it. The table holds, for each library, names its callers rely
// on (its variables among them), so that hiding too much is caught too; a
// library it does not list is still held to its headers.
TEST(Install, SharedLibrariesExportOnlyTheirInterface) {
    const std::map<std::string, std::vector<std::string>> relied_on = {
        {"fennel", {"fennel_create", "fennel_version", "force_directio_read", "fennel_compression_types"}},
        {"plover", {"trace_create", "trace_interrupt", "plover_version"}},
        {"tessel", {"tsl_match_packet_to_flow", "tcp_create_reorderer", "FlowId", "tsl_version"}},
        {"ravelin",
         {"rvl_guess_protocol", "rvl_version", "init_called", "rvl_icmp", "rvl_unknown_tcp", "rvl_unknown_udp",
          "rvl_unsupported", "TCP_protocols", "UDP_protocols"}},
        {"brindle", {"brd_isdir", "thash_create", "brd_version", "debug", "debugcb"}},
    };
    TempDir prefix;
    CommandResult install = run_command("cmake --install '" + binary_dir() + "' --prefix '" + prefix.path() + "'");
    ASSERT_EQ(install.status, 0) << install.err;

    std::set<std::string> checked;
    for (const auto &entry : std::filesystem::directory_iterator(prefix.file("lib"))) {
        const std::string file = entry.path().filename();
        if (file.rfind("lib", 0) != 0 || entry.path().extension() != ".so") continue;
        const std::string library = file.substr(3, file.size() - 6);
        checked.insert(library);
        const std::set<std::string> declared = identifiers_of_headers(prefix.file("include/" + library));
        CommandResult nm = run_command("nm -D --defined-only -C '" + entry.path().string() + "'");
        ASSERT_EQ(nm.status, 0) << nm.err;
        std::set<std::string> exported;
        std::istringstream lines(nm.out);
        for (std::string line; std::getline(lines, line);) {
            // "address type name", the name with the spaces of a C++ signature
            const size_t at = line.find(' ', line.find(' ') + 1);
            ASSERT_NE(at, std::string::npos) << line;
            const std::string symbol = line.substr(at + 1);
            // AddressSanitizer's record of each exported variable
            if (SUITE_SANITIZE && symbol.rfind("__odr_asan.", 0) == 0) continue;
            const std::string name = declared_name(symbol);
            EXPECT_TRUE(declared.count(name)) << library << " exports " << symbol << ", which its headers do not declare";
            exported.insert(name);
        }
        auto listed = relied_on.find(library);
        if (listed == relied_on.end()) continue;
        for (const std::string &name : listed->second)
            EXPECT_TRUE(exported.count(name)) << library << " does not export " << name;
    }
    for (const auto &listed : relied_on) EXPECT_TRUE(checked.count(listed.first)) << "lib" << listed.first << ".so";
}

// The programs hold the suite's libraries inside them, so starting one loads
// none of them: an installed program runs with the prefix's libraries gone,
// names no library of the suite among those it needs, and has no search path
// of its own for the loader to try first.
TEST(Install, ProgramsHoldTheSuitesLibrariesInside) {
    TempDir prefix;
    CommandResult install = run_command("cmake --install '" + binary_dir() + "' --prefix '" + prefix.path() + "'");
    ASSERT_EQ(install.status, 0) << install.err;
    std::filesystem::remove_all(prefix.file("lib"));
    const std::regex suite_library(R"(\(NEEDED\).*\[lib(fennel|plover|tessel|ravelin|ravelin_flows|brindle)\.so)");
    for (const std::string &program : programs()) {
        const std::string path = prefix.file("bin/" + program);
        const Bytes head = read_file(path);
        if (head.size() < 4 || std::string(head.begin(), head.begin() + 4) != "\x7f" "ELF") continue;   // a script
        CommandResult dynamic = run_command("readelf -d '" + path + "'");
        ASSERT_EQ(dynamic.status, 0) << program << ": " << dynamic.err;
        for (const std::string &line : lines_of(dynamic.out)) {
            EXPECT_FALSE(std::regex_search(line, suite_library)) << program << ": " << line;
            EXPECT_EQ(line.find("PATH)"), std::string::npos) << program << ": " << line;
        }
        CommandResult version = run_command("'" + path + "' --version");
        EXPECT_EQ(version.status, 0) << program << ": " << version.err;
    }
}

// A program starts nearly as fast as one that only reads a file: it needs no
// libpcap (loaded for a live capture or a filter only), holds the system
// libraries that come as archives, and (outside the sanitizers) the C++
// runtime; each shared library it named would cost the loader at every start.
TEST(Install, ProgramsNeedOnlyTheSharedLibrariesTheyCannotHold) {
    std::vector<std::string> held = {"libpcap"};
    if (SUITE_STATIC_SYSTEM_LIBS) {
        for (const char *lib : {"libz", "libbz2", "liblzma", "liblzo2", "libzstd", "liblz4", "libcrypto"})
            if (std::filesystem::exists(std::string(SUITE_SYSTEM_LIBDIR) + "/" + lib + ".a")) held.push_back(lib);
        if (!SUITE_SANITIZE) held.insert(held.end(), {"libstdc++", "libgcc_s"});
    }
    for (const std::string &program : programs()) {
        const std::string path = binary_dir() + "/bin/" + program;
        const Bytes head = read_file(path);
        if (head.size() < 4 || std::string(head.begin(), head.begin() + 4) != "\x7f" "ELF") continue;   // a script
        CommandResult dynamic = run_command("readelf -d '" + path + "'");
        ASSERT_EQ(dynamic.status, 0) << program << ": " << dynamic.err;
        for (const std::string &line : lines_of(dynamic.out)) {
            if (line.find("(NEEDED)") == std::string::npos) continue;
            for (const std::string &lib : held)
                EXPECT_EQ(line.find("[" + lib + ".so"), std::string::npos) << program << ": " << line;
        }
    }
}
