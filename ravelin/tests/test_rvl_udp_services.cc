// The UDP network service, tunnelling and infrastructure modules through the
// real walk: each row is a record and the name the whole registry answers
// with, so that priorities and neighbouring rules are part of every case.
// Near misses say which name a record must NOT get, since what answers
// instead may be another group's catch-all.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {



// The tests are grouped by kind of service, and within a table the rows keep each module's cases
// together. The ports carry much of the weight here: a record usually gives the server's port
// first and the client's second, and many misses move a valid payload to a neighbouring port to
// show that the bytes alone are not enough.
class UdpServices : public WalkTest {
protected:
    // The last column of these rows is a forbidden name, so one record may appear twice with
    // different names, as the one-way IPv6 record on 53 does for UDP_IPv6 and for Teredo. A record
    // can also stand in both tables, as the DNS exchange on 443 does: run gives its name, misses
    // rules out the other candidate.
    static void misses(const std::vector<WalkRow> &rows) { not_named(rows); }
};

// A few recurring first bytes.
const std::vector<uint8_t> ipv6_head = {0x60, 0x00, 0x00, 0x00};
// Four zero bytes mean different things by port and length: an mDNS query between 5353 ports, a
// NAT-PMP probe at 2 bytes on 5351, the non-ESP marker on 4500, and Hamachi at 76 bytes both ways.
const std::vector<uint8_t> zeros = {0x00, 0x00, 0x00, 0x00};
// 0x23 is 00 100 011 in binary: no leap warning, then version, then mode. The later bytes may
// vary, since ntpdig's request passes with zeros there.
const std::vector<uint8_t> ntp_client = {0x23, 0x00, 0x06, 0xec};  // version 4, mode 3
// 0x24 is 00 100 100, one more than the client's first byte, so the mode alone tells an answer
// from a request.
const std::vector<uint8_t> ntp_server = {0x24, 0x02, 0x00, 0xe9};  // version 4, mode 4
// Some rows send this both ways, which gives the two sides equal heads. Their sizes, 120 with 136
// and 93 with 109, have to stay clear of rules that accept equal heads at certain lengths.
const std::vector<uint8_t> noise = {0x9b, 0x7d, 0x3e, 0x51};       // nothing any rule knows

// DNS, Avast's resolver and mDNS have similar headers or share a port, so the cases turn on which
// of them answers. Identifiers, flags, port and the presence of an answer each decide some row.
TEST_F(UdpServices, NameResolution) {
    // In a DNS pair the first two bytes must agree, 7e 01 here, and the flags tell query from
    // answer: 0x0120 has the response bit clear, 0x8580 has it set. The reordered test is looser
    // and accepts aa aa against bb bb when the answer was recorded first. The same DNS pair on 443
    // changes its name to AvastSecureDNS. In LDAP, 30 84 opens a BER sequence whose length takes
    // four bytes, and the zeros are the upper half of that length.
    run({
        {"query and answer on 53", Rec::udp(53).out({0x7e, 0x01, 0x01, 0x20}, 56).in({0x7e, 0x01, 0x85, 0x80}, 60), "DNS"},
        {"a lone recursive query on 53", Rec::udp(53).out({0x12, 0x34, 0x01, 0x00}, 40), "DNS"},
        {"53 as the client's port", Rec::udp(40000, 53).in({0x12, 0x34, 0x01, 0x00}, 40), "DNS"},
        {"answer of another query first, then the query (reordered test)",
         Rec::udp(53).out({0xaa, 0xaa, 0x81, 0x80}, 60).in({0xbb, 0xbb, 0x01, 0x00}, 40), "DNS"},
        {"DNS exchange on 443 is Avast's", Rec::udp(443).out({0x7e, 0x01, 0x01, 0x00}, 40).in({0x7e, 0x01, 0x81, 0x80}, 56),
         "AvastSecureDNS"},
        {"Avast request and reply on 53 (no DNS identifiers agree)", Rec::udp(53).out("7PYq", 80).in("r6fn", 120),
         "AvastSecureDNS"},
        {"Avast reply recorded first, on 443", Rec::udp(443).out("r6fn", 120).in("7PYq", 80), "AvastSecureDNS"},
        {"mDNS response, one way", Rec::udp(5353, 5353).out({0x00, 0x00, 0x84, 0x00}, 180), "mDNS"},
        // (a lone 40-byte datagram of zero first bytes is EnsembleOnline's, tried earlier)
        {"mDNS query, one way", Rec::udp(5353, 5353).in(zeros, 33), "mDNS"},
        {"LDAP ping both ways", Rec::udp(389).out({0x30, 0x84, 0x00, 0x00}, 120).in({0x30, 0x84, 0x00, 0x00}, 200),
         "LDAP_AD"},
        {"LDAP ping unanswered, any port", Rec::udp(40001).out({0x30, 0x84, 0x00, 0x00}, 120), "LDAP_AD"},
        {"SNQU answered by SNRE", Rec::udp(626).out("SNQU", 40).in("SNRE", 40), "Serialnumberd"},
        {"SNQU unanswered", Rec::udp(626).out("SNQU", 40), "Serialnumberd"},
        {"SNRE recorded first", Rec::udp(626).out("SNRE", 40).in("SNQU", 40), "Serialnumberd"},
    });
    // Twelve bytes are a bare DNS header with no room for a question. The reordered pair loses its
    // name between 5000 and 6000, since without agreeing identifiers the port is what supports it.
    // An mDNS query needs 5353 at both ends, and an mDNS response needs a silent other side. The
    // LDAP ping passes unanswered on 40001 but not towards 53, where a lone datagram is not given
    // to LDAP_AD.
    misses({
        {"a 12-byte query on 53 is too short for the one-way test", Rec::udp(53).out({0x12, 0x34, 0x01, 0x00}, 12), "DNS"},
        {"the reordered pair between two other ports", Rec::udp(5000, 6000).out({0xaa, 0xaa, 0x81, 0x80}, 60).in({0xbb, 0xbb, 0x01, 0x00}, 40),
         "DNS"},
        {"the reordered pair needs both directions", Rec::udp(53).out({0xaa, 0xaa, 0x81, 0x80}, 12), "DNS"},
        {"DNS exchange on 443 is not DNS's", Rec::udp(443).out({0x7e, 0x01, 0x01, 0x00}, 40).in({0x7e, 0x01, 0x81, 0x80}, 56),
         "DNS"},
        {"Avast's pair on 8443", Rec::udp(8443).out("7PYq", 80).in("r6fn", 120), "AvastSecureDNS"},
        {"Avast's request against a second request", Rec::udp(443).out("7PYq", 80).in("7PYq", 80), "AvastSecureDNS"},
        {"mDNS query from 5353 to another port", Rec::udp(40000, 5353).out(zeros, 40), "mDNS"},
        {"mDNS responses both ways", Rec::udp(5353, 5353).out({0x00, 0x00, 0x84, 0x00}, 180).in({0x00, 0x00, 0x84, 0x00}, 180),
         "mDNS"},
        {"mDNS with a nonzero transaction", Rec::udp(5353, 5353).out({0x00, 0x01, 0x84, 0x00}, 180), "mDNS"},
        {"LDAP ping unanswered towards the DNS port", Rec::udp(53).out({0x30, 0x84, 0x00, 0x00}, 120), "LDAP_AD"},
        {"SNQU against SNQU", Rec::udp(626).out("SNQU", 40).in("SNQU", 40), "Serialnumberd"},
        {"SNQU against something else", Rec::udp(626).out("SNQU", 40).in(noise, 40), "Serialnumberd"},
    });
}

// The NetBIOS name service on 137 and its datagrams on 138 are separate tests under one name, and
// neither accepts the other's port. SSDP and SLP follow, where the question is mostly which ports
// and which direction a message may have.
TEST_F(UdpServices, NetbiosAndDiscovery) {
    // A name answer repeats the query's first two bytes, 81 23, and carries 0x8400, the response
    // and authoritative bits. In 0x2910 the four bits after the top one are 0101, opcode 5, a
    // registration. M-SEARCH counts on any port, NOTIFY needs 1900 at both ends, and an HTTP
    // answer counts only when it comes from 1900 and nothing was sent the other way. For SLP the
    // second byte is the role, 01 for a request and 02 for its reply.
    run({
        {"name query answered with its transaction", Rec::udp(137).out({0x81, 0x23, 0x00, 0x00}, 50).in({0x81, 0x23, 0x84, 0x00}, 62),
         "NetBIOS_UDP"},
        {"name query of 20 bytes unanswered", Rec::udp(137).out({0x81, 0x23, 0x00, 0x00}, 20), "NetBIOS_UDP"},
        {"registration (29 10) of 68 in direction 1, unanswered", Rec::udp(137, 137).in({0x11, 0x22, 0x29, 0x10}, 68),
         "NetBIOS_UDP"},
        {"answer recorded first", Rec::udp(137).out({0x44, 0x55, 0x84, 0x00}, 62).in({0x44, 0x55, 0x01, 0x10}, 50),
         "NetBIOS_UDP"},
        {"a lone positive answer on 137", Rec::udp(137).in({0x44, 0x55, 0x84, 0x00}, 62), "NetBIOS_UDP"},
        {"broadcast datagram on 138", Rec::udp(138, 138).out({0x11, 0x02, 0x9a, 0x01}, 201), "NetBIOS_UDP"},
        {"group datagram in direction 1 on 138", Rec::udp(138, 138).in({0x11, 0x0e, 0x9a, 0x01}, 201), "NetBIOS_UDP"},
        {"M-SEARCH to 1900", Rec::udp(1900).out("M-SEARCH * HTTP/1.1\r\n"), "SSDP"},
        {"M-SEARCH on any port", Rec::udp(41000, 40000).out("M-SEARCH * HTTP/1.1\r\n"), "SSDP"},
        {"NOTIFY between two 1900 ports", Rec::udp(1900, 1900).out("NOTIFY * HTTP/1.1\r\n"), "SSDP"},
        {"unprompted HTTP answer from 1900", Rec::udp(40000, 1900).in("HTTP/1.1 200 OK\r\n"), "SSDP"},
        {"SLP request answered", Rec::udp(427).out({0x02, 0x01, 0x00, 0x00}, 49).in({0x02, 0x02, 0x00, 0x00}, 80), "SLP"},
        {"SLP request unanswered", Rec::udp(427).out({0x02, 0x01, 0x00, 0x00}, 49), "SLP"},
        {"SLP request in direction 1", Rec::udp(427).out({0x02, 0x02, 0x00, 0x00}, 80).in({0x02, 0x01, 0x00, 0x00}, 49), "SLP"},
    });
    // 8123 against 9999 shows that the transaction is compared, and 51 bytes is one more than the
    // accepted 50. The 1024 and 1025 row has a valid length and flags, yet those ports end the
    // rule before they count. A datagram in direction 1 on 138 needs direction 0 to be empty, so
    // 40 bytes of noise are enough to refuse it. SLP's rows change the reply code, the length and
    // the port in turn.
    misses({
        {"name query 01 10 between 1024 and 1025 ends the rule at once", Rec::udp(1024, 1025).out({0x81, 0x23, 0x01, 0x10}, 50),
         "NetBIOS_UDP"},
        {"name query answered under another transaction",
         Rec::udp(137).out({0x81, 0x23, 0x00, 0x00}, 50).in({0x99, 0x99, 0x84, 0x00}, 62), "NetBIOS_UDP"},
        {"name query of a length not in use", Rec::udp(137).out({0x81, 0x23, 0x00, 0x00}, 51), "NetBIOS_UDP"},
        {"datagram on 139", Rec::udp(139).out({0x11, 0x02, 0x9a, 0x01}, 201), "NetBIOS_UDP"},
        {"datagram in direction 1 against a payload", Rec::udp(138).out(noise, 40).in({0x11, 0x02, 0x9a, 0x01}, 201),
         "NetBIOS_UDP"},
        {"a lone positive answer on 138", Rec::udp(138).in({0x44, 0x55, 0x84, 0x00}, 62), "NetBIOS_UDP"},
        {"NOTIFY between 1900 and another port", Rec::udp(1900).out("NOTIFY * HTTP/1.1\r\n"), "SSDP"},
        {"HTTP from 1900 when direction 0 carried something",
         Rec::udp(1900).out(noise, 40).in("HTTP/1.1 200 OK\r\n"), "SSDP"},
        {"HTTP as direction 0 on 1900", Rec::udp(1900).out("HTTP/1.1 200 OK\r\n"), "SSDP"},
        {"SLP request answered by 02 03 (no reverse try)",
         Rec::udp(427).out({0x02, 0x01, 0x00, 0x00}, 49).in({0x02, 0x03, 0x00, 0x00}, 80), "SLP"},
        {"SLP request of 50 bytes", Rec::udp(427).out({0x02, 0x01, 0x00, 0x00}, 50), "SLP"},
        {"SLP on 428", Rec::udp(428).out({0x02, 0x01, 0x00, 0x00}, 49), "SLP"},
    });
}

// NTP is tied to port 123, whereas a BOOTP reply is accepted on any port, so the two protocols are
// tested for opposite things. DHCPv6 has its own pair of ports, 547 for the server and 546 for the
// client.
TEST_F(UdpServices, TimeAndAddresses) {
    // 0xe3 is 11 100 011, the same version and mode as 0x23 with both leap bits set, so those two
    // bits must not take part in the comparison. 48 bytes is a plain NTP header, and 68 adds 20
    // bytes of key id and digest. The BOOTP head is operation, hardware type, address length and
    // hops. In DHCPv6 the three bytes after the type are the transaction, the same on both sides
    // here.
    run({
        {"v4 client request answered by a server", Rec::udp(123).out(ntp_client, 48).in(ntp_server, 48), "NTP"},
        {"ntpdig's request (e3) and answer", Rec::udp(123).out({0xe3, 0x00, 0x00, 0x00}, 48).in(ntp_server, 48), "NTP"},
        {"a lone 48-byte client request", Rec::udp(123).out(ntp_client, 48), "NTP"},
        {"a 68-byte request answered, reply recorded first", Rec::udp(123).out(ntp_server, 48).in(ntp_client, 68), "NTP"},
        {"version-0 request answered", Rec::udp(123).out({0x00, 0x03, 0x00, 0x00}, 48).in(ntp_server, 48), "NTP"},
        {"a lone 48-byte server packet in direction 1", Rec::udp(123).in(ntp_server, 48), "NTP"},
        {"BOOTP request and reply", Rec::udp(67, 68).out({0x01, 0x01, 0x06, 0x00}, 300).in({0x02, 0x01, 0x06, 0x00}, 300),
         "DHCP"},
        {"a BOOTP reply alone, any port", Rec::udp(40001).in({0x02, 0x01, 0x06, 0x00}, 300), "DHCP"},
        {"DHCPv6 Solicit of 52 answered by Advertise", Rec::udp(547, 546).out({0x01, 0x9a, 0x3c, 0x11}, 52).in({0x02, 0x9a, 0x3c, 0x11}, 90),
         "DHCP"},
        {"DHCPv6 Solicit unanswered, ports the other way", Rec::udp(546, 547).in({0x01, 0x9a, 0x3c, 0x11}, 60), "DHCP"},
    });
    // 0x2b is 00 101 011, so the version is 5 and the mode still 3: the version is what refuses
    // it. The lone request fails at 49 bytes, one past the plain header. A version-0 head of zeros
    // is weak, and byte 1 has to help: 3 is accepted, 5 is not. A BOOTP request with a hop count
    // of 1 is refused, and so is a Solicit of 51 bytes, one below the accepted 52.
    misses({
        {"client request answered by a second client request", Rec::udp(123).out(ntp_client, 48).in(ntp_client, 48), "NTP"},
        {"a lone request of 49 bytes", Rec::udp(123).out(ntp_client, 49), "NTP"},
        {"version 5 is no NTP", Rec::udp(123).out({0x2b, 0x00, 0x00, 0x00}, 48).in(ntp_server, 48), "NTP"},
        {"version-0 request with byte 1 above 4", Rec::udp(123).out({0x00, 0x05, 0x00, 0x00}, 48).in(ntp_server, 48), "NTP"},
        {"an NTP exchange on 124", Rec::udp(124).out(ntp_client, 48).in(ntp_server, 48), "NTP"},
        {"BOOTP request through one relay hop", Rec::udp(67, 68).out({0x01, 0x01, 0x06, 0x01}, 300), "DHCP"},
        {"DHCPv6 Solicit of 51", Rec::udp(547, 546).out({0x01, 0x9a, 0x3c, 0x11}, 51).in({0x02, 0x9a, 0x3c, 0x11}, 90), "DHCP"},
        {"DHCPv6 between two 547 ports", Rec::udp(547, 547).out({0x01, 0x9a, 0x3c, 0x11}, 60), "DHCP"},
        {"DHCPv6 Solicit answered by a Reply (07)", Rec::udp(547, 546).out({0x01, 0x9a, 0x3c, 0x11}, 60).in({0x07, 0x9a, 0x3c, 0x11}, 90),
         "DHCP"},
    });
}

// These are short probes with few fixed bytes, so the lengths must fit exactly. STUN carries its
// own length field, NAT-PMP is known by port and size, and the FaceTime probe by size and two port
// ranges.
TEST_F(UdpServices, NatTraversal) {
    // The STUN length field leaves out the 20-byte header: 28 bytes carry 0x0008, 32 carry 0x000c
    // and 36 carry 0x0010. 0x0113 is the error response to 0x0003, and here it is recorded before
    // its request. A NAT-PMP answer is 12 bytes long, with the operation raised by 0x80. In the
    // FaceTime rows the last byte tells probe (02) from response (01), and the port 16387 is the
    // top of its range.
    run({
        {"a 20-byte binding request unanswered", Rec::udp(3478).out({0x00, 0x01, 0x00, 0x00}, 20), "STUN"},
        {"binding request and success response",
         Rec::udp(3478).out({0x00, 0x01, 0x00, 0x08}, 28).in({0x01, 0x01, 0x00, 0x0c}, 32), "STUN"},
        {"allocate error response recorded first",
         Rec::udp(3478).out({0x01, 0x13, 0x00, 0x10}, 36).in({0x00, 0x03, 0x00, 0x00}, 20), "STUN"},
        {"RSP/ on any port", Rec::udp(40001).in("RSP/1.0 200", 90).out(noise, 30), "STUN"},
        {"NAT-PMP probe answered", Rec::udp(5351).out(zeros, 2).in({0x00, 0x80, 0x00, 0x00}, 12), "NAT-PMP"},
        {"NAT-PMP probe unanswered, direction 1", Rec::udp(5351).in(zeros, 2), "NAT-PMP"},
        {"FaceTime probe and response", Rec::udp(16402, 16384).out({0x00, 0x01, 0x00, 0x02}, 16).in({0x00, 0x00, 0x00, 0x01}, 16),
         "AppleFacetimeInit"},
        {"FaceTime probe unanswered, ends of both ranges", Rec::udp(16387, 16410).in({0x00, 0x00, 0x00, 0x02}, 16),
         "AppleFacetimeInit"},
    });
    // 24 less 20 is 4, so a field of 0 is refused. For 4 bytes the same subtraction gives -16,
    // which is 65520 or 0xfff0 in 16 bits; the field matches that wrapped value, so a comparison
    // made in 16 bits would accept a datagram shorter than the header. 16388 is one above the
    // first FaceTime range and 16401 one below the second. Two responses without a probe do not
    // count.
    misses({
        {"a 24-byte binding request whose length field says 0", Rec::udp(3478).out({0x00, 0x01, 0x00, 0x00}, 24), "STUN"},
        {"a 4-byte datagram whose field reads 65520 (4 - 20 in 16 bits)", Rec::udp(3478).out({0x00, 0x01, 0xff, 0xf0}, 4),
         "STUN"},
        {"an unknown message type", Rec::udp(3478).out({0x00, 0x02, 0x00, 0x00}, 20), "STUN"},
        {"a binding request against something else", Rec::udp(3478).out({0x00, 0x01, 0x00, 0x00}, 20).in(noise, 40), "STUN"},
        {"NAT-PMP probe answered by 16 bytes", Rec::udp(5351).out(zeros, 2).in({0x00, 0x80, 0x00, 0x00}, 16), "NAT-PMP"},
        {"NAT-PMP probe of 3 bytes", Rec::udp(5351).out(zeros, 3), "NAT-PMP"},
        {"FaceTime probe from 16388", Rec::udp(16402, 16388).out({0x00, 0x01, 0x00, 0x02}, 16), "AppleFacetimeInit"},
        {"FaceTime probe to 16401", Rec::udp(16401, 16384).out({0x00, 0x01, 0x00, 0x02}, 16), "AppleFacetimeInit"},
        {"FaceTime probe of 17 bytes", Rec::udp(16402, 16384).out({0x00, 0x01, 0x00, 0x02}, 17), "AppleFacetimeInit"},
        {"two FaceTime responses", Rec::udp(16402, 16384).out({0x00, 0x01, 0x00, 0x01}, 16).in({0x00, 0x00, 0x00, 0x01}, 16),
         "AppleFacetimeInit"},
    });
}

// Several tunnels can share a port or a head, so these rows settle who goes first as well as what
// matches. Port 53 gets its own cases because tunnels use it too, and there a lone datagram proves
// less than an exchange.
TEST_F(UdpServices, Tunnels) {
    // 0x60 is IP version 6 in the high four bits. The 48-byte Teredo origin is 8 bytes of
    // indication and a 40-byte IPv6 header. GTP compares its field with the whole datagram, 0x000c
    // with 12 and 0x0008 with 8, and L2TP does the same, 0x003c with 60 and 0x0014 with 20.
    // Between two 4500 ports any bytes are ESP_UDP, while with 4500 at one end both sides must
    // open with four zero bytes. Cisco's rule looks for lengths 93 and 109 on 10000.
    run({
        {"IPv6 both ways is UDP_IPv6 before Teredo", Rec::udp(3544).out(ipv6_head, 80).in(ipv6_head, 72), "UDP_IPv6"},
        {"IPv6 both ways even on 53", Rec::udp(53).out(ipv6_head, 80).in(ipv6_head, 72), "UDP_IPv6"},
        {"IPv6 one way", Rec::udp(41000).in(ipv6_head, 80), "UDP_IPv6"},
        {"Teredo origin indication, one way", Rec::udp(3544).out({0x00, 0x00, 0x12, 0x34}, 48), "Teredo"},
        {"Teredo authentication answered by IPv6", Rec::udp(3544).out({0x00, 0x01, 0x00, 0x00}, 61).in(ipv6_head, 72),
         "Teredo"},
        {"Teredo on 53 with both directions", Rec::udp(53).out({0x00, 0x01, 0x00, 0x00}, 109).in({0x00, 0x00, 0x12, 0x34}, 48),
         "Teredo"},
        {"GTP echo request, length field equal to the length", Rec::udp(2152).out({0x32, 0x01, 0x00, 0x0c}, 12),
         "GPRS_Tunnelling"},
        {"GTP echo requests both ways", Rec::udp(2123).out({0x30, 0x01, 0x00, 0x08}, 8).in({0x32, 0x01, 0x00, 0x0c}, 12),
         "GPRS_Tunnelling"},
        {"L2TP control messages", Rec::udp(1701).out({0xc8, 0x02, 0x00, 0x3c}, 60).in({0xc8, 0x02, 0x00, 0x14}, 20), "L2TP"},
        {"L2TP control message unanswered", Rec::udp(1701).in({0xc8, 0x02, 0x00, 0x3c}, 60), "L2TP"},
        {"OpenVPN handshake 37 on 1194", Rec::udp(1194).out({0x37, 0x10, 0x20, 0x30}, 54).in({0x37, 0x40, 0x50, 0x60}, 66),
         "OpenVPN_UDP"},
        {"OpenVPN handshake 31 with 1194 as the client's port",
         Rec::udp(40001, 1194).out({0x31, 0x10, 0x20, 0x30}, 54).in({0x31, 0x40, 0x50, 0x60}, 66), "OpenVPN_UDP"},
        {"TunnelBear 40 against 38, any port", Rec::udp(443).out({0x40, 0x10, 0x20, 0x30}, 26).in({0x38, 0x40, 0x50, 0x60}, 126),
         "OpenVPN_UDP"},
        {"TunnelBear 38 recorded first", Rec::udp(40002).out({0x38, 0x40, 0x50, 0x60}, 14).in({0x40, 0x10, 0x20, 0x30}, 26),
         "OpenVPN_UDP"},
        {"anything between two 4500 ports", Rec::udp(4500, 4500).out(noise, 120).in(noise, 136), "ESP_UDP"},
        {"non-ESP markers both ways with 4500 at one end", Rec::udp(4500).out(zeros, 300).in(zeros, 260), "ESP_UDP"},
        {"Cisco IPsec sizes on 10000", Rec::udp(10000).out(noise, 93).in(noise, 109), "Cisco_VPN_UDP"},
        {"Cisco IPsec one way", Rec::udp(10000).out(noise, 109), "Cisco_VPN_UDP"},
        {"Cisco SSL VPN both ways", Rec::udp(40003).out({0x16, 0x01, 0x00, 0x00}, 90).in({0x16, 0x01, 0x00, 0x00}, 400),
         "CiscoSSLVPN"},
        {"Hamachi, 76 zero-headed bytes both ways", Rec::udp(40004).out(zeros, 76).in(zeros, 76), "Hamachi_UDP"},
    });
    // The modulo rows need the length compared in full: 65548 less 65536 is 12, equal to the field
    // 0x000c, and 65552 leaves 16, equal to 0x0010, so cutting the length to 16 bits would accept
    // both. Heads of 1 and 3 bytes are too short to show a whole IPv6 head. An all-zero head is
    // refused as a Teredo origin even at the right length of 48. The remaining rows mostly move a
    // size or port by one, such as 27, 110, 10001 and 77.
    misses({
        {"IPv6 heads of 3 bytes or less both ways", Rec::udp(41000).out(ipv6_head, 1).in(ipv6_head, 3), "UDP_IPv6"},
        {"IPv6 one way on 53", Rec::udp(53).out(ipv6_head, 80), "UDP_IPv6"},
        {"IPv6 one way on 53 is no Teredo either", Rec::udp(53).out(ipv6_head, 80), "Teredo"},
        {"IPv6 against something else", Rec::udp(41000).out(ipv6_head, 80).in(noise, 80), "UDP_IPv6"},
        {"a 48-byte all-zero head is refused before the origin test", Rec::udp(3544).out(zeros, 48), "Teredo"},
        {"authentication indicator of 62", Rec::udp(3544).out({0x00, 0x01, 0x00, 0x00}, 62), "Teredo"},
        {"origin indication one way on 53", Rec::udp(53).out({0x00, 0x00, 0x12, 0x34}, 48), "Teredo"},
        {"GTP length field counting only what follows the header", Rec::udp(2152).out({0x32, 0x01, 0x00, 0x04}, 12),
         "GPRS_Tunnelling"},
        {"GTP echo request answered by an echo response", Rec::udp(2152).out({0x32, 0x01, 0x00, 0x0c}, 12).in({0x32, 0x02, 0x00, 0x0c}, 12),
         "GPRS_Tunnelling"},
        {"GTP field equal to the length only modulo 65536", Rec::udp(2152).out({0x32, 0x01, 0x00, 0x0c}, 65548),
         "GPRS_Tunnelling"},
        {"L2TP length one short", Rec::udp(1701).out({0xc8, 0x02, 0x00, 0x3c}, 61), "L2TP"},
        {"L2TP field equal to the length only modulo 65536", Rec::udp(1701).out({0xc8, 0x02, 0x00, 0x10}, 65552), "L2TP"},
        {"L2TP data message (no length bit)", Rec::udp(1701).out({0x40, 0x02, 0x00, 0x3c}, 60), "L2TP"},
        {"OpenVPN opcodes that differ", Rec::udp(1194).out({0x37, 0x10, 0x20, 0x30}, 54).in({0x31, 0x40, 0x50, 0x60}, 66),
         "OpenVPN_UDP"},
        {"OpenVPN handshake on 1195", Rec::udp(1195).out({0x37, 0x10, 0x20, 0x30}, 54).in({0x37, 0x40, 0x50, 0x60}, 66),
         "OpenVPN_UDP"},
        {"TunnelBear 40 of 27 bytes", Rec::udp(443).out({0x40, 0x10, 0x20, 0x30}, 27).in({0x38, 0x40, 0x50, 0x60}, 126),
         "OpenVPN_UDP"},
        {"4500 at one end with payload", Rec::udp(4500).out(noise, 120).in(noise, 136), "ESP_UDP"},
        {"Cisco IPsec size off by one", Rec::udp(10000).out(noise, 93).in(noise, 110), "Cisco_VPN_UDP"},
        {"Cisco IPsec sizes on 10001", Rec::udp(10001).out(noise, 93).in(noise, 109), "Cisco_VPN_UDP"},
        {"Cisco SSL VPN one way", Rec::udp(40003).out({0x16, 0x01, 0x00, 0x00}, 90), "CiscoSSLVPN"},
        {"Hamachi with one side of 77", Rec::udp(40004).out(zeros, 76).in(zeros, 77), "Hamachi_UDP"},
    });
}

// IKE is known by its ports and by a cookie that the answer repeats, since the cookie has no fixed
// value to look for. DTLS has a fixed head and no port, so there the other side must agree or stay
// silent.
TEST_F(UdpServices, KeyExchangeAndDtls) {
    // The four bytes shown are the first half of the initiator cookie. Without an answer to
    // compare, both ports have to be 500. The 48-byte row satisfies the rules of ISAKMP and Teredo
    // at equal priority, so the order of registration decides; registering ISAKMP first would
    // change its answer. In DTLS, 0x17 marks an application data record.
    run({
        {"IKE between two 500 ports, no reply", Rec::udp(500, 500).out({0x5c, 0x1a, 0x2b, 0x3c}, 300), "ISAKMP"},
        {"IKE answered with the same initiator cookie", Rec::udp(500).out({0x5c, 0x1a, 0x2b, 0x3c}, 300).in({0x5c, 0x1a, 0x2b, 0x3c}, 240),
         "ISAKMP"},
        {"a 48-byte Teredo origin between two 500 ports: Teredo is registered first at the same priority",
         Rec::udp(500, 500).out({0x00, 0x00, 0x12, 0x34}, 48), "Teredo"},
        {"DTLS records both ways", Rec::udp(40005).out({0x17, 0x01, 0x00, 0x00}, 200).in({0x17, 0x01, 0x00, 0x00}, 300), "DTLS"},
        {"DTLS record in direction 1 only", Rec::udp(40005).in({0x17, 0x01, 0x00, 0x00}, 300), "DTLS"},
    });
    // The cookies differ in the last recorded byte, 3c against 3d, so all four must be compared.
    // Three equal bytes are not enough, because a payload shorter than the head cannot show a
    // whole one. Towards 4500 or another port a lone datagram from 500 has no second 500 to
    // support it. A DTLS head fails beside unrelated bytes whichever side it is on.
    misses({
        {"one way from 500 to 4500", Rec::udp(4500, 500).out({0x5c, 0x1a, 0x2b, 0x3c}, 300), "ISAKMP"},
        {"one way from 500 to another port", Rec::udp(500).out({0x5c, 0x1a, 0x2b, 0x3c}, 300), "ISAKMP"},
        {"cookies that differ", Rec::udp(500).out({0x5c, 0x1a, 0x2b, 0x3c}, 300).in({0x5c, 0x1a, 0x2b, 0x3d}, 240), "ISAKMP"},
        {"equal three-byte payloads", Rec::udp(500).out({0x5c, 0x1a, 0x2b}, 3).in({0x5c, 0x1a, 0x2b}, 3), "ISAKMP"},
        {"a DTLS record answered by something else", Rec::udp(40005).out({0x17, 0x01, 0x00, 0x00}, 200).in(noise, 300), "DTLS"},
        {"something else answered by a DTLS record", Rec::udp(40005).out(noise, 300).in({0x17, 0x01, 0x00, 0x00}, 200), "DTLS"},
    });
}

// Syslog and NetFlow are one-way, so for them an answer counts against the name. SNMP is a request
// and response protocol whose BER length can be checked against the datagram, which lets it do
// without a fixed port.
TEST_F(UdpServices, LoggingAndMonitoring) {
    // The priority in a syslog message is at most 191, so one of three digits begins with 1; in
    // <134> the first four bytes hold no closing bracket and that digit is the check. An SNMP
    // length leaves out its own header: 0x26 is 38, plus 2 gives 40; 0x7f gives 129; in the 81
    // form 0x9f is 159, plus 3 gives 162; in the 82 form 256 plus 4 gives 260. A NetFlow v5 packet
    // of 0x1e records is 24 + 30 * 48 = 1464 bytes.
    run({
        {"<13>, closing bracket at byte 3", Rec::udp(514).out("<13>1 2024-01-01T00:00:00Z h app - - - x"), "Syslog"},
        {"<134>, three digits beginning with 1", Rec::udp(514).out("<134>Dec  1 00:00:00 h app: x"), "Syslog"},
        {"<5>, closing bracket at byte 2", Rec::udp(514).out("<5>Dec  1 00:00:00 h app: x"), "Syslog"},
        {"message in direction 1", Rec::udp(40000, 514).in("<27>Dec  1 00:00:00 h app: x"), "Syslog"},
        {"SNMP request and response, short form", Rec::udp(161).out({0x30, 0x26, 0x02, 0x01}, 40).in({0x30, 0x7f, 0x02, 0x01}, 129),
         "SNMP"},
        {"SNMP 81 form of 162 bytes", Rec::udp(161).out({0x30, 0x26, 0x02, 0x01}, 40).in({0x30, 0x81, 0x9f, 0x02}, 162), "SNMP"},
        {"SNMP 82 form of 260 bytes, one way, any port", Rec::udp(40006).in({0x30, 0x82, 0x01, 0x00}, 260), "SNMP"},
        {"NetFlow v5 to 9996", Rec::udp(9996).out({0x00, 0x05, 0x00, 0x1e}, 1464), "NetFlow"},
        {"NetFlow v9 in direction 1", Rec::udp(40000, 9996).in({0x00, 0x09, 0x00, 0x02}, 1400), "NetFlow"},
    });
    // The modulo rows catch a length cut to the width of its field: 258 less 256 is 2, which a
    // short form of 0 plus 2 would match, 259 leaves 3 for the 81 form, and 65540 less 65536
    // leaves 4 for the 82 form. A correct length is still not enough when the next byte is 04
    // where the version integer's 02 belongs. In NetFlow v5 the upper byte of the record count
    // must be zero, so a count of 0x0100 is refused. A reply rules out both one-way protocols.
    misses({
        {"<234>, three digits beginning with 2", Rec::udp(514).out("<234>Dec  1 00:00:00 h app: x"), "Syslog"},
        {"a syslog message with an answer", Rec::udp(514).out("<13>1 x").in("<13>1 y"), "Syslog"},
        {"a syslog message to 515", Rec::udp(515).out("<13>1 2024-01-01T00:00:00Z h app - - - x"), "Syslog"},
        {"SNMP short form one byte too long", Rec::udp(161).out({0x30, 0x26, 0x02, 0x01}, 41), "SNMP"},
        {"SNMP short form without the version integer", Rec::udp(161).out({0x30, 0x26, 0x04, 0x01}, 40), "SNMP"},
        {"SNMP 81 form of 161 bytes", Rec::udp(161).out({0x30, 0x81, 0x9f, 0x02}, 161), "SNMP"},
        {"SNMP short form equal only modulo 256", Rec::udp(161).out({0x30, 0x00, 0x02, 0x01}, 258), "SNMP"},
        {"SNMP 81 form equal only modulo 256", Rec::udp(161).out({0x30, 0x81, 0x00, 0x02}, 259), "SNMP"},
        {"SNMP 82 form equal only modulo 65536", Rec::udp(161).out({0x30, 0x82, 0x00, 0x00}, 65540), "SNMP"},
        {"a four-byte BER length is LDAP_AD's, never SNMP's", Rec::udp(161).out({0x30, 0x84, 0x00, 0x00}, 120), "SNMP"},
        {"SNMP request against something else", Rec::udp(161).out({0x30, 0x26, 0x02, 0x01}, 40).in(noise, 40), "SNMP"},
        {"NetFlow v5 to 2055", Rec::udp(2055).out({0x00, 0x05, 0x00, 0x1e}, 1464), "NetFlow"},
        {"NetFlow v9 on 9996 with a reply", Rec::udp(9996).out({0x00, 0x09, 0x00, 0x02}, 1400).in(noise, 40), "NetFlow"},
        {"NetFlow v5 with 256 records or more", Rec::udp(9996).out({0x00, 0x05, 0x01, 0x00}, 1464), "NetFlow"},
    });
}

}  // namespace
