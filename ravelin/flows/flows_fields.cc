// The record's fields, listed once: each field's name, its kind and how its
// value is read from a record. Every writer (bastion's text, CSV and JSON
// lines, the Python module, the tests) loops over this table, so a new field
// is one line here. Beside it the text forms of times, payload words and
// transport protocols that the fields print with.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "flows_internal_text.h"
#include "ravelin_flows.h"

namespace {

using Record = rvl_flows_record_t;

constexpr long kNano = 1000000000L;

// The separator of a list's names in text and CSV.
constexpr char kListSeparator = '|';

// One field: the public part first (handed out by address), then the reader
// of its value, one by kind.
struct Field {
    // field_of turns the address of this member back into the Field around it, so it has to stay
    // the first one.
    rvl_flows_field_t pub;
    // Only the readers that belong to pub.kind are set. rvl_flows_field_text picks the reader by
    // kind and calls it without a null check, so kind and reader must agree.
    const char *(*string)(const Record &) = nullptr;
    uint64_t (*number)(const Record &) = nullptr;
    struct timespec (*time)(const Record &) = nullptr;
    uint32_t (*word)(const Record &) = nullptr;
    uint8_t (*flags)(const Record &) = nullptr;             // TCP flags
    size_t (*count)(const Record &) = nullptr;              // a list: its names
    const char *(*item)(const Record &, size_t) = nullptr;
};

// This helper and its siblings below set a kind together with its reader, so a table line cannot
// give one without the other.
constexpr Field string_field(const char *name, const char *(*get)(const Record &), bool explain = false) {
    Field f{{name, RVL_FLOWS_KIND_STRING, explain}};
    f.string = get;
    return f;
}
// Getters widen smaller integers to uint64_t, so one reader type and put_number serve every
// numeric field.
constexpr Field number_field(const char *name, uint64_t (*get)(const Record &), bool explain = false) {
    Field f{{name, RVL_FLOWS_KIND_NUMBER, explain}};
    f.number = get;
    return f;
}
constexpr Field time_field(const char *name, struct timespec (*get)(const Record &)) {
    Field f{{name, RVL_FLOWS_KIND_TIME, false}};
    f.time = get;
    return f;
}
// Uses the same reader as time_field; the kind alone tells the two apart, and it keeps a duration
// from being written as a calendar date.
constexpr Field duration_field(const char *name, struct timespec (*get)(const Record &)) {
    Field f{{name, RVL_FLOWS_KIND_DURATION, false}};
    f.time = get;
    return f;
}
constexpr Field word_field(const char *name, uint32_t (*get)(const Record &)) {
    Field f{{name, RVL_FLOWS_KIND_HEX_WORD, false}};
    f.word = get;
    return f;
}
constexpr Field flags_field(const char *name, uint8_t (*get)(const Record &)) {
    Field f{{name, RVL_FLOWS_KIND_TCP_FLAGS, false}};
    f.flags = get;
    return f;
}
// put_list asks count first and calls item only for indexes below it, so count has to return 0
// when the record has no array of names.
constexpr Field list_field(const char *name, size_t (*count)(const Record &),
                           const char *(*item)(const Record &, size_t), bool explain = false) {
    Field f{{name, RVL_FLOWS_KIND_LIST, explain}};
    f.count = count;
    f.item = item;
    return f;
}

constexpr bool kExplain = true;

// The order is bastion's; the fields of the explain option are printed only
// with it.
const Field kFields[] = {
    string_field("protocol", [](const Record &r) { return r.protocol; }),
    string_field("category", [](const Record &r) { return r.category; }),
    number_field("transport", [](const Record &r) { return uint64_t(r.transport); }),
    string_field("client_ip", [](const Record &r) { return static_cast<const char *>(r.client_ip); }),
    number_field("client_port", [](const Record &r) { return uint64_t(r.client_port); }),
    string_field("server_ip", [](const Record &r) { return static_cast<const char *>(r.server_ip); }),
    number_field("server_port", [](const Record &r) { return uint64_t(r.server_port); }),
    time_field("first_seen", [](const Record &r) { return r.first_seen; }),
    time_field("last_seen", [](const Record &r) { return r.last_seen; }),
    number_field("client_packets", [](const Record &r) { return r.client_packets; }),
    number_field("server_packets", [](const Record &r) { return r.server_packets; }),
    number_field("client_bytes", [](const Record &r) { return r.client_bytes; }),
    number_field("server_bytes", [](const Record &r) { return r.server_bytes; }),
    number_field("client_observed", [](const Record &r) { return uint64_t(r.client_observed); }),
    number_field("server_observed", [](const Record &r) { return uint64_t(r.server_observed); }),
    word_field("client_payload", [](const Record &r) { return r.client_payload; }),
    word_field("server_payload", [](const Record &r) { return r.server_payload; }),
    number_field("client_payload_len", [](const Record &r) { return uint64_t(r.client_payload_len); }),
    number_field("server_payload_len", [](const Record &r) { return uint64_t(r.server_payload_len); }),
    duration_field("duration", [](const Record &r) { return r.duration; }),
    string_field("transport_name", [](const Record &r) { return static_cast<const char *>(r.transport_name); }),
    string_field("community_id", [](const Record &r) { return static_cast<const char *>(r.community_id); }),
    number_field("priority", [](const Record &r) { return uint64_t(r.priority); }, kExplain),
    list_field(
        "also_matched", [](const Record &r) { return r.also_matched ? r.also_matched_count : 0; },
        [](const Record &r, size_t i) { return r.also_matched[i]; }, kExplain),
    // what flow collectors report
    string_field("end_reason", [](const Record &r) { return r.end_reason; }),
    flags_field("client_tcp_flags", [](const Record &r) { return r.client_tcp_flags; }),
    flags_field("server_tcp_flags", [](const Record &r) { return r.server_tcp_flags; }),
    number_field("client_ip_bytes", [](const Record &r) { return r.client_ip_bytes; }),
    number_field("server_ip_bytes", [](const Record &r) { return r.server_ip_bytes; }),
    number_field("client_payload_bytes", [](const Record &r) { return r.client_payload_bytes; }),
    number_field("server_payload_bytes", [](const Record &r) { return r.server_payload_bytes; }),
    number_field("input", [](const Record &r) { return uint64_t(r.input); }),
    number_field("flow_index", [](const Record &r) { return r.flow_index; }),
    number_field("vlan", [](const Record &r) { return uint64_t(r.vlan); }),
};
constexpr size_t kFieldTotal = sizeof kFields / sizeof kFields[0];
// This checks the number of fields, not their order. A field's position is the index that
// rvl_flows_field takes, so a line inserted in the middle moves every later field, while one added
// at the end moves none.
static_assert(kFieldTotal >= RVL_FLOWS_FIELD_COUNT + RVL_FLOWS_EXPLAIN_FIELD_COUNT,
              "the fields of the first table stay where they were");

// Writes into buf as far as it reaches, always counting the whole length,
// so that the caller learns what a cut text would have needed.
class Out {
public:
    // buf may be null when size is 0: nothing is then written and only the length is counted.
    Out(char *buf, size_t size) : buf_(buf), size_(size) {}
    void put(char c) {
        // The last byte is kept for the terminator, hence the + 1; writing it this way also avoids
        // the wrap that size_ - 1 would have at size 0.
        if (len_ + 1 < size_) buf_[len_] = c;
        len_++;
    }
    void put(const char *s, size_t n) {
        // The test comes before the subtraction, so size_ - 1 - len_ cannot wrap. With size 8 and
        // a text of 10, 7 bytes are copied and len_ still becomes 10.
        if (len_ + 1 < size_) std::memcpy(buf_ + len_, s, std::min(n, size_ - 1 - len_));
        len_ += n;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    // Ends the text after the last byte that fitted and returns the full length without the
    // terminator, so a result of size or more means the text was cut.
    size_t finish() {
        if (size_) buf_[std::min(len_, size_ - 1)] = '\0';
        return len_;
    }

private:
    char *buf_;
    size_t size_;
    size_t len_ = 0;
};

void put_number(Out &out, uint64_t v) {
    // The largest 64-bit value has 20 digits, and no terminator is stored here.
    char digits[20];
    size_t n = 0;
    // Digits come out lowest first and are then written backwards. The loop runs at least once, so
    // 0 gives "0" and not an empty text.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out.put(digits[--n]);
}

void put_csv(Out &out, const char *s) {
    // Only a text holding a comma, a quote or a line break is quoted; others go out as they are.
    // Inside the quotes a quote is doubled, so a"b becomes "a""b".
    if (!std::strpbrk(s, ",\"\r\n")) {
        out.put(s);
        return;
    }
    out.put('"');
    for (; *s; s++) {
        if (*s == '"') out.put('"');
        out.put(*s);
    }
    out.put('"');
}

// The field texts are ASCII (names, addresses, numbers): only quotes,
// backslashes and control characters need escaping.
void put_json(Out &out, const char *s) {
    out.put('"');
    for (; *s; s++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out.put('\\');
            out.put(char(c));
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out.put(esc);
        } else {
            out.put(char(c));
        }
    }
    out.put('"');
}

void put_string(Out &out, const char *s, rvl_flows_format_t format) {
    // A null text is written as an empty one, which in JSON still gives a pair of quotes, so the
    // value is not missing there.
    if (!s) s = "";
    switch (format) {
        case RVL_FLOWS_FORMAT_CSV: put_csv(out, s); break;
        case RVL_FLOWS_FORMAT_JSON: put_json(out, s); break;
        default: out.put(s); break;
    }
}

void put_list(Out &out, const Field &f, const Record &r, rvl_flows_format_t format) {
    const size_t n = f.count(r);
    if (format == RVL_FLOWS_FORMAT_JSON) {
        out.put('[');
        for (size_t i = 0; i < n; i++) {
            if (i) out.put(',');
            put_json(out, f.item(r, i));
        }
        out.put(']');
        return;
    }
    // joined by the separator; in CSV quoted as a whole where a name needs it
    bool quote = false;
    // Looks through all names before anything is written, since the opening quote has to come
    // first. The format test in the loop condition keeps plain text from ever being quoted.
    for (size_t i = 0; i < n && format == RVL_FLOWS_FORMAT_CSV; i++) quote |= std::strpbrk(f.item(r, i), ",\"\r\n") != nullptr;
    if (!quote) {
        for (size_t i = 0; i < n; i++) {
            if (i) out.put(kListSeparator);
            out.put(f.item(r, i));
        }
        return;
    }
    // One pair of quotes goes round the whole list, not round each name: the names "a,b" and "c"
    // give "a,b|c" as a single CSV cell.
    out.put('"');
    for (size_t i = 0; i < n; i++) {
        if (i) out.put(kListSeparator);
        for (const char *s = f.item(r, i); *s; s++) {
            if (*s == '"') out.put('"');
            out.put(*s);
        }
    }
    out.put('"');
}

// The flags as flow tools print them, highest bit first.
void put_tcp_flags(Out &out, uint8_t flags, const Record &r, rvl_flows_format_t format) {
    // JSON gets the flag byte as a number whatever the transport is, so the value is never left
    // empty there.
    if (format == RVL_FLOWS_FORMAT_JSON) {
        put_number(out, flags);
        return;
    }
    // Text and CSV leave the value empty for anything but TCP (protocol 6), which sets it apart
    // from a TCP flow without flags, written as eight dots.
    if (r.transport != 6) return;
    static const char kLetters[] = "CEUAPRSF";
    // Each bit has a fixed column, with a dot where it is clear: 0x12 has bits 4 and 1 set and
    // gives "...A..S.".
    for (int bit = 7; bit >= 0; bit--) out.put(flags & (1u << bit) ? kLetters[7 - bit] : '.');
}

const Field *field_of(const rvl_flows_field_t *pub) {
    // pub is the first member of a Field of the table
    const Field *f = reinterpret_cast<const Field *>(pub);
    // A pointer that is not into the table, null included, gives null here, and
    // rvl_flows_field_text then answers with an empty text.
    return f >= kFields && f < kFields + kFieldTotal ? f : nullptr;
}

}  // namespace

extern "C" {

size_t rvl_flows_field_count(void) { return kFieldTotal; }

// The result points into the constant table, so it stays valid and must not be freed. Null past
// the end lets a caller loop without asking for the count.
const rvl_flows_field_t *rvl_flows_field(size_t i) { return i < kFieldTotal ? &kFields[i].pub : nullptr; }

// Compares whole names, case included, one after the other; an unknown or null name gives null.
const rvl_flows_field_t *rvl_flows_field_named(const char *name) {
    if (!name) return nullptr;
    for (const Field &f : kFields)
        if (std::strcmp(f.pub.name, name) == 0) return &f.pub;
    return nullptr;
}

const char *rvl_flows_field_name(size_t i) { return i < kFieldTotal ? kFields[i].pub.name : nullptr; }

// Finds the Field behind the public part, reads the value with the reader of its kind and writes
// it through Out. The result is the full length even if buf was too small, so a caller can compare
// it with size and call again with more room.
size_t rvl_flows_field_text(const rvl_flows_field_t *field, const rvl_flows_record_t *record,
                            const rvl_flows_text_options_t *options, char *buf, size_t size) {
    const Field *f = field_of(field);
    if (!f || !record || !options) {
        if (buf && size) buf[0] = '\0';
        return 0;
    }
    // A null buf is treated as size 0, so the call then only measures the text.
    Out out(buf, buf ? size : 0);
    const Record &r = *record;
    const rvl_flows_format_t format = options->format;
    switch (f->pub.kind) {
        case RVL_FLOWS_KIND_STRING: put_string(out, f->string(r), format); break;
        case RVL_FLOWS_KIND_NUMBER: put_number(out, f->number(r)); break;
        case RVL_FLOWS_KIND_TIME:
        case RVL_FLOWS_KIND_DURATION: {
            char t[64];
            // Whole nanoseconds win over iso_time, and they are written bare in every format, for
            // times and durations alike.
            if (options->digits == RVL_FLOWS_DIGITS_NS) {
                rvl_flows_format_time_ns(t, sizeof t, f->time(r));
                out.put(t);
                break;
            }
            // Only a point in time has a calendar form; a duration stays in seconds even when ISO
            // times are asked for.
            const bool iso = options->iso_time && f->pub.kind == RVL_FLOWS_KIND_TIME;
            (iso ? rvl_flows_format_time_iso : rvl_flows_format_time)(t, sizeof t, f->time(r), options->digits);
            // an ISO time is a string in JSON; an epoch time is a number
            if (iso && format == RVL_FLOWS_FORMAT_JSON)
                put_json(out, t);
            else
                out.put(t);
            break;
        }
        case RVL_FLOWS_KIND_HEX_WORD: {
            char w[11];
            // w holds exactly what the formatter writes: "0x", eight hex digits and the
            // terminator. In JSON the word has to be quoted, since JSON has no hex numbers.
            rvl_flows_format_payload(w, f->word(r));
            if (format == RVL_FLOWS_FORMAT_JSON)
                put_json(out, w);
            else
                out.put(w);
            break;
        }
        case RVL_FLOWS_KIND_LIST: put_list(out, *f, r, format); break;
        case RVL_FLOWS_KIND_TCP_FLAGS: put_tcp_flags(out, f->flags(r), r, format); break;
    }
    return out.finish();
}

const rvl_flows_record_t *rvl_flows_record_text(rvl_flows_t *h) { return rvl_flows_text_in_hand(h); }

char *rvl_flows_format_time(char *buf, size_t size, struct timespec ts, int digits) {
    if (!buf || !size) return nullptr;
    buf[0] = '\0';
    // nanoseconds out of their range, or seconds whose magnitude has no
    // positive counterpart, have no epoch form
    if (ts.tv_nsec < 0 || ts.tv_nsec >= kNano) return nullptr;
    // Only with zero nanoseconds is the smallest time_t a problem: otherwise the code below
    // negates sec + 1, which fits.
    if (ts.tv_sec == std::numeric_limits<time_t>::min() && ts.tv_nsec == 0) return nullptr;
    const char *sign = "";
    long long sec = ts.tv_sec;
    long nsec = ts.tv_nsec;
    if (sec < 0) {
        sign = "-";
        // tv_nsec counts forward from tv_sec even before 1970, so the fraction has to be turned
        // round to print a sign and a magnitude. -1.5 s arrives as -2 and 500000000 and becomes 1
        // and 500000000 behind the minus; -0.25 s arrives as -1 and 750000000 and becomes 0 and
        // 250000000.
        if (nsec > 0) {
            sec = -(sec + 1);
            nsec = kNano - nsec;
        } else {
            sec = -sec;
        }
    }
    // There are just two precisions: 9 or more gives nanoseconds, anything less gives
    // microseconds, with the rest cut off and not rounded.
    if (digits >= 9)
        std::snprintf(buf, size, "%s%lld.%09ld", sign, sec, nsec);
    else
        std::snprintf(buf, size, "%s%lld.%06ld", sign, sec, nsec / 1000);
    return buf;
}

char *rvl_flows_format_time_ns(char *buf, size_t size, struct timespec ts) {
    if (!buf || !size) return nullptr;
    buf[0] = '\0';
    if (ts.tv_nsec < 0 || ts.tv_nsec >= kNano) return nullptr;
    // a time_t of seconds in nanoseconds may pass 64 bits
    __int128 ns = __int128(ts.tv_sec) * kNano + ts.tv_nsec;
    const bool negative = ns < 0;
    // The magnitude is taken in the unsigned type, so the digit loop needs no care for signs. -2 s
    // and 500000000 ns make -1500000000, written as a minus and the digits of 1500000000.
    unsigned __int128 v = negative ? -static_cast<unsigned __int128>(ns) : static_cast<unsigned __int128>(ns);
    // A 128-bit value has at most 39 digits, so the array cannot overflow.
    char digits[48];
    size_t n = 0;
    do {
        digits[n++] = char('0' + int(v % 10));
        v /= 10;
    } while (v);
    Out out(buf, size);
    if (negative) out.put('-');
    while (n) out.put(digits[--n]);
    out.finish();
    return buf;
}

char *rvl_flows_format_time_iso(char *buf, size_t size, struct timespec ts, int digits) {
    if (!buf || !size) return nullptr;
    buf[0] = '\0';
    if (ts.tv_nsec < 0 || ts.tv_nsec >= kNano) return nullptr;
    time_t sec = ts.tv_sec;
    struct tm tm;
    // gmtime_r fails when the year does not fit its int; the epoch form is written then, so the
    // caller still gets a time.
    if (!gmtime_r(&sec, &tm)) return rvl_flows_format_time(buf, size, ts, digits);
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // No borrowing is needed before 1970, because the date comes from the same rounded-down second
    // that tv_nsec counts from: -2 and 500000000 give 1969-12-31T23:59:58.500000Z with six digits.
    if (digits >= 9)
        std::snprintf(buf, size, "%s.%09ldZ", date, long(ts.tv_nsec));
    else
        std::snprintf(buf, size, "%s.%06ldZ", date, long(ts.tv_nsec / 1000));
    return buf;
}

// Prints the bytes in the order they lie in memory, not the word's numeric value: on a
// little-endian machine 0x20544547 gives 0x47455420. buf needs room for 11 characters.
char *rvl_flows_format_payload(char *buf, uint32_t word) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&word);
    std::snprintf(buf, 11, "0x%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    return buf;
}

// Protocols without a name here are written as their number, so the text is never empty. buf needs
// 12 bytes; the longest name, "ipv6-icmp", takes 10 with its terminator.
char *rvl_flows_transport_name(char *buf, uint8_t proto) {
    const char *name = nullptr;
    switch (proto) {
        case 1: name = "icmp"; break;
        case 2: name = "igmp"; break;
        case 6: name = "tcp"; break;
        case 17: name = "udp"; break;
        case 47: name = "gre"; break;
        case 50: name = "esp"; break;
        case 51: name = "ah"; break;
        case 58: name = "ipv6-icmp"; break;
        case 132: name = "sctp"; break;
    }
    if (name)
        std::snprintf(buf, 12, "%s", name);
    else
        std::snprintf(buf, 12, "%u", unsigned(proto));
    return buf;
}

}  // extern "C"
