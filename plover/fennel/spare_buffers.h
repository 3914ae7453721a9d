// The buffers of closed readers, kept for the next reader that asks for one
// of the same size: a process that opens one file again and again (a trace
// read range by range) reads into pages it has touched before, not into fresh
// ones that the kernel zeroes on a fault each. fennel's buffered source keeps
// its buffers here and plover its windows; not installed.
#ifndef FENNEL_SPARE_BUFFERS_H
#define FENNEL_SPARE_BUFFERS_H

#include <cstdlib>
#include <mutex>
#include <utility>

namespace fennel {

// At most N buffers, each given back by free().
template <unsigned N>
class SpareBuffers {
public:
    // A kept buffer of exactly bytes, else one from make(bytes) (null when
    // that fails).
    template <typename Make>
    void *take(size_t bytes, Make make) {
        {
            std::lock_guard<std::mutex> hold(m_);
            for (Kept &k : kept_)
                if (k.p && k.bytes == bytes) {
                    void *p = k.p;
                    k.p = nullptr;
                    return p;
                }
        }
        return make(bytes);
    }
    void give(void *p, size_t bytes) {
        if (!p) return;
        {
            std::lock_guard<std::mutex> hold(m_);
            for (Kept &k : kept_)
                if (!k.p) {
                    k = {p, bytes};
                    return;
                }
            // full: the newest takes the place of an older one, in turn
            Kept &k = kept_[next_];
            next_ = (next_ + 1) % N;
            std::swap(k.p, p);
            k.bytes = bytes;
        }
        std::free(p);
    }

private:
    struct Kept {
        void *p;
        size_t bytes;
    };
    std::mutex m_;
    unsigned next_ = 0;
    Kept kept_[N] = {};
};

}  // namespace fennel

#endif
