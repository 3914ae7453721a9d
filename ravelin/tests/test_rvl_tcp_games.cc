// The game modules over TCP through the real walk: each row is a record and
// the name the whole registry answers with, so that priorities and
// neighbouring rules are part of every case. A near miss ("!Name") only asks
// that the flow is not named so; its answer belongs to whatever else is
// registered.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {

// Feeds hand-built TCP records to the registered protocol walk and checks the name that comes
// back, then checks how the game modules are registered. In a record, tcp() takes the server's
// port and, if given, the client's; out() describes the first segment of direction 0 and in() that
// of direction 1, as leading bytes and a length that may be larger. The inherited run() takes the
// rows, and a leave-out of out() or in() stands for a silent direction. Answers depend on the
// order of TCP_protocols.walk(), so a module added or given another priority can change rows in
// tests that never mention it.
class GamesWalk : public WalkTest {};

// A first segment no rule knows.
const std::vector<uint8_t> opaque = {0x7e, 0x01, 0x7e, 0x02};
// Opens like a TLS handshake record: type 16, version 03 01, then the high byte of the record
// length. The rows put this head in segments of 66, 517 and 1085 bytes, so a rule that began to
// compare the stated record length with the segment length would change their answers.
const std::vector<uint8_t> client_hello = {0x16, 0x03, 0x01, 0x02};
// The version here is 03 03 while the client's head has 03 01. TLS rules met by these rows
// therefore have to accept two sides whose version bytes differ.
const std::vector<uint8_t> server_hello = {0x16, 0x03, 0x03, 0x00};

// The Blizzard, Diablo3 and Hearthstone rows share port 1119, so heads and lengths have to tell
// them apart. The head 10 00 00 00 shows why both directions must be read together: as the 8-byte
// answer to 10 df 22 00 it gives Blizzard, and as a 16-byte request answered by 0f it gives
// Hearthstone. Warcraft3 wants f7 at the start of both sides and a recognised message on one of
// them, so a good message against silence is not enough.
TEST_F(GamesWalk, BattleNet) {
    // The request passes from 160 to 170 bytes, and rows sit on both ends and one byte beyond
    // each. The response is a choice of sizes and not one range: 184 and 199 pass, while 190
    // between them does not. The 159-byte request is paired with an accepted response of 199, so
    // its refusal can come only from the request.
    const std::vector<uint8_t> auth_req = {0x00, 0x0a, 0x08, 0xfe}, auth_resp = {0x00, 0x09, 0x08, 0x00};
    // Both heads are big-endian counts of the whole segment, count included: 0x19 is 25 and 0x42
    // is 66. The near misses change one length by one and keep the head, which proves that the
    // length is compared and not just the bytes.
    const std::vector<uint8_t> d3_req = {0x00, 0x00, 0x00, 0x19}, d3_resp = {0x00, 0x00, 0x00, 0x42};
    // The first byte of the request, 0x10, is 16 and equals its segment length; the same head in
    // 17 bytes is refused. The 0f reply stands in a segment of 300 bytes, so its first byte is no
    // count, but a non-zero second byte spoils it.
    const std::vector<uint8_t> hs_req = {0x10, 0x00, 0x00, 0x00}, hs_reply = {0x0f, 0x00, 0x00, 0x00};
    // Rows called reversed exchange out() and in() and expect the same name. A rule that looked
    // for the request in direction 0 alone would pass the plain row and fail its reversed twin, so
    // keep both when a signature changes.
    run({
        {"Battle.net greetings", Rec::tcp(1119).out({0x10, 0xdf, 0x22, 0x00}, 30).in({0x10, 0x00, 0x00, 0x00}, 8),
         "Blizzard"},
        {"Battle.net greetings, reversed",
         Rec::tcp(1119).in({0x10, 0xdf, 0x22, 0x00}, 30).out({0x10, 0x00, 0x00, 0x00}, 8), "Blizzard"},
        {"ed 01 against 00 06 ec 01, whatever the lengths",
         Rec::tcp(1119).out({0x00, 0x7f, 0xed, 0x01}, 3).in({0x00, 0x06, 0xec, 0x01}, 900), "Blizzard"},
        {"auth request of 165 and response of 184", Rec::tcp(1119).out(auth_req, 165).in(auth_resp, 184), "Blizzard"},
        {"auth request of 160 and response of 199, reversed", Rec::tcp(1119).in(auth_req, 160).out(auth_resp, 199),
         "Blizzard"},
        {"auth request of 170", Rec::tcp(1119).out(auth_req, 170).in(auth_resp, 184), "Blizzard"},
        {"auth response of 190", Rec::tcp(1119).out(auth_req, 165).in(auth_resp, 190), "!Blizzard"},
        {"auth request of 171", Rec::tcp(1119).out(auth_req, 171).in(auth_resp, 184), "!Blizzard"},
        {"auth request of 159", Rec::tcp(1119).out(auth_req, 159).in(auth_resp, 199), "!Blizzard"},
        {"a greeting against silence", Rec::tcp(1119).out({0x10, 0xdf, 0x22, 0x00}, 30), "!Blizzard"},
        {"ec 01 on both sides", Rec::tcp(1119).out({0x00, 0x06, 0xec, 0x01}, 30).in({0x00, 0x06, 0xec, 0x01}, 30),
         "!Blizzard"},

        {"Warcraft3 1e message against another f7 message",
         Rec::tcp(6112).out({0xf7, 0x1e, 0x10, 0x00}, 40).in({0xf7, 0x00, 0x00, 0x00}, 8), "Warcraft3"},
        {"Warcraft3 37 12 message, in direction 1",
         Rec::tcp(6112).out({0xf7, 0x50, 0x01, 0x02}, 40).in({0xf7, 0x37, 0x12, 0x00}, 18), "Warcraft3"},
        {"Warcraft3 against silence", Rec::tcp(6112).out({0xf7, 0x1e, 0x10, 0x00}, 40), "!Warcraft3"},
        {"Warcraft3 1e with a fourth byte set",
         Rec::tcp(6112).out({0xf7, 0x1e, 0x10, 0x01}, 40).in({0xf7, 0x00, 0x00, 0x00}, 8), "!Warcraft3"},
        {"Warcraft3 message against a side not beginning f7",
         Rec::tcp(6112).out({0xf7, 0x37, 0x12, 0x00}, 18).in(opaque, 8), "!Warcraft3"},

        {"Diablo3 request and reply", Rec::tcp(1119).out(d3_req, 25).in(d3_resp, 66), "Diablo3"},
        {"Diablo3 reversed", Rec::tcp(1119).in(d3_req, 25).out(d3_resp, 66), "Diablo3"},
        {"Diablo3 request of 26", Rec::tcp(1119).out(d3_req, 26).in(d3_resp, 66), "!Diablo3"},
        {"Diablo3 reply of 65", Rec::tcp(1119).out(d3_req, 25).in(d3_resp, 65), "!Diablo3"},

        {"Hearthstone request and 0f reply", Rec::tcp(1119).out(hs_req, 16).in(hs_reply, 300), "Hearthstone"},
        {"Hearthstone a8 reply of one byte, reversed", Rec::tcp(1119).in(hs_req, 16).out({0xa8}, 1), "Hearthstone"},
        {"Hearthstone request of 17", Rec::tcp(1119).out(hs_req, 17).in(hs_reply, 300), "!Hearthstone"},
        {"Hearthstone request against silence", Rec::tcp(1119).out(hs_req, 16), "!Hearthstone"},
        {"Hearthstone reply with a second byte", Rec::tcp(1119).out(hs_req, 16).in({0x0f, 0x01, 0x00, 0x00}, 300),
         "!Hearthstone"},
    });
}

// The third byte of the login request counts what follows a four-byte header: 0x24 is 36 and 36 +
// 4 = 40, 0x30 is 48 and 48 + 4 = 52. The request may stand unanswered. When the other side
// speaks, the accepted challenge has 119 bytes and opens with three zeros; its fourth byte is
// free, since 07 and 00 both pass.
TEST_F(GamesWalk, WorldOfWarcraft) {
    // The greeting is recognised from one side only if the other is silent or sends the same
    // greeting; 50 opaque bytes of equal length undo it. The near misses change one property at a
    // time, so a failing row points at the condition that moved.
    run({
        {"login request counting its 36 bytes, unanswered", Rec::tcp(3724).out({0x00, 0x08, 0x24, 0x00}, 40),
         "WorldOfWarcraft"},
        {"login request with one byte too many", Rec::tcp(3724).out({0x00, 0x08, 0x24, 0x00}, 41), "!WorldOfWarcraft"},
        {"login request answered by the 119-byte challenge",
         Rec::tcp(3724).out({0x00, 0x08, 0x24, 0x00}, 40).in({0x00, 0x00, 0x00, 0x07}, 119), "WorldOfWarcraft"},
        {"login request in direction 1, challenge in direction 0",
         Rec::tcp(3724).in({0x00, 0x08, 0x30, 0x00}, 52).out({0x00, 0x00, 0x00, 0x00}, 119), "WorldOfWarcraft"},
        {"a challenge of 118 bytes", Rec::tcp(3724).out({0x00, 0x08, 0x24, 0x00}, 40).in({0x00, 0x00, 0x00, 0x07}, 118),
         "!WorldOfWarcraft"},
        {"a challenge with a third byte set",
         Rec::tcp(3724).out({0x00, 0x08, 0x24, 0x00}, 40).in({0x00, 0x00, 0x01, 0x07}, 119), "!WorldOfWarcraft"},
        {"request with a fourth byte set", Rec::tcp(3724).out({0x00, 0x08, 0x24, 0x01}, 40), "!WorldOfWarcraft"},
        // a shorter segment than the header cannot wrap into a count
        {"a three-byte 00 08 00", Rec::tcp(3724).out({0x00, 0x08, 0x00}, 3), "!WorldOfWarcraft"},
        {"the 50-byte server greeting, unanswered", Rec::tcp(3724).in({0x30, 0x00, 0x57, 0x4f}, 50), "WorldOfWarcraft"},
        {"the server greeting on both sides",
         Rec::tcp(3724).in({0x30, 0x00, 0x57, 0x4f}, 50).out({0x30, 0x00, 0x57, 0x4f}, 50), "WorldOfWarcraft"},
        {"a server greeting of 51", Rec::tcp(3724).in({0x30, 0x00, 0x57, 0x4f}, 51), "!WorldOfWarcraft"},
        {"the server greeting against something else",
         Rec::tcp(3724).in({0x30, 0x00, 0x57, 0x4f}, 50).out(opaque, 50), "!WorldOfWarcraft"},
    });
}

// PSNStore needs three things together: TLS heads, port 5223 on either end, and first segments of
// 66 and 1085 bytes in either order. Taking one byte off the longer segment hands the flow to
// ApplePush, and moving the same pair to 443 hands it to HTTPS. The heads and the lengths are thus
// both needed, and neither is enough alone.
TEST_F(GamesWalk, ConsoleAndStoreTls) {
    // The TLS rows state the full answer, because another module is known to take the flow when
    // PSNStore declines. The opaque row can only exclude PSNStore, as no fallback is fixed for it.
    run({
        // PSNStore (2) is tried before ApplePush (8) and SSL/TLS (100), which take the same flow
        {"TLS on 5223 with first records of 66 and 1085",
         Rec::tcp(5223).out(client_hello, 66).in(server_hello, 1085), "PSNStore"},
        {"the same with the lengths reversed", Rec::tcp(5223).out(client_hello, 1085).in(server_hello, 66), "PSNStore"},
        {"5223 as the client's port", Rec::tcp(40000, 5223).out(client_hello, 66).in(server_hello, 1085), "PSNStore"},
        {"TLS on 5223 with other lengths", Rec::tcp(5223).out(client_hello, 66).in(server_hello, 1084), "ApplePush"},
        {"those lengths on 443", Rec::tcp(443).out(client_hello, 66).in(server_hello, 1085), "HTTPS"},
        {"those lengths on 5223 without TLS", Rec::tcp(5223).out(opaque, 66).in(opaque, 1085), "!PSNStore"},
    });
}

// Steam is matched on a pair of heads and a pair of lengths at once. One side has to read 01 00 00
// 00 and the other has to start with three zero bytes, with lengths of 4 and 5, 4 and 1, or 1 and
// 4. The one-byte rows work only if bytes absent from a short segment count as zeros: a lone 01
// must then pass for 01 00 00 00, and a lone 00 for three zeros.
TEST_F(GamesWalk, SteamDuelingAndMinecraft) {
    // Bytes two and three of the kick are a big-endian text length, here 0x000e = 14. The segment
    // must be longer than that number: 15 bytes pass and 14 do not. The fourth byte has to be
    // zero. The ping is a whole segment of one byte, so fe followed by 01 is refused although f3
    // 01 is accepted as a two-byte ping.
    const std::vector<uint8_t> kick = {0xff, 0x00, 0x0e, 0x00}, ping = {0xfe};
    // The Minecraft handshake on 25565 passes from 10 to 25 bytes, with 9 and 26 as the refused
    // neighbours. Its first byte is not compared with the length: 0x13 is 19, yet the same head
    // passes at both 20 and 25 bytes. Handshakes depend on the port, while ping and kick are
    // recognised on 40001 because the two sides confirm each other. For Dueling Network the length
    // must be 40 and 1235 must be one of the ports, but the answer is not looked at.
    run({
        {"Steam 01 00 00 00 against a five-byte reply",
         Rec::tcp(27030).out({0x01, 0x00, 0x00, 0x00}, 4).in({0x00, 0x00, 0x00, 0x05}, 5), "Steam_TCP"},
        {"Steam four bytes against a single zero byte",
         Rec::tcp(27030).in({0x01, 0x00, 0x00, 0x00}, 4).out({0x00}, 1), "Steam_TCP"},
        {"Steam a single 01 byte against 00 00 00 04",
         Rec::tcp(27030).out({0x01}, 1).in({0x00, 0x00, 0x00, 0x04}, 4), "Steam_TCP"},
        {"Steam lengths 4 and 2", Rec::tcp(27030).out({0x01, 0x00, 0x00, 0x00}, 4).in({0x00, 0x00, 0x00, 0x05}, 2),
         "!Steam_TCP"},
        {"Steam lengths 5 and 5", Rec::tcp(27030).out({0x01, 0x00, 0x00, 0x00}, 5).in({0x00, 0x00, 0x00, 0x05}, 5),
         "!Steam_TCP"},
        {"Steam without a side beginning with three zero bytes",
         Rec::tcp(27030).out({0x01, 0x00, 0x00, 0x00}, 4).in({0x02, 0x00, 0x00, 0x00}, 5), "!Steam_TCP"},
        {"Steam without the 01 00 00 00 side",
         Rec::tcp(27030).out({0x00, 0x00, 0x00, 0x03}, 4).in({0x00, 0x00, 0x00, 0x05}, 5), "!Steam_TCP"},

        {"Dueling Network Ritv on 1235", Rec::tcp(1235).out("Ritv", 40).in(opaque, 300), "DuelingNetwork"},
        {"Dueling Network Ritv in direction 1, 1235 the client port", Rec::tcp(40000, 1235).in("Ritv", 40),
         "DuelingNetwork"},
        {"Ritv on 1236", Rec::tcp(1236).out("Ritv", 40), "!DuelingNetwork"},
        {"Ritv of 41 bytes", Rec::tcp(1235).out("Ritv", 41), "!DuelingNetwork"},

        {"Minecraft ping answered by a kick, any port", Rec::tcp(40001).out(ping, 1).in(kick, 30), "Minecraft"},
        {"Minecraft kick in direction 0", Rec::tcp(40001).in(ping, 1).out(kick, 15), "Minecraft"},
        {"Minecraft f3 01 ping", Rec::tcp(40001).out({0xf3, 0x01}, 2).in(kick, 30), "Minecraft"},
        {"fe 01 is no ping", Rec::tcp(40001).out({0xfe, 0x01}, 2).in(kick, 30), "!Minecraft"},
        {"a kick whose text does not fit", Rec::tcp(40001).out(ping, 1).in(kick, 14), "!Minecraft"},
        // the text length is big-endian: 01 00 is 256
        {"a kick stating 256 bytes in 300", Rec::tcp(40001).out(ping, 1).in({0xff, 0x01, 0x00, 0x00}, 300),
         "Minecraft"},
        {"a kick stating 256 bytes in 200", Rec::tcp(40001).out(ping, 1).in({0xff, 0x01, 0x00, 0x00}, 200),
         "!Minecraft"},
        {"a kick with a fourth byte set", Rec::tcp(40001).out(ping, 1).in({0xff, 0x00, 0x0e, 0x41}, 30), "!Minecraft"},
        {"a handshake of 20 on 25565", Rec::tcp(25565).out({0x13, 0x00, 0x2f, 0x09}, 20), "Minecraft"},
        {"a handshake of 10 with 18 00 2f, server side",
         Rec::tcp(25565).in({0x18, 0x00, 0x2f, 0x09}, 10).out(opaque, 300), "Minecraft"},
        {"a handshake of 25", Rec::tcp(25565).out({0x13, 0x00, 0x2f, 0x09}, 25), "Minecraft"},
        {"a handshake of 26", Rec::tcp(25565).out({0x13, 0x00, 0x2f, 0x09}, 26), "!Minecraft"},
        {"a handshake of 9", Rec::tcp(25565).out({0x13, 0x00, 0x2f, 0x09}, 9), "!Minecraft"},
        {"a handshake off the game port", Rec::tcp(25566).out({0x13, 0x00, 0x2f, 0x09}, 20), "!Minecraft"},
    });
}

// The weaker the evidence, the more the rule asks of the port. A lone hello is accepted on 3450 at
// exactly 39 bytes, and hello with answer is accepted there too but not on 3451. The 1c exchange
// is accepted on 2350, provided that both sides are present and count correctly.
TEST_F(GamesWalk, Trackmania) {
    // The first byte counts the rest after a four-byte prefix: 0x23 is 35 and 35 + 4 = 39, 0x13 is
    // 19 and 19 + 4 = 23.
    const std::vector<uint8_t> hello = {0x23, 0x00, 0x00, 0x00}, answer = {0x13, 0x00, 0x00, 0x00};
    // The framed rows use the same arithmetic, with 0x1c + 4 = 32 and 0x08 + 4 = 12. The last row
    // is framed correctly as well, 0x1d + 4 = 33, so what refuses it is the missing 1c message and
    // not a wrong count.
    run({
        {"the 39-byte hello unanswered on 3450", Rec::tcp(3450).out(hello, 39), "Trackmania"},
        {"the same hello as direction 1, 3450 the client port", Rec::tcp(40000, 3450).in(hello, 39), "Trackmania"},
        {"the same hello on another port", Rec::tcp(3451).out(hello, 39), "!Trackmania"},
        {"a 40-byte hello unanswered", Rec::tcp(3450).out(hello, 40), "!Trackmania"},
        {"hello and answer, both counting their rest", Rec::tcp(3450).out(hello, 39).in(answer, 23), "Trackmania"},
        {"hello and answer, reversed", Rec::tcp(3450).in(hello, 39).out(answer, 23), "Trackmania"},
        {"hello and an answer that miscounts", Rec::tcp(3450).out(hello, 39).in(answer, 24), "!Trackmania"},
        {"hello and answer off 3450", Rec::tcp(3451).out(hello, 39).in(answer, 23), "!Trackmania"},
        {"framed 1c exchange on any port",
         Rec::tcp(2350).out({0x1c, 0x00, 0x00, 0x00}, 32).in({0x08, 0x00, 0x00, 0x00}, 12), "Trackmania"},
        {"framed 1c exchange, reply miscounts",
         Rec::tcp(2350).out({0x1c, 0x00, 0x00, 0x00}, 32).in({0x08, 0x00, 0x00, 0x00}, 13), "!Trackmania"},
        {"framed 1c message against silence", Rec::tcp(2350).out({0x1c, 0x00, 0x00, 0x00}, 32), "!Trackmania"},
        {"framed exchange without the 1c message",
         Rec::tcp(2350).out({0x1d, 0x00, 0x00, 0x00}, 33).in({0x08, 0x00, 0x00, 0x00}, 12), "!Trackmania"},
    });
}

// READ and UPDA are five-byte commands with different demands on the answer. READ takes four bytes
// of any content, as the opaque reply shows, but not three. UPDA wants a reply that begins with
// the digit 5, so 5012, 5100 and 5111 pass while 4999 fails.
TEST_F(GamesWalk, ConquerOnline) {
    // UPDA is also taken at 30 bytes when the other side carries a version, in both directions.
    // Two five-byte READ segments are refused even though each would be a valid command, so a
    // command cannot serve as the answer to another.
    run({
        {"READ answered by four bytes", Rec::tcp(9528).out("READ", 5).in(opaque, 4), "ConquerOnline"},
        {"READ answered by three bytes", Rec::tcp(9528).out("READ", 5).in("501", 3), "!ConquerOnline"},
        {"UPDA answered by version 50", Rec::tcp(9528).out("UPDA", 5).in("5012"), "ConquerOnline"},
        {"UPDA answered by version 49", Rec::tcp(9528).out("UPDA", 5).in("4999"), "!ConquerOnline"},
        {"READ in direction 1", Rec::tcp(9528).in("READ", 5).out(opaque, 4), "ConquerOnline"},
        {"UPDA in direction 1 answered by version 51", Rec::tcp(9528).in("UPDA", 5).out("5100"), "ConquerOnline"},
        {"a longer UPDA answered by a version", Rec::tcp(9528).out("5012").in("UPDA", 30), "ConquerOnline"},
        {"a longer UPDA in direction 0", Rec::tcp(9528).in("5111").out("UPDA", 30), "ConquerOnline"},
        {"five bytes both ways", Rec::tcp(9528).out("READ", 5).in("READ", 5), "!ConquerOnline"},
        {"direction 1 of five bytes against three", Rec::tcp(9528).out("5012", 3).in("READ", 5), "!ConquerOnline"},
    });
}

// Several modules meet on port 9339 here: the Zynga XML exchange is accepted there and not on
// 9340, and Clash of Clans uses the same port with binary heads. The XML condition must therefore
// stay bound to its text, or it would compete for the binary flows.
TEST_F(GamesWalk, SocialAndMobileGames) {
    // Fourth bytes 00 and 01 are accepted in the login and 02 is not. Segment lengths play no
    // part, as 300 against 9 and 2 against 3 both pass; the pair of heads is what identifies the
    // flow, so a login with no reply is left unnamed.
    const std::vector<uint8_t> coc_login = {0x27, 0x75, 0x00, 0x00}, coc_encrypt = {0x4e, 0x20, 0x00, 0x00};
    // The Zynga reply digit depends on the request: pres accepts 3 or 4, imsg accepts 4 and
    // refuses 3. Yahoo Games is the opposite of a loose match, with exactly one zero byte on one
    // side and exactly 22 bytes on the other. Tetris Online needs USR on both sides and port 80 on
    // either end, since a single USR on a web port is too little to go by.
    run({
        {"Zynga presence and reply 3", Rec::tcp(443).out("pres").in("3 se"), "Zynga"},
        {"Zynga presence and reply 4, reversed", Rec::tcp(8080).in("pres").out("4 se"), "Zynga"},
        {"Zynga instant message and reply 4", Rec::tcp(40001).out("imsg").in("4 se"), "Zynga"},
        {"Zynga instant message and reply 3", Rec::tcp(40001).out("imsg").in("3 se"), "!Zynga"},
        {"Zynga XML on 9339", Rec::tcp(9339).out("<msg t='sys'>").in("<?xml version"), "Zynga"},
        {"Zynga XML on 9340", Rec::tcp(9340).out("<msg t='sys'>").in("<?xml version"), "!Zynga"},

        {"Clash of Clans login and encryption", Rec::tcp(9339).out(coc_login, 300).in(coc_encrypt, 9), "ClashOfClans"},
        {"Clash of Clans login 01, reversed", Rec::tcp(9339).in({0x27, 0x75, 0x00, 0x01}, 2).out(coc_encrypt, 3),
         "ClashOfClans"},
        {"Clash of Clans login 02", Rec::tcp(9339).out({0x27, 0x75, 0x00, 0x02}, 300).in(coc_encrypt, 9),
         "!ClashOfClans"},
        {"Clash of Clans login against silence", Rec::tcp(9339).out(coc_login, 300), "!ClashOfClans"},

        {"Yahoo Games zero byte and greeting", Rec::tcp(11999).out({0x00}, 1).in({0x81, 0xd3, 0x70, 0x6c}, 22),
         "YahooGames"},
        {"Yahoo Games greeting of 23", Rec::tcp(11999).out({0x00}, 1).in({0x81, 0xd3, 0x70, 0x6c}, 23), "!YahooGames"},
        {"Yahoo Games two zero bytes", Rec::tcp(11999).out({0x00, 0x00}, 2).in({0x81, 0xd3, 0x70, 0x6c}, 22),
         "!YahooGames"},

        {"Tetris Online USR both ways on 80", Rec::tcp(80).out("USR 1 bob").in("USR OK"), "TetrisOnline"},
        {"Tetris Online with 80 the client's port", Rec::tcp(40001, 80).out("USR 1 bob").in("USR OK"), "TetrisOnline"},
        {"USR both ways on 81", Rec::tcp(81).out("USR 1 bob").in("USR OK"), "!TetrisOnline"},
        {"USR one way on 80", Rec::tcp(80).out("USR 1 bob"), "!TetrisOnline"},
    });
}

// Most of these protocols frame their messages with a count, but the part that is counted differs,
// so the arithmetic of one row must not be carried over to the next. Trion adds five to its first
// byte, 0x18 + 5 = 29 and 0x12 + 5 = 23. Tencent states the whole segment in bytes three and four,
// big-endian: 00 20 is 32 and 01 20 is 288. The 288 row catches a rule that reads the last byte
// alone.
TEST_F(GamesWalk, OnlineRolePlaying) {
    // The first byte plus six gives the segment length: 0x0c is 12 and 12 + 6 = 18, 0x25 is 37 and
    // 37 + 6 = 43. A request of 19 bytes breaks that relation and loses the name.
    const std::vector<uint8_t> sro_req = {0x0c, 0x00, 0x00, 0x50}, sro_resp = {0x25, 0x00, 0x00, 0x50};
    // Guild Wars 2 takes requests of 285 to 290 bytes with a status of exactly 35. Runescape
    // allows a status of one byte, 0e or 0f, or a longer one whose second byte plus two is the
    // length: 0x29 + 2 = 43 and 0x2a + 2 = 44. Tera's 128 bytes may hold anything, so the
    // four-byte answer carries the evidence. In the Trion pair of 263 bytes the heads must differ,
    // 1c against 20, which is why 1c on both sides is refused.
    run({
        {"Silkroad request and answer", Rec::tcp(15779).out(sro_req, 18).in(sro_resp, 43), "SilkRoadOnline"},
        {"Silkroad reversed", Rec::tcp(15779).in(sro_req, 18).out(sro_resp, 43), "SilkRoadOnline"},
        {"Silkroad request of 19", Rec::tcp(15779).out(sro_req, 19).in(sro_resp, 43), "!SilkRoadOnline"},

        {"Guild Wars 2 request of 285", Rec::tcp(6112).out("P /Sts/Connect", 285).in("STS/1.0 400", 35), "GuildWars2"},
        {"Guild Wars 2 request of 290, reversed", Rec::tcp(6112).in("P /Sts/Connect", 290).out("STS/1.0 400", 35),
         "GuildWars2"},
        {"Guild Wars 2 request of 291", Rec::tcp(6112).out("P /Sts/Connect", 291).in("STS/1.0 400", 35), "!GuildWars2"},
        {"Guild Wars 2 request of 284", Rec::tcp(6112).out("P /Sts/Connect", 284).in("STS/1.0 400", 35), "!GuildWars2"},
        {"Guild Wars 2 status of 36", Rec::tcp(6112).out("P /Sts/Connect", 285).in("STS/1.0 400", 36), "!GuildWars2"},

        {"Trion 29 and 23", Rec::tcp(6520).out({0x18, 0x00, 0x00, 0x00}, 29).in({0x12, 0x00, 0x00, 0x00}, 23),
         "TrionGames"},
        {"Trion 29 and 23, reversed", Rec::tcp(6520).in({0x18, 0x00, 0x00, 0x00}, 29).out({0x12, 0x00, 0x00, 0x00}, 23),
         "TrionGames"},
        {"Trion 263-byte pair", Rec::tcp(6520).out({0x1c, 0x80, 0x20, 0x00}, 263).in({0x20, 0x80, 0x20, 0x00}, 263),
         "TrionGames"},
        {"Trion 29 and 24", Rec::tcp(6520).out({0x18, 0x00, 0x00, 0x00}, 29).in({0x12, 0x00, 0x00, 0x00}, 24),
         "!TrionGames"},
        {"Trion 263 and 262", Rec::tcp(6520).out({0x1c, 0x80, 0x20, 0x00}, 263).in({0x20, 0x80, 0x20, 0x00}, 262),
         "!TrionGames"},
        {"Trion 1c on both sides", Rec::tcp(6520).out({0x1c, 0x80, 0x20, 0x00}, 263).in({0x1c, 0x80, 0x20, 0x00}, 263),
         "!TrionGames"},

        {"Runescape zero byte and status 0e", Rec::tcp(43594).out({0x00}, 1).in({0x0e}, 1), "Runescape"},
        {"Runescape status 0f, reversed", Rec::tcp(43594).in({0x00}, 1).out({0x0f}, 1), "Runescape"},
        {"Runescape 43-byte status", Rec::tcp(43594).out({0x00}, 1).in({0x0f, 0x29, 0x00, 0x00}, 43), "Runescape"},
        {"Runescape 44-byte status", Rec::tcp(43594).out({0x00}, 1).in({0x0f, 0x2a, 0x00, 0x00}, 44), "Runescape"},
        {"Runescape status 0f 2a of 43 bytes", Rec::tcp(43594).out({0x00}, 1).in({0x0f, 0x2a, 0x00, 0x00}, 43),
         "!Runescape"},
        {"Runescape status 10", Rec::tcp(43594).out({0x00}, 1).in({0x10}, 1), "!Runescape"},
        {"Runescape status of two bytes", Rec::tcp(43594).out({0x00}, 1).in({0x0e, 0x00}, 2), "!Runescape"},

        {"Tera key of 128 answered", Rec::tcp(7801).out(opaque, 128).in({0x01, 0x00, 0x00, 0x00}, 4), "Tera"},
        {"Tera reversed", Rec::tcp(7801).in(opaque, 128).out({0x01, 0x00, 0x00, 0x00}, 4), "Tera"},
        {"Tera key of 127", Rec::tcp(7801).out(opaque, 127).in({0x01, 0x00, 0x00, 0x00}, 4), "!Tera"},
        {"Tera answer of five bytes", Rec::tcp(7801).out(opaque, 128).in({0x01, 0x00, 0x00, 0x00}, 5), "!Tera"},

        {"Tencent request of 32 and reply of 16",
         Rec::tcp(8000).out({0xd8, 0x5c, 0x00, 0x20}, 32).in({0xd8, 0x5d, 0x00, 0x10}, 16), "TencentGames"},
        {"Tencent reversed", Rec::tcp(8000).in({0xd8, 0x5c, 0x00, 0x20}, 32).out({0xd8, 0x5d, 0x00, 0x10}, 16),
         "TencentGames"},
        {"Tencent size in both header bytes",
         Rec::tcp(8000).out({0xd8, 0x5c, 0x01, 0x20}, 288).in({0xd8, 0x5d, 0x00, 0x10}, 16), "TencentGames"},
        {"Tencent request of 33", Rec::tcp(8000).out({0xd8, 0x5c, 0x00, 0x20}, 33).in({0xd8, 0x5d, 0x00, 0x10}, 16),
         "!TencentGames"},
        {"Tencent two requests", Rec::tcp(8000).out({0xd8, 0x5c, 0x00, 0x20}, 32).in({0xd8, 0x5c, 0x00, 0x10}, 16),
         "!TencentGames"},
        {"Tencent request against silence", Rec::tcp(8000).out({0xd8, 0x5c, 0x00, 0x20}, 32), "!TencentGames"},
    });
}

// Short or common heads are made usable here by adding a port or an exact length. Second Life
// takes TLS on 12043 even when it is unanswered, and a GET on 12046 that is unanswered or answered
// by HTTP. An answer of another kind withdraws the name, because the condition covers both
// directions.
TEST_F(GamesWalk, BrowserAndShooterServices) {
    // The query must be 16 bytes long, while the search reply is free in length: 900 and 2 both
    // pass. Silence in the other direction is still refused, so the reply's head is a real
    // condition.
    const std::vector<uint8_t> gamespy_bsr = {0x5c, 0x62, 0x73, 0x72}, gamespy_sea = {0x5c, 0x73, 0x65, 0x61};
    // Request and reply of TenSafe carry the same head, so the length alone tells them apart: 42
    // for the request, 50 for the reply. One byte more on either is refused.
    const std::vector<uint8_t> tensafe = {0x01, 0x00, 0x00, 0x00}, zeros = {0x00, 0x00, 0x00, 0x00};
    // A silent direction also reads as zero bytes, so the Call of Duty rule cannot rest on the
    // head alone. The row against silence fails if the check that both segments are four bytes
    // long is dropped. TenSafe is bound to 80 and 8080 on either end, and 443 is kept out although
    // it is a web port too.
    run({
        {"GameSpy browser query and search reply", Rec::tcp(28910).out(gamespy_bsr, 16).in(gamespy_sea, 900),
         "Gamespy_TCP"},
        {"GameSpy reversed", Rec::tcp(28910).in(gamespy_bsr, 16).out(gamespy_sea, 2), "Gamespy_TCP"},
        {"GameSpy query of 17", Rec::tcp(28910).out(gamespy_bsr, 17).in(gamespy_sea, 900), "!Gamespy_TCP"},
        {"GameSpy query against silence", Rec::tcp(28910).out(gamespy_bsr, 16), "!Gamespy_TCP"},

        {"Second Life TLS on 12043", Rec::tcp(12043).out(client_hello, 517).in(server_hello, 1400), "SecondLife"},
        {"Second Life TLS with 12043 the client's port", Rec::tcp(40000, 12043).out(client_hello, 517), "SecondLife"},
        {"TLS on 12044", Rec::tcp(12044).out(client_hello, 517).in(server_hello, 1400), "SSL/TLS"},
        // SecondLife (6) is tried before HTTP_NonStandard (100), which also takes a GET off the web ports
        {"Second Life GET answered on 12046", Rec::tcp(12046).out("GET /cap HTTP/1.1").in("HTTP/1.1 200 OK"),
         "SecondLife"},
        {"Second Life GET unanswered on 12046", Rec::tcp(12046).out("GET /cap HTTP/1.1"), "SecondLife"},
        {"GET answered by something else on 12046", Rec::tcp(12046).out("GET /cap HTTP/1.1").in(opaque, 300),
         "!SecondLife"},
        {"GET answered on 12047", Rec::tcp(12047).out("GET /cap HTTP/1.1").in("HTTP/1.1 200 OK"), "!SecondLife"},
        {"something else on 12043", Rec::tcp(12043).out(opaque, 300).in(opaque, 300), "!SecondLife"},

        {"Call of Duty four zero bytes both ways on 3074",
         Rec::tcp(3074).out(zeros, 4).in(zeros, 4), "Call_of_Duty_TCP"},
        {"four zero bytes against five", Rec::tcp(3074).out(zeros, 4).in(zeros, 5), "!Call_of_Duty_TCP"},
        {"four zero bytes against silence", Rec::tcp(3074).out(zeros, 4), "!Call_of_Duty_TCP"},
        {"four zero bytes both ways on 3075",
         Rec::tcp(3075).out(zeros, 4).in(zeros, 4), "!Call_of_Duty_TCP"},

        {"TenSafe request unanswered on 80", Rec::tcp(80).out(tensafe, 42), "TenSafe"},
        {"TenSafe request answered on 8080", Rec::tcp(8080).out(tensafe, 42).in(tensafe, 50), "TenSafe"},
        {"TenSafe reply as direction 0, 80 the client's port", Rec::tcp(40000, 80).out(tensafe, 50).in(tensafe, 42),
         "TenSafe"},
        {"TenSafe request on 81", Rec::tcp(81).out(tensafe, 42), "!TenSafe"},
        {"TenSafe request on 443", Rec::tcp(443).out(tensafe, 42), "!TenSafe"},
        {"TenSafe reply of 51", Rec::tcp(80).out(tensafe, 42).in(tensafe, 51), "!TenSafe"},
        {"TenSafe request of 43", Rec::tcp(80).out(tensafe, 43), "!TenSafe"},
    });
}

// A four-byte head decides the whole match. The rows vary the length between 40 and 5 and the
// other side between opaque bytes and silence without losing the name, while setting the fourth
// byte loses it.
TEST_F(GamesWalk, NcSoft) {
    // The near miss keeps port, direction and length of the first row and sets the fourth byte to
    // 01. It would start to fail if the comparison were shortened to three bytes.
    run({
        {"NCSoft message in direction 0", Rec::tcp(2106).out({0x00, 0x05, 0x0c, 0x00}, 40).in(opaque, 300), "NCSoft"},
        {"NCSoft message in direction 1, unanswered", Rec::tcp(2106).in({0x00, 0x05, 0x0c, 0x00}, 5), "NCSoft"},
        {"NCSoft with a fourth byte set", Rec::tcp(2106).out({0x00, 0x05, 0x0c, 0x01}, 40), "!NCSoft"},
    });
}

// Protocol, category and priority as --list-modules prints them, and within
// one priority the order in which the walk tries the modules.
TEST_F(GamesWalk, RegisteredAsTabled) {
    // Rows with equal priority have to be listed in the order in which the walk tries them. Rows
    // of different priorities may be mixed freely, since the loop compares positions only within
    // one priority. A new module belongs after those of its own priority that precede it in the
    // walk.
    struct Row {
        const char *name;
        rvl_protocol_t protocol;
        // A lower number is tried earlier, so this value decides who answers when two rules accept
        // the same flow.
        int priority;
    } rows[] = {
        {"Blizzard", RVL_PROTO_BLIZZARD, 2},
        {"Warcraft3", RVL_PROTO_WARCRAFT3, 5},
        {"NCSoft", RVL_PROTO_NCSOFT, 4},
        {"WorldOfWarcraft", RVL_PROTO_WOW, 4},
        {"PSNStore", RVL_PROTO_PSN_STORE, 2},
        {"Diablo3", RVL_PROTO_DIABLO3, 5},
        {"Hearthstone", RVL_PROTO_HEARTHSTONE, 5},
        {"Steam_TCP", RVL_PROTO_STEAM, 4},
        {"DuelingNetwork", RVL_PROTO_DUELING_NETWORK, 4},
        {"Minecraft", RVL_PROTO_MINECRAFT, 5},
        {"Trackmania", RVL_PROTO_TRACKMANIA, 3},
        {"ConquerOnline", RVL_PROTO_CONQUER, 3},
        {"Zynga", RVL_PROTO_ZYNGA, 3},
        {"ClashOfClans", RVL_PROTO_CLASH_OF_CLANS, 4},
        {"YahooGames", RVL_PROTO_YAHOO_GAMES, 4},
        {"SilkRoadOnline", RVL_PROTO_SILKROADONLINE, 5},
        {"Gamespy_TCP", RVL_PROTO_GAMESPY, 6},
        {"GuildWars2", RVL_PROTO_GUILDWARS2, 5},
        {"TetrisOnline", RVL_PROTO_TETRISONLINE, 5},
        {"SecondLife", RVL_PROTO_SECONDLIFE, 6},
        {"TrionGames", RVL_PROTO_TRION, 8},
        {"Runescape", RVL_PROTO_RUNESCAPE, 9},
        {"Tera", RVL_PROTO_TERA, 8},
        {"TencentGames", RVL_PROTO_TENCENT_GAMES, 5},
        {"Call_of_Duty_TCP", RVL_PROTO_COD_WAW, 10},
        {"TenSafe", RVL_PROTO_TENSAFE, 70},
    };
    // Taken by reference: the positions found below are indexes into the registry's own order, the
    // one that settles which rule answers first.
    const std::vector<rvl_module_t *> &walk = TCP_protocols.walk();
    // Maps a priority to the walk position of the latest row seen with it. Keeping one entry per
    // priority is what allows the table to interleave its groups.
    std::map<int, size_t> last_of_priority;
    for (const Row &r : rows) {
        // Linear search by name. Wrapping the left side in std::string makes this a comparison of
        // characters; two plain char pointers would be compared as addresses. A name that is not
        // found leaves the index equal to walk.size().
        size_t at = 0;
        while (at < walk.size() && std::string(walk[at]->name) != r.name) at++;
        // Has to be an ASSERT and stand before the next line: with the index at walk.size(),
        // walk[at] would read past the end. It leaves the test at once, so rows below a missing
        // module are not checked in that run.
        ASSERT_LT(at, walk.size()) << r.name << " is not registered for TCP";
        const rvl_module_t *m = walk[at];
        // From here on the checks are EXPECTs, so one run reports every mismatch of a module and
        // goes on to the next row.
        EXPECT_EQ(m->protocol, r.protocol) << r.name;
        // The category is the same for the whole table, so it is written here and is not a column.
        EXPECT_EQ(m->category, RVL_CATEGORY_GAMING) << r.name;
        EXPECT_EQ(m->priority, r.priority) << r.name;
        // Ties the printed name of the protocol to the name under which the module is registered.
        // The walk tests compare names, so the two spellings have to agree.
        EXPECT_STREQ(rvl_print(r.protocol), r.name);
        // emplace() inserts the position if the priority is new and otherwise leaves the stored
        // one alone, and its second result tells which happened. For priority 2, Blizzard creates
        // the entry; PSNStore then gets Blizzard's position back to compare with its own.
        auto [last, first_of_priority] = last_of_priority.emplace(r.priority, at);
        if (!first_of_priority) {
            // The strict comparison also reports a module listed twice, because its second
            // position would equal the stored one.
            EXPECT_GT(at, last->second) << r.name << " is tried before a module listed above it";
        }
        // Moves the mark forward after the comparison. Done earlier, it would make a later row of
        // the same priority compare its position with itself and fail.
        last->second = at;
    }
}

// Rows whose answer also depends on the chat modules (Kik).
TEST_F(GamesWalk, ConsoleStoreAcrossParts) {
    // These differ from the plain TLS heads above in the fourth byte, 0c and 0e in place of 02 and
    // 00. That byte matters: on 5223 with lengths 66 and 1084 the plain heads give ApplePush, and
    // these give Kik.
    const std::vector<uint8_t> kik_hello = {0x16, 0x03, 0x01, 0x0c}, kik_answer = {0x16, 0x03, 0x03, 0x0e};
    // The second row shows that Kik does accept these heads on this port. Without it, the first
    // row would still pass if Kik had stopped matching, and would say nothing about the order of
    // the two.
    run({
        // PSNStore (2) before Kik (5) and ApplePush (8), all three of which accept it
        {"Kik's TLS heads on 5223 with the store's lengths", Rec::tcp(5223).out(kik_hello, 66).in(kik_answer, 1085),
         "PSNStore"},
        {"Kik's TLS heads on 5223 with other lengths", Rec::tcp(5223).out(kik_hello, 66).in(kik_answer, 1084), "Kik"},
    });
}

}  // namespace
