// bastion's IPFIX export: every ended flow as two uniflow data records (the
// client's packets, then the server's) in IPFIX messages, sent over UDP to a
// collector or written as an IPFIX file (a stream of messages). With -j, and
// in a cluster run, the process that ends a flow encodes its records and
// they travel beside its line to the one exporter of the merging process.
#ifndef BASTION_IPFIX_H
#define BASTION_IPFIX_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ravelin_flows.h"

namespace bastion {

// The template of IPv4 records and that of IPv6 records, with times in
// milliseconds; those with times in nanoseconds have IDs of their own, so
// that a collector never sees one ID with two layouts.
constexpr uint16_t kIpfixTemplate4 = 256;
constexpr uint16_t kIpfixTemplate6 = 257;
constexpr uint16_t kIpfixTemplate4Ns = 258;
constexpr uint16_t kIpfixTemplate6Ns = 259;

// The times of the records: flowStart/EndMilliseconds (milliseconds since
// the epoch) or flowStart/EndNanoseconds (NTP's 64-bit format).
enum class IpfixTime { MS, NS };

uint16_t ipfix_template_id(bool v6, IpfixTime time);

// One direction of a flow, as a data record carries it.
struct IpfixRecord {
    bool v6 = false;
    uint8_t source[16] = {}, destination[16] = {};   // IPv4 in the first four bytes
    uint16_t source_port = 0, destination_port = 0;
    uint8_t protocol = 0;
    uint64_t start_ms = 0, end_ms = 0;   // flowStartMilliseconds, flowEndMilliseconds
    uint64_t start_ns = 0, end_ns = 0;   // the same in nanoseconds since the epoch
    uint64_t packets = 0, octets = 0;
    std::string application, category;
};

// The template set that describes both kinds of record.
std::vector<uint8_t> ipfix_template_set(IpfixTime time = IpfixTime::MS);
// A data record's bytes (without its set's header).
void ipfix_put_record(std::vector<uint8_t> &out, const IpfixRecord &r, IpfixTime time = IpfixTime::MS);
// Nanoseconds since the epoch as dateTimeNanoseconds: seconds since 1900 and
// the fraction of a second in units of 2^-32, rounded up, so that a reader
// that cuts the fraction back to nanoseconds, as one that rounds, finds the
// nanoseconds it was given.
uint64_t ipfix_ntp_time(uint64_t ns);
// The records of a flow: the client's, and the server's when it sent any.
// The record must have its addresses as text (rvl_flows_record_text).
std::vector<IpfixRecord> ipfix_records(const rvl_flows_record_t &flow);

// Packs records into messages of at most max_message bytes, each handed to
// send as it is full and at flush. Templates go in the first message and
// again every template_every messages (0: the first only, as a file needs).
class IpfixEncoder {
public:
    // send: false when the message could not be sent (errno says why).
    // now: the export time in seconds.
    IpfixEncoder(std::function<bool(const uint8_t *, size_t)> send, std::function<uint32_t()> now,
                 uint32_t domain, size_t max_message, unsigned template_every, IpfixTime time = IpfixTime::MS);
    void add(const IpfixRecord &r);
    // a record already encoded (ipfix_put_record), of the template id
    void add_encoded(uint16_t id, const uint8_t *bytes, size_t n);
    void flush();
    IpfixTime time() const { return time_; }

    uint64_t records_sent = 0;    // in messages that went out
    uint64_t messages_sent = 0;
    uint64_t send_errors = 0;     // messages that did not
    int last_error = 0;           // the errno of the last of them

private:
    void begin_message();
    void end_set();
    std::function<bool(const uint8_t *, size_t)> send_;
    std::function<uint32_t()> now_;
    uint32_t domain_;
    size_t max_;
    unsigned template_every_;
    IpfixTime time_;
    uint64_t messages_ = 0;       // built, sent or not
    uint32_t sequence_ = 0;       // data records in the messages before this one
    std::vector<uint8_t> msg_;
    size_t set_at_ = 0;           // where the open data set begins, 0 for none
    uint16_t set_id_ = 0;
    uint32_t records_ = 0;        // in the message in hand
};

// What the summary says of the export.
struct IpfixCounts {
    uint64_t records = 0, messages = 0, errors = 0;
};

struct Run;
struct MergeRecords;

// The exporter of a run (--ipfix, --ipfix-file): opened before the reading,
// false after saying why (a host that does not resolve, a file that cannot
// be made).
bool ipfix_open(Run &run);
// An ended flow, its addresses as text.
void ipfix_flow(Run &run, const rvl_flows_record_t &r);
// Whether the flows' records go beside their lines (a worker of -j, a reduce
// of a cluster run that is to export), and their times then.
bool ipfix_beside_lines(const Run &run, IpfixTime *time);
// The records of an ended flow as they go beside its line: each as its
// template id and length (two bytes each, in this machine's order) and its
// bytes.
std::string ipfix_flow_bytes(const rvl_flows_record_t &r, IpfixTime time);
// Whether records beside a line are whole and of the times given.
bool ipfix_bytes_valid(const std::string &bytes, IpfixTime time);
// Records from beside a line into the exporter, as one process adds them.
void ipfix_add_bytes(Run &run, const std::string &bytes);
// What a merging process does with the records beside the lines: false when
// the run does not export.
bool ipfix_merge_records(Run &run, MergeRecords *out);
// After the last flow: the last message out, the file under its name, and a
// line on standard error for messages that could not be sent. False when
// the file could not be written.
bool ipfix_close(Run &run);
// A run that failed before its end, or the reader of -j whose merging
// process exported: a file not yet under its name is not made (nothing when
// closed already).
void ipfix_abandon(Run &run);

// The temporary name of the IPFIX file being written, for a signal handler
// that must remove it before it ends the process; null when there is none.
const char *ipfix_temp_name(const Run &run);


}  // namespace bastion

#endif
