// A minimal host for the trace module: the globals, an error reporter that
// records what it was told, a two-entry builtin table and plain allocation.
#pragma once

#include <string>
#include <vector>

#include "quern_host.h"

struct HostError {
    int status;
    int errnum;
    std::string message;
};

// Every report of quern_error, oldest first.
extern std::vector<HostError> host_errors;

// Builtins of the table ("define" and "dnl") and one that is not in it.
extern quern_builtin_func *const host_builtin_define;
extern quern_builtin_func *const host_builtin_dnl;
extern quern_builtin_func *const host_builtin_unlisted;

// Puts every global back to its start value and forgets the reports.
void host_reset();
