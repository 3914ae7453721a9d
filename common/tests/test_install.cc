// cmake --install puts a man page and a bash completion script beside every
// program, and the completion offers the program's options.
#include <gtest/gtest.h>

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
