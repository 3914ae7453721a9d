/*
 * Each output format adds itself to one shared list through a static object; lookup by name and
 * the sorted listing read it.
 */
#include <algorithm>

#include "output.h"

namespace {

// built on first use, so registrations from any file's initialisers find it
std::vector<const output_type_t *> &registry() {
    static std::vector<const output_type_t *> formats;
    return formats;
}

}  // namespace

// Only the pointer is kept, so the format must outlive every lookup.
output_registration::output_registration(const output_type_t *format) { registry().push_back(format); }

const output_type_t *output_find(const std::string &name) {
    for (const output_type_t *f : registry())
        if (name == f->name) return f;
    return nullptr;
}

std::vector<const output_type_t *> output_formats() {
    std::vector<const output_type_t *> formats = registry();
    // The std::string makes this compare characters; two bare char pointers would compare
    // addresses.
    std::sort(formats.begin(), formats.end(),
              [](const output_type_t *a, const output_type_t *b) { return std::string(a->name) < b->name; });
    return formats;
}
