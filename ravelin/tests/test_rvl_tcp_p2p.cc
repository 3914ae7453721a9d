// The peer-to-peer and P2P television modules over TCP through the real
// walk: each row is a record and the name the whole registry answers with,
// so that priorities and neighbouring rules are part of every case. Near
// misses whose answer belongs to no particular module only assert the name
// they must not get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {

// Checks which peer-to-peer name the registered TCP walk gives to records built by hand, and which
// names it must withhold. Each record holds the ports and, per direction, the leading bytes and
// length of the first segment; out() is direction 0, in() is direction 1, and leaving one out
// makes that direction silent. The inherited run() expects the name in the row, while not_named()
// expects any answer but that name. In the last two tests rule() puts a record to a single module
// first, so that the walk's answer proves an order between two matching rules.
class P2pWalk : public WalkTest {};

// A first segment no rule knows.
const std::vector<uint8_t> opaque = {0x7e, 0x01, 0x7e, 0x02};
// The byte 0x13 is 19, the length of the protocol name that follows it in a BitTorrent handshake.
// A handshake has 68 bytes: 1 + 19 + 8 reserved + 20 for the hash + 20 for the peer id.
const std::vector<uint8_t> bt_handshake = {0x13, 'B', 'i', 't'};
// Shares the leading 0x13 and the length of 68 with the ordinary handshake but counts as a form of
// its own: the two are not accepted against each other.
const std::vector<uint8_t> ww_handshake = {0x13, '#', 'W', 'W'};

// A side may show the full head, or a segment that ends after one, two or three of its bytes, or
// nothing at all. Whatever the other side sends must fit as well, so opaque bytes there withdraw
// the name. The short forms belong to the ordinary handshake; 13 # in two bytes is not accepted
// for the other form.
TEST_F(P2pWalk, BitTorrentHandshakes) {
    // The segment length has to be compared along with the bytes. Absent bytes read as zeros, so
    // 13 B i in three bytes and 13 B i 00 in four have the same head, and only the length
    // separates BitTorrent from Invalid_Bittorrent. When both sides are silent, the answer is
    // No_Payload, so the silent-peer rule must not accept two silences.
    run({
        {"handshakes both ways", Rec::tcp(6881).out(bt_handshake, 68).in(bt_handshake, 68), "BitTorrent"},
        {"a handshake, peer silent", Rec::tcp(51413).in(bt_handshake, 68), "BitTorrent"},
        {"the byte 19 alone against a handshake", Rec::tcp(6881).out({0x13}, 1).in(bt_handshake, 68), "BitTorrent"},
        {"two bytes of the handshake alone", Rec::tcp(6881).out({0x13, 'B'}, 2).in(bt_handshake, 68), "BitTorrent"},
        {"three bytes of the handshake alone", Rec::tcp(6881).out({0x13, 'B', 'i'}, 3), "BitTorrent"},
        {"the #WW form both ways", Rec::tcp(6881).out(ww_handshake, 68).in(ww_handshake, 68), "BitTorrent"},
        {"the #WW form, peer silent", Rec::tcp(6881).out(ww_handshake, 68), "BitTorrent"},
        {"nothing either way", Rec::tcp(6881), "No_Payload"},
        // the short forms must be the whole segment: 13 B i 00 in four
        // bytes is something else, left to the catch-all for 13 "Bit"
        {"13 B i 00 in a four-byte segment", Rec::tcp(6881).out({0x13, 'B', 'i', 0x00}, 4).in(bt_handshake, 68),
         "Invalid_Bittorrent"},
        {"13 B in a three-byte segment", Rec::tcp(6881).out({0x13, 'B'}, 3).in(bt_handshake, 68), "Invalid_Bittorrent"},
        {"one handshake of each form", Rec::tcp(6881).out(ww_handshake, 68).in(bt_handshake, 68), "Invalid_Bittorrent"},
        {"the #WW form has no short form", Rec::tcp(6881).out({0x13, '#'}, 2).in(ww_handshake, 68), "!BitTorrent"},
        {"a handshake against anything else", Rec::tcp(6881).out(bt_handshake, 68).in(opaque, 40), "!BitTorrent"},
    });
}

// Covers flows whose first segments are length-prefixed messages with no handshake in view. The
// evidence is a pair of stated lengths, and which partner is allowed depends on the first: 3 goes
// with 0x38, 0x39 or 3, and 13 goes with 1 but not with 2.
TEST_F(P2pWalk, BittorrentExtension) {
    // Builds a big-endian length below 65536 from its two low bytes. For messages that fit, the
    // rows give the segment as that number plus the four-byte prefix: 0x0d is 13, so 17 bytes, and
    // 0xb2 is 178, so 182 bytes.
    auto len = [](uint8_t b2, uint8_t b3) { return std::vector<uint8_t>{0x00, 0x00, b2, b3}; };
    // The length 0x4009 is 16384 + 9, a block of 16 KiB with the nine bytes that precede it in a
    // piece message. It is distinctive enough to be accepted against opaque bytes. Only its first
    // 1448 bytes are in the segment, so a stated length larger than the segment must not rule a
    // flow out.
    run({
        {"13 against 1", Rec::tcp(6881).out(len(0x00, 0x0d), 17).in(len(0x00, 0x01), 5), "Bittorrent_Extension"},
        {"1 against 13, reversed", Rec::tcp(6881).out(len(0x00, 0x01), 5).in(len(0x00, 0x0d), 17),
         "Bittorrent_Extension"},
        {"3 against 0x38", Rec::tcp(6881).out(len(0x00, 0x03), 7).in(len(0x00, 0x38), 60), "Bittorrent_Extension"},
        {"0x39 against 3", Rec::tcp(6881).out(len(0x00, 0x39), 61).in(len(0x00, 0x03), 7), "Bittorrent_Extension"},
        {"3 both ways", Rec::tcp(6881).out(len(0x00, 0x03), 7).in(len(0x00, 0x03), 7), "Bittorrent_Extension"},
        {"0x4e against 0xb2", Rec::tcp(6881).out(len(0x00, 0x4e), 82).in(len(0x00, 0xb2), 182),
         "Bittorrent_Extension"},
        {"a piece of 0x4009 against anything", Rec::tcp(6881).out(opaque, 40).in(len(0x40, 0x09), 1448),
         "Bittorrent_Extension"},
        {"a long bitfield against 0x38", Rec::tcp(6881).out(len(0x01, 0x2c), 1448).in(len(0x00, 0x38), 60),
         "Bittorrent_Extension"},
        {"any short message against 5", Rec::tcp(6881).out(len(0x00, 0x7f), 131).in(len(0x00, 0x05), 9),
         "Bittorrent_Extension"},
        {"5 both ways", Rec::tcp(6881).out(len(0x00, 0x05), 9).in(len(0x00, 0x05), 9), "Bittorrent_Extension"},
        // a silent direction's head is 00 00 00 00, which 00 00 00 any takes
        {"5 against silence", Rec::tcp(6881).out(len(0x00, 0x05), 9), "Bittorrent_Extension"},
        {"01 00 any 68 against 5", Rec::tcp(6881).out({0x01, 0x00, 0x33, 0x68}, 300).in(len(0x00, 0x05), 9),
         "Bittorrent_Extension"},
    });
    // These rows mark the edges: 0x3a lies just past 0x39, 0xb3 just past 0xb2, and 0x4008 just
    // before 0x4009. A long bitfield takes 0x38 as its partner but not 0x39, so the two values are
    // not interchangeable. Silence reads as a length of zero, which suits 5 as a partner but not
    // 0x38.
    not_named({
        {"13 against 2", Rec::tcp(6881).out(len(0x00, 0x0d), 17).in(len(0x00, 0x02), 6), "Bittorrent_Extension"},
        {"3 against 0x3a", Rec::tcp(6881).out(len(0x00, 0x03), 7).in(len(0x00, 0x3a), 62), "Bittorrent_Extension"},
        {"0x4e against 0xb3", Rec::tcp(6881).out(len(0x00, 0x4e), 82).in(len(0x00, 0xb3), 183),
         "Bittorrent_Extension"},
        {"0x4008", Rec::tcp(6881).out(opaque, 40).in(len(0x40, 0x08), 1448), "Bittorrent_Extension"},
        {"a long bitfield against 0x39", Rec::tcp(6881).out(len(0x01, 0x2c), 1448).in(len(0x00, 0x39), 61),
         "Bittorrent_Extension"},
        {"a message of 0x0105 against 5", Rec::tcp(6881).out(len(0x01, 0x05), 300).in(len(0x00, 0x05), 9),
         "Bittorrent_Extension"},
        {"01 00 any 69 against 5", Rec::tcp(6881).out({0x01, 0x00, 0x33, 0x69}, 300).in(len(0x00, 0x05), 9),
         "Bittorrent_Extension"},
        {"0x38 against silence", Rec::tcp(6881).out(len(0x00, 0x38), 60), "Bittorrent_Extension"},
    });
}

// Commands are known by the first byte, with the three after it zero. Pairs of commands confirm
// each other; a single command needs either the value 29 or an exact size.
TEST_F(P2pWalk, Xunlei) {
    // The three zeros are part of the signature: 29 00 00 01 is among the refused rows.
    auto cmd = [](uint8_t b0) { return std::vector<uint8_t>{b0, 0x00, 0x00, 0x00}; };
    // Unanswered, 33 passes at 87 bytes and 36 at 71, while 29 passes at 500 and has no set size.
    // The value 3e pairs with 42 or 44 whatever the lengths in these rows, but with 36 it needs
    // 132 bytes against 51. Both orders are listed for the last pair because its lengths belong to
    // particular commands and must travel with them.
    run({
        {"29 both ways", Rec::tcp(3077).out(cmd(0x29), 120).in(cmd(0x29), 80), "Xunlei"},
        {"36 against 33", Rec::tcp(3077).out(cmd(0x36), 300).in(cmd(0x33), 90), "Xunlei"},
        {"33 against 36", Rec::tcp(3077).out(cmd(0x33), 90).in(cmd(0x36), 300), "Xunlei"},
        {"36 both ways", Rec::tcp(3077).out(cmd(0x36), 300).in(cmd(0x36), 300), "Xunlei"},
        {"33 of 87 bytes unanswered", Rec::tcp(3077).out(cmd(0x33), 87), "Xunlei"},
        {"36 of 71 bytes unanswered, from direction 1", Rec::tcp(3077).in(cmd(0x36), 71), "Xunlei"},
        {"29 of any size unanswered", Rec::tcp(3077).in(cmd(0x29), 500), "Xunlei"},
        {"44 against 3e", Rec::tcp(3077).out(cmd(0x44), 70).in(cmd(0x3e), 30), "Xunlei"},
        {"3e against 42", Rec::tcp(3077).out(cmd(0x3e), 30).in(cmd(0x42), 70), "Xunlei"},
        {"3e of 132 against 36 of 51", Rec::tcp(3077).out(cmd(0x3e), 132).in(cmd(0x36), 51), "Xunlei"},
        {"36 of 51 against 3e of 132", Rec::tcp(3077).out(cmd(0x36), 51).in(cmd(0x3e), 132), "Xunlei"},
    });
    // The size that makes a lone command acceptable does not help once the peer has sent something
    // else: 33 at 87 bytes is refused against an opaque reply. The other rows miss a size by one
    // or pair a command with the wrong partner, such as 44 with itself.
    not_named({
        {"33 of 87 bytes answered", Rec::tcp(3077).out(cmd(0x33), 87).in(opaque, 20), "Xunlei"},
        {"33 of 86 bytes unanswered", Rec::tcp(3077).out(cmd(0x33), 86), "Xunlei"},
        {"36 of 71 bytes answered", Rec::tcp(3077).out(cmd(0x36), 71).in(opaque, 20), "Xunlei"},
        {"36 of 72 bytes unanswered", Rec::tcp(3077).out(cmd(0x36), 72), "Xunlei"},
        {"29 answered by something else", Rec::tcp(3077).out(cmd(0x29), 120).in(opaque, 20), "Xunlei"},
        {"36 of 51 against 3e of 131", Rec::tcp(3077).out(cmd(0x36), 51).in(cmd(0x3e), 131), "Xunlei"},
        {"44 against 44", Rec::tcp(3077).out(cmd(0x44), 70).in(cmd(0x44), 70), "Xunlei"},
        {"29 with a further byte set", Rec::tcp(3077).out({0x29, 0x00, 0x00, 0x01}, 120), "Xunlei"},
    });
}

// There is almost nothing in the content to hold on to, so the match is built from ranges that
// must all hold: port 8080 on either end, a request of 309 to 312 or 532 to 542 bytes, a reply of
// 104 to 116, and a fourth byte from 40 to 5f on both sides.
TEST_F(P2pWalk, XunleiAccelerated) {
    // The first three bytes are filler. The later test with a POST shows that the rule accepts
    // other values there, so a new row needs to vary only the last one.
    auto head = [](uint8_t b3) { return std::vector<uint8_t>{0x9c, 0x71, 0x2e, b3}; };
    // Each end of a range appears in at least one row. The third row combines three of them, 532
    // for the request with 5f and 40 as the fourth bytes, together with 8080 as the client's port.
    run({
        {"request of 310 and reply of 110 on 8080", Rec::tcp(8080).out(head(0x45), 310).in(head(0x41), 110),
         "XunleiAccelerated"},
        {"the longer request band, reversed", Rec::tcp(8080).in(head(0x40), 542).out(head(0x5f), 104),
         "XunleiAccelerated"},
        {"bounds of the bands", Rec::tcp(40000, 8080).out(head(0x5f), 532).in(head(0x40), 116), "XunleiAccelerated"},
        {"the first band's ends", Rec::tcp(8080).out(head(0x50), 309).in(head(0x50), 104), "XunleiAccelerated"},
        {"and its other end", Rec::tcp(8080).out(head(0x50), 312).in(head(0x50), 116), "XunleiAccelerated"},
    });
    // Each row breaks one condition and keeps the others good. The requests of 313 and 531 fall in
    // the gap between the two bands, so joining the bands into one range from 309 to 542 would
    // fail both.
    not_named({
        {"the same on port 80", Rec::tcp(80).out(head(0x45), 310).in(head(0x41), 110), "XunleiAccelerated"},
        {"a fourth byte of 60", Rec::tcp(8080).out(head(0x60), 310).in(head(0x41), 110), "XunleiAccelerated"},
        {"a fourth byte of 3f in the reply", Rec::tcp(8080).out(head(0x45), 310).in(head(0x3f), 110),
         "XunleiAccelerated"},
        {"a request of 313", Rec::tcp(8080).out(head(0x45), 313).in(head(0x41), 110), "XunleiAccelerated"},
        {"a request of 531", Rec::tcp(8080).out(head(0x45), 531).in(head(0x41), 110), "XunleiAccelerated"},
        {"a request of 543", Rec::tcp(8080).out(head(0x45), 543).in(head(0x41), 110), "XunleiAccelerated"},
        {"a reply of 103", Rec::tcp(8080).out(head(0x45), 310).in(head(0x41), 103), "XunleiAccelerated"},
        {"a reply of 117", Rec::tcp(8080).out(head(0x45), 310).in(head(0x41), 117), "XunleiAccelerated"},
        {"a request unanswered", Rec::tcp(8080).out(head(0x45), 310), "XunleiAccelerated"},
    });
}

// The first two bytes are 02 03, the third has to agree on both sides, and the fourth bytes have
// to form an allowed request and reply. The request may come from either direction, so a pair has
// to be tried both ways round.
TEST_F(P2pWalk, QQDownload) {
    // A fourth byte can belong to one role or to both: 00 opens a flow in the first row and
    // answers one in the second. In the fourth row 03 is the request although it sits in direction
    // 1, with 17 as its reply.
    run({
        {"02 03 04 00 against 02 03 04 04", Rec::tcp(8000).out({0x02, 0x03, 0x04, 0x00}, 40).in({0x02, 0x03, 0x04, 0x04}, 60),
         "QQDownload"},
        {"02 03 04 01 against 02 03 04 00", Rec::tcp(8000).out({0x02, 0x03, 0x04, 0x01}, 40).in({0x02, 0x03, 0x04, 0x00}, 60),
         "QQDownload"},
        {"02 03 05 01 both ways", Rec::tcp(8000).out({0x02, 0x03, 0x05, 0x01}, 40).in({0x02, 0x03, 0x05, 0x01}, 60),
         "QQDownload"},
        {"02 03 04 17 against 02 03 04 03, reversed",
         Rec::tcp(8000).out({0x02, 0x03, 0x04, 0x17}, 40).in({0x02, 0x03, 0x04, 0x03}, 60), "QQDownload"},
        {"02 03 04 13 against 02 03 04 06", Rec::tcp(8000).out({0x02, 0x03, 0x04, 0x06}, 40).in({0x02, 0x03, 0x04, 0x13}, 60),
         "QQDownload"},
        {"02 03 04 05 against 02 03 04 00", Rec::tcp(8000).out({0x02, 0x03, 0x04, 0x00}, 40).in({0x02, 0x03, 0x04, 0x05}, 60),
         "QQDownload"},
    });
    // The first row has 00 on both sides, and the differing third bytes 04 and 05 are enough to
    // refuse it. With 03 on both sides no segment can take the part of the reply, which shows that
    // the roles are checked and not mere membership in one list.
    not_named({
        {"third bytes differ", Rec::tcp(8000).out({0x02, 0x03, 0x04, 0x00}, 40).in({0x02, 0x03, 0x05, 0x00}, 60),
         "QQDownload"},
        {"03 is a request only", Rec::tcp(8000).out({0x02, 0x03, 0x04, 0x03}, 40).in({0x02, 0x03, 0x04, 0x03}, 60),
         "QQDownload"},
        {"05 01 is no request of 02 03 04", Rec::tcp(8000).out({0x02, 0x03, 0x04, 0x06}, 40).in({0x02, 0x03, 0x04, 0x07}, 60),
         "QQDownload"},
        {"a request unanswered", Rec::tcp(8000).out({0x02, 0x03, 0x04, 0x00}, 40), "QQDownload"},
    });
}

// iMesh ties every head to its own lengths: 06 00 00 00 goes with 2, 06 00 04 00 with 6 or 10, and
// 06 00 06 00 with 12. The two-byte segment matches a four-byte head because its absent bytes read
// as zeros.
TEST_F(P2pWalk, IMeshAresMp2p) {
    // Both binary Ares messages state their size less three bytes, low byte first: 0x0003 + 3 = 6
    // and 0x0087 + 3 = 138. The third byte of the peer message may be 3b or 3c, and its fourth is
    // free. The text ARES needs no such support and is accepted against opaque bytes.
    run({
        {"iMesh 06 00 00 00 of 2, peer silent", Rec::tcp(1214).out({0x06, 0x00, 0x00, 0x00}, 2), "iMesh_TCP"},
        {"iMesh 06 00 04 00 of 6 against 06 00 06 00 of 12",
         Rec::tcp(1214).out({0x06, 0x00, 0x04, 0x00}, 6).in({0x06, 0x00, 0x06, 0x00}, 12), "iMesh_TCP"},
        {"iMesh 06 00 04 00 of 10 against 06 00 00 00 of 2",
         Rec::tcp(1214).out({0x06, 0x00, 0x04, 0x00}, 10).in({0x06, 0x00, 0x00, 0x00}, 2), "iMesh_TCP"},
        {"ARES in either direction", Rec::tcp(59049).out(opaque, 30).in("ARES", 200), "Ares"},
        {"Ares client hello against a peer message",
         Rec::tcp(59049).out({0x03, 0x00, 0x5a, 0x06}, 6).in({0x87, 0x00, 0x3c, 0x11}, 138), "Ares"},
        {"Ares peer message 3b as direction 0",
         Rec::tcp(59049).out({0x87, 0x00, 0x3b, 0x00}, 138).in({0x03, 0x00, 0x5a, 0x06}, 6), "Ares"},
        {"STR against SIZ", Rec::tcp(41170).out("STR 1234\r\n", 30).in("SIZ 99\r\n", 40), "MP2P_TCP"},
        {"STR of 10 bytes alone", Rec::tcp(41170).out("STR 123456", 10), "MP2P_TCP"},
        {"STR of 11 bytes from direction 1 against anything", Rec::tcp(41170).in("STR 1234567", 11).out(opaque, 50),
         "MP2P_TCP"},
    });
    // A lone STR is accepted at 10 and 11 bytes, so 9 and 12 are the neighbours to refuse. With
    // SIZ on the other side the same STR passed at 30 bytes, so this limit applies where the peer
    // gives no confirmation. The iMesh row with opaque bytes has a good head and length and fails
    // on the peer alone.
    not_named({
        {"iMesh 06 00 04 00 of 8", Rec::tcp(1214).out({0x06, 0x00, 0x04, 0x00}, 8), "iMesh_TCP"},
        {"iMesh 06 00 00 00 of 3", Rec::tcp(1214).out({0x06, 0x00, 0x00, 0x00}, 3), "iMesh_TCP"},
        {"iMesh against anything else", Rec::tcp(1214).out({0x06, 0x00, 0x06, 0x00}, 12).in(opaque, 12), "iMesh_TCP"},
        {"Ares client hello of 7 bytes",
         Rec::tcp(59049).out({0x03, 0x00, 0x5a, 0x06}, 7).in({0x87, 0x00, 0x3c, 0x11}, 138), "Ares"},
        {"Ares peer message of 137 bytes",
         Rec::tcp(59049).out({0x03, 0x00, 0x5a, 0x06}, 6).in({0x87, 0x00, 0x3c, 0x11}, 137), "Ares"},
        {"Ares peer type 3d", Rec::tcp(59049).out({0x03, 0x00, 0x5a, 0x06}, 6).in({0x87, 0x00, 0x3d, 0x11}, 138), "Ares"},
        {"Ares client hello alone", Rec::tcp(59049).out({0x03, 0x00, 0x5a, 0x06}, 6), "Ares"},
        {"STR of 12 bytes", Rec::tcp(41170).out("STR 1234567\n", 12), "MP2P_TCP"},
        {"STR of 9 bytes against silence", Rec::tcp(41170).out("STR 12345", 9), "MP2P_TCP"},
    });
}

// Small signatures, several of them just two lengths under one head. Each module wants its own
// kind of confirmation from the other direction, and RevolverNBLBT is the one here that also
// accepts silence.
TEST_F(P2pWalk, SmallerNetworks) {
    // Counts as a message at exactly 20 bytes. A peer that does speak must send 1024 bytes opening
    // with four zeros; 1023 bytes, or a fourth byte of 01, is refused.
    const std::vector<uint8_t> ok = {'o', 'k', 0x00, 0x00};
    // Used for both sides, so the lengths have to differ for the roles to be told apart: 36
    // against 28 passes in either order, 36 against 36 does not.
    const std::vector<uint8_t> club = {0x00, 0x00, 0x01, 0x03};
    // Unlike the head above, this one may come with the same length on both sides: 51 against 51
    // passes, as does 56 against 51.
    const std::vector<uint8_t> cacao = {0x84, 0x95, 0xa6, 0xbe};
    // IPOP states its length in the first two bytes, big-endian, without its own four-byte header:
    // 0x0010 + 4 = 20 and 0x0100 + 4 = 260. WinMX commands are plain text and weak by themselves,
    // so the other side must be a single byte; the command may be longer than its keyword, as the
    // 30-byte GET rows show.
    run({
        {"NBLBT ok unanswered", Rec::tcp(8888).out(ok, 20), "RevolverNBLBT"},
        {"NBLBT ok answered by a block of zeros", Rec::tcp(8888).in(ok, 20).out({0x00, 0x00, 0x00, 0x00}, 1024),
         "RevolverNBLBT"},
        {"IPOP messages both ways", Rec::tcp(15000).out({0x00, 0x10, 0x72, 0x00}, 20).in({0x01, 0x00, 0x72, 0x00}, 260),
         "IPOP_TCP"},
        {"WinMX SEND against one byte", Rec::tcp(6699).out("SEND").in({0x31}, 1), "WinMX"},
        {"WinMX GET against one byte", Rec::tcp(6699).in({0x31}, 1).out("GET file", 30), "WinMX"},
        {"WinMX GETx against one byte", Rec::tcp(6699).in({0x31}, 1).out("GETx", 30), "WinMX"},
        {"Clubbox 36 against 28", Rec::tcp(9000).out(club, 36).in(club, 28), "Clubbox"},
        {"Clubbox 28 against 36", Rec::tcp(9000).out(club, 28).in(club, 36), "Clubbox"},
        {"CacaoWeb 56 against 51", Rec::tcp(4001).out(cacao, 56).in(cacao, 51), "CacaoWeb"},
        {"CacaoWeb 51 both ways", Rec::tcp(4001).out(cacao, 51).in(cacao, 51), "CacaoWeb"},
    });
    // The text match is case-sensitive, as GEt shows, and a two-byte side is no substitute for the
    // single byte WinMX needs. In the wrap row the true sum is 65535 + 4 = 65539, which is far
    // from 3; an addition cut to sixteen bits would make the three-byte segments look correctly
    // framed on both sides.
    not_named({
        {"NBLBT ok of 21 bytes", Rec::tcp(8888).out(ok, 21), "RevolverNBLBT"},
        {"NBLBT ok against a block that does not open with zeros",
         Rec::tcp(8888).out(ok, 20).in({0x00, 0x00, 0x00, 0x01}, 1024), "RevolverNBLBT"},
        {"NBLBT ok against zeros of 1023 bytes", Rec::tcp(8888).out(ok, 20).in({0x00, 0x00, 0x00, 0x00}, 1023),
         "RevolverNBLBT"},
        {"IPOP in one direction only", Rec::tcp(15000).out({0x00, 0x10, 0x72, 0x00}, 20), "IPOP_TCP"},
        {"IPOP length one off", Rec::tcp(15000).out({0x00, 0x10, 0x72, 0x00}, 21).in({0x01, 0x00, 0x72, 0x00}, 260),
         "IPOP_TCP"},
        {"IPOP type 73", Rec::tcp(15000).out({0x00, 0x10, 0x73, 0x00}, 20).in({0x01, 0x00, 0x72, 0x00}, 260),
         "IPOP_TCP"},
        // ffff + 4 wraps to 3 in sixteen bits; the sum must not
        {"IPOP ff ff 72 in a three-byte segment both ways",
         Rec::tcp(15000).out({0xff, 0xff, 0x72}, 3).in({0xff, 0xff, 0x72}, 3), "IPOP_TCP"},
        {"WinMX SEND without a one-byte side", Rec::tcp(6699).out("SEND").in({0x31, 0x32}, 2), "WinMX"},
        {"WinMX SEND unanswered", Rec::tcp(6699).out("SEND", 40), "WinMX"},
        {"WinMX GE T against one byte", Rec::tcp(6699).in({0x31}, 1).out("GEt ", 30), "WinMX"},
        {"Clubbox 36 against 36", Rec::tcp(9000).out(club, 36).in(club, 36), "Clubbox"},
        {"Clubbox 36 against silence", Rec::tcp(9000).out(club, 36), "Clubbox"},
        {"Clubbox 36 against 00 00 01 04 of 28", Rec::tcp(9000).out(club, 36).in({0x00, 0x00, 0x01, 0x04}, 28),
         "Clubbox"},
        {"CacaoWeb against silence", Rec::tcp(4001).out(cacao, 56), "CacaoWeb"},
        {"CacaoWeb 52 bytes", Rec::tcp(4001).out(cacao, 56).in(cacao, 52), "CacaoWeb"},
    });
}

// Both protocols may be seen from one side with the peer silent, but a peer that answers has to
// speak the protocol as well. For Qvod this is checked from direction 0 and from direction 1
// separately, so a rule that handles one of them alone is caught.
TEST_F(P2pWalk, QvodAndEMule) {
    // Begins with 0x13 like the BitTorrent heads and has the same 68 bytes, so the letters after
    // the first byte have to keep the two apart.
    const std::vector<uint8_t> qvod = {0x13, 'Q', 'V', 'O'};
    // The second byte of the eD2k head is not held to the segment length: 0x4f is 79 in 84 bytes
    // and 0x4a is 74 in 80, so the differences are 5 and 6. The extension head c5 is accepted
    // because an e3 head stands on the other side.
    run({
        {"Qvod handshakes both ways", Rec::tcp(8000).out(qvod, 68).in(qvod, 68), "Qvod"},
        {"Qvod handshake from direction 0, peer silent", Rec::tcp(8000).out(qvod, 68), "Qvod"},
        {"Qvod handshake from direction 1, direction 0 silent", Rec::tcp(8000).in(qvod, 68), "Qvod"},
        {"eD2k hello both ways", Rec::tcp(4662).out({0xe3, 0x4f, 0x00, 0x00}, 84).in({0xe3, 0x4a, 0x00, 0x00}, 80),
         "EMule"},
        {"eD2k hello, peer silent", Rec::tcp(4662).out({0xe3, 0x4f, 0x00, 0x00}, 84), "EMule"},
        {"eMule extension against eD2k", Rec::tcp(4662).out({0xc5, 0x10, 0x00, 0x00}, 30).in({0xe3, 0x4a, 0x00, 0x00}, 80),
         "EMule"},
    });
    // An extension head confirms nothing by itself: alone from direction 1, or facing another c5,
    // it stays unnamed. The three-byte row stops a head whose missing fourth byte reads as zero
    // from passing for a complete one.
    not_named({
        {"Qvod from direction 0 against anything else", Rec::tcp(8000).out(qvod, 68).in(opaque, 68), "Qvod"},
        {"Qvod from direction 1 against anything else", Rec::tcp(8000).out(opaque, 68).in(qvod, 68), "Qvod"},
        {"eMule extension alone from direction 1", Rec::tcp(4662).in({0xc5, 0x10, 0x00, 0x00}, 30), "EMule"},
        {"eMule extension against itself", Rec::tcp(4662).out({0xc5, 0x10, 0x00, 0x00}, 30).in({0xc5, 0x10, 0x00, 0x00}, 30),
         "EMule"},
        {"eD2k headers of three bytes both ways", Rec::tcp(4662).out({0xe3, 0x01, 0x00}, 3).in({0xe3, 0x01, 0x00}, 3),
         "EMule"},
        {"eD2k header with a non-zero third byte", Rec::tcp(4662).out({0xe3, 0x4f, 0x01, 0x00}, 84), "EMule"},
    });
}

// LLP2P hides behind an ordinary GET, so the 454-byte update in the other direction has to carry
// the match. Funshion needs 54 bytes on both sides and port 6601 on either end.
TEST_F(P2pWalk, P2pTelevision) {
    // Starts with 0x13 as the BitTorrent heads do, but zeros and 01 follow. It is accepted at 454
    // bytes and refused at 453.
    const std::vector<uint8_t> update = {0x13, 0x00, 0x01, 0x00};
    // An HTTP request on 80 would suit the web modules as well, so the second row also shows that
    // LLP2P gets its turn before them. In the Funshion heads the first two bytes vary freely; the
    // low half of the third must be 1, as in f1, 21, 01 and 51, and the fourth must be zero.
    run({
        {"LLP2P GET answered by an update off the web ports", Rec::tcp(8888).out("GET /ch1 HTTP/1.1", 200).in(update, 454),
         "LLP2P"},
        {"LLP2P on port 80, reversed", Rec::tcp(80).in("GET /ch1 HTTP/1.1", 200).out(update, 454), "LLP2P"},
        {"Funshion 54-byte messages on 6601",
         Rec::tcp(6601).out({0x00, 0x00, 0xf1, 0x00}, 54).in({0xff, 0xff, 0x21, 0x00}, 54), "Funshion_TCP"},
        {"Funshion on the client's port", Rec::tcp(40000, 6601).out({0x12, 0x34, 0x01, 0x00}, 54).in({0xab, 0xcd, 0x51, 0x00}, 54),
         "Funshion_TCP"},
    });
    // The update is refused after opaque bytes and after GETX, so the space behind GET is part of
    // the match. The Funshion rows spoil one side and leave the other valid, which shows that both
    // sides are tested. The third byte 12 has its 1 in the high half, and that does not count.
    not_named({
        {"LLP2P update of 453 bytes", Rec::tcp(8888).out("GET /ch1 HTTP/1.1", 200).in(update, 453), "LLP2P"},
        {"LLP2P update unasked", Rec::tcp(8888).out(opaque, 200).in(update, 454), "LLP2P"},
        {"LLP2P GET with no space", Rec::tcp(8888).out("GETX", 200).in(update, 454), "LLP2P"},
        {"Funshion fourth byte 01", Rec::tcp(6601).out({0x00, 0x00, 0x01, 0x01}, 54).in({0xff, 0xff, 0x21, 0x00}, 54),
         "Funshion_TCP"},
        {"Funshion third byte ending in 2", Rec::tcp(6601).out({0x00, 0x00, 0x12, 0x00}, 54).in({0xff, 0xff, 0x21, 0x00}, 54),
         "Funshion_TCP"},
        {"Funshion 55 bytes", Rec::tcp(6601).out({0x00, 0x00, 0x01, 0x00}, 55).in({0xff, 0xff, 0x21, 0x00}, 54),
         "Funshion_TCP"},
        {"Funshion unanswered", Rec::tcp(6601).out({0x00, 0x00, 0x01, 0x00}, 54), "Funshion_TCP"},
        {"Funshion on 6602", Rec::tcp(6602).out({0x00, 0x00, 0xf1, 0x00}, 54).in({0xff, 0xff, 0x21, 0x00}, 54),
         "Funshion_TCP"},
    });
}

// Flows two rules accept, and the answer the order of the walk gives them.
TEST_F(P2pWalk, PriorityInTheWalk) {
    // Chosen to meet all the XunleiAccelerated conditions by coincidence: port 8080, lengths 310
    // and 110, and fourth bytes T (0x54) and P (0x50), which both lie between 40 and 5f.
    const rvl_data_t post_on_8080 = Rec::tcp(8080).out("POST /x HTTP/1.1", 310).in("HTTP/1.1 200 OK", 110);
    // Asks the one rule before the walk is tried. If it stopped accepting this record, the HTTP
    // answer below would still appear but would no longer prove anything about order.
    EXPECT_TRUE(rule("XunleiAccelerated", post_on_8080));
    run({{"a POST of 310 answered on 8080 is HTTP's first", post_on_8080, "HTTP"}});

    // Both heads and lengths are ones iMesh takes, 10 bytes for 06 00 04 00 and 12 for 06 00 06
    // 00, placed on the RTMP port.
    const rvl_data_t imesh_and_rtmp =
        Rec::tcp(1935).out({0x06, 0x00, 0x04, 0x00}, 10).in({0x06, 0x00, 0x06, 0x00}, 12);
    // Establishes that there is a real contest: RTMP accepts the record by itself, so the walk's
    // answer must come from iMesh being tried first.
    EXPECT_TRUE(rule("RTMP", imesh_and_rtmp));
    // The second row changes one length from 10 to 8. That removes iMesh from the contest and RTMP
    // answers, so the pair shows both the winner and the rule waiting behind it.
    run({
        {"iMesh messages that also look like an RTMP handshake", imesh_and_rtmp, "iMesh_TCP"},
        {"the same with a length iMesh does not take",
         Rec::tcp(1935).out({0x06, 0x00, 0x04, 0x00}, 8).in({0x06, 0x00, 0x06, 0x00}, 12), "RTMP"},
    });
}

// Flows that a chat module accepts as well: the lower priority answers.
TEST_F(P2pWalk, PriorityInTheWalkAcrossParts) {
    // Paltalk (priority 11) takes four bytes 00 00 any any against the
    // single byte 00
    run({{"a 4-byte 00 00 00 05 against the byte 00", Rec::tcp(5001).out({0x00, 0x00, 0x00, 0x05}, 4).in({0x00}, 1),
          "Bittorrent_Extension"}});
    // QQ (priority 20): both third and fourth bytes equal, third byte 2d,
    // the first two bytes counting each segment
    const rvl_data_t qq_on_8080 = Rec::tcp(8080).out({0x01, 0x36, 0x2d, 0x45}, 310).in({0x00, 0x6e, 0x2d, 0x45}, 110);
    // The record satisfies both rules through the same bytes. For QQ, 0x0136 is 310 and 0x006e is
    // 110, the two segment lengths; for XunleiAccelerated those lengths lie in its ranges and the
    // shared fourth byte 45 lies between 40 and 5f.
    EXPECT_TRUE(rule("XunleiAccelerated", qq_on_8080));
    // Giving XunleiAccelerated a place ahead of QQ would turn this answer round, so the row guards
    // the priorities of both modules.
    run({{"QQ framing that also has the accelerated sizes on 8080", qq_on_8080, "QQ"}});
}

}  // namespace
