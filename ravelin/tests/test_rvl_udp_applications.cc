// The UDP application, file transfer and local broadcast modules through the
// real walk: each row is a record and the name the whole registry answers
// with, so that priorities and neighbouring rules are part of every case.
// Near misses only say which name a record must NOT get, since what answers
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

// Fixture for the UDP rows. It takes its walk from WalkTest and adds one helper, so each test can
// state accepted rows through run and rejected ones through misses. It holds no state of its own,
// so the tests don't depend on the order they run in.
class UdpApplications : public WalkTest {
protected:
    // Passes the rows to not_named, where the third field is the forbidden name rather than the
    // expected one. A passing row doesn't show which condition stopped the rule, so a new row is
    // most useful when it differs from an accepted one in a single value.
    static void misses(const std::vector<WalkRow> &rows) { not_named(rows); }
};

// A first datagram no rule knows.
const std::vector<uint8_t> noise = {0x9b, 0x7d, 0x3e, 0x51};

// TFTP messages: a read and a write request (opcode, then the file name),
// the first data block and its acknowledgement, an error.
const std::vector<uint8_t> tftp_rrq = {0x00, 0x01, 'b', 'o'};
// Opcode 2. Its successful answer is the acknowledgement of block 0, whereas a read request goes
// straight to data block 1.
const std::vector<uint8_t> tftp_wrq = {0x00, 0x02, 'c', 'f'};
// Bytes 2 and 3 hold the block number, high byte first. Rows that send it with 516 bytes describe
// a full block: 4 bytes of header and 512 of data.
const std::vector<uint8_t> tftp_data1 = {0x00, 0x03, 0x00, 0x01};
// These four bytes are a complete acknowledgement, which is why the rows pair it with a length of
// exactly 4.
const std::vector<uint8_t> tftp_ack1 = {0x00, 0x04, 0x00, 0x01};
// Block 0 acknowledges a write request, before any data has been sent.
const std::vector<uint8_t> tftp_ack0 = {0x00, 0x04, 0x00, 0x00};
// Bytes 2 and 3 are an error code here, not a block number, so an error can answer a request or a
// block alike.
const std::vector<uint8_t> tftp_error = {0x00, 0x05, 0x00, 0x01};

// Covers two ways into the TFTP rule. Requests are tied to port 69, on either side of the flow.
// Block 1 is recognised between arbitrary ports, because the server answers a request from a fresh
// port and the transfer then appears as a flow of its own.
TEST_F(UdpApplications, Tftp) {
    // Each opening appears with its possible answers and in both directions, since the record may
    // have either end as direction 0. A request or a block 1 with a silent other side still
    // counts.
    run({
        {"read request on 69 answered by data", Rec::udp(69).out(tftp_rrq, 24).in(tftp_data1, 516), "TFTP"},
        {"read request on 69 answered by an error", Rec::udp(69).out(tftp_rrq, 24).in(tftp_error, 20), "TFTP"},
        {"read request on 69 unanswered", Rec::udp(69).out(tftp_rrq, 24), "TFTP"},
        {"read request in direction 1, 69 as the client's port", Rec::udp(40000, 69).out(tftp_data1, 516).in(tftp_rrq, 24),
         "TFTP"},
        {"write request on 69 answered by the acknowledgement of block 0", Rec::udp(69).out(tftp_wrq, 30).in(tftp_ack0, 4),
         "TFTP"},
        {"write request in direction 1 after an error", Rec::udp(69).out(tftp_error, 20).in(tftp_wrq, 30), "TFTP"},
        {"block 1 and its 4-byte acknowledgement between two high ports",
         Rec::udp(1024, 2000).out(tftp_data1, 516).in(tftp_ack1, 4), "TFTP"},
        {"block 1 in direction 1, acknowledged", Rec::udp(1024, 2000).out(tftp_ack1, 4).in(tftp_data1, 300), "TFTP"},
        {"block 1 answered by an error", Rec::udp(1024, 2000).out(tftp_data1, 516).in(tftp_error, 30), "TFTP"},
        {"block 1 unanswered", Rec::udp(1024, 2000).in(tftp_data1, 516), "TFTP"},
    });
    // The first row adds a read request to the lone block 1 accepted above, on the same ports 1024
    // and 2000. The name is lost, so a request away from 69 must reject the flow before the data
    // is considered. The block 2 rows pin down that a transfer joined after its start isn't named.
    misses({
        {"a read request off 69 ends the rule, though block 1 comes back",
         Rec::udp(1024, 2000).out(tftp_rrq, 24).in(tftp_data1, 516), "TFTP"},
        {"a write request off 69 ends the rule, though its answer is an error",
         Rec::udp(1024, 2000).out(tftp_error, 20).in(tftp_wrq, 30), "TFTP"},
        {"read request answered by an acknowledgement", Rec::udp(69).out(tftp_rrq, 24).in(tftp_ack1, 4), "TFTP"},
        {"write request answered by data", Rec::udp(69).out(tftp_wrq, 30).in(tftp_data1, 516), "TFTP"},
        {"block 1 answered by a 5-byte acknowledgement", Rec::udp(1024, 2000).out(tftp_data1, 516).in(tftp_ack1, 5),
         "TFTP"},
        {"block 1 answered by the acknowledgement of block 2",
         Rec::udp(1024, 2000).out(tftp_data1, 516).in({0x00, 0x04, 0x00, 0x02}, 4), "TFTP"},
        {"block 2 and its acknowledgement", Rec::udp(1024, 2000).out({0x00, 0x03, 0x00, 0x02}, 516).in({0x00, 0x04, 0x00, 0x02}, 4),
         "TFTP"},
        {"block 1 answered by something else of 4 bytes", Rec::udp(1024, 2000).in(tftp_data1, 516).out(noise, 4), "TFTP"},
    });
}

// Groups four transfer rules with different anchors. Orbit_UDP and BMDP are tried on ports 40010
// and 40011 and rest on byte patterns and sizes, while FASP needs 33001 and DriveShare needs 8109,
// each on either side of the flow.
TEST_F(UdpApplications, ProprietaryTransfers) {
    // In Orbit's aa messages the second byte and the size belong together: 20 goes with 36 bytes,
    // 10 and 18 with 27, 28 with 120. The ab form is recognised by the zlib header 78 da instead,
    // so its size is free. DriveShare's first four bytes state the datagram's own length, high
    // byte first: 00 00 01 2c is 256 + 44 = 300. An all-zero head is accepted at 48 bytes.
    run({
        {"Orbit aa 20 of 36 each way", Rec::udp(40010).out({0xaa, 0x20, 0x01, 0x02}, 36).in({0xaa, 0x20, 0x03, 0x04}, 36),
         "Orbit_UDP"},
        {"Orbit aa 10 of 27 against aa 28 of 120", Rec::udp(40010).out({0xaa, 0x10, 0x00, 0x00}, 27).in({0xaa, 0x28, 0x00, 0x00}, 120),
         "Orbit_UDP"},
        {"Orbit aa 18 of 27, unanswered", Rec::udp(40010).in({0xaa, 0x18, 0x00, 0x00}, 27), "Orbit_UDP"},
        {"Orbit compressed body of any size", Rec::udp(40010).out({0xab, 0x33, 0x78, 0xda}, 999), "Orbit_UDP"},
        {"BMDP 2d of 114, unanswered", Rec::udp(40011).out({0x11, 0x22, 0x05, 0x2d}, 114), "BMDP"},
        {"BMDP 2d of 115 in direction 1", Rec::udp(40011).in({0x11, 0x22, 0x7d, 0x2d}, 115), "BMDP"},
        {"BMDP 42 of 116, third byte 00", Rec::udp(40011).out({0x11, 0x22, 0x00, 0x42}, 116), "BMDP"},
        {"BMDP 5c of 117", Rec::udp(40011).out({0x11, 0x22, 0x00, 0x5c}, 117), "BMDP"},
        {"FASP on 33001, the 64-byte answer after the sender's",
         Rec::udp(33001).out({0x5a, 0x21, 0x00, 0x00}, 300).in({0x5a, 0x20, 0x00, 0x00}, 64), "FASP"},
        {"FASP answer recorded first, 33001 as the client's port",
         Rec::udp(40000, 33001).out({0x07, 0x20, 0x00, 0x00}, 64).in({0x07, 0x21, 0x00, 0x00}, 1400), "FASP"},
        {"DriveShare 00 00 00 0c of 12, unanswered", Rec::udp(8109).out({0x00, 0x00, 0x00, 0x0c}, 12), "DriveShare"},
        {"DriveShare length word against a 48-byte zero message",
         Rec::udp(40000, 8109).out({0x00, 0x00, 0x01, 0x2c}, 300).in({0x00, 0x00, 0x00, 0x00}, 48), "DriveShare"},
    });
    // Bits 1 and 7 of BMDP's third byte must be clear. The accepted value 7d sets all the other
    // bits, while 02 and 80 here each set one of the two forbidden ones. The unanswered FASP
    // sender starts with 00, the same as a silent side's head, so equal first bytes alone can't
    // complete the pair. DriveShare's 0d states 13 bytes in a datagram of 12.
    misses({
        {"Orbit aa 20 of 37", Rec::udp(40010).out({0xaa, 0x20, 0x01, 0x02}, 37), "Orbit_UDP"},
        {"Orbit aa 28 of 27", Rec::udp(40010).out({0xaa, 0x28, 0x00, 0x00}, 27), "Orbit_UDP"},
        {"Orbit ab without the zlib header", Rec::udp(40010).out({0xab, 0x33, 0x78, 0xdb}, 999), "Orbit_UDP"},
        {"Orbit against something else", Rec::udp(40010).out({0xaa, 0x20, 0x01, 0x02}, 36).in(noise, 36), "Orbit_UDP"},
        {"BMDP 42 of 116 with bit 1 of the third byte set", Rec::udp(40011).out({0x11, 0x22, 0x02, 0x42}, 116), "BMDP"},
        {"BMDP 42 of 116 with bit 7 of the third byte set", Rec::udp(40011).out({0x11, 0x22, 0x80, 0x42}, 116), "BMDP"},
        {"BMDP 42 of 116 answered", Rec::udp(40011).out({0x11, 0x22, 0x00, 0x42}, 116).in(noise, 20), "BMDP"},
        {"BMDP 42 of 117", Rec::udp(40011).out({0x11, 0x22, 0x00, 0x42}, 117), "BMDP"},
        {"BMDP 2d of 116", Rec::udp(40011).out({0x11, 0x22, 0x00, 0x2d}, 116), "BMDP"},
        {"FASP with different first bytes", Rec::udp(33001).out({0x5a, 0x21, 0x00, 0x00}, 300).in({0x5b, 0x20, 0x00, 0x00}, 64),
         "FASP"},
        {"FASP answer of 65 bytes", Rec::udp(33001).out({0x5a, 0x21, 0x00, 0x00}, 300).in({0x5a, 0x20, 0x00, 0x00}, 65), "FASP"},
        {"FASP pair on 33002", Rec::udp(33002).out({0x5a, 0x21, 0x00, 0x00}, 300).in({0x5a, 0x20, 0x00, 0x00}, 64), "FASP"},
        {"FASP sender unanswered", Rec::udp(33001).out({0x00, 0x21, 0x00, 0x00}, 300), "FASP"},
        {"DriveShare 00 00 00 0d of 12", Rec::udp(8109).out({0x00, 0x00, 0x00, 0x0d}, 12), "DriveShare"},
        {"DriveShare zero message of 49", Rec::udp(8109).out({0x00, 0x00, 0x00, 0x00}, 49), "DriveShare"},
        {"DriveShare message on 8110", Rec::udp(8110).out({0x00, 0x00, 0x00, 0x0c}, 12), "DriveShare"},
        {"DriveShare against something else", Rec::udp(8109).out({0x00, 0x00, 0x00, 0x0c}, 12).in(noise, 40), "DriveShare"},
    });
}

// Radius is decided by the exchange and TeamViewer_UDP by a single datagram. Neither depends on
// its usual port, as the rows on 40020 and 40021 show.
TEST_F(UdpApplications, RemoteAccess) {
    // A RADIUS pair needs a request code against a response code, the same identifier in byte 1,
    // and a length in bytes 2 and 3 that equals the datagram's size on both sides. In the first
    // row 00 50 is 80 and 00 14 is 20, both under identifier 07. TeamViewer_UDP looks for 88 bytes
    // with 17 in the fourth byte and ignores the three before it.
    run({
        {"access request answered by an accept under its identifier",
         Rec::udp(1812).out({0x01, 0x07, 0x00, 0x50}, 80).in({0x02, 0x07, 0x00, 0x14}, 20), "Radius"},
        {"access reject recorded first, on no RADIUS port",
         Rec::udp(40020).out({0x03, 0xc1, 0x00, 0x26}, 38).in({0x01, 0xc1, 0x00, 0x90}, 144), "Radius"},
        {"accounting request and response", Rec::udp(1813).out({0x04, 0x2a, 0x00, 0x80}, 128).in({0x05, 0x2a, 0x00, 0x14}, 20),
         "Radius"},
        {"TeamViewer 88 bytes with 17 each way", Rec::udp(5938).out({0x00, 0x00, 0x00, 0x17}, 88).in({0xff, 0xee, 0xdd, 0x17}, 88),
         "TeamViewer_UDP"},
        {"TeamViewer 88 bytes unanswered", Rec::udp(40021).in({0x12, 0x34, 0x56, 0x17}, 88), "TeamViewer_UDP"},
    });
    // The length checks are exact in both directions: 00 51 states 81 for 80 bytes, and 00 13
    // states 19 for 20. The lone request uses identifier 00 on purpose. A silent side reads as
    // zeros, so the identifiers agree and the missing response code has to reject the flow.
    misses({
        {"request 07 answered by an accept 08", Rec::udp(1812).out({0x01, 0x07, 0x00, 0x50}, 80).in({0x02, 0x08, 0x00, 0x14}, 20),
         "Radius"},
        {"request stating one byte more than it carries",
         Rec::udp(1812).out({0x01, 0x07, 0x00, 0x51}, 80).in({0x02, 0x07, 0x00, 0x14}, 20), "Radius"},
        {"accept stating one byte less than it carries",
         Rec::udp(1812).out({0x01, 0x07, 0x00, 0x50}, 80).in({0x02, 0x07, 0x00, 0x13}, 20), "Radius"},
        {"two requests", Rec::udp(1812).out({0x01, 0x07, 0x00, 0x50}, 80).in({0x04, 0x07, 0x00, 0x50}, 80), "Radius"},
        {"a lone request, identifier 00 like the silent side's", Rec::udp(1812).out({0x01, 0x00, 0x00, 0x50}, 80), "Radius"},
        {"code 06 is no response", Rec::udp(1812).out({0x01, 0x07, 0x00, 0x50}, 80).in({0x06, 0x07, 0x00, 0x14}, 20), "Radius"},
        {"TeamViewer of 89 bytes", Rec::udp(40021).out({0x12, 0x34, 0x56, 0x17}, 89), "TeamViewer_UDP"},
        {"TeamViewer 88 bytes with 18", Rec::udp(40021).out({0x12, 0x34, 0x56, 0x18}, 88), "TeamViewer_UDP"},
        {"TeamViewer against something else", Rec::udp(40021).out({0x12, 0x34, 0x56, 0x17}, 88).in(noise, 88), "TeamViewer_UDP"},
    });
}

// Announcements sent to a whole network normally get no reply within the same flow. For Steam,
// LanSync and Office that silence is part of the rule, so the direction opposite the announcement
// must be empty.
TEST_F(UdpApplications, LocalBroadcasts) {
    // The port conditions differ. Steam, LanSync and Office need their port on one side, and the
    // rows place it on either. Spotify needs 57621 on both sides, so its rows give the port twice.
    run({
        {"Steam announcement 00 ff to 10007, no reply", Rec::udp(10007).out({0x00, 0xff, 0x00, 0x00}, 128), "SteamLocalBroadcast"},
        {"Steam announcement f0 ff in direction 1, from 10019",
         Rec::udp(40000, 10019).in({0xf0, 0xff, 0x00, 0x00}, 128), "SteamLocalBroadcast"},
        {"LanSync discovery to 17500", Rec::udp(17500, 17500).out("{\"host_int\": 1, \"version\": [2, 0]}"), "LanSync_UDP"},
        {"LanSync discovery in direction 1", Rec::udp(40000, 17500).in("{\"host_int\": 1}"), "LanSync_UDP"},
        {"Office 2008 announcement of 72 on 2223", Rec::udp(2223).out("MSOP", 72), "MSOffice_Mac"},
        {"Office 2008 announcement in direction 1", Rec::udp(2223, 2223).in("MSOP", 72), "MSOffice_Mac"},
        {"Spotify between two 57621 ports", Rec::udp(57621, 57621).out("SpotUdp0"), "SpotifyBroadcast"},
        {"Spotify in direction 1", Rec::udp(57621, 57621).in("SpotUdp0", 44), "SpotifyBroadcast"},
    });
    // Steam's first byte may be 00 or f0 but not 0f, so swapping the two halves of the byte loses
    // the name. The last two rows put 57621 on one side at a time, which shows that neither side
    // alone is enough for Spotify.
    misses({
        {"Steam announcement with a reply", Rec::udp(10007).out({0x00, 0xff, 0x00, 0x00}, 128).in(noise, 20),
         "SteamLocalBroadcast"},
        {"Steam announcement of 127", Rec::udp(10007).out({0x00, 0xff, 0x00, 0x00}, 127), "SteamLocalBroadcast"},
        {"Steam announcement 0f ff", Rec::udp(10007).out({0x0f, 0xff, 0x00, 0x00}, 128), "SteamLocalBroadcast"},
        {"Steam announcement to 10008", Rec::udp(10008).out({0x00, 0xff, 0x00, 0x00}, 128), "SteamLocalBroadcast"},
        {"LanSync discovery answered", Rec::udp(17500).out("{\"host_int\": 1}").in("{\"host_int\": 2}"), "LanSync_UDP"},
        {"LanSync discovery to 17501", Rec::udp(17501).out("{\"host_int\": 1}"), "LanSync_UDP"},
        {"another JSON key on 17500", Rec::udp(17500).out("{\"hash\": 1}"), "LanSync_UDP"},
        {"Office announcement of 73", Rec::udp(2223).out("MSOP", 73), "MSOffice_Mac"},
        {"Office announcement answered", Rec::udp(2223).out("MSOP", 72).in(noise, 72), "MSOffice_Mac"},
        {"Office announcement on 2224", Rec::udp(2224).out("MSOP", 72), "MSOffice_Mac"},
        {"a 72-byte datagram on 2223 without MSOP", Rec::udp(2223).out("MSOQ", 72), "MSOffice_Mac"},
        {"Spotify from 57621 to another port", Rec::udp(57621).out("SpotUdp0"), "SpotifyBroadcast"},
        {"Spotify from another port to 57621", Rec::udp(57621, 40000).out("SpotUdp0"), "SpotifyBroadcast"},
    });
}

// The two Canon rules differ in what they trust. Canon_BJNP accepts its tags on unrelated ports
// such as 40031, while Canon_MFNP also demands 8610 on one side.
TEST_F(UdpApplications, Printers) {
    // Five tags share the name Canon_BJNP: BJNP, BNJB, BJNB, PJNB and PNJB. One tagged direction
    // is enough, and the other may carry unrelated bytes, as the rows with noise show for both
    // rules.
    run({
        {"BJNP discovery to 8611", Rec::udp(8611).out("BJNP", 16), "Canon_BJNP"},
        {"BNJB in direction 1", Rec::udp(40030).out(noise, 30).in("BNJB", 16), "Canon_BJNP"},
        {"BJNB on any port", Rec::udp(40031).out("BJNB", 16), "Canon_BJNP"},
        {"PJNB on any port", Rec::udp(40031).out("PJNB", 16), "Canon_BJNP"},
        {"PNJB answered by anything", Rec::udp(40031).out("PNJB", 16).in(noise, 400), "Canon_BJNP"},
        {"MFNP on 8610", Rec::udp(8610).out("MFNP", 20), "Canon_MFNP"},
        {"MFNP in direction 1, 8610 as the client's port", Rec::udp(40000, 8610).out(noise, 30).in("MFNP", 20), "Canon_MFNP"},
    });
    // All four bytes of a tag count, so a changed last letter loses the name. MFNP on 8611 shows
    // that the port used in the BJNP discovery row doesn't serve the other rule.
    misses({
        {"BJNQ", Rec::udp(8611).out("BJNQ", 16), "Canon_BJNP"},
        {"MFNP on 8611", Rec::udp(8611).out("MFNP", 20), "Canon_MFNP"},
        {"MFNQ on 8610", Rec::udp(8610).out("MFNQ", 20), "Canon_MFNP"},
    });
}

// The QUIC rule needs 80 or 443 on one side and at most 1350 bytes in each direction. After that
// it accepts any one of several relations between the two heads, so a change to one relation can
// be hidden by another that still holds.
TEST_F(UdpApplications, Quic) {
    // The relations are flags 0d or 0e against 00 with a packet number from 1 to 10 in byte 1,
    // flags 0c against 0e with the same three identifier bytes after them, and the short and long
    // flag pairs 00 with 0c and 10 with 1c. The last kind ignores the remaining bytes: 99 88 77
    // against 01 02 03 passes, and so does packet number 0 after 0c.
    run({
        {"version packet on 443 answered with packet number 5",
         Rec::udp(443).out({0x0d, 0x11, 0x22, 0x33}, 1350).in({0x00, 0x05, 0x9b, 0x7d}, 300), "QUIC"},
        {"packet numbers 1 and 10 are the ends of the range",
         Rec::udp(443).out({0x0d, 0x11, 0x22, 0x33}, 1350).in({0x00, 0x01, 0x9b, 0x7d}, 300), "QUIC"},
        {"packet number 10", Rec::udp(80).out({0x0e, 0x11, 0x22, 0x33}, 1350).in({0x00, 0x0a, 0x9b, 0x7d}, 300), "QUIC"},
        {"answer under the same connection identifier, recorded first, on 80",
         Rec::udp(80).out({0x0c, 0x11, 0x22, 0x33}, 900).in({0x0e, 0x11, 0x22, 0x33}, 1350), "QUIC"},
        {"443 as the client's port", Rec::udp(40000, 443).out({0x0e, 0xab, 0xcd, 0xef}, 1200).in({0x0c, 0xab, 0xcd, 0xef}, 1200),
         "QUIC"},
        {"version packet in direction 1", Rec::udp(443).out({0x00, 0x03, 0x9b, 0x7d}, 300).in({0x0d, 0x11, 0x22, 0x33}, 1200),
         "QUIC"},
        {"short flags 10 against long flags 1c", Rec::udp(443).out({0x10, 0x99, 0x88, 0x77}, 60).in({0x1c, 0x01, 0x02, 0x03}, 1200),
         "QUIC"},
        {"packet number 0 after flags 0c still pairs 00 with 0c",
         Rec::udp(443).out({0x0c, 0x11, 0x22, 0x33}, 1350).in({0x00, 0x00, 0x9b, 0x7d}, 300), "QUIC"},
        // A silent direction's head is four zero bytes, so it pairs as flags 00.
        {"a lone 0c packet on 443", Rec::udp(443).out({0x0c, 0x11, 0x22, 0x33}, 1350), "QUIC"},
    });
    // Packet numbers 0 and 11 lie just outside the range and are tested after 0d, because after 0c
    // the flag pair would accept them anyway. The long answer is paired with 0c for the same
    // reason: the heads match, so the 1351 bytes must decide. A lone 0d meets a silent head of
    // zeros, which reads as packet number 0 and fails, whereas a lone 0c passes.
    misses({
        {"one byte longer than 1350, whatever the bytes",
         Rec::udp(443).out({0x0d, 0x11, 0x22, 0x33}, 1351).in({0x00, 0x05, 0x9b, 0x7d}, 300), "QUIC"},
        {"the answer longer than 1350", Rec::udp(443).out({0x0c, 0x11, 0x22, 0x33}, 1200).in({0x00, 0x05, 0x9b, 0x7d}, 1351),
         "QUIC"},
        {"packet number 0 after flags 0d", Rec::udp(443).out({0x0d, 0x11, 0x22, 0x33}, 1350).in({0x00, 0x00, 0x9b, 0x7d}, 300),
         "QUIC"},
        {"packet number 11 after flags 0d", Rec::udp(443).out({0x0d, 0x11, 0x22, 0x33}, 1350).in({0x00, 0x0b, 0x9b, 0x7d}, 300),
         "QUIC"},
        {"another connection identifier", Rec::udp(443).out({0x0d, 0x11, 0x22, 0x33}, 1350).in({0x0e, 0x11, 0x22, 0x34}, 1350),
         "QUIC"},
        {"flags 0d answered by 0d under the same identifier",
         Rec::udp(443).out({0x0d, 0x11, 0x22, 0x33}, 1350).in({0x0d, 0x11, 0x22, 0x33}, 1350), "QUIC"},
        {"a valid exchange on 8443", Rec::udp(8443).out({0x0d, 0x11, 0x22, 0x33}, 1350).in({0x00, 0x05, 0x9b, 0x7d}, 300), "QUIC"},
        {"a lone 0d packet on 443", Rec::udp(443).out({0x0d, 0x11, 0x22, 0x33}, 1350), "QUIC"},
    });
}

// Small rules with one application each. They differ mainly in what they require of the other
// direction: silence for IBM-DB2 and AkamaiTransfer, a matching message for AcerCloud and ICP, and
// either silence or a fitting answer for DianpingUDP and Pyzor.
TEST_F(UdpApplications, SingleApplications) {
    // Dianping's fourth byte fits the size less four: 0a is 10 in a datagram of 14, and 0c is 12
    // in one of 16. ICP states its whole length in bytes 2 and 3, so 00 40 is 64 and 00 28 is 40,
    // with version 2 in byte 1. Akamai's third and fourth bytes are free, and sizes of 200 and
    // 1400 both pass.
    run({
        {"Dianping query and response", Rec::udp(40040).out({0x4e, 0x58, 0x00, 0x0a}, 14).in({0x4e, 0x58, 0x00, 0x0c}, 16),
         "DianpingUDP"},
        {"Dianping query unanswered, in direction 1", Rec::udp(40040).in({0x4e, 0x58, 0x00, 0x0a}, 14), "DianpingUDP"},
        {"DB2 discovery on 523, unanswered", Rec::udp(523).out("DB2GETADDR", 20), "IBM-DB2"},
        {"DB2 discovery in direction 1", Rec::udp(40000, 523).in("DB2GETADDR", 20), "IBM-DB2"},
        {"AcerCloud ff ff ff 99 of 102 each way",
         Rec::udp(40041).out({0xff, 0xff, 0xff, 0x99}, 102).in({0xff, 0xff, 0xff, 0x99}, 102), "AcerCloud"},
        {"Akamai transfer of 200 on 1485", Rec::udp(1485).out({0x02, 0x24, 0x00, 0x00}, 200), "AkamaiTransfer"},
        {"Akamai transfer in direction 1", Rec::udp(40000, 1485).in({0x02, 0x24, 0x13, 0x37}, 1400), "AkamaiTransfer"},
        {"ICP query answered by a hit", Rec::udp(3130).out({0x01, 0x02, 0x00, 0x40}, 64).in({0x02, 0x02, 0x00, 0x28}, 40), "ICP"},
        {"ICP miss recorded first", Rec::udp(3130).out({0x03, 0x02, 0x00, 0x28}, 40).in({0x01, 0x02, 0x00, 0x40}, 64), "ICP"},
        {"Pyzor request answered with Code", Rec::udp(24441).out("User: anonymous\n").in("Code: 200\n"), "Pyzor"},
        {"Pyzor request answered with Thread, recorded first", Rec::udp(24441).out("Thread: 1\n").in("User: x\n"), "Pyzor"},
        {"a lone Pyzor request", Rec::udp(24441).out("User: anonymous\n"), "Pyzor"},
    });
    // Dianping and Pyzor are one-sided: a request may stand alone but an answer may not. AcerCloud
    // needs exactly 102 bytes both ways, so one direction of 101 is enough to reject it. The ICP
    // hit still states 00 28, which is 40, but carries 41 bytes. Akamai's 199 fixes the lower
    // bound just under the accepted 200.
    misses({
        {"Dianping query of 15", Rec::udp(40040).out({0x4e, 0x58, 0x00, 0x0a}, 15), "DianpingUDP"},
        {"Dianping response of 17", Rec::udp(40040).out({0x4e, 0x58, 0x00, 0x0a}, 14).in({0x4e, 0x58, 0x00, 0x0c}, 17),
         "DianpingUDP"},
        {"two Dianping queries", Rec::udp(40040).out({0x4e, 0x58, 0x00, 0x0a}, 14).in({0x4e, 0x58, 0x00, 0x0a}, 14), "DianpingUDP"},
        {"a lone Dianping response", Rec::udp(40040).out({0x4e, 0x58, 0x00, 0x0c}, 16), "DianpingUDP"},
        {"two DB2 queries", Rec::udp(523).out("DB2GETADDR", 20).in("DB2GETADDR", 20), "IBM-DB2"},
        {"DB2 query answered", Rec::udp(523).out("DB2GETADDR", 20).in(noise, 200), "IBM-DB2"},
        {"DB2 query of 21", Rec::udp(523).out("DB2GETADDR", 21), "IBM-DB2"},
        {"DB2 query on 524", Rec::udp(524).out("DB2GETADDR", 20), "IBM-DB2"},
        {"AcerCloud one way", Rec::udp(40041).out({0xff, 0xff, 0xff, 0x99}, 102), "AcerCloud"},
        {"AcerCloud of 101 one way round",
         Rec::udp(40041).out({0xff, 0xff, 0xff, 0x99}, 102).in({0xff, 0xff, 0xff, 0x99}, 101), "AcerCloud"},
        {"Akamai transfer of 199", Rec::udp(1485).out({0x02, 0x24, 0x00, 0x00}, 199), "AkamaiTransfer"},
        {"Akamai transfer answered", Rec::udp(1485).out({0x02, 0x24, 0x00, 0x00}, 200).in(noise, 20), "AkamaiTransfer"},
        {"Akamai transfer on 1486", Rec::udp(1486).out({0x02, 0x24, 0x00, 0x00}, 200), "AkamaiTransfer"},
        {"ICP version 3", Rec::udp(3130).out({0x01, 0x03, 0x00, 0x40}, 64).in({0x02, 0x03, 0x00, 0x28}, 40), "ICP"},
        {"ICP hit stating another length", Rec::udp(3130).out({0x01, 0x02, 0x00, 0x40}, 64).in({0x02, 0x02, 0x00, 0x28}, 41),
         "ICP"},
        {"ICP query unanswered", Rec::udp(3130).out({0x01, 0x02, 0x00, 0x40}, 64), "ICP"},
        {"Pyzor request answered by something else", Rec::udp(24441).out("User: anonymous\n").in("Diag: OK\n"), "Pyzor"},
        {"a lone Pyzor answer", Rec::udp(24441).out("Code: 200\n"), "Pyzor"},
    });
}

// Where two rules hold, the lower priority number answers.
TEST_F(UdpApplications, PriorityInTheGuess) {
    // Each record is built to satisfy two rules at once, so a changed priority shows up here even
    // if both rules still work. For ICP, codes 01 and 02 also read as a RADIUS request and accept,
    // with the version byte 02 as the shared identifier. In the STUN row, 00 01 is both the
    // binding request type and the TFTP read opcode, and the length field 00 00 fits a bare
    // 20-byte header.
    run({
        {"an ICP exchange is also a RADIUS one (same second byte, stated lengths); ICP at 8 beats Radius at 14",
         Rec::udp(3130).out({0x01, 0x02, 0x00, 0x40}, 64).in({0x02, 0x02, 0x00, 0x28}, 40), "ICP"},
        {"a lone 0c packet of 88 with 17 on 443: QUIC at 9 beats TeamViewer_UDP at 10",
         Rec::udp(443).out({0x0c, 0x11, 0x22, 0x17}, 88), "QUIC"},
        {"a 20-byte read request 00 01 00 00 on 69 is also a STUN binding request; STUN at 3 beats TFTP at 5",
         Rec::udp(69).out({0x00, 0x01, 0x00, 0x00}, 20), "STUN"},
    });
}

// Three rules accept a flow without any payload; only the walk's payload-free
// module, tried first, keeps them from naming it.
TEST_F(UdpApplications, EmptyFlowsSatisfyThreeRules) {
    // Asks one rule directly instead of running the walk, so no other module can answer first.
    // Orbit_UDP lets either side be silent, and nothing in it requires that at least one side has
    // spoken.
    EXPECT_TRUE(rule("Orbit_UDP", Rec::udp(40010)));
    // The port is all that ties an empty flow to DriveShare, since a silent side is acceptable to
    // it in both directions.
    EXPECT_TRUE(rule("DriveShare", Rec::udp(8109)));
    // TeamViewer_UDP also takes silence on both sides, although its 88-byte message never
    // appeared.
    EXPECT_TRUE(rule("TeamViewer_UDP", Rec::udp(5938)));
    // One port higher the same empty flow is refused, so the port check still applies when there
    // is no payload to examine.
    EXPECT_FALSE(rule("DriveShare", Rec::udp(8110)));
}

// Flows that depend on modules registered by other groups.
TEST_F(UdpApplications, EmptyFlowsAcrossParts) {
    // Repeats the three accepted flows above through the full registry. If the payload-free module
    // were missing or tried later, these rows would fail while the direct rule checks kept
    // passing, which points to the order rather than to the rules.
    run({
        {"an empty flow is No_Payload's, not Orbit_UDP's", Rec::udp(40010), "No_Payload"},
        {"an empty flow on 8109 is No_Payload's, not DriveShare's", Rec::udp(8109), "No_Payload"},
        {"an empty flow on 5938 is No_Payload's, not TeamViewer_UDP's", Rec::udp(5938), "No_Payload"},
    });
}

}  // namespace
