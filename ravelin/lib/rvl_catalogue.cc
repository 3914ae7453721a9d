// Printed names of the categories; the protocols' names come from their
// modules (rvl_registry.cc).
#include "ravelin.h"

namespace {

const char *const category_names[] = {
    "Web",           "Chat",           "Mail",          "P2P",           "P2P_Structure",
    "Key_Exchange",  "ECommerce",      "Gaming",        "Encryption",    "Measurement",
    "News",          "Malware",        "Security",      "Antispam",      "VOIP",
    "Tunnelling",    "NAT_Traversal",  "Streaming",     "Services",      "Databases",
    "File_Transfer", "Remote_Access",  "Telco_Services", "P2PTV",        "Revision_Control",
    "Logging",       "Printing",       "Translation",   "CDN",           "Cloud",
    "Notification",  "Serialisation",  "Broadcast",     "Location",      "Caching",
    "Mobile_App",    "ICMP",           "Mixed",         "No_Payload",    "Unsupported",
    "Unknown",       "Uncategorised",
};
static_assert(sizeof(category_names) / sizeof(category_names[0]) == RVL_CATEGORY_LAST,
              "one printed name per category");

}  // namespace

extern "C" const char *rvl_print_category(rvl_category_t category) {
    // the value may come from anywhere, so it is compared as a plain number
    const long value = static_cast<long>(category);
    if (value < 0 || value >= static_cast<long>(RVL_CATEGORY_LAST)) return "Invalid_Category";
    return category_names[value];
}
