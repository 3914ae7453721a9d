// RTMFP, Adobe's secure media flow protocol: its payload is encrypted, so the
// handshake is known only by the sizes of its first datagrams.
#include "rvl_module.h"

using namespace ravelin;

RVL_SKIP_UNLESS(length_is(d, 100) || length_is(d, 228) || length_is(d, 68));
bool match_rtmfp(rvl_data_t *d, rvl_module_t *) {
    return lengths_are(d, 100, 180) || lengths_are(d, 228, 68) || lengths_are(d, 68, 68);
}

static rvl_module_t rvl_rtmfp = {RVL_PROTO_UDP_RTMFP, RVL_CATEGORY_STREAMING, "RTMFP", 12, match_rtmfp};

void register_rtmfp(RVLModuleMap *mod_map) { register_protocol(&rvl_rtmfp, mod_map); }
