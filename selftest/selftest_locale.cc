// selftest_locale: the "C" locale's number formatting and character classes
// that the reports and the calculators depend on, and that a user's locale
// (when one is installed) does not change what a program prints unless it
// asks for it with setlocale.
#include <clocale>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "selftest.h"

using selftest::check;

namespace {

std::string formatted(const char *format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// What the "C" locale gives; the reports and calculators print with these.
void check_c_numbers(const char *where) {
    std::string at = std::string(" (") + where + ")";
    check(formatted("%.3f", 1.5) == "1.500", ("%.3f of 1.5 is not 1.500" + at).c_str());
    check(formatted("%f", -0.25) == "-0.250000", ("%f of -0.25 is not -0.250000" + at).c_str());
    check(formatted("%.10g", 1234567.125) == "1234567.125", ("%.10g is not 1234567.125" + at).c_str());
    check(formatted("%e", 1e-7) == "1.000000e-07", ("%e of 1e-7 is not 1.000000e-07" + at).c_str());
    char lu[32];
    std::snprintf(lu, sizeof lu, "%lu", 1234567890123ul);
    check(std::string(lu) == "1234567890123", ("%lu groups its digits" + at).c_str());
    check(std::strtod("1.5", nullptr) == 1.5, ("strtod does not read 1.5" + at).c_str());
    double v = 0;
    check(std::sscanf("2.25", "%lf", &v) == 1 && v == 2.25, ("%lf does not read 2.25" + at).c_str());
    check(std::strcmp(std::localeconv()->decimal_point, ".") == 0, ("the decimal point is not ." + at).c_str());
}

void check_c_classes() {
    for (int c = 0; c < 256; c++) {
        bool digit = c >= '0' && c <= '9';
        bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
        bool space = c == ' ' || (c >= '\t' && c <= '\r');
        if ((std::isdigit(c) != 0) != digit || (std::isalpha(c) != 0) != (upper || lower) ||
            (std::isspace(c) != 0) != space || (std::isupper(c) != 0) != upper) {
            std::printf("%s: byte %d is classed otherwise in the C locale\n", program_invocation_short_name, c);
            selftest::failures++;
        }
        if (upper) check(std::tolower(c) == c + 32, "tolower of an upper-case letter is wrong");
        if (c >= 128) check(std::toupper(c) == c, "toupper changes a byte above 127 in the C locale");
    }
    check(std::isxdigit('f') && std::isxdigit('F') && !std::isxdigit('g'), "hexadecimal digits are classed otherwise");
}

// An installed locale whose decimal point is a comma, or null.
const char *comma_locale() {
    static const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                                  "es_ES.UTF-8", "it_IT.UTF-8", "ru_RU.UTF-8", "pt_BR.UTF-8", "de_DE"};
    for (const char *name : names) {
        if (!std::setlocale(LC_NUMERIC, name)) continue;
        bool comma = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
        std::setlocale(LC_NUMERIC, "C");
        if (comma) return name;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    // run as a child under a user's locale: print as a program of the suite does
    if (argc == 2 && std::strcmp(argv[1], "--print") == 0) {
        std::printf("%.3f %s\n", 1.5, std::setlocale(LC_ALL, nullptr));
        return 0;
    }
    check(std::strcmp(std::setlocale(LC_ALL, nullptr), "C") == 0, "a program does not start in the C locale");
    check_c_numbers("at the start");
    check_c_classes();

    const char *user = comma_locale();
    // none installed: make one for this run where the locale sources are
    char made[] = "/tmp/selftest_locale.XXXXXX";
    bool made_dir = false;
    if (!user && mkdtemp(made)) {
        made_dir = true;
        std::string make = std::string("localedef -i de_DE -f UTF-8 '") + made + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0) {
            setenv("LOCPATH", made, 1);
            user = comma_locale();
        }
    }
    if (!user) {
        std::printf("%s: no locale with a decimal comma is installed; the user-locale checks are skipped\n",
                    program_invocation_short_name);
        return selftest::status();
    }
    // a program that asks for the user's locale gets it ...
    std::setlocale(LC_ALL, user);
    check(formatted("%.3f", 1.5) == "1,500", "setlocale to a decimal-comma locale does not change %f");
    std::setlocale(LC_ALL, "C");
    check_c_numbers("after going back to C");

    // ... but one that does not (every program of the suite) prints the same
    // whatever the user's environment says
    int fds[2];
    if (pipe(fds) == 0) {
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            setenv("LC_ALL", user, 1);
            setenv("LANG", user, 1);
            execl("/proc/self/exe", argv[0], "--print", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[128] = {};
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        check(n > 0 && std::string(buf) == "1.500 C\n", "a user's locale in the environment changes a program's output");
    }
    if (made_dir) {
        std::string remove = std::string("rm -rf '") + made + "'";
        if (std::system(remove.c_str()) != 0) check(false, "the locale made for this run could not be removed");
    }
    return selftest::status();
}
