// Traceroute over UDP: the "iVMG" probes of one tool, the fixed-size probes
// of two measurement projects (Path, 42 bytes; @ABC, 82 bytes) left
// unanswered, and classic probes to port 33435 whose payload starts with two
// bytes then 00 00.
#include "rvl_module.h"

using namespace ravelin;

static bool match_ea_traceroute(uint32_t payload, uint32_t len) { return len == 42 && word_is(payload, "Path"); }

static bool match_planetlab_traceroute(uint32_t payload, uint32_t len) {
    return len == 82 && word_is(payload, "@ABC");
}

static bool match_classic_probe_head(uint32_t payload) { return word_bytes(payload, ANY, ANY, 0x00, 0x00); }

RVL_SKIP_UNLESS(leads_with(d, 'i') || length_is(d, 42) || length_is(d, 82) || port_is(d, 33435));
bool match_traceroute(rvl_data_t *d, rvl_module_t *) {
    const uint32_t p0 = d->payload[0], p1 = d->payload[1];
    const uint32_t l0 = d->payload_len[0], l1 = d->payload_len[1];
    if (match_str_either(d, "iVMG")) return true;
    if ((match_ea_traceroute(p0, l0) && silent(d, 1)) || (match_ea_traceroute(p1, l1) && silent(d, 0))) return true;
    if ((match_planetlab_traceroute(p0, l0) && silent(d, 1)) || (match_planetlab_traceroute(p1, l1) && silent(d, 0)))
        return true;
    if (silent(d, 0)) return match_classic_probe_head(p1) && (l1 == 8 || l1 == 16) && port_is(d, 33435);
    // probes of 8 bytes are only accepted in direction 1
    if (silent(d, 1)) return match_classic_probe_head(p0) && l0 == 16 && port_is(d, 33435);
    return false;
}

static rvl_module_t rvl_traceroute = {RVL_PROTO_UDP_TRACEROUTE, RVL_CATEGORY_MONITORING, "Traceroute_UDP", 2,
                                      match_traceroute};

void register_traceroute(RVLModuleMap *mod_map) { register_protocol(&rvl_traceroute, mod_map); }
