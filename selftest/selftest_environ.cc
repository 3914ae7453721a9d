// selftest_environ: setting, reading, overwriting and removing environment
// variables, and the environment a child process sees.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "selftest.h"

using selftest::check;

// Takes one environment variable through being set, kept, overwritten, emptied and removed, and
// compares what getenv, the environ array and a freshly started shell say of it. The checks in
// main share that variable and run in order, since several rely on the value an earlier one left.
// The shell is given this process's environ as it stands at the call, so it shows whether setenv
// and unsetenv changed the list that exec passes on.
extern char **environ;

namespace {

// A variable that is not set gives false even when value is empty, so an empty value and a missing
// one stay apart.
bool is(const char *name, const char *value) {
    const char *v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// What a child started with exec sees of a variable: its value, or "<unset>".
std::string seen_by_child(const char *name) {
    int fds[2];
    if (pipe(fds) != 0) return "<no pipe>";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // The +set form yields "set" for an empty value too, so only a missing variable prints
        // "<unset>". The name goes into the script as it is and must be a plain shell identifier.
        std::string script = std::string("if [ \"${") + name + "+set}\" = set ]; then printf %s \"$" + name +
                             "\"; else printf '<unset>'; fi";
        execle("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr), environ);
        _exit(127);
    }
    // While the parent holds a write end, read never reports the end of the pipe and the loop
    // below would hang.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    // Waiting comes after the pipe is drained, as a child blocked on a full pipe would never exit.
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "<child failed>";
    return out;
}

}  // namespace

int main() {
    const char *name = "SELFTEST_ENVIRON_VALUE";
    unsetenv(name);
    check(std::getenv(name) == nullptr, "a variable removed before the start is still set");

    check(setenv(name, "first", 1) == 0, "setenv failed");
    check(is(name, "first"), "getenv does not give what setenv set");
    // With overwrite 0, setenv still returns 0 when the variable exists; only the value shows that
    // nothing was replaced.
    check(setenv(name, "second", 0) == 0 && is(name, "first"), "setenv without overwrite replaced the value");
    check(setenv(name, "third", 1) == 0 && is(name, "third"), "setenv with overwrite kept the old value");
    check(setenv(name, "", 1) == 0 && is(name, ""), "an empty value is not kept as empty");
    check(setenv(name, "a=b c", 1) == 0 && is(name, "a=b c"), "a value with = and a space is not kept whole");

    errno = 0;
    check(setenv("", "x", 1) == -1 && errno == EINVAL, "setenv accepts an empty name");
    errno = 0;
    check(setenv("A=B", "x", 1) == -1 && errno == EINVAL, "setenv accepts a name with =");

    // The value is still "a=b c" from above, because the two refused calls used other names.
    check(seen_by_child(name) == "a=b c", "a child does not see a variable set before it started");
    check(unsetenv(name) == 0 && std::getenv(name) == nullptr, "unsetenv left the variable set");
    check(seen_by_child(name) == "<unset>", "a child sees a variable removed before it started");
    check(unsetenv(name) == 0, "removing a variable that is not set fails");

    // the environment list and getenv agree
    check(setenv(name, "listed", 1) == 0, "setenv failed");
    bool listed = false;
    for (char **e = environ; *e; e++)
        if (std::strcmp(*e, "SELFTEST_ENVIRON_VALUE=listed") == 0) listed = true;
    check(listed, "environ does not list a variable set by setenv");
    unsetenv(name);
    return selftest::status();
}
