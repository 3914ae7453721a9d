// The UDP peer-to-peer modules through the real walk: each row is a record
// and the name the whole registry answers with, so that priorities and
// neighbouring rules are part of every case. Near misses say which name a
// record must NOT get, since what answers instead may be another group's
// catch-all.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {

// Each test pairs a run table, whose rows must get the name in their last column, with a misses
// table, whose rows must not. Most misses copy an accepted row and change one thing, such as a
// length, a head byte, a port or the other direction. When a rule changes, both tables need
// looking at, since the run table shows that it still answers and the misses table that it has not
// grown wider.
class UdpP2p : public WalkTest {
protected:
    // Both kinds of table use the same row type, so only the call decides what the last column
    // means: a row moved from run to misses still compiles and asserts the opposite. A miss also
    // passes when an unrelated rule answers, so it proves most when a matching row in run differs
    // from it in a single value.
    static void misses(const std::vector<WalkRow> &rows) { not_named(rows); }
};

// A port no rule gives a meaning to.
constexpr uint16_t P = 40010;

// A few recurring first bytes.
const std::vector<uint8_t> zeros = {0x00, 0x00, 0x00, 0x00};
// 0x9b has its top bit set (1001 1011), so this head can also pass for a top-bit request. Rows
// that need that bit clear have to use noise2.
const std::vector<uint8_t> noise = {0x9b, 0x7d, 0x3e, 0x51};   // nothing any rule knows
// 0x5a has its top bit clear (0101 1010). A second head is needed because two equal non-zero heads
// are a signal of their own: they match BitTorrent at 33 bytes each way and Gnutella in many size
// pairs.
const std::vector<uint8_t> noise2 = {0x5a, 0x11, 0xc3, 0x07};  // nothing either, and not noise
// In a uTP header 0x21 is type 2 in the high half and version 1 in the low half, and the 00 after
// it means no extension. The last two bytes, 0x5e10, matter only against a uTP data packet, where
// the two sides' numbers are compared.
const std::vector<uint8_t> utp_state = {0x21, 0x00, 0x5e, 0x10};
// A big-endian tracker action of 2. Its last two bytes also read as the number 0x0002 when the
// other side is uTP data, and two rows use that to steer the rule into or away from the tracker
// test.
const std::vector<uint8_t> scrape = {0x00, 0x00, 0x00, 0x02};
// A big-endian tracker action of 1. It differs from scrape in the last byte alone, yet it goes
// with other request sizes: 98 bytes rather than 46.
const std::vector<uint8_t> announce = {0x00, 0x00, 0x00, 0x01};
// Where both sides carry a top-bit request, the other one opens with c4 00 00 01. The two heads
// then differ, which keeps the equal-head rules out of the case.
const std::vector<uint8_t> vuze_request = {0x80, 0x1c, 0x44, 0x02};  // top bit set

// Bencoded dictionaries and uTP share a test because a query may be answered by either kind of
// packet. The rows therefore mix the two, and they also fix the order of the steps inside the
// rule, since a failed uTP comparison ends it before later tests run.
TEST_F(UdpP2p, BitTorrentDictionariesAndUtp) {
    // The number in bytes 2 and 3 of a uTP data packet may differ from the other side's by at most
    // one: 0x1234 is accepted against 0x1233, 0x1234 and 0x1235, whichever side sent the data.
    // Opposite a SYN or a query the number is free, as 0x9a01 against 0x5e10 shows. Packets
    // without data are tied to exact lengths, for instance 20 for 21 00 and 26 for 21 01.
    run({
        {"d1:a query answered by d1:r", Rec::udp(P).out("d1:ad2:id20:", 100).in("d1:rd2:id20:", 200), "BitTorrent_UDP"},
        {"d1:q query unanswered", Rec::udp(P).out("d1:q", 90), "BitTorrent_UDP"},
        {"d2:ip reply recorded before the d1:t query", Rec::udp(P).out("d2:ip6:", 60).in("d1:t", 90), "BitTorrent_UDP"},
        {"a query with a ten-character first key, any 23-byte reply", Rec::udp(P).out("d10:", 80).in(noise, 23),
         "BitTorrent_UDP"},
        {"d1:a query answered by a 20-byte uTP state packet", Rec::udp(P).out("d1:a", 100).in(utp_state, 20),
         "BitTorrent_UDP"},
        {"d1:e query against a uTP data packet", Rec::udp(P).out("d1:e", 60).in({0x01, 0x00, 0x77, 0x01}, 300),
         "BitTorrent_UDP"},
        {"uTP data answered under the next sequence number",
         Rec::udp(P).out({0x01, 0x00, 0x12, 0x34}, 400).in({0x21, 0x00, 0x12, 0x35}, 20), "BitTorrent_UDP"},
        {"uTP data answered under the previous sequence number",
         Rec::udp(P).out({0x01, 0x00, 0x12, 0x34}, 400).in({0x21, 0x00, 0x12, 0x33}, 20), "BitTorrent_UDP"},
        {"uTP data in direction 1, answered under its own number",
         Rec::udp(P).out({0x21, 0x00, 0x12, 0x34}, 20).in({0x01, 0x00, 0x12, 0x34}, 400), "BitTorrent_UDP"},
        {"uTP SYN (41 00, 20 bytes) answered by a state packet",
         Rec::udp(P).out({0x41, 0x00, 0x9a, 0x01}, 20).in(utp_state, 20), "BitTorrent_UDP"},
        {"uTP 21 02 of 30 answered by 21 01 of 26", Rec::udp(P).out({0x21, 0x02, 0x00, 0x10}, 30).in({0x21, 0x01, 0x00, 0x10}, 26),
         "BitTorrent_UDP"},
        {"uTP 31 00 of 20 unanswered, in direction 1", Rec::udp(P).in({0x31, 0x00, 0x00, 0x10}, 20), "BitTorrent_UDP"},
        {"BT-SEARCH multicast unanswered", Rec::udp(6771).out("BT-SEARCH * HTTP/1.1\r\n", 150), "BitTorrent_UDP"},
        {"BT-SEARCH in direction 1", Rec::udp(6771).in("BT-SEARCH * HTTP/1.1\r\n", 150), "BitTorrent_UDP"},
    });
    // 0x1236 is two away from 0x1234 and so too far. In the tracker row the scrape head supplies
    // 0x0002 against 0x1234, and the rule stops there although 46 bytes against action 2 would
    // pass the later test; turning that early exit into a fall-through would break this row. The
    // length rows move one value off an accepted size, 21 for 20 and 24 for 26. A d2:i reply needs
    // a query on the other side, and BT-SEARCH needs silence.
    misses({
        {"uTP data answered two sequence numbers off",
         Rec::udp(P).out({0x01, 0x00, 0x12, 0x34}, 400).in({0x21, 0x00, 0x12, 0x36}, 20), "BitTorrent_UDP"},
        {"uTP data answered by 21 00 20 00: the rule ends at once",
         Rec::udp(P).out({0x01, 0x00, 0x12, 0x34}, 400).in({0x21, 0x00, 0x20, 0x00}, 20), "BitTorrent_UDP"},
        {"a disagreeing uTP data packet ends the rule before the tracker test (46 against 00 00 00 02)",
         Rec::udp(P).out({0x01, 0x00, 0x12, 0x34}, 46).in(scrape, 8), "BitTorrent_UDP"},
        {"d1:q query against a 21-byte state packet", Rec::udp(P).out("d1:q", 90).in(utp_state, 21), "BitTorrent_UDP"},
        {"d1:q query against a 21 01 packet of 24", Rec::udp(P).out("d1:q", 90).in({0x21, 0x01, 0x00, 0x10}, 24),
         "BitTorrent_UDP"},
        {"two d2:i replies and no query", Rec::udp(P).out("d2:ip", 60).in("d2:ip", 70), "BitTorrent_UDP"},
        {"a lone d2:i reply", Rec::udp(P).out("d2:ip", 60), "BitTorrent_UDP"},
        {"uTP state of 20 answered by a 31 02 of 31", Rec::udp(P).out(utp_state, 20).in({0x31, 0x02, 0x00, 0x10}, 31),
         "BitTorrent_UDP"},
        {"uTP 11 00 of 21 unanswered", Rec::udp(P).out({0x11, 0x00, 0x00, 0x10}, 21), "BitTorrent_UDP"},
        {"BT-SEARCH answered", Rec::udp(6771).out("BT-SEARCH * HTTP/1.1\r\n", 150).in(noise, 40), "BitTorrent_UDP"},
    });
}

// A tracker request opens with a connection id that has no fixed value, so there is no request
// head to match. The rule pairs the request's length with the action number in the reply, which is
// why plain noise can play the request here.
TEST_F(UdpP2p, BitTorrentTrackers) {
    // The reply may be recorded on either side, and its own length varies, 20 bytes in one scrape
    // row and 8 in another. In the last row the uTP numbers are 0x0003 and 0x0002, one apart, so
    // the uTP step lets the record through and 46 bytes against action 2 decides. Its counterpart,
    // with 0x1234 in place of 0x0003, is a miss in the uTP test.
    run({
        {"46 bytes against a scrape reply", Rec::udp(P).out(noise, 46).in(scrape, 20), "BitTorrent_UDP"},
        {"scrape reply recorded before a 36-byte request", Rec::udp(P).out(scrape, 20).in(noise, 36), "BitTorrent_UDP"},
        {"98 bytes against an announce reply", Rec::udp(P).out(noise, 98).in(announce, 20), "BitTorrent_UDP"},
        {"announce reply recorded before 109 bytes", Rec::udp(P).out(announce, 20).in(noise, 109), "BitTorrent_UDP"},
        {"uTP data whose sequence agrees goes on to the tracker test",
         Rec::udp(P).out({0x01, 0x00, 0x00, 0x03}, 46).in(scrape, 8), "BitTorrent_UDP"},
    });
    // Request sizes belong to one action: 46 bytes fit a scrape reply but not an announce reply,
    // and 47 and 99 are each one byte past an accepted size. 26 ends in the same digit as the
    // accepted 36 and 46, so that row checks the lower bound by itself. A reply with no request
    // names nothing.
    misses({
        {"26 bytes against a scrape reply (above 35 needed)", Rec::udp(P).out(noise, 26).in(scrape, 20), "BitTorrent_UDP"},
        {"47 bytes against a scrape reply", Rec::udp(P).out(noise, 47).in(scrape, 20), "BitTorrent_UDP"},
        {"46 bytes against an announce reply", Rec::udp(P).out(noise, 46).in(announce, 20), "BitTorrent_UDP"},
        {"99 bytes against an announce reply", Rec::udp(P).out(noise, 99).in(announce, 20), "BitTorrent_UDP"},
        {"a scrape reply alone", Rec::udp(P).in(scrape, 20), "BitTorrent_UDP"},
    });
}

// These signatures are weaker than a dictionary or a tracker pair: a zero head, a top bit, a
// four-byte action or two equal heads. Each is therefore tied to lengths or to what the other side
// carries, and the rows probe those ties more than the bytes.
TEST_F(UdpP2p, BitTorrentOtherTraffic) {
    // A zero head on the other side does not spoil a match, as the Vuze request of 65 and the XBT
    // row show, though a non-zero one may. Lone top-bit requests need a length in use, such as 51
    // or 90. At 90 bytes the reverse may be silent or a top-bit request of 79. The accepted reply
    // numbers 0x0401, 0x0403, 0x0405, 0x0407 and 0x0408 are not one unbroken range.
    run({
        {"a 14-byte zero head unanswered", Rec::udp(P).out(zeros, 14), "BitTorrent_UDP"},
        {"an 18-byte zero head in direction 1", Rec::udp(P).in(zeros, 18), "BitTorrent_UDP"},
        {"Vuze reply unanswered", Rec::udp(P).out({0x00, 0x00, 0x04, 0x01}, 120), "BitTorrent_UDP"},
        {"Vuze reply against a top-bit request of any size", Rec::udp(P).out({0x00, 0x00, 0x04, 0x08}, 120).in(vuze_request, 57),
         "BitTorrent_UDP"},
        {"Vuze reply against a 42-byte request without the top bit",
         Rec::udp(P).out({0x00, 0x00, 0x04, 0x03}, 120).in(noise2, 42), "BitTorrent_UDP"},
        {"Vuze replies both ways", Rec::udp(P).out({0x00, 0x00, 0x04, 0x05}, 120).in({0x00, 0x00, 0x04, 0x07}, 80),
         "BitTorrent_UDP"},
        {"Vuze reply in direction 1 against a top-bit request", Rec::udp(P).out(vuze_request, 100).in({0x00, 0x00, 0x04, 0x05}, 120),
         "BitTorrent_UDP"},
        {"Vuze request of 51 unanswered", Rec::udp(P).out(vuze_request, 51), "BitTorrent_UDP"},
        {"Vuze request of 65 in direction 1 against a zero head", Rec::udp(P).out(zeros, 30).in(vuze_request, 65),
         "BitTorrent_UDP"},
        {"Vuze requests of 63 and 71", Rec::udp(P).out(vuze_request, 63).in({0xc4, 0x00, 0x00, 0x01}, 71), "BitTorrent_UDP"},
        {"a 90-byte top-bit request unanswered", Rec::udp(P).out(vuze_request, 90), "BitTorrent_UDP"},
        {"a 90-byte top-bit request against a 79-byte one", Rec::udp(P).out({0xc4, 0x00, 0x00, 0x01}, 79).in(vuze_request, 90),
         "BitTorrent_UDP"},
        {"XBT tracker 00 00 04 17 unanswered", Rec::udp(P).out({0x00, 0x00, 0x04, 0x17}, 16), "BitTorrent_UDP"},
        {"XBT tracker against a zero head", Rec::udp(P).out(zeros, 16).in({0x00, 0x00, 0x04, 0x17}, 16), "BitTorrent_UDP"},
        {"the same head both ways in 33 bytes", Rec::udp(P).out(noise, 33).in(noise, 33), "BitTorrent_UDP"},
    });
    // 0x0402 lies between two accepted reply numbers, so turning the list into a range check would
    // break that row. The 90-byte request accepts a reverse of 79 but not of 78. A 14-byte zero
    // head counts alone, not when the other side carries 20 bytes. The equal-head rule wants 33
    // bytes on both sides and a head other than zero, because two zero heads are equal without
    // telling anything about the protocol.
    misses({
        {"a 90-byte top-bit request against a 78-byte reverse", Rec::udp(P).out(vuze_request, 90).in({0xc4, 0x00, 0x00, 0x01}, 78),
         "BitTorrent_UDP"},
        {"a 90-byte request without the top bit", Rec::udp(P).out(noise2, 90), "BitTorrent_UDP"},
        {"a 79-byte top-bit request unanswered", Rec::udp(P).out(vuze_request, 79), "BitTorrent_UDP"},
        {"zero heads of 14 and 20, both carrying", Rec::udp(P).out(zeros, 14).in(zeros, 20), "BitTorrent_UDP"},
        {"a 15-byte zero head", Rec::udp(P).out(zeros, 15), "BitTorrent_UDP"},
        {"00 00 04 02 is no Vuze reply", Rec::udp(P).out({0x00, 0x00, 0x04, 0x02}, 120), "BitTorrent_UDP"},
        {"Vuze reply against a 3-byte answer", Rec::udp(P).out({0x00, 0x00, 0x04, 0x01}, 120).in(noise2, 3), "BitTorrent_UDP"},
        {"a top-bit request of 50 unanswered", Rec::udp(P).out(vuze_request, 50), "BitTorrent_UDP"},
        {"XBT tracker of 17 bytes", Rec::udp(P).out({0x00, 0x00, 0x04, 0x17}, 17), "BitTorrent_UDP"},
        {"XBT tracker against a non-zero 16-byte head", Rec::udp(P).out({0x00, 0x00, 0x04, 0x17}, 16).in(noise, 16),
         "BitTorrent_UDP"},
        {"the same head both ways in 33 and 34 bytes", Rec::udp(P).out(noise, 33).in(noise, 34), "BitTorrent_UDP"},
        {"zero heads both ways in 33 bytes", Rec::udp(P).out(zeros, 33).in(zeros, 33), "BitTorrent_UDP"},
    });
}

// Gnutella is recognised in steps of falling certainty: an address of the flow inside the payload,
// equal heads in known size pairs, then bare lengths. The bare-length rows use noise, so they hold
// only while no rule tried earlier accepts those bytes and sizes. Gnutella2 has a readable tag and
// needs no size.
TEST_F(UdpP2p, Gnutella) {
    // The address rows must set the flow's addresses, because the payload is compared with them:
    // c0 00 02 09 is 192.0.2.9. The size pairs work in both orders, 72 with 61 and 61 with 72, and
    // use noise2 twice so that the heads agree. Several pairs sit on the upper limit of the second
    // size: 99 beside 23, 180 beside 35 and 199 beside 28.
    run({
        {"out-of-band reply opening with the far end's address",
         Rec::udp(P).ips("10.1.2.3", "192.0.2.9").out({192, 0, 2, 9}, 32), "Gnutella_UDP"},
        {"both sides opening with an address, one of 33 bytes",
         Rec::udp(P).ips("10.1.2.3", "192.0.2.9").out({192, 0, 2, 9}, 33).in({10, 1, 2, 3}, 300), "Gnutella_UDP"},
        {"a 23-byte ping unanswered", Rec::udp(P).out(noise, 23), "Gnutella_UDP"},
        {"23-byte pings, one with a zero head", Rec::udp(P).out(noise, 23).in(zeros, 23), "Gnutella_UDP"},
        {"a 23-byte ping in direction 1", Rec::udp(P).in(noise, 23), "Gnutella_UDP"},
        {"equal heads, 72 and 61", Rec::udp(P).out(noise2, 72).in(noise2, 61), "Gnutella_UDP"},
        {"equal heads, 61 and 72", Rec::udp(P).out(noise2, 61).in(noise2, 72), "Gnutella_UDP"},
        {"equal heads, 23 and 99", Rec::udp(P).out(noise2, 23).in(noise2, 99), "Gnutella_UDP"},
        {"equal heads, 35 and 136", Rec::udp(P).out(noise2, 35).in(noise2, 136), "Gnutella_UDP"},
        {"equal heads, 180 and 35", Rec::udp(P).out(noise2, 180).in(noise2, 35), "Gnutella_UDP"},
        {"equal heads, 29 and 46", Rec::udp(P).out(noise2, 29).in(noise2, 46), "Gnutella_UDP"},
        {"equal heads, 73 and any size", Rec::udp(P).out(noise2, 73).in(noise2, 1400), "Gnutella_UDP"},
        {"equal heads, 28 and 199", Rec::udp(P).out(noise2, 28).in(noise2, 199), "Gnutella_UDP"},
        {"equal heads, 225 and 86", Rec::udp(P).out(noise2, 225).in(noise2, 86), "Gnutella_UDP"},
        {"a lone 31-byte datagram (weak rule)", Rec::udp(P).out(noise, 31), "Gnutella_UDP"},
        {"a 31-byte datagram in direction 1 against one byte (weak rule)", Rec::udp(P).out(noise, 1).in(noise2, 31),
         "Gnutella_UDP"},
        {"a lone 35-byte datagram (last resort)", Rec::udp(P).out(noise, 35), "Gnutella_UDP"},
        {"a lone 35-byte datagram in direction 1 (last resort)", Rec::udp(P).in(noise, 35), "Gnutella_UDP"},
        {"GND both ways", Rec::udp(P).out({'G', 'N', 'D', 0x02}, 40).in({'G', 'N', 'D', 0x00}, 60), "Gnutella2_UDP"},
        {"GND one way, in direction 1", Rec::udp(P).in({'G', 'N', 'D', 0x01}, 40), "Gnutella2_UDP"},
    });
    // The first row keeps the accepted sizes 72 and 61 and changes only one head, so equality is
    // what it tests. The next ones step over the limits: 100 beside 23, 181 beside 35, 200 beside
    // 28. The 31-byte rule is not symmetric: in direction 0 it needs silence, and even one byte
    // back refuses it, while in direction 1 it needs exactly one byte the other way, so zero and
    // two both fail.
    misses({
        {"unequal heads, 72 and 61", Rec::udp(P).out(noise, 72).in(noise2, 61), "Gnutella_UDP"},
        {"23-byte pings with unequal non-zero heads", Rec::udp(P).out(noise, 23).in(noise2, 23), "Gnutella_UDP"},
        {"equal heads, 23 and 100", Rec::udp(P).out(noise2, 23).in(noise2, 100), "Gnutella_UDP"},
        {"equal heads, 35 and 181", Rec::udp(P).out(noise2, 35).in(noise2, 181), "Gnutella_UDP"},
        {"equal heads, 28 and 200", Rec::udp(P).out(noise2, 28).in(noise2, 200), "Gnutella_UDP"},
        {"equal heads, 31 and 39", Rec::udp(P).out(noise2, 31).in(noise2, 39), "Gnutella_UDP"},
        {"an address head of 34 bytes", Rec::udp(P).ips("10.1.2.3", "192.0.2.9").out({192, 0, 2, 9}, 34), "Gnutella_UDP"},
        {"a 32-byte head that is no address of the flow", Rec::udp(P).ips("10.1.2.3", "192.0.2.9").out({192, 0, 2, 10}, 32),
         "Gnutella_UDP"},
        {"a 31-byte datagram in direction 1 against silence", Rec::udp(P).in(noise2, 31), "Gnutella_UDP"},
        {"a 31-byte datagram in direction 1 against two bytes", Rec::udp(P).out(noise, 2).in(noise2, 31), "Gnutella_UDP"},
        {"a 31-byte datagram answered", Rec::udp(P).out(noise2, 31).in(noise, 1), "Gnutella_UDP"},
        {"a 35-byte datagram answered by one byte", Rec::udp(P).out(noise2, 35).in(noise, 1), "Gnutella_UDP"},
        {"GNE is no Gnutella2", Rec::udp(P).out({'G', 'N', 'E', 0x02}, 40), "Gnutella2_UDP"},
    });
}

// A message is judged by its first byte, then its second, then the length allowed for that pair.
// The first byte also chooses the name: rows opening with e3, e4, e5 or c5 expect eMule_UDP, those
// with e9 or ea expect Kademlia. Where both sides carry a message, both have to pass.
TEST_F(UdpP2p, EmuleAndKademlia) {
    // 78 da and 78 9c are zlib stream headers, so a compressed message is known by bytes 2 and 3
    // and its length is free. Bit 5 of the byte before them is ignored: 0x28 without 0x20 is 0x08,
    // and both are accepted. Lengths belong to the exact pair of bytes, as 22, 28 and 38 do for e4
    // 19, while e5 43 takes any. The weak rows carry no known byte and rest on the two sizes
    // alone.
    run({
        {"e3 header answered by a c5 header (shared test)",
         Rec::udp(P).out({0xe3, 0x9a, 0x00, 0x00}, 20).in({0xc5, 0x11, 0x00, 0x00}, 30), "eMule_UDP"},
        {"e4 19 of 22 unanswered", Rec::udp(P).out({0xe4, 0x19, 0x12, 0x34}, 22), "eMule_UDP"},
        {"e4 19 of 28 unanswered", Rec::udp(P).out({0xe4, 0x19, 0x12, 0x34}, 28), "eMule_UDP"},
        {"e4 19 of 38 unanswered", Rec::udp(P).out({0xe4, 0x19, 0x12, 0x34}, 38), "eMule_UDP"},
        {"e4 01 00 00 of 18 unanswered", Rec::udp(P).out({0xe4, 0x01, 0x00, 0x00}, 18), "eMule_UDP"},
        {"e4 01 00 00 of 2 in direction 1", Rec::udp(P).in({0xe4, 0x01, 0x00, 0x00}, 2), "eMule_UDP"},
        {"e4 19 of 28 and e4 29 of 69", Rec::udp(P).out({0xe4, 0x19, 0x12, 0x34}, 28).in({0xe4, 0x29, 0x56, 0x78}, 69),
         "eMule_UDP"},
        {"e5 43 of any size in direction 1", Rec::udp(P).in({0xe5, 0x43, 0x12, 0x34}, 777), "eMule_UDP"},
        {"compressed e5 28 78 da", Rec::udp(P).out({0xe5, 0x28, 0x78, 0xda}, 300), "eMule_UDP"},
        {"compressed e5 08 78 da", Rec::udp(P).out({0xe5, 0x08, 0x78, 0xda}, 300), "eMule_UDP"},
        {"e3 97 of 34", Rec::udp(P).out({0xe3, 0x97, 0x12, 0x34}, 34), "eMule_UDP"},
        {"c5 94 of 38 and of 70", Rec::udp(P).out({0xc5, 0x94, 0x12, 0x34}, 38).in({0xc5, 0x94, 0x56, 0x78}, 70), "eMule_UDP"},
        {"e3 96 of 6 against c5 90", Rec::udp(P).out({0xe3, 0x96, 0x12, 0x34}, 6).in({0xc5, 0x90, 0x56, 0x78}, 500), "eMule_UDP"},
        {"c5 92 of 2 unanswered", Rec::udp(P).out({0xc5, 0x92}, 2), "eMule_UDP"},
        {"sizes 44 and 38 (weak rule)", Rec::udp(P).out(noise, 44).in(noise2, 38), "eMule_UDP"},
        {"sizes 50 and 44 (weak rule)", Rec::udp(P).out(noise, 50).in(noise2, 44), "eMule_UDP"},
        {"sizes 51 and 310 (weak rule)", Rec::udp(P).out(noise, 51).in(noise2, 310), "eMule_UDP"},
        {"sizes 135 and 51 (weak rule)", Rec::udp(P).out(noise, 135).in(noise2, 51), "eMule_UDP"},
        {"e9 55 of 27 unanswered", Rec::udp(P).out({0xe9, 0x55, 0x12, 0x34}, 27), "Kademlia"},
        {"e9 61 against e9 75, any sizes", Rec::udp(P).out({0xe9, 0x61, 0x12, 0x34}, 500).in({0xe9, 0x75, 0x12, 0x34}, 7),
         "Kademlia"},
        {"e9 92 of 3 in direction 1", Rec::udp(P).in({0xe9, 0x92, 0x12}, 3), "Kademlia"},
        {"e9 60 of 34 against e9 76 of 18", Rec::udp(P).out({0xe9, 0x60, 0x12, 0x34}, 34).in({0xe9, 0x76, 0x12, 0x34}, 18),
         "Kademlia"},
        {"compressed ea 75 78 9c", Rec::udp(P).out({0xea, 0x75, 0x78, 0x9c}, 300), "Kademlia"},
    });
    // 0x18 differs from the accepted 0x08 in bit 4, which is not ignored. 38 bytes suit c5 94 but
    // not e3 97, so the length lists must not be merged. In the row of 28 and 70 bytes the first
    // message is valid and the second is one byte too long, which shows that the reply is checked
    // too. The weak rule refuses 37 and 51 beside 44 and 86 beside 51, and it needs both
    // directions, so a lone 44 fails.
    misses({
        {"e4 19 of 30", Rec::udp(P).out({0xe4, 0x19, 0x12, 0x34}, 30), "eMule_UDP"},
        {"e4 01 00 05 of 18", Rec::udp(P).out({0xe4, 0x01, 0x00, 0x05}, 18), "eMule_UDP"},
        {"e4 19 of 28 and e4 29 of 70", Rec::udp(P).out({0xe4, 0x19, 0x12, 0x34}, 28).in({0xe4, 0x29, 0x56, 0x78}, 70),
         "eMule_UDP"},
        {"compressed form with bit 4 in place of bit 5", Rec::udp(P).out({0xe5, 0x18, 0x78, 0xda}, 300), "eMule_UDP"},
        {"e3 97 of 38", Rec::udp(P).out({0xe3, 0x97, 0x12, 0x34}, 38), "eMule_UDP"},
        {"e3 97 of 8", Rec::udp(P).out({0xe3, 0x97, 0x12, 0x34}, 8), "eMule_UDP"},
        {"c5 94 of 71", Rec::udp(P).out({0xc5, 0x94, 0x12, 0x34}, 71), "eMule_UDP"},
        {"c5 92 of 3", Rec::udp(P).out({0xc5, 0x92, 0x12}, 3), "eMule_UDP"},
        {"an eMule message against something else", Rec::udp(P).out({0xe5, 0x43, 0x12, 0x34}, 100).in(noise, 100), "eMule_UDP"},
        {"sizes 44 and 37", Rec::udp(P).out(noise, 44).in(noise2, 37), "eMule_UDP"},
        {"sizes 44 and 51", Rec::udp(P).out(noise, 44).in(noise2, 51), "eMule_UDP"},
        {"sizes 51 and 86", Rec::udp(P).out(noise, 51).in(noise2, 86), "eMule_UDP"},
        {"a lone 44-byte datagram", Rec::udp(P).out(noise, 44), "eMule_UDP"},
        {"e9 55 of 28", Rec::udp(P).out({0xe9, 0x55, 0x12, 0x34}, 28), "Kademlia"},
        {"e9 60 of 34 against e9 76 of 17", Rec::udp(P).out({0xe9, 0x60, 0x12, 0x34}, 34).in({0xe9, 0x76, 0x12, 0x34}, 17),
         "Kademlia"},
        {"e9 61 against something else", Rec::udp(P).out({0xe9, 0x61, 0x12, 0x34}, 50).in(noise, 50), "Kademlia"},
    });
}

// Heads are given as one byte and the rest counts as zero, which the miss with 32 01 depends on.
// Some signatures are a byte with a length, others a pair of bytes with free lengths, and a lone
// byte may need the port as well.
TEST_F(UdpP2p, Xunlei) {
    // The pairs 35 with 29 and 34 with 34 pass on a port without meaning and at lengths such as 80
    // and 120, since two matching bytes are evidence enough. A lone 29 or 36 is not, so those rows
    // need 3076, which may be at either end. For 3b and 32 the lengths decide instead, as with 33
    // against 29.
    run({
        {"3b of 33 against 3b of 29", Rec::udp(P).out({0x3b}, 33).in({0x3b}, 29), "Xunlei_UDP"},
        {"32 of 42 against 3b of 33", Rec::udp(P).out({0x32}, 42).in({0x3b}, 33), "Xunlei_UDP"},
        {"heads 35 and 29, any port", Rec::udp(P).out({0x35}, 80).in({0x29}, 120), "Xunlei_UDP"},
        {"heads 34 and 34", Rec::udp(P).out({0x34}, 80).in({0x34}, 120), "Xunlei_UDP"},
        {"a 32 of 29 unanswered", Rec::udp(P).out({0x32}, 29), "Xunlei_UDP"},
        {"32 of 31 both ways", Rec::udp(P).out({0x32}, 31).in({0x32}, 31), "Xunlei_UDP"},
        {"a lone 29 on 3076", Rec::udp(3076).out({0x29}, 60), "Xunlei_UDP"},
        {"a lone 36 with 3076 as the client's port", Rec::udp(P, 3076).in({0x36}, 60), "Xunlei_UDP"},
    });
    // 33 bytes of 3b is accepted beside 29 bytes of 3b or 42 bytes of 32, but not beside another
    // 33, and port 3076 does not rescue it. A lone 32 passes at 29 bytes and fails at 30. 29
    // passes with 35 and not with 33, so the pairs are a list and not a free choice from a set. On
    // 3076 a 29 still fails once the other side carries unrelated bytes.
    misses({
        {"a lone 29 away from 3076", Rec::udp(P).out({0x29}, 60), "Xunlei_UDP"},
        {"3b of 33 both ways, even on 3076", Rec::udp(3076).out({0x3b}, 33).in({0x3b}, 33), "Xunlei_UDP"},
        {"3b of 33 against 32 of 29", Rec::udp(P).out({0x3b}, 33).in({0x32}, 29), "Xunlei_UDP"},
        {"a 32 whose second byte is not zero", Rec::udp(P).out({0x32, 0x01}, 29), "Xunlei_UDP"},
        {"a 32 of 30 unanswered", Rec::udp(P).out({0x32}, 30), "Xunlei_UDP"},
        {"heads 29 and 33 are no pair", Rec::udp(P).out({0x29}, 80).in({0x33}, 120),
         "Xunlei_UDP"},
        {"a 29 on 3076 against something else", Rec::udp(3076).out({0x29}, 60).in(noise, 60), "Xunlei_UDP"},
    });
}

// Several small modules share this test, and their rows follow the same module order in both
// tables. Most of their signatures have two roles, a request and an answer, so the cases ask which
// role may stand alone and whether the order of recording matters.
TEST_F(UdpP2p, SmallerNetworks) {
    // The three-byte MP2P patterns hold on 41170 whatever the other port is, but the zero-tailed
    // form gives way to DNS when that port is 53: 12 34 00 00 is also a DNS query with id 0x1234
    // and no flags set. In the two-role protocols the answer may be recorded first. Some requests
    // also count without an answer, Kazaa's 27 only at 12 bytes. MC01 is accepted even against
    // noise.
    run({
        {"MP2P 3d 4a d9 on 41170", Rec::udp(41170).out({0x3d, 0x4a, 0xd9, 0x10}, 30).in(noise, 40), "MP2P_UDP"},
        {"MP2P any 4a d6 90 in direction 1, 41170 as the client's port",
         Rec::udp(P, 41170).in({0x77, 0x4a, 0xd6, 0x90}, 30), "MP2P_UDP"},
        {"MP2P zero-tailed message unanswered", Rec::udp(41170).out({0x12, 0x34, 0x00, 0x00}, 20), "MP2P_UDP"},
        {"MP2P zero-tailed message in direction 1", Rec::udp(41170).in({0x12, 0x34, 0x00, 0x00}, 20), "MP2P_UDP"},
        {"MP2P pattern even with 53 at the other end", Rec::udp(41170, 53).out({0x3e, 0x4b, 0xd9, 0x10}, 30), "MP2P_UDP"},
        {"a zero-tailed query with 53 at the other end is left to DNS", Rec::udp(41170, 53).out({0x12, 0x34, 0x00, 0x00}, 40),
         "DNS"},
        {"Pando hello both ways", Rec::udp(P).out({0x00, 0x00, 0x00, 0x09}, 40).in({0x00, 0x00, 0x00, 0x09}, 40), "Pando_UDP"},
        {"Pando hello unanswered, direction 1", Rec::udp(P).in({0x00, 0x00, 0x00, 0x09}, 40), "Pando_UDP"},
        {"UDPA answered by UDPR", Rec::udp(P).out("UDPA", 60).in("UDPR", 60), "Pando_UDP"},
        {"UDPE recorded before UDPA", Rec::udp(P).out("UDPE", 60).in("UDPA", 60), "Pando_UDP"},
        {"UDPA unanswered", Rec::udp(P).out("UDPA", 60), "Pando_UDP"},
        {"Ares client and peer", Rec::udp(P).out({0x00, 0x12, 0x34}, 3).in({0x01, 0x56, 0x78}, 3), "Ares_UDP"},
        {"Ares peer recorded first", Rec::udp(P).out({0x01, 0x56, 0x78}, 3).in({0x00, 0x12, 0x34}, 3), "Ares_UDP"},
        {"iMesh request unanswered", Rec::udp(P).out({0x02, 0x00, 0x00, 0x00}, 32), "iMesh_UDP"},
        {"iMesh request answered", Rec::udp(P).out({0x02, 0x00, 0x00, 0x00}, 36).in({0x02, 0x00, 0x11, 0x22}, 32), "iMesh_UDP"},
        {"iMesh answer recorded first", Rec::udp(P).out({0x02, 0x00, 0x11, 0x22}, 36).in({0x02, 0x00, 0x00, 0x00}, 32),
         "iMesh_UDP"},
        {"Kazaa 27 answered by 28", Rec::udp(P).out({0x27}, 12).in({0x28}, 20), "Kazaa_UDP"},
        {"Kazaa 29 recorded before 27", Rec::udp(P).out({0x29}, 20).in({0x27}, 12), "Kazaa_UDP"},
        {"Kazaa 27 of 12 unanswered", Rec::udp(P).out({0x27}, 12), "Kazaa_UDP"},
        {"Kazaa 27 of 12 in direction 1", Rec::udp(P).in({0x27}, 12), "Kazaa_UDP"},
        {"$SR one way", Rec::udp(412).out("$SR user file\x05", 120), "DirectConnect_UDP"},
        {"$SR in direction 1", Rec::udp(412).in("$SR user file\x05", 120), "DirectConnect_UDP"},
        {"SC01 against CK01", Rec::udp(P).out("SC01", 40).in("CK01", 40), "Xfire_P2P"},
        {"CK01 recorded first", Rec::udp(P).out("CK01", 40).in("SC01", 40), "Xfire_P2P"},
        {"MC01 against anything", Rec::udp(P).out(noise, 40).in("MC01", 40), "Xfire_P2P"},
    });
    // Two messages of the same role do not make an exchange: UDPA twice, two Ares clients, 27
    // against 27 and SC01 twice all fail, although each head is valid in run. Answers without
    // their request fail too, namely UDPR, CK01, the Ares peer and the two iMesh answers.
    // Signatures that rely on silence, such as $SR, the zero-tailed MP2P message and the 12-byte
    // 27, are refused as soon as unrelated bytes come back.
    misses({
        {"MP2P pattern on 41171", Rec::udp(41171).out({0x3d, 0x4a, 0xd9, 0x10}, 30), "MP2P_UDP"},
        {"MP2P zero tail away from 41170", Rec::udp(41171).out({0x12, 0x34, 0x00, 0x00}, 20), "MP2P_UDP"},
        {"MP2P zero tails both ways", Rec::udp(41170).out({0x12, 0x34, 0x00, 0x00}, 20).in({0x56, 0x78, 0x00, 0x00}, 20),
         "MP2P_UDP"},
        {"MP2P zero tail against something else", Rec::udp(41170).out(noise, 20).in({0x56, 0x78, 0x00, 0x00}, 20), "MP2P_UDP"},
        {"Pando hello against something else", Rec::udp(P).out({0x00, 0x00, 0x00, 0x09}, 40).in(noise, 40), "Pando_UDP"},
        {"UDPA against UDPA", Rec::udp(P).out("UDPA", 60).in("UDPA", 60), "Pando_UDP"},
        {"UDPR unanswered", Rec::udp(P).out("UDPR", 60), "Pando_UDP"},
        {"two Ares clients", Rec::udp(P).out({0x00, 0x12, 0x34}, 3).in({0x00, 0x56, 0x78}, 3), "Ares_UDP"},
        {"Ares client of 4 bytes", Rec::udp(P).out({0x00, 0x12, 0x34, 0x00}, 4).in({0x01, 0x56, 0x78}, 3), "Ares_UDP"},
        {"Ares peer unanswered", Rec::udp(P).out({0x01, 0x56, 0x78}, 3), "Ares_UDP"},
        {"iMesh request of 33", Rec::udp(P).out({0x02, 0x00, 0x00, 0x00}, 33), "iMesh_UDP"},
        {"two iMesh answers and no request", Rec::udp(P).out({0x02, 0x00, 0x11, 0x22}, 36).in({0x02, 0x00, 0x33, 0x44}, 32),
         "iMesh_UDP"},
        {"Kazaa 27 of 12 with a 5-byte reply", Rec::udp(P).out({0x27}, 12).in(noise, 5), "Kazaa_UDP"},
        {"Kazaa 27 of 13 unanswered", Rec::udp(P).out({0x27}, 13), "Kazaa_UDP"},
        {"Kazaa 27 against 27", Rec::udp(P).out({0x27}, 12).in({0x27}, 12), "Kazaa_UDP"},
        {"$SR answered", Rec::udp(412).out("$SR user file\x05", 120).in(noise, 40), "DirectConnect_UDP"},
        {"$SR without its space", Rec::udp(412).out("$SRx", 120), "DirectConnect_UDP"},
        {"SC01 against SC01", Rec::udp(P).out("SC01", 40).in("SC01", 40), "Xfire_P2P"},
        {"CK01 unanswered", Rec::udp(P).out("CK01", 40), "Xfire_P2P"},
    });
}

// Which rule answers where several would: lower priority values first, of
// any group.
TEST_F(UdpP2p, PriorityInTheGuess) {
    // Each record satisfies at least two rules, and the numbers in brackets are the priorities of
    // the winner and the loser. GND at 72 and 61 bytes, for example, has a Gnutella2 head and also
    // equal heads in a Gnutella size pair, and 3 is tried before 10. Changing a priority can turn
    // a row around without any rule being edited, and the numbers in the row names then need
    // changing as well.
    run({
        {"equal GND heads in Gnutella's sizes are Gnutella2's (3 before 10)",
         Rec::udp(P).out({'G', 'N', 'D', 0x02}, 72).in({'G', 'N', 'D', 0x02}, 61), "Gnutella2_UDP"},
        {"equal 32 heads in Gnutella's sizes are Xunlei's (3 before 10)", Rec::udp(P).out({0x32}, 72).in({0x32}, 61),
         "Xunlei_UDP"},
        {"equal heads of 23 and 44 are Gnutella's before the weak eMule rule (10 before 20)",
         Rec::udp(P).out(noise2, 23).in(noise2, 44), "Gnutella_UDP"},
        {"a scrape reply of 44 against 46 bytes is BitTorrent's before the weak eMule rule (6 before 20)",
         Rec::udp(P).out(noise, 46).in(scrape, 44), "BitTorrent_UDP"},
        {"a lone Xunlei 32 of 31 is Xunlei's, not the weak Gnutella rule's (3 before 220)", Rec::udp(P).out({0x32}, 31),
         "Xunlei_UDP"},
        {"a lone e4 20 of 35 is eMule's, not the last-resort Gnutella rule's (11 before 255)",
         Rec::udp(P).out({0xe4, 0x20, 0x12, 0x34}, 35), "eMule_UDP"},
    });
}

// Rows that need the modules of other groups registered too; written as the
// whole walk must answer them.
TEST_F(UdpP2p, PriorityInTheGuessAcrossParts) {
    // The first record has a Xunlei port and no bytes in either direction, so a test that accepts
    // two silent sides would match it if it ran first. In the second, 80 08 reads as RTP version 2
    // with payload type 8, but 44 and 48 bytes also suit the weak eMule sizes, and 20 is tried
    // before 33. The heads differ in their last two bytes, which keeps the equal-head rules out.
    run({
        {"a flow without payload is No_Payload's before Xunlei's both-silent test", Rec::udp(3076), "No_Payload"},
        {"RTP-looking datagrams of 44 and 48 are taken by the weak eMule rule (20 before 33)",
         Rec::udp(P).out({0x80, 0x08, 0x12, 0x34}, 44).in({0x80, 0x08, 0x56, 0x78}, 48), "eMule_UDP"},
    });
}

}  // namespace
