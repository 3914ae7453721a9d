// The chat modules over TCP through the real walk: each row is a record and
// the name the whole registry answers with, so that priorities and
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

// The fixture adds nothing to WalkTest; it only groups the tests, which are tables handed to the
// inherited run and not_named. A row holds a label, a record and a module name: run expects that
// name, while not_named accepts whatever else the walk answers. In a record, out fills direction 0
// and in fills direction 1, a second port is the client's, and the number after the bytes is the
// payload size, which may exceed the bytes listed. A direction left out stands for a side that has
// not spoken, which several rules treat differently from one that sent unknown bytes.
class TcpChat : public WalkTest {};

// TLS records as the first segments of a session.
const std::vector<uint8_t> hello_10 = {0x16, 0x03, 0x01, 0x00};
// Differs from hello_10 only in the version byte, 03 for 01, and serves as the answering side. The
// fourth byte is the high byte of the TLS record length, so 00 means a record under 256 bytes. It
// has to stay clear of 0c and 0e, or the rows that expect XMPPS or ApplePush would carry a Kik
// hello size.
const std::vector<uint8_t> hello_12 = {0x16, 0x03, 0x03, 0x00};
// Fills the opposite direction so that it counts as having spoken without helping any rule. This
// separates rules that need one recognised side from rules that need a matching pair. The size is
// given in each row, since some rules look at the length alone once the bytes match.
const std::vector<uint8_t> noise = {0x9b, 0x7d, 0x3e, 0x51};  // nothing any rule knows

// Rules that match opening text, with three kinds of evidence kept apart. Some keywords suffice
// whatever the peer sends, such as NICK or YMSG, so their rows are answered with noise. Others
// need a matching partner, such as ok:g with baut, and are tried with the sides swapped as well.
// ERROR needs port 6667, on either end. The IRC and TwitchIRC rows overlap in ports and wording,
// so they also check that the more specific module wins when the tmi server is on the other side.
TEST_F(TcpChat, TextKeywords) {
    run({
        {"NICK unanswered", Rec::tcp(6667).out("NICK alice\r\n"), "IRC"},
        {"PASS from direction 1, off the IRC port", Rec::tcp(7000).in("PASS secret\r\n").out(noise, 60), "IRC"},
        {"a line feed before NICK, direction 0", Rec::tcp(7000).out("\nNICK bob\r\n").in(noise, 60), "IRC"},
        {"a line feed before NICK, direction 1", Rec::tcp(7000).out(noise, 60).in("\nNICK bob\r\n"), "IRC"},
        {"server notice against USER", Rec::tcp(7000).out(":irc.example NOTICE").in("USER a 0 * :a\r\n"), "IRC"},
        {"USER against the notice, the other way round", Rec::tcp(7000).out("USER a 0 * :a\r\n").in(":irc.example NOTICE"),
         "IRC"},
        // NNTP (priority 4) also accepts this pair; IRC is tried first
        {":loc against MODE", Rec::tcp(119).out(":localhost 001").in("MODE #chan\r\n"), "IRC"},
        {"ERROR on 6667", Rec::tcp(6667).in("ERROR :Closing link\r\n"), "IRC"},
        {"ERROR with 6667 as the client's port", Rec::tcp(50000, 6667).out("ERROR :Closing link\r\n"), "IRC"},
        {"XML declaration against a stream header", Rec::tcp(5222).out("<?xml version='1.0'?>").in("<stream:stream>"), "XMPP"},
        {"a presence stanza against four spaces of 147 bytes", Rec::tcp(5222).out("<presence/>").in("    <", 147), "XMPP"},
        {"YMSG from the server", Rec::tcp(5050).in("YMSG\x00\x10").out(noise, 40), "Yahoo"},
        {"YAHOO from the client", Rec::tcp(5050).out("YAHOO"), "Yahoo"},
        {"a Ymsg element", Rec::tcp(5050).out("<Ymsg Command=").in(noise, 40), "Yahoo"},
        {"an error page into a silent connection", Rec::tcp(5050).in("<HEAD><TITLE>"), "YahooError"},
        {"a webcam SND tag", Rec::tcp(5100).out("<SND>").in(noise, 40), "Yahoo_Webcam"},
        {"a webcam REQ tag", Rec::tcp(5100).in("<REQ>").out(noise, 40), "Yahoo_Webcam"},
        {"the webcam header 0d 00 05 00", Rec::tcp(5100).in({0x0d, 0x00, 0x05, 0x00}, 13).out(noise, 40), "Yahoo_Webcam"},
        {"ok:g against baut", Rec::tcp(9000).out("ok:guest").in("bauth"), "GokuChat"},
        {"baut against ok:w", Rec::tcp(9000).out("bauth").in("ok:welcome"), "GokuChat"},
        {"CAP against the tmi server", Rec::tcp(6667).out("CAP REQ :twitch.tv").in(":tmi.twitch.tv CAP"), "TwitchIRC"},
        {"the tmi server recorded first", Rec::tcp(6697).out(":tmi.twitch.tv CAP").in("CAP REQ :twitch.tv"), "TwitchIRC"},
    });
    // Each row spoils one condition of an accepted row above. ERROR moves from 6667 to 6668, the
    // four-space reply shrinks from 147 to 146 bytes, and the line feed before NICK becomes a
    // carriage return. The error page fails once the other side speaks, the reverse of the pair
    // rules, which fail when the partner is missing or is the same half twice. A row here passes
    // even if no module answers, so it says nothing about which name is right.
    not_named({
        {"ERROR off the IRC port", Rec::tcp(6668).in("ERROR :Closing link\r\n"), "IRC"},
        {"a server notice against MODE", Rec::tcp(7000).out(":irc.example").in("MODE #chan\r\n"), "IRC"},
        {"NICK after a carriage return", Rec::tcp(7000).out("\rNICK bob\r\n").in(noise, 60), "IRC"},
        {"an XML declaration with nothing back", Rec::tcp(5222).out("<?xml version='1.0'?>"), "XMPP"},
        {"four spaces of 146 bytes", Rec::tcp(5222).out("<presence/>").in("    <", 146), "XMPP"},
        {"XML declaration against noise", Rec::tcp(5222).out("<?xml version='1.0'?>").in(noise, 60), "XMPP"},
        {"ymsg in lower case", Rec::tcp(5050).out("ymsg").in(noise, 40), "Yahoo"},
        {"an error page with both sides speaking", Rec::tcp(5050).in("<HEAD><TITLE>").out(noise, 40), "YahooError"},
        {"the webcam header with a last byte of 01", Rec::tcp(5100).in({0x0d, 0x00, 0x05, 0x01}, 13).out(noise, 40),
         "Yahoo_Webcam"},
        {"ok:g against ok:g", Rec::tcp(9000).out("ok:guest").in("ok:guest"), "GokuChat"},
        {"ok:g unanswered", Rec::tcp(9000).out("ok:guest"), "GokuChat"},
        {"CAP unanswered", Rec::tcp(6667).out("CAP REQ :twitch.tv"), "TwitchIRC"},
        {"CAP against CAP", Rec::tcp(6667).out("CAP REQ").in("CAP ACK"), "TwitchIRC"},
    });
}

// Three services are told apart inside TLS by port, size and record header. On 5228 particular
// sizes are needed: 184 or 118 bytes from one side, or 80 from the other. On 8883 TLS is enough,
// even unanswered. Kik on 5223 is known by the high byte of the record length: 0c covers records
// of 3072 to 3327 bytes, so a 3100-byte payload fits, being 5 header bytes and 3095 of content.
// That header may sit in either direction. The 8883 rows also depend on XMPPS being tried before
// the general TLS module.
TEST_F(TcpChat, OverTls) {
    run({
        {"TLS on 5228 with a 184-byte first record", Rec::tcp(5228).out(hello_10, 184).in(hello_12, 1400), "XMPPS"},
        {"TLS on 5228 with an 80-byte answer", Rec::tcp(5228).out(hello_10, 300).in(hello_12, 80), "XMPPS"},
        {"TLS on 5228 as the client's port", Rec::tcp(50000, 5228).out(hello_10, 118).in(hello_12, 1400), "XMPPS"},
        // the TLS module (priority 100) accepts these too
        {"TLS on 8883 of any size", Rec::tcp(8883).out(hello_10, 100).in(hello_12, 200), "XMPPS"},
        {"a hello on 8883 nobody answered", Rec::tcp(8883).out(hello_10, 517), "XMPPS"},
        {"a Kik hello size in the second head", Rec::tcp(5223).out(hello_10, 300).in({0x16, 0x03, 0x03, 0x0e}, 1400),
         "Kik"},
        {"a Kik hello of 16 03 01 0c unanswered", Rec::tcp(5223).out({0x16, 0x03, 0x01, 0x0c}, 3100), "Kik"},
        {"a Kik hello of 16 03 01 0e from direction 1", Rec::tcp(50000, 5223).in({0x16, 0x03, 0x01, 0x0e}, 3600), "Kik"},
    });
    // The first row keeps valid TLS on 5228 but uses sizes 100 and 200, and the second keeps the
    // size 184 but drops TLS, so neither condition can be lost unnoticed. The Kik rows change the
    // port, the peer and the version byte one at a time: 16 03 03 0c is refused although its
    // length byte fits. Because not_named cannot say what answers in Kik's place, the ApplePush
    // case after this table uses run to pin that name.
    not_named({
        {"TLS on 5228 of other sizes", Rec::tcp(5228).out(hello_10, 100).in(hello_12, 200), "XMPPS"},
        {"184 bytes on 5228 that are not TLS", Rec::tcp(5228).out(noise, 184).in(noise, 80), "XMPPS"},
        {"no TLS on 8883", Rec::tcp(8883).out(noise, 100).in(noise, 200), "XMPPS"},
        {"a Kik hello size on 5222", Rec::tcp(5222).out({0x16, 0x03, 0x01, 0x0c}, 3100).in(hello_12, 1400), "Kik"},
        {"a Kik hello size against something not TLS", Rec::tcp(5223).out({0x16, 0x03, 0x01, 0x0c}, 3100).in(noise, 40),
         "Kik"},
        {"a hello of 16 03 03 0c", Rec::tcp(5223).out({0x16, 0x03, 0x03, 0x0c}, 3100).in(hello_12, 1400), "Kik"},
    });
    // on the push port a TLS session that is not Kik's is Apple's
    run({{"TLS on 5223 without a Kik hello", Rec::tcp(5223).out(hello_10, 300).in(hello_12, 1400), "ApplePush"}});
}

// Openings made of fixed bytes, some tied to a payload size. The WhatsApp greeting may stand
// alone, but Chatango and Omegle need both halves. Each pair appears in both orders somewhere in
// the table, because direction 0 is whichever side was recorded first and not necessarily the
// client. The Chatango text comes to exactly 10 bytes once its two trailing zeros are counted,
// which is why the size is written out beside the literal.
TEST_F(TcpChat, FixedOpenings) {
    run({
        {"WA 01 05 against the stream header", Rec::tcp(443).out({'W', 'A', 0x01, 0x05}, 30).in({0x00, 0x00, 0x05, 0xf8}, 1531),
         "WhatsApp"},
        {"the stream header recorded first", Rec::tcp(5222).out({0x00, 0x00, 0x05, 0xf8}, 1531).in({'W', 'A', 0x01, 0x02}, 30),
         "WhatsApp"},
        {"WA 01 02 unanswered", Rec::tcp(5222).out({'W', 'A', 0x01, 0x02}, 30), "WhatsApp"},
        {"v:10 against v and a zero", Rec::tcp(443).out("v:10:0\r\n\0\0", 10).in({'v', 0x00}, 2), "Chatango"},
        {"v and a zero against v:14", Rec::tcp(443).out({'v', 0x00}, 2).in("v:14", 10), "Chatango"},
        {"an ome frame against w", Rec::tcp(1365).out({0x0b, 'o', 'm', 'e'}, 12).in({0x01, 'w', 0x00, 0x00}, 4), "Omegle"},
        {"a 68-byte c frame against an ome frame", Rec::tcp(1365).out({0x01, 'c', 0x00, 0x40}, 68).in({0x0b, 'o', 'm', 'e'}, 60),
         "Omegle"},
        {"a cli frame of any size", Rec::tcp(1365).out({0x0b, 'o', 'm', 'e'}, 40).in({0x09, 'c', 'l', 'i'}, 333), "Omegle"},
    });
    // Sizes here sit one step from the accepted ones: v:10 at 11 bytes for 10, an ome frame at 11
    // for a minimum of 12, a w frame at 5 for 4 and a c frame at 67 for 68. The single byte v
    // checks the length of the answer, since its first byte is the same as in the accepted
    // two-byte form. The WhatsApp stream header proves nothing without the greeting, while the
    // greeting alone is enough.
    not_named({
        {"WA 01 03", Rec::tcp(5222).out({'W', 'A', 0x01, 0x03}, 30).in({0x00, 0x00, 0x05, 0xf8}, 1531), "WhatsApp"},
        {"WA 01 05 against another header", Rec::tcp(5222).out({'W', 'A', 0x01, 0x05}, 30).in({0x00, 0x00, 0x05, 0xf9}, 1531),
         "WhatsApp"},
        {"the stream header alone", Rec::tcp(5222).in({0x00, 0x00, 0x05, 0xf8}, 1531), "WhatsApp"},
        {"v:12", Rec::tcp(443).out("v:12", 10).in({'v', 0x00}, 2), "Chatango"},
        {"v:10 of 11 bytes", Rec::tcp(443).out("v:10", 11).in({'v', 0x00}, 2), "Chatango"},
        {"v alone, one byte", Rec::tcp(443).out("v:10", 10).in({'v'}, 1), "Chatango"},
        {"an ome frame of 11 bytes", Rec::tcp(1365).out({0x0b, 'o', 'm', 'e'}, 11).in({0x01, 'w', 0x00, 0x00}, 4), "Omegle"},
        {"a w frame of 5 bytes", Rec::tcp(1365).out({0x0b, 'o', 'm', 'e'}, 12).in({0x01, 'w', 0x00, 0x00}, 5), "Omegle"},
        {"a c frame of 67 bytes", Rec::tcp(1365).out({0x0b, 'o', 'm', 'e'}, 12).in({0x01, 'c', 0x00, 0x40}, 67), "Omegle"},
        {"an ome frame unanswered", Rec::tcp(1365).out({0x0b, 'o', 'm', 'e'}, 40), "Omegle"},
    });
}

// Two framings share the module. In the first, the four bytes are a big-endian length equal to the
// whole payload: 00 00 00 10 is 16 bytes and 00 00 00 19 is 25. Only certain pairs count, 16 with
// 16 or 18, and 25 with 21. In the second, frames start with ab: a request of up to 255 bytes goes
// with a 41-byte reply, and longer frames are judged by their sizes together. Either half may be
// in direction 0, and 80, 443 and 8080 are the ports used, on either end.
TEST_F(TcpChat, WeChat) {
    run({
        {"16 against 18 on 443", Rec::tcp(443).out({0x00, 0x00, 0x00, 0x10}, 16).in({0x00, 0x00, 0x00, 0x12}, 18), "WeChat"},
        {"18 against 16, tried the other way round", Rec::tcp(80).out({0x00, 0x00, 0x00, 0x12}, 18).in({0x00, 0x00, 0x00, 0x10}, 16),
         "WeChat"},
        {"16 against 16 on 8080", Rec::tcp(8080).out({0x00, 0x00, 0x00, 0x10}, 16).in({0x00, 0x00, 0x00, 0x10}, 16), "WeChat"},
        {"25 against 21 with 443 as the client's port",
         Rec::tcp(50000, 443).out({0x00, 0x00, 0x00, 0x19}, 25).in({0x00, 0x00, 0x00, 0x15}, 21), "WeChat"},
        {"ab request of 255 against the 41-byte reply",
         Rec::tcp(80).out({0xab, 0x00, 0x00, 0x00}, 255).in({0xab, 0x00, 0x00, 0x00}, 41), "WeChat"},
        {"ab 00 00 01 request of any size against the reply",
         Rec::tcp(443).out({0xab, 0x00, 0x00, 0x00}, 41).in({0xab, 0x00, 0x00, 0x01}, 5000), "WeChat"},
        {"a long frame of 150 against one of 256", Rec::tcp(80).out({0xab, 0x00, 0x00, 0x00}, 150).in({0xab, 0x00, 0x7f, 0x31}, 256),
         "WeChat"},
        {"ab 00 00 01 of 256 against a long frame", Rec::tcp(8080).out({0xab, 0x00, 0x12, 0x34}, 1400).in({0xab, 0x00, 0x00, 0x01}, 256),
         "WeChat"},
    });
    // A length that agrees with its payload is not enough: 18 against 18 and 21 against 21 are
    // well formed but are not accepted pairs. The 17-byte row breaks the agreement itself. Among
    // the ab frames, 255 is the last size for a request of ab 00 00 00, so 256 fails, while the
    // larger partner of a long frame must reach 256, so 255 fails. The reply must be exactly 41
    // bytes, and a request with no reply gets no WeChat name.
    not_named({
        {"16 against 18 on 8443", Rec::tcp(8443).out({0x00, 0x00, 0x00, 0x10}, 16).in({0x00, 0x00, 0x00, 0x12}, 18), "WeChat"},
        {"18 against 18", Rec::tcp(443).out({0x00, 0x00, 0x00, 0x12}, 18).in({0x00, 0x00, 0x00, 0x12}, 18), "WeChat"},
        {"a 16-byte header in 17 bytes", Rec::tcp(443).out({0x00, 0x00, 0x00, 0x10}, 17).in({0x00, 0x00, 0x00, 0x12}, 18), "WeChat"},
        {"21 against 21", Rec::tcp(443).out({0x00, 0x00, 0x00, 0x15}, 21).in({0x00, 0x00, 0x00, 0x15}, 21), "WeChat"},
        {"a 256-byte ab 00 00 00 is no request", Rec::tcp(80).out({0xab, 0x00, 0x00, 0x00}, 256).in({0xab, 0x00, 0x00, 0x00}, 41),
         "WeChat"},
        {"a reply of 42", Rec::tcp(80).out({0xab, 0x00, 0x00, 0x00}, 255).in({0xab, 0x00, 0x00, 0x00}, 42), "WeChat"},
        {"a long frame of 99 against one of 256", Rec::tcp(80).out({0xab, 0x00, 0x00, 0x00}, 99).in({0xab, 0x00, 0x7f, 0x31}, 256),
         "WeChat"},
        {"a long frame of 150 against one of 255", Rec::tcp(80).out({0xab, 0x00, 0x00, 0x00}, 150).in({0xab, 0x00, 0x7f, 0x31}, 255),
         "WeChat"},
        {"ab 00 00 01 of 255 against a long frame", Rec::tcp(80).out({0xab, 0x00, 0x12, 0x34}, 1400).in({0xab, 0x00, 0x00, 0x01}, 255),
         "WeChat"},
        {"ab 00 00 00 request unanswered", Rec::tcp(80).out({0xab, 0x00, 0x00, 0x00}, 200), "WeChat"},
    });
}

TEST_F(TcpChat, Telegram) {
    run({
        {"abridged query of 42 against a 4-byte reply with the top bit set",
         Rec::tcp(443).out({0xef, 0x0a, 0x33, 0x44}, 42).in({0x80, 0x11, 0x22, 0x33}, 4), "TelegramMessenger"},
        {"the length byte's top bit does not count", Rec::tcp(443).out({0xef, 0x8a, 0x33, 0x44}, 42).in({0x80, 0x11, 0x22, 0x33}, 4),
         "TelegramMessenger"},
        {"a reply of 7f with a zero fourth byte, any length",
         Rec::tcp(443).out({0x7f, 0x12, 0x34, 0x00}, 999).in({0xef, 0x01, 0x00, 0x00}, 6), "TelegramMessenger"},
        {"a reply whose first byte counts its words", Rec::tcp(443).out({0xef, 0x0a, 0x33, 0x44}, 42).in({0x05, 0x99, 0x99, 0x99}, 21),
         "TelegramMessenger"},
        {"a 105-byte query against a reply of 10 words and one byte",
         Rec::tcp(443).out({0x12, 0x34, 0x56, 0x78}, 105).in({0x00, 0x00, 0x00, 0x0a}, 41), "TelegramMessenger"},
        {"96 bytes of 60 against 52 of 34", Rec::tcp(443).out({0x34, 0x00, 0x00, 0x00}, 52).in({0x60, 0x00, 0x00, 0x00}, 96),
         "TelegramMessenger"},
    });
    not_named({
        {"abridged query of 43", Rec::tcp(443).out({0xef, 0x0a, 0x33, 0x44}, 43).in({0x80, 0x11, 0x22, 0x33}, 4),
         "TelegramMessenger"},
        {"a 4-byte reply without the top bit", Rec::tcp(443).out({0xef, 0x0a, 0x33, 0x44}, 42).in({0x70, 0x11, 0x22, 0x33}, 4),
         "TelegramMessenger"},
        {"a 7f reply with a fourth byte of 01", Rec::tcp(443).out({0xef, 0x0a, 0x33, 0x44}, 42).in({0x7f, 0x11, 0x22, 0x01}, 30),
         "TelegramMessenger"},
        {"a reply of 42 against a 105-byte query", Rec::tcp(443).out({0x12, 0x34, 0x56, 0x78}, 105).in({0x00, 0x00, 0x00, 0x0a}, 42),
         "TelegramMessenger"},
        {"a 106-byte query", Rec::tcp(443).out({0x12, 0x34, 0x56, 0x78}, 106).in({0x00, 0x00, 0x00, 0x0a}, 41),
         "TelegramMessenger"},
        {"96 bytes of 60 against 53 of 34", Rec::tcp(443).out({0x60, 0x00, 0x00, 0x00}, 96).in({0x34, 0x00, 0x00, 0x00}, 53),
         "TelegramMessenger"},
        {"a query unanswered", Rec::tcp(443).out({0xef, 0x0a, 0x33, 0x44}, 42), "TelegramMessenger"},
        // the head's word count is not cut to 32 bits: these state 2^32 and more words
        {"a reply of the single byte 40", Rec::tcp(443).out({0x12, 0x34, 0x56, 0x78}, 105).in({0x40}, 1), "TelegramMessenger"},
        {"a 41-byte reply with head 40 00 00 0a", Rec::tcp(443).out({0x12, 0x34, 0x56, 0x78}, 105).in({0x40, 0x00, 0x00, 0x0a}, 41),
         "TelegramMessenger"},
        {"a 41-byte reply with head 80 00 00 0a", Rec::tcp(443).out({0x12, 0x34, 0x56, 0x78}, 105).in({0x80, 0x00, 0x00, 0x0a}, 41),
         "TelegramMessenger"},
        {"a 41-byte reply with head c0 00 00 0a", Rec::tcp(443).out({0x12, 0x34, 0x56, 0x78}, 105).in({0xc0, 0x00, 0x00, 0x0a}, 41),
         "TelegramMessenger"},
    });
}

// Two specific exchanges come first, then a loose one: a 4-byte payload starting with two zero
// bytes, met by a single zero byte or by silence. So little evidence makes the loose rule easy to
// collide with, and the choice of 12 34 for the remaining bytes matters, because a small value
// there can belong to another module, as PriorityAcrossParts shows.
TEST_F(TcpChat, Paltalk) {
    run({
        {"a 6-byte fb packet against the 24-byte ff 8b header",
         Rec::tcp(5001).out({0xfb, 0x42, 0x00, 0x99}, 6).in({0xff, 0x8b, 0x00, 0x0e}, 24), "Paltalk"},
        {"17 f6 of 8 bytes against 00 00 24 c2", Rec::tcp(5001).out({0x00, 0x00, 0x24, 0xc2}, 4).in({0x17, 0xf6, 0x00, 0x01}, 8),
         "Paltalk"},
        {"a 4-byte word against a single zero byte", Rec::tcp(5001).out({0x00, 0x00, 0x12, 0x34}, 4).in({0x00}, 1), "Paltalk"},
        {"a 4-byte word unanswered", Rec::tcp(5001).in({0x00, 0x00, 0x12, 0x34}, 4), "Paltalk"},
    });
    // These rows fence in the loose rule from each side: the word must not be all zeros, the
    // answer must be one byte and that byte must be zero, and the size must be exactly 4 even when
    // nothing comes back. For the specific exchanges, one extra byte on the fb packet or on 00 00
    // 24 c2 is enough to lose the name.
    not_named({
        {"an fb packet of 7 bytes", Rec::tcp(5001).out({0xfb, 0x42, 0x00, 0x99}, 7).in({0xff, 0x8b, 0x00, 0x0e}, 24), "Paltalk"},
        {"an fb packet with a third byte of 01", Rec::tcp(5001).out({0xfb, 0x42, 0x01, 0x99}, 6).in({0xff, 0x8b, 0x00, 0x0e}, 24),
         "Paltalk"},
        {"00 00 24 c2 in 5 bytes", Rec::tcp(5001).out({0x00, 0x00, 0x24, 0xc2}, 5).in({0x17, 0xf6, 0x00, 0x01}, 8), "Paltalk"},
        {"four zero bytes against one", Rec::tcp(5001).out({0x00, 0x00, 0x00, 0x00}, 4).in({0x00}, 1), "Paltalk"},
        {"a 4-byte word against two zero bytes", Rec::tcp(5001).out({0x00, 0x00, 0x12, 0x34}, 4).in({0x00, 0x00}, 2), "Paltalk"},
        {"a 4-byte word against the byte 01", Rec::tcp(5001).out({0x00, 0x00, 0x12, 0x34}, 4).in({0x01}, 1), "Paltalk"},
        {"a 5-byte word unanswered", Rec::tcp(5001).in({0x00, 0x00, 0x12, 0x34}, 5), "Paltalk"},
    });
}

// Most of these protocols state their own length, but in different ways. QQ counts the whole
// payload in big-endian: 00 20 is 32 bytes. Hangouts leaves out its 2 length bytes: 00 70 is 112 +
// 2 = 114, and 228 is two such messages in one payload. Weibo leaves out 4 bytes: e6 is 230 + 4 =
// 234. A Kakao reply also leaves out 4 but is little-endian, so 10 01 00 00 is 272 + 4 = 276. The
// Line rows use fixed headers with limits on size instead. Only the Weibo request is accepted
// unanswered.
TEST_F(TcpChat, LengthFramed) {
    run({
        {"QQ 2d messages sharing their fourth byte", Rec::tcp(8000).out({0x00, 0x20, 0x2d, 0x01}, 32).in({0x00, 0x10, 0x2d, 0x01}, 16),
         "QQ"},
        {"QQ 02 messages", Rec::tcp(443).out({0x00, 0x30, 0x02, 0x05}, 48).in({0x00, 0x18, 0x02, 0x05}, 24), "QQ"},
        {"QQ on 8080 with 32-bit lengths", Rec::tcp(8080).out({0x00, 0x00, 0x00, 0x40}, 64).in({0x00, 0x00, 0x01, 0x00}, 256), "QQ"},
        {"Line call against its reply", Rec::tcp(443).out({0x80, 0x02, 0x00, 0x01}, 700).in({0x80, 0x02, 0x00, 0x04}, 60), "Line"},
        {"Line one-way message of 12, reply first",
         Rec::tcp(50000, 443).out({0x80, 0x02, 0x00, 0x04}, 60).in({0x80, 0x02, 0x00, 0x06}, 12), "Line"},
        {"Hangouts request of 228 against the reply", Rec::tcp(19305).out({0x00, 0x70, 0x00, 0x01}, 228).in({0x00, 0x68, 0x01, 0x01}, 106),
         "GoogleHangouts"},
        {"Hangouts reply first, request of 114", Rec::tcp(443).out({0x00, 0x68, 0x01, 0x01}, 106).in({0x00, 0x70, 0x00, 0x01}, 114),
         "GoogleHangouts"},
        {"Weibo request of 234 unanswered", Rec::tcp(8080).out({0xe6, 0x00, 0x00, 0x00}, 234), "Weibo"},
        {"Weibo request against its 30-byte reply", Rec::tcp(8080).in({0xec, 0x00, 0x00, 0x00}, 240).out({0x1a, 0x00, 0x00, 0x00}, 30),
         "Weibo"},
        {"Kakao request of 400 against a counted reply", Rec::tcp(5223).out({0x00, 0x01, 0x00, 0x00}, 400).in({0x10, 0x00, 0x00, 0x00}, 20),
         "Kakao"},
        {"Kakao reply recorded first", Rec::tcp(9282).out({0x10, 0x01, 0x00, 0x00}, 276).in({0x00, 0x01, 0x00, 0x00}, 1000), "Kakao"},
    });
    // Most rows miss a count by one byte or take away the port or the partner. The 229-byte Weibo
    // request is different: its count is right, e1 being 225 + 4 = 229, so it fails only on the
    // minimum size, whereas the 235-byte one is long enough but miscounted. For QQ, correct
    // lengths do not help when the fourth bytes differ or the third byte is 03, and the 32-bit
    // form is tied to port 8080.
    not_named({
        {"QQ messages whose fourth bytes differ", Rec::tcp(8000).out({0x00, 0x20, 0x2d, 0x01}, 32).in({0x00, 0x10, 0x2d, 0x02}, 16),
         "QQ"},
        {"QQ with a version byte of 03", Rec::tcp(8000).out({0x00, 0x20, 0x03, 0x01}, 32).in({0x00, 0x10, 0x03, 0x01}, 16), "QQ"},
        {"QQ with a length one short", Rec::tcp(8000).out({0x00, 0x20, 0x2d, 0x01}, 31).in({0x00, 0x10, 0x2d, 0x01}, 16), "QQ"},
        {"QQ unanswered", Rec::tcp(8000).out({0x00, 0x20, 0x2d, 0x01}, 32), "QQ"},
        {"32-bit lengths off 8080", Rec::tcp(8081).out({0x00, 0x00, 0x00, 0x40}, 64).in({0x00, 0x00, 0x01, 0x00}, 256), "QQ"},
        {"Line on 8443", Rec::tcp(8443).out({0x80, 0x02, 0x00, 0x01}, 700).in({0x80, 0x02, 0x00, 0x04}, 60), "Line"},
        {"Line one-way message of 13", Rec::tcp(443).out({0x80, 0x02, 0x00, 0x06}, 13).in({0x80, 0x02, 0x00, 0x04}, 60), "Line"},
        {"Line reply of 61", Rec::tcp(443).out({0x80, 0x02, 0x00, 0x01}, 700).in({0x80, 0x02, 0x00, 0x04}, 61), "Line"},
        {"Hangouts request of 229", Rec::tcp(19305).out({0x00, 0x70, 0x00, 0x01}, 229).in({0x00, 0x68, 0x01, 0x01}, 106),
         "GoogleHangouts"},
        {"Hangouts reply of 107", Rec::tcp(19305).out({0x00, 0x70, 0x00, 0x01}, 228).in({0x00, 0x68, 0x01, 0x01}, 107),
         "GoogleHangouts"},
        {"Hangouts request unanswered", Rec::tcp(19305).out({0x00, 0x70, 0x00, 0x01}, 228), "GoogleHangouts"},
        {"Weibo request of 229 is too short", Rec::tcp(8080).out({0xe1, 0x00, 0x00, 0x00}, 229), "Weibo"},
        {"Weibo request counted one short", Rec::tcp(8080).out({0xe6, 0x00, 0x00, 0x00}, 235), "Weibo"},
        {"Weibo off 8080", Rec::tcp(8081).out({0xe6, 0x00, 0x00, 0x00}, 234), "Weibo"},
        {"Weibo reply of 31", Rec::tcp(8080).in({0xec, 0x00, 0x00, 0x00}, 240).out({0x1a, 0x00, 0x00, 0x00}, 31), "Weibo"},
        {"Kakao request of 398", Rec::tcp(5223).out({0x00, 0x01, 0x00, 0x00}, 398).in({0x10, 0x00, 0x00, 0x00}, 20), "Kakao"},
        {"Kakao reply counted one short", Rec::tcp(5223).out({0x00, 0x01, 0x00, 0x00}, 400).in({0x10, 0x00, 0x00, 0x00}, 21), "Kakao"},
        {"Kakao request unanswered", Rec::tcp(5223).out({0x00, 0x01, 0x00, 0x00}, 400), "Kakao"},
    });
}

// Rows that name a peer-to-peer module registered with the other TCP tables.
TEST_F(TcpChat, PriorityAcrossParts) {
    // Uses run and not not_named so that the order itself is tested: the record has the same shape
    // as the Paltalk rows with 00 00 12 34, and only the value 5 lets the other module claim it.
    // If the priorities were swapped, the answer would turn into Paltalk and this row would fail,
    // although both modules' own rules were unchanged.
    run({
        // Paltalk's 4-byte word against one zero byte is also a BitTorrent
        // extension message, which is tried first
        {"00 00 00 05 against a single zero byte", Rec::tcp(5001).out({0x00, 0x00, 0x00, 0x05}, 4).in({0x00}, 1),
         "Bittorrent_Extension"},
    });
}

}  // namespace
