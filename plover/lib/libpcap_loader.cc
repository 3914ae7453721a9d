// Loads libpcap on first use (see libpcap_loader.h).
#include "libpcap_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <type_traits>

#ifndef PLOVER_LIBPCAP_SONAME
#error "PLOVER_LIBPCAP_SONAME names the libpcap to load (set by the build from the development library)"
#endif

namespace {

// Binds libpcap at run time: plover_libpcap_open resolves each function by name into a table, and
// plover_libpcap_get runs it once for the process and keeps the outcome. A successful load also
// publishes the table's address through this pointer, which plover_libpcap_loaded reads without
// starting a load. Null here means that no load has succeeded so far.
std::atomic<const plover_libpcap *> loaded{nullptr};

}  // namespace

bool plover_libpcap_open(const char *soname, plover_libpcap *api, std::string *why) {
    // RTLD_NOW makes unresolved symbols fail here, not at a later call; RTLD_LOCAL keeps the
    // library's symbols out of global lookup, so they are reached through the table.
    void *lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *err = dlerror();
        *why = std::string("live capture and BPF filters need libpcap, which cannot be loaded: ") +
               (err ? err : soname);
        return false;
    }
    bool ok = true;
    // After the first missing function the remaining calls do nothing, so *why names that function
    // and the later slots stay as they were.
    auto find = [&](const char *name, auto *slot) {
        if (!ok) return;
        void *fn = dlsym(lib, name);
        if (!fn) {
            *why = std::string("live capture and BPF filters need libpcap, and ") + soname + " lacks " + name;
            ok = false;
            return;
        }
        *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(fn);
    };
    find("pcap_create", &api->create);
    find("pcap_set_snaplen", &api->set_snaplen);
    find("pcap_set_promisc", &api->set_promisc);
    find("pcap_set_timeout", &api->set_timeout);
    find("pcap_set_immediate_mode", &api->set_immediate_mode);
    find("pcap_set_tstamp_precision", &api->set_tstamp_precision);
    find("pcap_get_tstamp_precision", &api->get_tstamp_precision);
    find("pcap_activate", &api->activate);
    find("pcap_statustostr", &api->statustostr);
    find("pcap_geterr", &api->geterr);
    find("pcap_datalink", &api->datalink);
    find("pcap_compile", &api->compile);
    find("pcap_setfilter", &api->setfilter);
    find("pcap_freecode", &api->freecode);
    find("pcap_next_ex", &api->next_ex);
    find("pcap_breakloop", &api->breakloop);
    find("pcap_stats", &api->stats);
    find("pcap_get_selectable_fd", &api->get_selectable_fd);
    find("pcap_open_dead", &api->open_dead);
    find("pcap_offline_filter", &api->offline_filter);
    find("pcap_close", &api->close);
    return ok;
}

const plover_libpcap *plover_libpcap_get(std::string *why) {
    struct Once {
        plover_libpcap api{};
        std::string why;
        bool ok;
        Once() : ok(plover_libpcap_open(PLOVER_LIBPCAP_SONAME, &api, &why)) {
            // The release store pairs with the acquire load in plover_libpcap_loaded: a thread
            // that sees the address also sees the filled table.
            if (ok) loaded.store(&api, std::memory_order_release);
        }
    };
    static Once once;   // loaded once, whichever thread asks first
    // A failed load is kept too, so later calls repeat its reason without another attempt.
    if (!once.ok) {
        if (why) *why = once.why;
        return nullptr;
    }
    return &once.api;
}

const plover_libpcap *plover_libpcap_loaded(void) { return loaded.load(std::memory_order_acquire); }
