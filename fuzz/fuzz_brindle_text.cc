// The input, split into lines, becomes string values and their conversions,
// paths to parse, texts to trim and the keys of nested hashes; the tree is
// copied, merged into itself, rendered and freed. Everything allocated must
// be released again, and the rendering must agree with its own length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brindle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size && lines.size() <= 16; i++) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(data[i] ? (char)data[i] : ' ');
    }
    while (lines.size() < 4) lines.emplace_back();

    vaduze *mm = vaduze_create();
    ut *root = ut_new_utthash(nullptr, mm);
    ut *list = uth_set(root, "list", ut_new_uttlist(nullptr, root));
    for (const std::string &line : lines) {
        const char *text = line.c_str();
        ut *s = utl_add_char(list, text);
        ut_bool(s);
        ut_int(s);
        ut_uint(s);
        ut *d = utl_add_double(list, ut_double(s));
        ut_int(d);
        ut_uint(d);
        ut_bool(d);

        tlist *parts = tlist_create(vaduze_free, mm);
        brd_parsepath(text, parts, mm);
        for (tlist_item *it = parts->head; it; it = it->next) {
            const char *p = (const char *)it->value;
            if (!*p || strchr(p, '/') || !strcmp(p, ".") || !strcmp(p, "..")) abort();
        }
        tlist_free(parts);

        char *copy = vaduze_strdup(mm, text);
        char *trimmed = brd_trim(copy);
        size_t n = strlen(trimmed);
        if (n && (trimmed[0] == ' ' || trimmed[n - 1] == ' ')) abort();
        vaduze_free(copy);
    }

    const char *k[4] = {lines[0].c_str(), lines[1].c_str(), lines[2].c_str(), lines[3].c_str()};
    if (ut *leaf = uth_path_create_(root, k[0], k[1], k[2], k[3], (const char *)nullptr)) {
        if (leaf->type != T_HASH) abort();
        uth_set_int(leaf, k[0], 1);
        uth_set_char(leaf, k[1], k[2]);
    }
    uth_path_get_(root, k[0], k[1], k[2], k[3], (const char *)nullptr);
    uth_path_get_(root, k[3], k[2], (const char *)nullptr);

    ut *copy = ut_copy(root, mm);
    uth_merge(root, copy);
    uth_merge(copy, uth_get(copy, k[0]));
    xstr *text = ut_xstr(root);
    if (strlen(text->s) != text->len) abort();
    xstr_free(text);
    ut_free(copy);
    ut_free(root);
    if (mm->totalloc != 0) abort();
    vaduze_destroy(mm);
    return 0;
}
