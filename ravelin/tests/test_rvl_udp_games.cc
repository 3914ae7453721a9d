// The UDP game modules through the real walk: each row is a record and the
// name the whole registry answers with, so that priorities and neighbouring
// rules are part of every case. Near misses say which name a record must NOT
// get, since what answers instead may belong to another group.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {

// The fixture adds only the misses helper; run, rule and not_named come from WalkTest. Each row
// holds a description, a record and a name. In run the name is the answer the whole registry must
// give, so a row can fail because another module's priority changed even though the rule it is
// about did not. When adding a size or port to a rule, add the accepted value to run and its
// nearest refused neighbour to misses.
class UdpGames : public WalkTest {
protected:
    // Turns the meaning of the third field round: here it is the name the walk must not answer. A
    // row passes whatever else is answered, so it pins the limit of one rule and says nothing
    // about which module takes the record instead.
    static void misses(const std::vector<WalkRow> &rows) { not_named(rows); }
};

// A port no rule of these modules looks at.
constexpr uint16_t any_port = 45000;

// Shared by many modules that tell each other apart only by size and port, so changing the length
// in one row can move the record to a different game.
const std::vector<uint8_t> oob = {0xff, 0xff, 0xff, 0xff};    // connectionless head
// The length passed next to this head can be smaller than four, as in zero_pair(8000, 2, 2), which
// records two bytes each way.
const std::vector<uint8_t> zeros = {0x00, 0x00, 0x00, 0x00};
// Placed opposite a matching head, it shows that a rule checks the answer too. In one GameSpy row
// it does the reverse and shows that the other direction's bytes do not matter.
const std::vector<uint8_t> noise = {0x9b, 0x7d, 0x3e, 0x51};  // nothing any rule knows

// A length of 0 leaves that direction out of the record altogether, which is how the rows express
// an unanswered datagram. So oob_pair(p, 14, 0) is a lone 14-byte query in direction 0, and
// oob_pair(p, 0, 14) is the same query in direction 1.
Rec oob_pair(uint16_t port, int64_t len0, int64_t len1) {
    Rec r = Rec::udp(port);
    if (len0) r.out(oob, len0);
    if (len1) r.in(oob, len1);
    return r;
}

// Follows the same convention as oob_pair: a zero length means no datagram that way, not an empty
// one. zero_pair(p, 0, 156) therefore records a single 156-byte datagram in direction 1.
Rec zero_pair(uint16_t port, int64_t len0, int64_t len1) {
    Rec r = Rec::udp(port);
    if (len0) r.out(zeros, len0);
    if (len1) r.in(zeros, len1);
    return r;
}

// The rule under test mixes three kinds of evidence: size pairs under zero heads on ordinary
// ports, particular heads with fixed sizes, and forms that count only on port 3074. The rows keep
// these apart by using any_port wherever the port must not matter.
TEST_F(UdpGames, XboxLive) {
    // Sizes under zero heads work as pairs and in either order: 1336 goes with 1003, and also with
    // 287 when the 287 comes first. A few sizes are enough alone, 43 and 156 on an ordinary port
    // but 287 only on 3074. The last two rows depend on order in the registry, since a lone
    // 14-byte connectionless query is also a Call of Duty form and must be claimed here first when
    // the port is 3074.
    run({
        {"zero heads of four bytes each way", zero_pair(any_port, 4, 4), "XboxLive_UDP"},
        {"zero heads, 1336 against 1003", zero_pair(any_port, 1336, 1003), "XboxLive_UDP"},
        {"zero heads, 287 against 1336 (reversed)", zero_pair(any_port, 287, 1336), "XboxLive_UDP"},
        {"zero heads, 90 against 138", zero_pair(any_port, 90, 138), "XboxLive_UDP"},
        {"zero heads, 138 against 172", zero_pair(any_port, 138, 172), "XboxLive_UDP"},
        {"a lone zero-headed 43-byte datagram", zero_pair(any_port, 43, 0), "XboxLive_UDP"},
        {"a lone zero-headed 156-byte datagram in direction 1", zero_pair(any_port, 0, 156), "XboxLive_UDP"},
        {"zero heads, 120 against 91", zero_pair(any_port, 120, 91), "XboxLive_UDP"},
        {"a lone zero-headed 287-byte datagram on 3074", zero_pair(3074, 287, 0), "XboxLive_UDP"},
        {"24 bytes opening 0d against 24 opening 80 on 3074",
         Rec::udp(3074).out({0x0d, 0x11, 0x22, 0x33}, 24).in({0x80, 0x44, 0x55, 0x66}, 24), "XboxLive_UDP"},
        {"32 bytes opening 06 02 against 32 opening cd on 3074, client side",
         Rec::udp(any_port, 3074).out({0x06, 0x02, 0x01, 0x01}, 32).in({0xcd, 0x00, 0x00, 0x01}, 32), "XboxLive_UDP"},
        {"17 bytes opening 28 against 16 bytes of 01 02 00 00 on 3074",
         Rec::udp(3074).out({0x28, 0x01, 0x02, 0x03}, 17).in({0x01, 0x02, 0x00, 0x00}, 16), "XboxLive_UDP"},
        {"29 bytes of 0c 02 00 against a lone 26-byte 29 xx 00 00 pair",
         Rec::udp(any_port).out({0x0c, 0x02, 0x00, 0x7f}, 29).in({0x29, 0x55, 0x00, 0x00}, 26), "XboxLive_UDP"},
        {"29 bytes of 0a 02 00 unanswered", Rec::udp(any_port).out({0x0a, 0x02, 0x00, 0x01}, 29), "XboxLive_UDP"},
        {"a 14-byte connectionless query unanswered on 3074 (before Call of Duty)", oob_pair(3074, 14, 0),
         "XboxLive_UDP"},
        {"the same in direction 1", oob_pair(3074, 0, 14), "XboxLive_UDP"},
    });
    // Each size here is accepted above with a different partner or port. 90 passes with 138 but
    // not 137, 138 passes with 172 but not 91, and 120 passes against 91 but not alone. Port 53
    // rules the record out whether it is the server or the client port, so both positions have a
    // row. An answer also spoils the 14-byte query on 3074, where the lone query passes.
    misses({
        {"zero heads of four bytes on 53", zero_pair(53, 4, 4), "XboxLive_UDP"},
        {"53 as the client port", Rec::udp(any_port, 53).out(zeros, 4).in(zeros, 4), "XboxLive_UDP"},
        {"zero heads, 90 against 137", zero_pair(any_port, 90, 137), "XboxLive_UDP"},
        {"zero heads, 138 against 91", zero_pair(any_port, 138, 91), "XboxLive_UDP"},
        {"zero heads, 1336 against 1004", zero_pair(any_port, 1336, 1004), "XboxLive_UDP"},
        {"zero heads, 4 against 5", zero_pair(any_port, 4, 5), "XboxLive_UDP"},
        {"a lone zero-headed 120-byte datagram", zero_pair(any_port, 120, 0), "XboxLive_UDP"},
        {"a lone zero-headed 287-byte datagram off 3074", zero_pair(any_port, 287, 0), "XboxLive_UDP"},
        {"a lone 24-byte datagram opening 0d off 3074", Rec::udp(any_port).out({0x0d, 0x11, 0x22, 0x33}, 24),
         "XboxLive_UDP"},
        {"29 bytes of 0f 02 00", Rec::udp(any_port).out({0x0f, 0x02, 0x00, 0x01}, 29), "XboxLive_UDP"},
        {"a 14-byte connectionless query unanswered off 3074", oob_pair(any_port, 14, 0), "XboxLive_UDP"},
        {"a 14-byte connectionless query answered on 3074", oob_pair(3074, 14, 200), "XboxLive_UDP"},
    });
}

// These records use port 45000 throughout, because the same connectionless sizes get other names
// on certain ports: a lone 14-byte query is XboxLive_UDP on 3074 and WolfensteinEnemyTerritory on
// 27960.
TEST_F(UdpGames, CallOfDuty) {
    // Descriptions name the query size first, which is not always direction 0: "53 against 30" is
    // built as 30 out and 53 in. Lone queries pass in either direction, but the 13 against 881
    // form needs the 13 bytes in direction 0, as its refused mirror image below shows.
    run({
        {"a 14-byte query off 3074 unanswered", oob_pair(any_port, 14, 0), "Call_of_Duty"},
        {"15 against a 101-byte status", oob_pair(any_port, 15, 101), "Call_of_Duty"},
        {"13 in direction 0 against 881", oob_pair(any_port, 13, 881), "Call_of_Duty"},
        {"74 unanswered", oob_pair(any_port, 74, 0), "Call_of_Duty"},
        {"45 unanswered in direction 1", oob_pair(any_port, 0, 45), "Call_of_Duty"},
        {"53 against 30", oob_pair(any_port, 30, 53), "Call_of_Duty"},
        {"16 against 16", oob_pair(any_port, 16, 16), "Call_of_Duty"},
        {"16 against 13", oob_pair(any_port, 13, 16), "Call_of_Duty"},
        {"16 unanswered", oob_pair(any_port, 16, 0), "Call_of_Duty"},
        {"19 against 44", oob_pair(any_port, 44, 19), "Call_of_Duty"},
    });
    // The limits sit one byte from accepted rows: 15 passes against 101 while 14 fails against
    // 100, 13 passes against 881 but not 880, 16 against 16 but not 17, and 19 against 44 but not
    // 45. 74 bytes count only when unanswered, so a 20-byte reply is enough to lose the name. The
    // last row has a long enough reply and fails on its head alone.
    misses({
        {"13 in direction 1 against 881", oob_pair(any_port, 881, 13), "Call_of_Duty"},
        {"13 against 880", oob_pair(any_port, 13, 880), "Call_of_Duty"},
        {"14 against a 100-byte status", oob_pair(any_port, 14, 100), "Call_of_Duty"},
        {"16 against 17", oob_pair(any_port, 16, 17), "Call_of_Duty"},
        {"53 against 34", oob_pair(any_port, 53, 34), "Call_of_Duty"},
        {"19 against 45", oob_pair(any_port, 19, 45), "Call_of_Duty"},
        {"74 answered", oob_pair(any_port, 74, 20), "Call_of_Duty"},
        {"14 answered by something not connectionless", Rec::udp(any_port).out(oob, 14).in(noise, 200), "Call_of_Duty"},
    });
}

// The two games share the ping and the 16-byte status query, so they are tested together. What
// separates them is the exact size of the ping, the size of the answer and the port range.
TEST_F(UdpGames, QuakeAndMedalOfHonor) {
    // A four-byte ping is Quake's when unanswered or when answered by exactly 14 connectionless
    // bytes; with 15 bytes the same ping becomes MedalOfHonor. The 16-byte query behaves alike:
    // 800 to 812 bytes back on 27960 is tested as Quake, 601 bytes on 12200 or 12210 as
    // MedalOfHonor. The port may be on either side of the record.
    run({
        {"a bare ping unanswered (also Medal of Honor's, tried later)", Rec::udp(any_port).out("ping"), "Quake"},
        {"a bare ping in direction 1", Rec::udp(any_port).in("ping"), "Quake"},
        {"a bare ping answered by 14 connectionless bytes", Rec::udp(any_port).out("ping").in(oob, 14), "Quake"},
        {"the answer recorded first", Rec::udp(any_port).out(oob, 14).in("ping"), "Quake"},
        {"status 16 against 33", oob_pair(any_port, 16, 33), "Quake"},
        {"status 54 against 16", oob_pair(any_port, 54, 16), "Quake"},
        {"16 against 800 on 27960", oob_pair(27960, 16, 800), "Quake"},
        {"16 against 812 on 27960, client side", Rec::udp(any_port, 27960).out(oob, 812).in(oob, 16), "Quake"},
        {"a ping answered by 15 connectionless bytes", Rec::udp(any_port).out("ping").in(oob, 15), "MedalOfHonor"},
        {"a longer ping answered by a connectionless message", Rec::udp(any_port).out("ping", 9).in(oob, 30),
         "MedalOfHonor"},
        {"16 against 601 on server port 12200", oob_pair(12200, 16, 601), "MedalOfHonor"},
        {"601 against 16 on client port 12210", Rec::udp(any_port, 12210).out(oob, 601).in(oob, 16), "MedalOfHonor"},
    });
    // Both ends of the large-answer forms are held here: 812 passes on 27960 and 813 does not, 601
    // passes on 12200 and 600 does not, and 12210 is inside the range while 12211 is outside. The
    // five-byte ping is listed once for each name because neither may take it; the walk gives it
    // to Battlefield, as PingsAndKeys expects.
    misses({
        {"16 against 800 off 27960", oob_pair(27961, 16, 800), "Quake"},
        {"16 against 813 on 27960", oob_pair(27960, 16, 813), "Quake"},
        {"16 against 50", oob_pair(any_port, 16, 50), "Quake"},
        {"a five-byte ping unanswered", Rec::udp(any_port).out("ping", 5), "Quake"},
        {"ping answered by 14 bytes that are not connectionless", Rec::udp(any_port).out("ping").in(noise, 14), "Quake"},
        {"16 against 600 on 12200", oob_pair(12200, 16, 600), "MedalOfHonor"},
        {"16 against 601 off 12200-12210", oob_pair(12211, 16, 601), "MedalOfHonor"},
        {"a five-byte ping unanswered", Rec::udp(any_port).out("ping", 5), "MedalOfHonor"},
    });
}

// Steam's rows are told apart by their heads and the SAMP rows by head and exact sizes, so the two
// rules need different near misses: wrong answers for the first, lengths off by one for the
// second.
TEST_F(UdpGames, SteamAndSanAndreas) {
    // The version query is tried at 3 and 70 bytes with answers of 1200 and 9, so no size may
    // creep into that form. The 25-byte query and the 39 18 request may stand alone, but the
    // version query appears only with its answer. For SAMP the query is 71 bytes and the reply 11
    // or 15, in either order, and the query is also enough unanswered.
    run({
        {"version query against a connectionless answer, any sizes",
         Rec::udp(any_port).out({'1', 0xff, '0', '.'}, 3).in(oob, 1200), "Steam_UDP"},
        {"the answer recorded first", Rec::udp(any_port).out(oob, 9).in({'1', 0xff, '0', '.'}, 70), "Steam_UDP"},
        {"a 25-byte connectionless query unanswered", oob_pair(any_port, 25, 0), "Steam_UDP"},
        {"a 25-byte connectionless query answered", oob_pair(any_port, 300, 25), "Steam_UDP"},
        {"39 18 request against its 3a 18 answer", Rec::udp(any_port).out({0x39, 0x18, 0x00, 0x00}, 4).in({0x3a, 0x18, 0x00, 0x00}, 8),
         "Steam_UDP"},
        {"39 18 request unanswered, direction 1", Rec::udp(any_port).in({0x39, 0x18, 0x00, 0x00}, 4), "Steam_UDP"},
        {"SAMP query against an 11-byte reply", Rec::udp(7777).out("SAMP", 71).in("SAMP", 11), "GTA_SanAndreas_Multiplayer"},
        {"SAMP 15-byte reply recorded first", Rec::udp(7777).out("SAMP", 15).in("SAMP", 71), "GTA_SanAndreas_Multiplayer"},
        {"SAMP query unanswered", Rec::udp(7777).out("SAMP", 71), "GTA_SanAndreas_Multiplayer"},
        {"40 b1 d1 ef probe answered by 16 00", Rec::udp(any_port).out({0x40, 0xb1, 0xd1, 0xef}, 4).in({0x16, 0x00}, 2),
         "GTA_SanAndreas_Multiplayer"},
        {"the probe in direction 1", Rec::udp(any_port).out({0x16, 0x00}, 2).in({0x40, 0xb1, 0xd1, 0xef}, 4),
         "GTA_SanAndreas_Multiplayer"},
    });
    // Every accepted length is moved by one: 4 to 5 for the 39 18 request, 8 to 9 for its answer,
    // 71 to 70 for the SAMP query and 11 to 12 for its reply. The 40 b1 d1 ef probe differs from
    // the SAMP query in needing an answer, and that answer must be exactly two bytes, so a third
    // zero byte loses it.
    misses({
        {"version query against something else", Rec::udp(any_port).out({'1', 0xff, '0', '.'}, 20).in(noise, 20), "Steam_UDP"},
        {"a 25-byte connectionless query against other bytes", Rec::udp(any_port).out(oob, 25).in(noise, 40), "Steam_UDP"},
        {"39 18 request of five bytes", Rec::udp(any_port).out({0x39, 0x18, 0x00, 0x00}, 5), "Steam_UDP"},
        {"3a 18 answer of nine bytes", Rec::udp(any_port).out({0x39, 0x18, 0x00, 0x00}, 4).in({0x3a, 0x18, 0x00, 0x00}, 9),
         "Steam_UDP"},
        {"SAMP query against a 12-byte reply", Rec::udp(7777).out("SAMP", 71).in("SAMP", 12), "GTA_SanAndreas_Multiplayer"},
        {"SAMP query of 70 bytes", Rec::udp(7777).out("SAMP", 70), "GTA_SanAndreas_Multiplayer"},
        {"probe unanswered", Rec::udp(any_port).out({0x40, 0xb1, 0xd1, 0xef}, 4), "GTA_SanAndreas_Multiplayer"},
        {"probe answered by 16 00 00", Rec::udp(any_port).out({0x40, 0xb1, 0xd1, 0xef}, 4).in({0x16, 0x00, 0x00}, 3),
         "GTA_SanAndreas_Multiplayer"},
    });
}

// The nine-byte connectionless exchange belongs to both games, and the port decides which one gets
// it. ARMA's rule has to run first, since the Half-Life form has no port condition and would take
// the exchange on 2300 as well.
TEST_F(UdpGames, HalfLifeAndArma) {
    // The length is stored low byte first: 0x2c is 44 and 0x01 adds 256, giving 300. The vector is
    // valid only for a 300-byte datagram, so a row that changes the length without changing the
    // head becomes a near miss.
    const std::vector<uint8_t> arma_300 = {0x2c, 0x01, 0x01, 0x08};  // 0x012c is 300
    // The second self-counting head is 0a 00, which is 10, sent in a 10-byte datagram; with both
    // directions present, each must count itself. On 27000 to 27999 Half-Life needs no particular
    // size, so the rows use 50 and 1300, and they place the port on the server side once and on
    // the client side once.
    run({
        {"the nine-byte challenge exchange on any port", oob_pair(any_port, 9, 9), "HalfLife"},
        {"one connectionless datagram unanswered on 27000", oob_pair(27000, 50, 0), "HalfLife"},
        {"connectionless both ways on client port 27999", Rec::udp(any_port, 27999).out(oob, 50).in(oob, 1300),
         "HalfLife"},
        {"the nine-byte exchange on 2300 is ARMA's (tried first)", oob_pair(2300, 9, 9), "ARMA2Server"},
        {"the nine-byte exchange on client port 2400", Rec::udp(any_port, 2400).out(oob, 9).in(oob, 9), "ARMA2Server"},
        {"a 300-byte datagram that counts itself, unanswered", Rec::udp(any_port).out(arma_300, 300), "ARMA2Server"},
        {"self-counting datagrams both ways", Rec::udp(any_port).out(arma_300, 300).in({0x0a, 0x00, 0x01, 0x08}, 10),
         "ARMA2Server"},
    });
    // Rows for 26999 and 2401 sit just outside the two port ranges. The self-counting form is
    // broken twice, first by sending the 300 head in 301 bytes, then by leaving the first
    // direction right and sending the 10 head in 11 bytes, which shows that one good side does not
    // carry the other.
    misses({
        {"nine against ten off the game's ports", oob_pair(any_port, 9, 10), "HalfLife"},
        {"one connectionless datagram off 27000-27999", oob_pair(26999, 50, 0), "HalfLife"},
        {"on 27000 against a reply that is not connectionless", Rec::udp(27000).out(oob, 50).in(noise, 50), "HalfLife"},
        {"the same head in a 301-byte datagram", Rec::udp(any_port).out(arma_300, 301), "ARMA2Server"},
        {"self-counting against a datagram that does not count itself",
         Rec::udp(any_port).out(arma_300, 300).in({0x0a, 0x00, 0x01, 0x08}, 11), "ARMA2Server"},
        {"the nine-byte exchange on 2401", oob_pair(2401, 9, 9), "ARMA2Server"},
    });
}

// Two kinds of rule meet here: text openings that are enough in one direction, and a binary query
// whose answer must repeat part of it. The second kind compares the two directions with each other
// and not with a fixed value.
TEST_F(UdpGames, GameSpy) {
    // Each doubled backslash in these strings is one byte on the wire, so the info query is six
    // bytes long. In the fe fd rows the last two bytes of the query's head must open the answer:
    // 12 34 returns as 12 34, and 09 10 as 09 10. Two different values are used so that a constant
    // in the rule could not pass both rows, and the second pair also has the directions exchanged.
    run({
        {"\\status\\", Rec::udp(any_port).out("\\status\\"), "GameSpy"},
        {"\\info\\ in direction 1", Rec::udp(any_port).out(noise, 30).in("\\info\\"), "GameSpy"},
        {"\\game", Rec::udp(any_port).out("\\gamename\\"), "GameSpy"},
        {"\\hostname", Rec::udp(any_port).out("\\hostname\\"), "GameSpy"},
        {"\\basic\\", Rec::udp(any_port).out("\\basic\\"), "GameSpy"},
        {"fe fd query answered by its third and fourth bytes",
         Rec::udp(any_port).out({0xfe, 0xfd, 0x12, 0x34}, 20).in({0x12, 0x34, 0x77, 0x01}, 200), "GameSpy"},
        {"the answer recorded first", Rec::udp(any_port).out({0x09, 0x10, 0x00, 0x00}, 200).in({0xfe, 0xfd, 0x09, 0x10}, 20),
         "GameSpy"},
        {"fd fc 1e 66 both ways", Rec::udp(any_port).out({0xfd, 0xfc, 0x1e, 0x66}, 10).in({0xfd, 0xfc, 0x1e, 0x66}, 80),
         "GameSpy"},
        {"fd fc 1e 66 unanswered", Rec::udp(any_port).in({0xfd, 0xfc, 0x1e, 0x66}, 10), "GameSpy"},
    });
    // The echo must hold for both bytes and in order: for a query ending in 12 34, an answer
    // opening 34 12 fails, and so does 12 35. The text row shares its first three bytes with the
    // status query and differs at the fourth.
    misses({
        {"fe fd query answered with the bytes swapped",
         Rec::udp(any_port).out({0xfe, 0xfd, 0x12, 0x34}, 20).in({0x34, 0x12, 0x77, 0x01}, 200), "GameSpy"},
        {"fe fd query answered by its third byte only",
         Rec::udp(any_port).out({0xfe, 0xfd, 0x12, 0x34}, 20).in({0x12, 0x35, 0x77, 0x01}, 200), "GameSpy"},
        {"fd fc 1e 66 against other bytes", Rec::udp(any_port).out({0xfd, 0xfc, 0x1e, 0x66}, 10).in(noise, 80), "GameSpy"},
        {"\\stu", Rec::udp(any_port).out("\\stu"), "GameSpy"},
    });
}

// Several modules recognise a record by one pair of exact sizes plus a head, so a single byte
// often decides between neighbours. Connectionless 16 against 32 is JediAcademy here, while 16
// against 33 is Quake in an earlier test.
TEST_F(UdpGames, SmallExchanges) {
    // A 35-byte 00 01 request does not settle the name by itself: a 21-byte 00 02 reply makes it
    // Planetside2, a 6-byte 00 15 reply makes it H1Z1. With a 25-byte request the 21-byte reply is
    // H1Z1's. For Roblox only the reply has a fixed size, 28 bytes, so the request is tried at
    // 1492 and at 40. In the Heroes and Generals rows the 1400-byte side may open with 10 or f0.
    run({
        {"DOTA2: 20 against 30", oob_pair(any_port, 20, 30), "DOTA2"},
        {"DOTA2: 30 against 20", oob_pair(any_port, 30, 20), "DOTA2"},
        {"H1Z1: 25-byte request against 21-byte 00 02 reply",
         Rec::udp(any_port).out({0x00, 0x01, 0x00, 0x00}, 25).in({0x00, 0x02, 0x5a, 0x5b}, 21), "H1Z1"},
        {"H1Z1: 35-byte request against 6-byte 00 15 reply, reversed",
         Rec::udp(any_port).out({0x00, 0x15, 0x01, 0x02}, 6).in({0x00, 0x01, 0x00, 0x00}, 35), "H1Z1"},
        {"Planetside2: 35-byte request against 21-byte 00 02 reply",
         Rec::udp(any_port).out({0x00, 0x01, 0x00, 0x00}, 35).in({0x00, 0x02, 0x5a, 0x5b}, 21), "Planetside2"},
        {"Roblox: request of any size against its 28-byte reply",
         Rec::udp(any_port).out({0x05, 0x00, 0xff, 0xff}, 1492).in({0x06, 0x00, 0xff, 0xff}, 28), "Roblox"},
        {"Roblox: reply recorded first", Rec::udp(any_port).out({0x06, 0x00, 0xff, 0xff}, 28).in({0x05, 0x00, 0xff, 0xff}, 40),
         "Roblox"},
        {"Heroes and Generals: 149 against 1400 opening 10",
         Rec::udp(any_port).out(oob, 149).in({0x10, 0x22, 0x33, 0x44}, 1400), "HeroesAndGenerals"},
        {"Heroes and Generals: reversed, 1400 opening f0",
         Rec::udp(any_port).out({0xf0, 0x22, 0x33, 0x44}, 1400).in(oob, 149), "HeroesAndGenerals"},
        {"Jedi Academy: 65 against 181", oob_pair(any_port, 65, 181), "JediAcademy"},
        {"Jedi Academy: 182 against 66", oob_pair(any_port, 182, 66), "JediAcademy"},
        {"Jedi Academy: 16 against 32", oob_pair(any_port, 16, 32), "JediAcademy"},
    });
    // The H1Z1 rows cross its two forms: a 25-byte request with the 6-byte reply that belongs to
    // the 35-byte one must fail, though each half is accepted elsewhere. Jedi Academy's pairs
    // cannot be mixed either, as 65 goes with 181 and 66 with 182, but 65 does not go with 182.
    // Rows that put noise on one side keep the right sizes, so only the head can refuse them.
    misses({
        {"DOTA2: 20 against 31", oob_pair(any_port, 20, 31), "DOTA2"},
        {"DOTA2: 20 against a 30-byte other head", Rec::udp(any_port).out(oob, 20).in(noise, 30), "DOTA2"},
        {"H1Z1: 25-byte request against a 22-byte reply",
         Rec::udp(any_port).out({0x00, 0x01, 0x00, 0x00}, 25).in({0x00, 0x02, 0x5a, 0x5b}, 22), "H1Z1"},
        {"H1Z1: 35-byte request against a 6-byte 00 16 reply",
         Rec::udp(any_port).out({0x00, 0x01, 0x00, 0x00}, 35).in({0x00, 0x16, 0x01, 0x02}, 6), "H1Z1"},
        {"H1Z1: 25-byte request against a 6-byte 00 15 reply",
         Rec::udp(any_port).out({0x00, 0x01, 0x00, 0x00}, 25).in({0x00, 0x15, 0x01, 0x02}, 6), "H1Z1"},
        {"Planetside2: 36-byte request", Rec::udp(any_port).out({0x00, 0x01, 0x00, 0x00}, 36).in({0x00, 0x02, 0x5a, 0x5b}, 21),
         "Planetside2"},
        {"Roblox: 29-byte reply", Rec::udp(any_port).out({0x05, 0x00, 0xff, 0xff}, 40).in({0x06, 0x00, 0xff, 0xff}, 29),
         "Roblox"},
        {"Roblox: request unanswered", Rec::udp(any_port).out({0x05, 0x00, 0xff, 0xff}, 40), "Roblox"},
        {"Heroes and Generals: 1400 opening 11", Rec::udp(any_port).out(oob, 149).in({0x11, 0x22, 0x33, 0x44}, 1400),
         "HeroesAndGenerals"},
        {"Heroes and Generals: 1399 bytes", Rec::udp(any_port).out(oob, 149).in({0x10, 0x22, 0x33, 0x44}, 1399),
         "HeroesAndGenerals"},
        {"Jedi Academy: 65 against 182", oob_pair(any_port, 65, 182), "JediAcademy"},
        {"Jedi Academy: 16 against 32 with one head not connectionless",
         Rec::udp(any_port).out(oob, 16).in(noise, 32), "JediAcademy"},
    });
}

// Zero heads are shared with XboxLive, Starcraft and others, so for this module the sizes 512 and
// 1024 and the presence of an answer carry the decision.
TEST_F(UdpGames, Demonware) {
    // The fourth byte of the 15 02 00 message is 99 in one row and 01 in the other, because only
    // the first three are meant to count. A zero-headed 1024 passes alone or against another 1024,
    // while 512 is accepted only alone.
    run({
        {"15-byte 15 02 00 message unanswered", Rec::udp(3075).out({0x15, 0x02, 0x00, 0x99}, 15), "Demonware"},
        {"the same in direction 1", Rec::udp(3075).in({0x15, 0x02, 0x00, 0x01}, 15), "Demonware"},
        {"zero heads, 1024 each way", zero_pair(any_port, 1024, 1024), "Demonware"},
        {"zero-headed 1024 unanswered", zero_pair(any_port, 1024, 0), "Demonware"},
        {"zero-headed 1024 in direction 1 unanswered", zero_pair(any_port, 0, 1024), "Demonware"},
        {"zero-headed 512 unanswered", zero_pair(any_port, 512, 0), "Demonware"},
        {"zero-headed 512 in direction 1 unanswered", zero_pair(any_port, 0, 512), "Demonware"},
    });
    // 512 each way is the row to keep in mind when changing the size test: unlike 1024, that size
    // loses the name as soon as there is an answer, whether of 512 or 1024 bytes. The 15-byte
    // message is also a lone form, so 15 bytes of reply spoil it.
    misses({
        {"zero heads, 1024 against 512", zero_pair(any_port, 1024, 512), "Demonware"},
        {"zero heads, 512 against 1024", zero_pair(any_port, 512, 1024), "Demonware"},
        {"zero heads, 512 each way", zero_pair(any_port, 512, 512), "Demonware"},
        {"1024 against a head that is not zero", Rec::udp(any_port).out(zeros, 1024).in(noise, 1024), "Demonware"},
        {"15 02 00 message answered", Rec::udp(3075).out({0x15, 0x02, 0x00, 0x99}, 15).in(noise, 15), "Demonware"},
        {"15 02 00 message of 16 bytes", Rec::udp(3075).out({0x15, 0x02, 0x00, 0x99}, 16), "Demonware"},
    });
}

// The three rules share no head. They are grouped for their similar shape, a request of listed
// sizes that may go unanswered and, when answered, must get a reply of the right head and size.
TEST_F(UdpGames, TremulousSecondLifeAndMta) {
    // Used at 54 and 46 bytes where the request must match and at 50 where it must not, so the
    // sizes are single values and not a range.
    const std::vector<uint8_t> sl_req = {0x40, 0x00, 0x00, 0x00};
    // SecondLife's reply may open with any first byte, shown by 7f and 01, as long as the three
    // after it are zero. MTA's exchange turns on letter case, lower-case ping one way and capital
    // Ping the other. Battlefield accepts that exchange too, so MTA must stay ahead of it in the
    // registry for the 16-byte rows to hold.
    run({
        {"Tremulous: 37 against 98 on client port 30711", Rec::udp(any_port, 30711).out(oob, 37).in(oob, 98), "Tremulous"},
        {"Tremulous: a 22-byte query unanswered on 30710", oob_pair(30710, 22, 0), "Tremulous"},
        {"Tremulous: a 118-byte query unanswered on 30711", oob_pair(30711, 0, 118), "Tremulous"},
        {"SecondLife: 54-byte request against a 15-byte reply",
         Rec::udp(13000).out(sl_req, 54).in({0x7f, 0x00, 0x00, 0x00}, 15), "SecondLife_UDP"},
        {"SecondLife: reply of 83 bytes recorded first",
         Rec::udp(13000).out({0x01, 0x00, 0x00, 0x00}, 83).in(sl_req, 46), "SecondLife_UDP"},
        {"SecondLife: 46-byte request unanswered", Rec::udp(13000).out(sl_req, 46), "SecondLife_UDP"},
        {"MTA: 16-byte ping against a 16-byte Ping (also Battlefield's, tried later)",
         Rec::udp(22126).out("ping", 16).in("Ping", 16), "MultiTheftAuto"},
        {"MTA: 16-byte ping unanswered", Rec::udp(22126).in("ping", 16), "MultiTheftAuto"},
        {"MTA: Ping recorded first", Rec::udp(22126).out("Ping", 16).in("ping", 16), "MultiTheftAuto"},
    });
    // Reply sizes are listed values: 15 and 83 pass for SecondLife, but 16, which lies between
    // them, does not. For MTA both sides must be 16 bytes, so 17 against 16 and 16 against 15 each
    // fail, and two lower-case pings fail though both sizes are right. Tremulous accepts 22 bytes
    // alone yet refuses 22 against 22.
    misses({
        {"Tremulous: 37 against 98 on 30712", oob_pair(30712, 37, 98), "Tremulous"},
        {"Tremulous: 37 against a reply not connectionless", Rec::udp(30710).out(oob, 37).in(noise, 98), "Tremulous"},
        {"Tremulous: a 19-byte query unanswered", oob_pair(30710, 19, 0), "Tremulous"},
        {"Tremulous: a 22-byte query answered", oob_pair(30710, 22, 22), "Tremulous"},
        {"SecondLife: reply of 16 bytes", Rec::udp(13000).out(sl_req, 54).in({0x7f, 0x00, 0x00, 0x00}, 16),
         "SecondLife_UDP"},
        {"SecondLife: reply with a second byte set", Rec::udp(13000).out(sl_req, 54).in({0x7f, 0x01, 0x00, 0x00}, 15),
         "SecondLife_UDP"},
        {"SecondLife: reply of 11 bytes", Rec::udp(13000).out(sl_req, 54).in({0x7f, 0x00, 0x00, 0x00}, 11),
         "SecondLife_UDP"},
        {"SecondLife: request of 50 bytes", Rec::udp(13000).out(sl_req, 50), "SecondLife_UDP"},
        {"MTA: a 17-byte ping against Ping", Rec::udp(22126).out("ping", 17).in("Ping", 16), "MultiTheftAuto"},
        {"MTA: ping against a 15-byte Ping", Rec::udp(22126).out("ping", 16).in("Ping", 15), "MultiTheftAuto"},
        {"MTA: ping against ping", Rec::udp(22126).out("ping", 16).in("ping", 16), "MultiTheftAuto"},
    });
}

// Diablo2 and Starcraft both live on port 6112 and are kept apart by heads: a non-zero first byte
// tied to a length for the one, zero heads both ways for the other.
TEST_F(UdpGames, NewerthAndBattleNet) {
    // In the Newerth heads the first two bytes are zero and the third and fourth tell the messages
    // apart. 01 66 passes at any size, shown by 333 and 90, while 01 ca is tried at exactly 6. For
    // Diablo2 the length follows the first byte, 8 for 03 and 05 but 12 for 09. Starcraft's sizes
    // may differ between directions, as in 34 against 17.
    run({
        {"Newerth: 4-byte 01 c9 probe against its 27-byte 03 01 answer",
         Rec::udp(11235).out({0x00, 0x00, 0x01, 0xc9}, 4).in({0x00, 0x00, 0x03, 0x01}, 27), "NewerthGames"},
        {"Newerth: the answer recorded first",
         Rec::udp(11235).out({0x00, 0x00, 0x03, 0x01}, 27).in({0x00, 0x00, 0x01, 0xc9}, 4), "NewerthGames"},
        {"Newerth: a 01 66 message of any size unanswered", Rec::udp(11235).out({0x00, 0x00, 0x01, 0x66}, 333),
         "NewerthGames"},
        {"Newerth: a 6-byte 01 ca against 01 66",
         Rec::udp(11235).out({0x00, 0x00, 0x01, 0xca}, 6).in({0x00, 0x00, 0x01, 0x66}, 90), "NewerthGames"},
        {"Diablo2: 03 and 05 eight-byte messages on 6112",
         Rec::udp(6112).out({0x03, 0x00, 0x00, 0x00}, 8).in({0x05, 0x00, 0x00, 0x00}, 8), "Diablo2"},
        {"Diablo2: a 12-byte 09 unanswered on client port 6112", Rec::udp(any_port, 6112).out({0x09, 0x00, 0x00, 0x00}, 12),
         "Diablo2"},
        {"Starcraft: 16-byte zero heads each way on 6112", zero_pair(6112, 16, 16), "Starcraft"},
        {"Starcraft: 34 against 17 on 6112", zero_pair(6112, 34, 17), "Starcraft"},
        {"Starcraft: 18 each way, client port 6112", Rec::udp(any_port, 6112).out(zeros, 18).in(zeros, 18), "Starcraft"},
    });
    // A length that is right for one Diablo2 message is wrong for another: 12 bytes pass with 09
    // and fail with 05. Two rows swap the records of the port 6112 games to show that neither
    // takes the other's. Starcraft needs both directions, so a lone 16-byte datagram is refused,
    // and so is the Newerth probe without its 27-byte answer.
    misses({
        {"Newerth: a 7-byte 01 ca unanswered", Rec::udp(11235).out({0x00, 0x00, 0x01, 0xca}, 7), "NewerthGames"},
        {"Newerth: probe against a 28-byte answer",
         Rec::udp(11235).out({0x00, 0x00, 0x01, 0xc9}, 4).in({0x00, 0x00, 0x03, 0x01}, 28), "NewerthGames"},
        {"Newerth: probe unanswered", Rec::udp(11235).out({0x00, 0x00, 0x01, 0xc9}, 4), "NewerthGames"},
        {"Diablo2: the same pair off 6112", Rec::udp(6113).out({0x03, 0x00, 0x00, 0x00}, 8).in({0x05, 0x00, 0x00, 0x00}, 8),
         "Diablo2"},
        {"Diablo2: a 9-byte 03 message", Rec::udp(6112).out({0x03, 0x00, 0x00, 0x00}, 9), "Diablo2"},
        {"Diablo2: a 12-byte 05 message", Rec::udp(6112).out({0x05, 0x00, 0x00, 0x00}, 12), "Diablo2"},
        {"Diablo2's pair is not Starcraft's",
         Rec::udp(6112).out({0x03, 0x00, 0x00, 0x00}, 8).in({0x05, 0x00, 0x00, 0x00}, 8), "Starcraft"},
        {"Starcraft's pair is not Diablo2's", zero_pair(6112, 16, 16), "Diablo2"},
        {"Starcraft: one direction only", zero_pair(6112, 16, 0), "Starcraft"},
        {"Starcraft: 19 bytes", zero_pair(6112, 16, 19), "Starcraft"},
        {"Starcraft: off 6112", zero_pair(6113, 16, 16), "Starcraft"},
    });
}

// These rules give each direction a list of acceptable heads, and an absent direction is no
// obstacle. That makes them broad, so the near misses always include a present but unknown head or
// a head one value away.
TEST_F(UdpGames, HeadsEachWay) {
    // THQ reads three letters and leaves the fourth byte free, hence 01, 7e and 00. EnsembleOnline
    // takes 40 bytes with nothing but the first byte fixed at zero, or 10 bytes of 07 a9 00 00,
    // and either may stand alone. Garena needs 02 on at least one side: it passes alone, against
    // 0f or against another 02.
    run({
        {"PSN: ff 83 ff fe against ff 83 ff fd", Rec::udp(3658).out({0xff, 0x83, 0xff, 0xfe}, 40).in({0xff, 0x83, 0xff, 0xfd}, 60),
         "PSN"},
        {"PSN: one side only", Rec::udp(3658).in({0xff, 0x83, 0xff, 0xfd}, 60), "PSN"},
        {"THQ: QNA each way", Rec::udp(any_port).out({'Q', 'N', 'A', 0x01}, 30).in({'Q', 'N', 'A', 0x7e}, 90), "THQ"},
        {"THQ: one side only", Rec::udp(any_port).out({'Q', 'N', 'A', 0x00}, 30), "THQ"},
        {"EnsembleOnline: 40 bytes opening 00 against 10 bytes of 07 a9",
         Rec::udp(any_port).out({0x00, 0x12, 0x34, 0x56}, 40).in({0x07, 0xa9, 0x00, 0x00}, 10), "EnsembleOnline"},
        {"EnsembleOnline: 10 bytes of 07 a9 alone", Rec::udp(any_port).in({0x07, 0xa9, 0x00, 0x00}, 10), "EnsembleOnline"},
        {"Garena: 02 against 0f", Rec::udp(1513).out({0x02, 0x00, 0x00, 0x00}, 16).in({0x0f, 0x00, 0x00, 0x00}, 16),
         "Garena_UDP"},
        {"Garena: 0f against 02", Rec::udp(1513).out({0x0f, 0x00, 0x00, 0x00}, 16).in({0x02, 0x00, 0x00, 0x00}, 16),
         "Garena_UDP"},
        {"Garena: 02 unanswered", Rec::udp(1513).in({0x02, 0x00, 0x00, 0x00}, 16), "Garena_UDP"},
        {"Garena: 02 each way", Rec::udp(1513).out({0x02, 0x00, 0x00, 0x00}, 16).in({0x02, 0x00, 0x00, 0x00}, 16),
         "Garena_UDP"},
    });
    // Garena is refused on port 53 on either side, like XboxLive's zero-headed form. Two 0f
    // messages fail because neither side holds the 02, and 17 bytes fail although the head is
    // right. EnsembleOnline at 41 bytes and 07 a9 00 01 are each one step from an accepted row.
    misses({
        {"PSN: ff 83 ff fc", Rec::udp(3658).out({0xff, 0x83, 0xff, 0xfc}, 40), "PSN"},
        {"PSN: against other bytes", Rec::udp(3658).out({0xff, 0x83, 0xff, 0xfe}, 40).in(noise, 60), "PSN"},
        {"THQ: QNB", Rec::udp(any_port).out({'Q', 'N', 'B', 0x01}, 30), "THQ"},
        {"THQ: against other bytes", Rec::udp(any_port).out({'Q', 'N', 'A', 0x01}, 30).in(noise, 30), "THQ"},
        {"EnsembleOnline: 41 bytes opening 00", Rec::udp(any_port).out({0x00, 0x12, 0x34, 0x56}, 41), "EnsembleOnline"},
        {"EnsembleOnline: 07 a9 00 01", Rec::udp(any_port).out({0x07, 0xa9, 0x00, 0x01}, 10), "EnsembleOnline"},
        {"Garena: on 53", Rec::udp(53).out({0x02, 0x00, 0x00, 0x00}, 16).in({0x0f, 0x00, 0x00, 0x00}, 16), "Garena_UDP"},
        {"Garena: 53 as the client port", Rec::udp(1513, 53).in({0x02, 0x00, 0x00, 0x00}, 16), "Garena_UDP"},
        {"Garena: 0f each way", Rec::udp(1513).out({0x0f, 0x00, 0x00, 0x00}, 16).in({0x0f, 0x00, 0x00, 0x00}, 16),
         "Garena_UDP"},
        {"Garena: 02 of 17 bytes", Rec::udp(1513).out({0x02, 0x00, 0x00, 0x00}, 17), "Garena_UDP"},
    });
}

// The unanswered ping gets its name from its length alone: 4 bytes is Quake, 5 is Battlefield and
// 16 is MultiTheftAuto. A change to any of the three rules can therefore move records between
// them.
TEST_F(UdpGames, PingsAndKeys) {
    // Battlefield's exchange of ping and Ping has no fixed size, so 20 against 30 passes where MTA
    // wants 16 each way. The Punkbuster key ends in a space, which is the fourth byte of its head.
    // For Unreal the five-byte query may open with 7f or 80, but the answer must open with 80 and
    // can be of any size, shown by 30 and 300.
    run({
        {"Battlefield: a 5-byte ping unanswered", Rec::udp(any_port).out("ping", 5), "Battlefield"},
        {"Battlefield: a 5-byte ping in direction 1", Rec::udp(any_port).in("ping", 5), "Battlefield"},
        {"Battlefield: ping against Ping of other sizes", Rec::udp(any_port).out("ping", 20).in("Ping", 30), "Battlefield"},
        {"Battlefield: Ping recorded first", Rec::udp(any_port).out("Ping", 30).in("ping", 20), "Battlefield"},
        {"Punkbuster: key against a connectionless answer", Rec::udp(any_port).out("key ", 100).in(oob, 50), "Punkbuster"},
        {"Punkbuster: the answer recorded first", Rec::udp(any_port).out(oob, 4).in("key ", 4), "Punkbuster"},
        {"Unreal: 7f query against a 30-byte 80 answer",
         Rec::udp(7778).out({0x7f, 0x00, 0x00, 0x00}, 5).in({0x80, 0x00, 0x00, 0x00}, 30), "Unreal"},
        {"Unreal: 80 query unanswered", Rec::udp(7778).in({0x80, 0x00, 0x00, 0x00}, 5), "Unreal"},
        {"Unreal: answer recorded first", Rec::udp(7778).out({0x80, 0x00, 0x00, 0x00}, 300).in({0x7f, 0x00, 0x00, 0x00}, 5),
         "Unreal"},
    });
    // Lone pings of 4 and 6 bytes enclose the accepted 5. Unlike the ping, a Punkbuster key proves
    // nothing until a connectionless answer arrives. Unreal refuses 7f in both directions, since
    // one side has to be the 80.
    misses({
        {"Battlefield: a 4-byte ping unanswered", Rec::udp(any_port).out("ping", 4), "Battlefield"},
        {"Battlefield: a 5-byte ping answered by other bytes", Rec::udp(any_port).out("ping", 5).in(noise, 5),
         "Battlefield"},
        {"Battlefield: a 6-byte ping in direction 1", Rec::udp(any_port).in("ping", 6), "Battlefield"},
        {"Punkbuster: key unanswered", Rec::udp(any_port).out("key ", 100), "Punkbuster"},
        {"Punkbuster: key against other bytes", Rec::udp(any_port).out("key ", 100).in(noise, 50), "Punkbuster"},
        {"Unreal: 7f query against a 7f reply", Rec::udp(7778).out({0x7f, 0x00, 0x00, 0x00}, 5).in({0x7f, 0x00, 0x00, 0x00}, 5),
         "Unreal"},
        {"Unreal: a 6-byte 7f query", Rec::udp(7778).out({0x7f, 0x00, 0x00, 0x00}, 6), "Unreal"},
    });
}

// Here the port does much of the work: fixed ports or narrow ranges let very short or unspecific
// payloads decide, so the rows test both the port limits and the sizes.
TEST_F(UdpGames, PortsAndSizes) {
    // Arbitrary heads, made different so that the League of Legends rows cannot pass by equal or
    // known contents.
    const std::vector<uint8_t> any_a = {0x11, 0x11, 0x11, 0x11}, any_b = {0x22, 0x22, 0x22, 0x22};
    // The 14-byte query on 27960 fits three games, and the walk must try Wolfenstein first. Its
    // own limit is the answer: 800 bytes or more keeps the name, while 799 passes on to
    // Call_of_Duty, which takes 14 against anything above 100. XunleiJSQ opens with 64 both ways,
    // so the sizes 78 and 40 alone tell request from answer. League of Legends appears at 5100 and
    // 5150, the two ends of its range.
    run({
        {"LeagueOfLegends: 52 against 48 on 5100", Rec::udp(5100).out(any_a, 52).in(any_b, 48), "LeagueOfLegends"},
        {"LeagueOfLegends: 48 against 52 on client port 5150", Rec::udp(any_port, 5150).out(any_b, 48).in(any_a, 52),
         "LeagueOfLegends"},
        {"Wolf ET: 14 unanswered on 27960 (before Call of Duty and Half-Life)", oob_pair(27960, 14, 0),
         "WolfensteinEnemyTerritory"},
        {"Wolf ET: 14 against 800 on 27960", oob_pair(27960, 800, 14), "WolfensteinEnemyTerritory"},
        {"Wolf ET: on client port 27960", Rec::udp(any_port, 27960).out(oob, 14).in(oob, 4000), "WolfensteinEnemyTerritory"},
        {"Wolf ET: 14 against 799 falls to Call of Duty", oob_pair(27960, 14, 799), "Call_of_Duty"},
        {"XunleiJSQ: a 150-byte 64 request unanswered on 8080", Rec::udp(8080).out({0x64, 0x00, 0x00, 0x00}, 150),
         "XunleiJSQ"},
        {"XunleiJSQ: 78 against its 40-byte answer, client port 8080",
         Rec::udp(any_port, 8080).out({0x64, 0x00, 0x00, 0x00}, 40).in({0x64, 0x00, 0x00, 0x00}, 78), "XunleiJSQ"},
        {"Xunyou: two zero bytes each way on 8000", zero_pair(8000, 2, 2), "Xunyou"},
    });
    // Ports 5099 and 5151 lie just outside the League of Legends range, and 48 against 48 shows
    // that one side must have a size other than 48. Xunyou needs exactly two bytes in both
    // directions, so both a missing answer and a third byte lose the name.
    misses({
        {"LeagueOfLegends: 48 against 48", Rec::udp(5100).out(any_a, 48).in(any_b, 48), "LeagueOfLegends"},
        {"LeagueOfLegends: 52 against 48 on 5151", Rec::udp(5151).out(any_a, 52).in(any_b, 48), "LeagueOfLegends"},
        {"LeagueOfLegends: 52 against 48 on 5099", Rec::udp(5099).out(any_a, 52).in(any_b, 48), "LeagueOfLegends"},
        {"Wolf ET: 14 against 799", oob_pair(27960, 14, 799), "WolfensteinEnemyTerritory"},
        {"Wolf ET: 14 unanswered off 27960", oob_pair(27961, 14, 0), "WolfensteinEnemyTerritory"},
        {"Wolf ET: 14 against a long reply not connectionless", Rec::udp(27960).out(oob, 14).in(noise, 900),
         "WolfensteinEnemyTerritory"},
        {"XunleiJSQ: a 76-byte request", Rec::udp(8080).out({0x64, 0x00, 0x00, 0x00}, 76), "XunleiJSQ"},
        {"XunleiJSQ: off 8080", Rec::udp(8081).out({0x64, 0x00, 0x00, 0x00}, 150), "XunleiJSQ"},
        {"XunleiJSQ: 78 against a 41-byte answer",
         Rec::udp(8080).out({0x64, 0x00, 0x00, 0x00}, 78).in({0x64, 0x00, 0x00, 0x00}, 41), "XunleiJSQ"},
        {"Xunyou: on 8001", zero_pair(8001, 2, 2), "Xunyou"},
        {"Xunyou: only one way", zero_pair(8000, 2, 0), "Xunyou"},
        {"Xunyou: three bytes one way", zero_pair(8000, 2, 3), "Xunyou"},
    });
    // Sizes alone decide: whatever the heads say.
    EXPECT_TRUE(rule("LeagueOfLegends", Rec::udp(5100).out(any_a, 44).in(any_b, 48)));
    // This asks the one rule directly instead of walking the registry, so no earlier module can
    // answer in its place. Zero and connectionless heads are used on purpose, as other rules look
    // for them and this one must ignore them.
    EXPECT_TRUE(rule("LeagueOfLegends", Rec::udp(5120).out(zeros, 48).in(oob, 52)));
}

// Robocraft is the one rule here that depends on which direction the request was recorded in. CSGO
// and WarThunder accept their pairs either way round, which their reversed rows check.
TEST_F(UdpGames, DirectionalAndSymmetric) {
    // Both requests share 09 0b and differ in the last two bytes; each is a complete head of its
    // own.
    const std::vector<uint8_t> robo_req = {0x09, 0x0b, 0x00, 0x05}, robo_req2 = {0x09, 0x0b, 0x07, 0xd0};
    // Serves as the answer in the accepted rows and, placed in direction 0, as the exchanged near
    // miss.
    const std::vector<uint8_t> robo_resp = {0x0a, 0x00, 0xff, 0xff};
    // Robocraft's sizes vary widely, 20 against 9 and 3 against 700, because only its heads count.
    // WarThunder fixes both sizes, 52 and 48, and lists the request's fourth byte: 0a, 0b and 14
    // are accepted. Its reply is checked on c0 00 alone, so the two bytes after that differ
    // between rows.
    run({
        {"Robocraft: request in direction 0, answer in direction 1", Rec::udp(any_port).out(robo_req, 20).in(robo_resp, 9),
         "Robocraft"},
        {"Robocraft: the other request", Rec::udp(any_port).out(robo_req2, 3).in(robo_resp, 700), "Robocraft"},
        {"CSGO: 33 against 18", oob_pair(any_port, 33, 18), "CSGlobalOffensive"},
        {"CSGO: 18 against 33", oob_pair(any_port, 18, 33), "CSGlobalOffensive"},
        {"WarThunder: 52-byte cf ff 00 0a against 48-byte c0 00",
         Rec::udp(20010).out({0xcf, 0xff, 0x00, 0x0a}, 52).in({0xc0, 0x00, 0x12, 0x34}, 48), "WarThunder"},
        {"WarThunder: cf ff 00 14, reply recorded first",
         Rec::udp(20010).out({0xc0, 0x00, 0x00, 0x00}, 48).in({0xcf, 0xff, 0x00, 0x14}, 52), "WarThunder"},
        {"WarThunder: cf ff 00 0b", Rec::udp(20010).out({0xcf, 0xff, 0x00, 0x0b}, 52).in({0xc0, 0x00, 0x12, 0x34}, 48),
         "WarThunder"},
    });
    // The fourth byte 0c follows directly on the accepted 0b and is refused, so the values are a
    // list and not everything from 0a to 14. Robocraft and WarThunder both need the answer; a lone
    // request, though correct in head and size, is not enough.
    misses({
        {"Robocraft: the heads exchanged", Rec::udp(any_port).out(robo_resp, 9).in(robo_req, 20), "Robocraft"},
        {"Robocraft: request unanswered", Rec::udp(any_port).out(robo_req, 20), "Robocraft"},
        {"CSGO: 33 against 19", oob_pair(any_port, 33, 19), "CSGlobalOffensive"},
        {"CSGO: 33 against an 18-byte other head", Rec::udp(any_port).out(oob, 33).in(noise, 18), "CSGlobalOffensive"},
        {"WarThunder: cf ff 00 0c", Rec::udp(20010).out({0xcf, 0xff, 0x00, 0x0c}, 52).in({0xc0, 0x00, 0x12, 0x34}, 48),
         "WarThunder"},
        {"WarThunder: a 49-byte reply", Rec::udp(20010).out({0xcf, 0xff, 0x00, 0x0a}, 52).in({0xc0, 0x00, 0x12, 0x34}, 49),
         "WarThunder"},
        {"WarThunder: request unanswered", Rec::udp(20010).out({0xcf, 0xff, 0x00, 0x0a}, 52), "WarThunder"},
    });
}

// Game rules that also accept what a service rule accepts: between two 500
// ports a bare ping with no reply passes the key exchange rule of the same
// priority, and the games are tried first; a lone 40-byte zero-headed
// datagram between two 5353 ports passes the multicast DNS rule, which is
// tried only after Ensemble Online's.
TEST_F(UdpGames, GamesBeforeServices) {
    // Kept in a variable so that the direct check of the service rule and the walk see the same
    // record. The direct check is needed: without it, the Quake answer would not show that the key
    // exchange rule also matched and lost only by order.
    const rvl_data_t ping_500 = Rec::udp(500, 500).out("ping");
    // Forty bytes is what makes this record ambiguous, since EnsembleOnline accepts a zero first
    // byte at that size only. The 33-byte row below has the same ports and head and falls through
    // to mDNS.
    const rvl_data_t query_5353 = Rec::udp(5353, 5353).in(zeros, 40);
    EXPECT_TRUE(rule("ISAKMP", ping_500));
    EXPECT_TRUE(rule("mDNS", query_5353));
    run({
        {"a bare ping between two 500 ports", ping_500, "Quake"},
        {"a lone 40-byte zero-headed query between two 5353 ports", query_5353, "EnsembleOnline"},
        {"the same query of 33 bytes", Rec::udp(5353, 5353).in(zeros, 33), "mDNS"},
    });
}

// Rows whose answer belongs to a module registered by another group.
TEST_F(UdpGames, SizesOnlyAcrossParts) {
    // The League of Legends rule accepts this record when asked directly, as PortsAndSizes checks
    // with the same sizes and port. This row holds the other half, that the walk reaches eMule
    // first; moving either module in the order would show up here.
    run({
        {"44 against 48 on 5100: an eMule size pair, tried before League of Legends",
         Rec::udp(5100).out({0x11, 0x11, 0x11, 0x11}, 44).in({0x22, 0x22, 0x22, 0x22}, 48), "eMule_UDP"},
    });
}

}  // namespace
