// Trace lines built from arbitrary flags, quotes, names, arguments and
// expansions. Input: flag letters, then NUL-separated fields: a limit byte,
// the left and right quotes, the macro name, the arguments and the expansion
// (the last field). An argument starting with byte 1 is the builtin "define".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quern_debug.h"
#include "quern_test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) fields.emplace_back();
        else fields.back() += char(data[i]);
    }
    while (fields.size() < 6) fields.emplace_back();

    host_reset();
    int level = debug_decode(fields[0].c_str());
    if (level < 0) level = QUERN_DEBUG_VERBOSE;
    debug_level = level;
    max_debug_argument_length = fields[1].empty() ? 0 : (unsigned char)fields[1][0] % 16;
    lquote = fields[2].c_str();
    rquote = fields[3].c_str();
    current_line = int(size % 3);
    expansion_level = int(size % 7);
    const std::string &name = fields[4];
    const std::string &expansion = fields.back();

    std::vector<quern_token> tokens;
    tokens.push_back({QUERN_TOKEN_TEXT, name.c_str(), nullptr});
    for (size_t i = 5; i + 1 < fields.size(); i++) {
        if (!fields[i].empty() && fields[i][0] == 1) tokens.push_back({QUERN_TOKEN_FUNC, nullptr, host_builtin_define});
        else tokens.push_back({QUERN_TOKEN_TEXT, fields[i].c_str(), nullptr});
    }
    std::vector<quern_token *> argv;
    for (auto &t : tokens) argv.push_back(&t);

    char *text = nullptr;
    size_t len = 0;
    debug = open_memstream(&text, &len);
    if (!debug) return 0;
    trace_prepre(name.c_str(), 1);
    trace_pre(name.c_str(), 2, int(argv.size()), argv.data());
    trace_post(name.c_str(), 2, int(argv.size()), expansion.c_str());
    debug_message_prefix();
    std::fclose(debug);
    debug = nullptr;

    // every trace point ends its output with a complete line
    if (len < 11 || std::memcmp(text, "querntrace:", 11) != 0 || !std::strstr(text, "\nquerndebug:")) std::abort();
    std::free(text);
    return 0;
}
