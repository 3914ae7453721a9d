// libpcap is loaded on first use: a library that is missing, or that lacks a
// function plover calls, is one line saying so, and the one the build found
// loads with every function.
#include <gtest/gtest.h>

#include "libpcap_loader.h"

TEST(LibpcapLoader, ALibraryThatCannotServeIsOneLine) {
    struct Case {
        const char *what;
        const char *soname;
        const char *said;
    } cases[] = {
        {"missing", "libpcap-not-installed.so.0", "cannot be loaded: libpcap-not-installed.so.0"},
        {"without libpcap's functions", "libc.so.6", "libc.so.6 lacks pcap_create"},
    };
    for (const Case &c : cases) {
        plover_libpcap api{};
        std::string why;
        EXPECT_FALSE(plover_libpcap_open(c.soname, &api, &why)) << c.what;
        EXPECT_NE(why.find(c.said), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.what << ": " << why;
    }
}

TEST(LibpcapLoader, TheConfiguredLibraryLoadsOnce) {
    std::string why;
    const plover_libpcap *lib = plover_libpcap_get(&why);
    ASSERT_NE(lib, nullptr) << why;
    EXPECT_EQ(plover_libpcap_get(&why), lib);
    EXPECT_EQ(plover_libpcap_loaded(), lib);
    pcap_t *dead = lib->open_dead(1, 65535);
    ASSERT_NE(dead, nullptr);
    EXPECT_EQ(lib->datalink(dead), 1);
    lib->close(dead);
}
