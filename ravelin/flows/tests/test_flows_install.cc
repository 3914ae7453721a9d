// The guide's example builds against an installed prefix both ways it says:
// pkg-config, and find_package with the imported target.
#include <gtest/gtest.h>

#include <string>

#include "packet_builder.h"

using namespace suite_testing;

// Installs the build into a temporary prefix, records what the built bastion prints for a sample
// trace, then builds and runs the example twice, expecting the same output each time. A failed
// install or reference run ends the test, since the rest depends on both; later checks use EXPECT,
// so a pkg-config failure still lets the CMake half run.
TEST(FlowsInstall, TheExampleBuildsAgainstAnInstalledPrefix) {
    TempDir prefix, work;
    CommandResult install = run_command("cmake --install '" + binary_dir() + "' --prefix '" + prefix.path() + "'");
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string example = source_dir() + "/docs/examples/flows.c";
    const std::string trace = source_dir() + "/samples/dns.pcap";
    // a sanitized build's libraries need the sanitizers' run-time in the program too
    const std::string flags = SUITE_SANITIZE ? "-fsanitize=address,undefined" : "";
    CommandResult want = run_command("'" + binary_dir() + "/bin/bastion' '" + trace + "'");
    ASSERT_EQ(want.status, 0) << want.err;

    const std::string pc = "PKG_CONFIG_PATH='" + prefix.path() + "/lib/pkgconfig' pkg-config";
    // The && makes the status cover compiling and running alike, and the rpath lets the program
    // find shared libraries in the prefix's lib directory at run time.
    CommandResult pkg = run_command("cc -Wall -Wextra -Werror " + flags + " '" + example + "' $(" + pc +
                                    " --cflags --libs ravelin_flows plover) -Wl,-rpath,'" + prefix.path() + "/lib' -o '" +
                                    work.file("flows") + "' && '" +
                                    work.file("flows") + "' '" + trace + "'");
    EXPECT_EQ(pkg.status, 0) << pkg.err;
    EXPECT_EQ(pkg.out, want.out);

    const std::string consumer = source_dir() + "/ravelin/flows/tests/consumer";
    // Configure and build output is discarded so that cmake.out holds only what the example
    // prints, ready for an exact comparison.
    CommandResult cmake = run_command("cmake -S '" + consumer + "' -B '" + work.file("cmake") + "' -DCMAKE_PREFIX_PATH='" +
                                      prefix.path() + "' -DEXAMPLE='" + example + "' -DCMAKE_C_FLAGS='" + flags +
                                      "' -DCMAKE_EXE_LINKER_FLAGS='" + flags + "' >/dev/null && cmake --build '" +
                                      work.file("cmake") + "' >/dev/null && '" + work.file("cmake/flows") + "' '" +
                                      trace + "'");
    EXPECT_EQ(cmake.status, 0) << cmake.out << cmake.err;
    EXPECT_EQ(cmake.out, want.out);
}
