// Windows Messenger spam: DCE/RPC datagram requests (04 00 28 00) to the
// messenger service, answered by a reject (04 02 08 00) or not answered.
#include "rvl_module.h"

using namespace ravelin;

static constexpr Pattern messenger_request = Pattern::of(0x04, 0x00, 0x28, 0x00);
static constexpr Pattern messenger_reject = Pattern::of(0x04, 0x02, 0x08, 0x00);

RVL_SKIP_UNLESS(leads_with(d, 0x04));
bool match_winmessage(rvl_data_t *d, rvl_module_t *) {
    if (match_str_both(d, messenger_request, messenger_reject)) return true;
    return match_str_either(d, messenger_request) && either_silent(d);
}

static rvl_module_t rvl_winmessage = {RVL_PROTO_UDP_WIN_MESSAGE, RVL_CATEGORY_MALWARE, "WindowsMessenger", 10,
                                      match_winmessage};

void register_winmessage(RVLModuleMap *mod_map) { register_protocol(&rvl_winmessage, mod_map); }
