// selftest_alloc: allocations of no bytes, sizes that overflow, realloc
// growing and shrinking with the contents kept, and the alignment of what
// malloc returns, which the suite's records and huge-page blocks rely on.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "selftest.h"

using selftest::check;

namespace {

bool aligned(const void *p, size_t to) { return reinterpret_cast<uintptr_t>(p) % to == 0; }

// Hidden from the compiler, so that it cannot fold a call away.
volatile size_t opaque_huge = SIZE_MAX / 2 + 1;
volatile size_t opaque_all = SIZE_MAX - 64;

}  // namespace

int main() {
    // no bytes: null or a pointer of its own that free takes
    void *a = std::malloc(0), *b = std::malloc(0);
    check(!a || !b || a != b, "two allocations of no bytes share a pointer");
    std::free(a);
    std::free(b);
    void *c = std::calloc(0, 16);
    std::free(c);

    // sizes that overflow fail cleanly
    errno = 0;
    check(std::calloc(opaque_huge, 4) == nullptr, "calloc of two counts whose product overflows succeeded");
    check(errno == ENOMEM, "a calloc that overflows does not say ENOMEM");
    errno = 0;
    check(std::malloc(opaque_all) == nullptr && errno == ENOMEM, "malloc of nearly all the address space succeeded");
    void *keep = std::malloc(16);
    check(keep != nullptr, "malloc of 16 bytes failed");
    if (keep) {
        void *moved = std::realloc(keep, opaque_all);
        check(moved == nullptr, "realloc to nearly all the address space succeeded");
        // a failed realloc leaves the block as it was
        if (moved)
            std::free(moved);
        else
            std::free(keep);
    }

    // realloc keeps the contents, growing and shrinking
    unsigned char *buf = static_cast<unsigned char *>(std::malloc(100));
    check(buf != nullptr, "malloc of 100 bytes failed");
    if (buf) {
        for (int i = 0; i < 100; i++) buf[i] = static_cast<unsigned char>(i * 7);
        unsigned char *grown = static_cast<unsigned char *>(std::realloc(buf, 1 << 20));
        check(grown != nullptr, "realloc growing to 1 MiB failed");
        if (grown) {
            bool same = true;
            for (int i = 0; i < 100; i++) same = same && grown[i] == static_cast<unsigned char>(i * 7);
            check(same, "realloc growing lost the contents");
            std::memset(grown + 100, 0xab, (1 << 20) - 100);
            unsigned char *shrunk = static_cast<unsigned char *>(std::realloc(grown, 50));
            check(shrunk != nullptr, "realloc shrinking failed");
            if (shrunk) {
                bool kept = true;
                for (int i = 0; i < 50; i++) kept = kept && shrunk[i] == static_cast<unsigned char>(i * 7);
                check(kept, "realloc shrinking lost the contents");
                buf = shrunk;
            } else {
                buf = grown;
            }
        }
        std::free(buf);
    }
    void *fresh = std::realloc(nullptr, 32);
    check(fresh != nullptr, "realloc of a null pointer does not allocate");
    std::free(fresh);

    // alignment: every size gets what any object needs; large blocks on
    // huge-page boundaries when asked
    for (size_t size : {1, 3, 8, 13, 24, 40, 100, 4096, 65537}) {
        void *p = std::malloc(size);
        check(p && aligned(p, alignof(std::max_align_t)), "malloc returned a block not aligned for every object");
        std::free(p);
    }
    check(alignof(std::max_align_t) >= 8, "the largest alignment is under 8 bytes");
    void *huge = std::aligned_alloc(size_t(2) << 20, size_t(4) << 20);
    check(huge && aligned(huge, size_t(2) << 20), "aligned_alloc on a 2 MiB boundary failed");
    std::free(huge);
    void *page = nullptr;
    long pagesize = sysconf(_SC_PAGESIZE);
    check(pagesize > 0 && posix_memalign(&page, size_t(pagesize), 3 * size_t(pagesize)) == 0 &&
              aligned(page, size_t(pagesize)),
          "posix_memalign on a page boundary failed");
    std::free(page);
    return selftest::status();
}
