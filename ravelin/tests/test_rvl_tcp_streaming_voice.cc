// The streaming and voice modules over TCP through the real walk: each row
// is a record and the name the whole registry answers with, so that
// priorities and neighbouring rules are part of every case. Near misses
// whose answer belongs to no particular module only assert the name they
// must not get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {

// Feeds hand-built TCP records to the registered classifiers and checks the name that comes back.
// A record starts from a server port and an optional client port, then takes the first bytes of
// direction 0 through out() and of direction 1 through in(), with an explicit length where the
// segment is longer than the bytes written. Each table test gives matching flows to run() and near
// misses to not_named(), and the last test settles a flow that two rules accept. The tests share
// only constants, so their order does not matter.
class StreamingVoiceWalk : public WalkTest {};

// A first segment no rule knows.
const std::vector<uint8_t> opaque = {0x7e, 0x01, 0x7e, 0x02};
// The first four bytes of a TLS record: type 16 for a handshake, a two-byte version and the high
// byte of the record's length. The rows set the segment length separately, even to 5.
const std::vector<uint8_t> client_hello = {0x16, 0x03, 0x01, 0x02};
const std::vector<uint8_t> server_hello = {0x16, 0x03, 0x03, 0x00};

TEST_F(StreamingVoiceWalk, ShoutcastAndFlash) {
    run({
        {"GET answered by an ICY status line", Rec::tcp(8000).out("GET /stream HTTP/1.0\r\n").in("ICY 200 OK\r\n"),
         "Shoutcast"},
        {"ICY status line as direction 0", Rec::tcp(8000).out("ICY 200 OK\r\n").in("GET / HTTP/1.0\r\n"), "Shoutcast"},
        {"a source's OK2 against its password", Rec::tcp(8001).out("hackme\r\n").in("OK2\r\nicy-caps:11\r\n"),
         "Shoutcast"},
        {"an ICY status line, peer silent", Rec::tcp(8000).in("ICY 200 OK\r\n"), "Shoutcast"},
        {"a cross-domain policy against a <msg", Rec::tcp(843).out("<msg/>", 20).in("<cross-domain-policy>", 300),
         "Flash_Player"},
        {"a cross-domain policy against the request",
         Rec::tcp(843).out("<policy-file-request/>", 23).in("<cross-domain-policy>", 300), "Flash_Player"},
        {"a cross-domain policy unasked", Rec::tcp(843).in("<cross-domain-policy>", 300), "Flash_Player"},
        {"an XML declaration against the request", Rec::tcp(843).out("<policy-file-request/>", 23).in("<?xml ", 300),
         "Flash_Player"},
    });
    // "ICY2" and "OK2\n" change only the fourth byte, so the space after ICY and the carriage
    // return after OK2 belong to the match. An XML declaration could open any XML document, so it
    // counts only against the policy request, not alone and not against <msg. An unknown answer is
    // not the same as silence: it spoils openings that pass with a silent peer.
    not_named({
        {"ICY answered by something other than GET", Rec::tcp(8000).out("ICY 200 OK\r\n").in(opaque, 30), "Shoutcast"},
        {"ICY without its space", Rec::tcp(8000).in("ICY2", 30), "Shoutcast"},
        {"OK2 with a line feed", Rec::tcp(8001).out("hackme\r\n").in("OK2\n"), "Shoutcast"},
        {"a cross-domain policy against anything else", Rec::tcp(843).out(opaque, 20).in("<cross-domain-policy>", 300),
         "Flash_Player"},
        {"an XML declaration alone", Rec::tcp(843).in("<?xml ", 300), "Flash_Player"},
        {"an XML declaration against <msg", Rec::tcp(843).out("<msg/>", 20).in("<?xml ", 300), "Flash_Player"},
        {"a <msg against the request", Rec::tcp(843).out("<policy-file-request/>", 23).in("<msg/>", 20),
         "Flash_Player"},
    });
}

TEST_F(StreamingVoiceWalk, RtmpAndMms) {
    // Keeps the other three bytes fixed, so that handshakes of equal length differ only in their
    // version byte.
    auto rtmp = [](uint8_t version) { return std::vector<uint8_t>{version, 0x5e, 0x2a, 0x91}; };
    // 1537 is the version byte and one block of 1536, 3073 the version byte and two blocks; the
    // row with four bytes each way shows that these sizes are not required. For MMS the fourth
    // byte may be ff, ce or 00, and one side has 144 bytes while the other has 10, in either
    // direction.
    run({
        {"plain handshakes", Rec::tcp(1935).out(rtmp(0x03), 1537).in(rtmp(0x03), 3073), "RTMP"},
        {"an encrypted handshake answered by 08", Rec::tcp(1935).out(rtmp(0x06), 1537).in(rtmp(0x08), 3073), "RTMP"},
        {"the server's 0a as direction 0", Rec::tcp(1935).out(rtmp(0x0a), 3073).in(rtmp(0x03), 1537), "RTMP"},
        {"four-byte directions 03 and 09", Rec::tcp(1935).out(rtmp(0x03), 4).in(rtmp(0x09), 4), "RTMP"},
        {"MMS client command of 144 and the server's",
         Rec::tcp(1755).out({0x01, 0x00, 0x00, 0xff}, 144).in({0x01, 0x00, 0x00, 0x00}, 10), "MMS"},
        {"MMS server command as direction 0", Rec::tcp(1755).out({0x01, 0x00, 0x00, 0x00}, 10).in({0x01, 0x00, 0x00, 0xce}, 144),
         "MMS"},
    });
    // 08 passes against 06 but not against another 08, and 0b is one past the accepted 0a. For MMS
    // the length of 144 matters: the same openings with 10 bytes on both sides are refused.
    // Neither protocol is named while one side is silent.
    not_named({
        {"08 against 08", Rec::tcp(1935).out(rtmp(0x08), 1537).in(rtmp(0x08), 3073), "RTMP"},
        {"03 against 0b", Rec::tcp(1935).out(rtmp(0x03), 1537).in(rtmp(0x0b), 3073), "RTMP"},
        {"a three-byte direction", Rec::tcp(1935).out(rtmp(0x03), 3).in(rtmp(0x03), 3073), "RTMP"},
        {"a handshake unanswered", Rec::tcp(1935).out(rtmp(0x03), 1537), "RTMP"},
        {"MMS both of 10 bytes", Rec::tcp(1755).out({0x01, 0x00, 0x00, 0xff}, 10).in({0x01, 0x00, 0x00, 0x00}, 10), "MMS"},
        {"MMS client command against 02 00 00",
         Rec::tcp(1755).out({0x01, 0x00, 0x00, 0xff}, 144).in({0x02, 0x00, 0x00, 0x00}, 10), "MMS"},
        {"MMS client command unanswered", Rec::tcp(1755).out({0x01, 0x00, 0x00, 0xff}, 144), "MMS"},
        {"MMS 01 00 01 of 144", Rec::tcp(1755).out({0x01, 0x00, 0x01, 0xff}, 144).in({0x01, 0x00, 0x00, 0x00}, 10),
         "MMS"},
    });
}

TEST_F(StreamingVoiceWalk, Spotify) {
    const std::vector<uint8_t> hello2 = {0x00, 0x02, 0x01, 0x2c};  // 256 + 44 bytes
    // Nothing in this word gives the 120 bytes the rows send, so for version 4 it is the reply
    // that is held to its own count.
    const std::vector<uint8_t> hello4 = {0x00, 0x04, 0x00, 0x00};
    // A version 2 reply needs a leading 00 and enough bytes, but no count: 00 9f 11 02 passes with
    // 512. A version 4 reply must state its whole length in big-endian order, as 00 00 05 dc does
    // for 1500. Either hello may also go unanswered.
    run({
        {"version 2 hello of 300 answered by 600", Rec::tcp(4070).out(hello2, 300).in({0x00, 0x00, 0x02, 0x58}, 600),
         "Spotify"},
        {"version 2 hello from direction 1", Rec::tcp(4070).in(hello2, 300).out({0x00, 0x9f, 0x11, 0x02}, 512), "Spotify"},
        {"version 2 hello unanswered on 80", Rec::tcp(80).out(hello2, 300), "Spotify"},
        {"version 4 hello answered by a message of 16 on 443",
         Rec::tcp(443).out(hello4, 120).in({0x00, 0x00, 0x00, 0x10}, 16), "Spotify"},
        {"version 4 hello from direction 1", Rec::tcp(4070).in(hello4, 120).out({0x00, 0x00, 0x05, 0xdc}, 1500),
         "Spotify"},
        {"version 4 hello unanswered", Rec::tcp(4070).out(hello4, 120), "Spotify"},
    });
    // Each row breaks one condition. 299 bytes disagree with the 300 written in the hello. The
    // reply of 511 states its length correctly as 01 ff and still fails, being one below the
    // accepted 512. On 4071 both messages are well formed, so only the port can refuse the flow.
    not_named({
        {"a version 2 hello of 299", Rec::tcp(4070).out(hello2, 299).in({0x00, 0x00, 0x02, 0x58}, 600), "Spotify"},
        {"a reply of 511", Rec::tcp(4070).out(hello2, 300).in({0x00, 0x00, 0x01, 0xff}, 511), "Spotify"},
        {"a reply not opening with 00", Rec::tcp(4070).out(hello2, 300).in({0x01, 0x00, 0x02, 0x58}, 600), "Spotify"},
        {"version 2 hello on 4071", Rec::tcp(4071).out(hello2, 300).in({0x00, 0x00, 0x02, 0x58}, 600), "Spotify"},
        {"a version 4 reply that is not its length", Rec::tcp(443).out(hello4, 120).in({0x00, 0x00, 0x00, 0x10}, 17),
         "Spotify"},
        {"a version 3 hello", Rec::tcp(4070).out({0x00, 0x03, 0x00, 0x00}, 120), "Spotify"},
    });
}

TEST_F(StreamingVoiceWalk, KuaiboKankanXiami) {
    const std::vector<uint8_t> one = {0x01, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> four = {0x04, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> xiami = {0xbb, 0x00, 0x00, 0x00};
    // The second byte of a Kuaibo opening is the segment's length: 1c is 28, 0c is 12, 24 is 36
    // and 10 is 16. Requests and responses come in fixed pairs that share their last two bytes.
    // Kankan needs port 80 on either side; its 140 bytes accept a peer of another length, here
    // 700, while 44 is paired with 28.
    run({
        {"Kuaibo 1c against 0c", Rec::tcp(8080).out({0x00, 0x1c, 0x03, 0x03}, 28).in({0x00, 0x0c, 0x03, 0x03}, 12),
         "Kuaibo"},
        {"Kuaibo 20 against 30, reversed", Rec::tcp(8080).out({0x00, 0x20, 0x03, 0x06}, 32).in({0x00, 0x30, 0x03, 0x06}, 48),
         "Kuaibo"},
        {"Kuaibo 24 against 10", Rec::tcp(8080).out({0x00, 0x24, 0x03, 0x01}, 36).in({0x00, 0x10, 0x03, 0x01}, 16),
         "Kuaibo"},
        {"Kankan 44 against 28", Rec::tcp(80).out(one, 44).in(one, 28), "KankanTCP"},
        {"Kankan 140 against any length", Rec::tcp(80).in(one, 140).out(one, 700), "KankanTCP"},
        {"Kankan 04 request of 92 against 4 on the client port", Rec::tcp(40000, 80).out(four, 92).in(four, 4),
         "KankanTCP"},
        {"Xiami's 187 bytes unanswered", Rec::tcp(80).out(xiami, 187), "Xiami"},
        {"Xiami's 187 bytes from direction 1", Rec::tcp(80).in(xiami, 187), "Xiami"},
    });
    // In the mixed Kuaibo pair, 1c with 28 bytes and 20 with 32 are each well formed but belong to
    // different exchanges. Kankan's 140 bytes still need some answer, whereas for Xiami any
    // answer, here 20 bytes, rules the name out.
    not_named({
        {"Kuaibo request of 29", Rec::tcp(8080).out({0x00, 0x1c, 0x03, 0x03}, 29).in({0x00, 0x0c, 0x03, 0x03}, 12),
         "Kuaibo"},
        {"Kuaibo request and response of different pairs",
         Rec::tcp(8080).out({0x00, 0x1c, 0x03, 0x03}, 28).in({0x00, 0x20, 0x03, 0x06}, 32), "Kuaibo"},
        {"Kuaibo fourth bytes differ", Rec::tcp(8080).out({0x00, 0x24, 0x03, 0x01}, 36).in({0x00, 0x10, 0x03, 0x03}, 16),
         "Kuaibo"},
        {"Kuaibo request unanswered", Rec::tcp(8080).out({0x00, 0x1c, 0x03, 0x03}, 28), "Kuaibo"},
        {"Kankan off port 80", Rec::tcp(8080).out(one, 44).in(one, 28), "KankanTCP"},
        {"Kankan 44 against 44", Rec::tcp(80).out(one, 44).in(one, 44), "KankanTCP"},
        {"Kankan 140 unanswered", Rec::tcp(80).out(one, 140), "KankanTCP"},
        {"Kankan 04 request of 91", Rec::tcp(80).out(four, 91).in(four, 4), "KankanTCP"},
        {"Kankan 04 answered by 5 bytes", Rec::tcp(80).out(four, 92).in(four, 5), "KankanTCP"},
        {"Xiami answered", Rec::tcp(80).out(xiami, 187).in(opaque, 20), "Xiami"},
        {"Xiami of 186 bytes", Rec::tcp(80).out(xiami, 186), "Xiami"},
        {"bc 00 00 00 of 187", Rec::tcp(80).out({0xbc, 0x00, 0x00, 0x00}, 187), "Xiami"},
    });
}

TEST_F(StreamingVoiceWalk, SipAndViber) {
    // Read in little-endian order these words start from the segment lengths, 18 being 24 and 9a
    // being 154. The answer's third byte is 7f here and 00 in another row, and both pass.
    const std::vector<uint8_t> viber_hello = {0x18, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> viber_answer = {0x9a, 0x00, 0x7f, 0x00};
    // SIP is decided by the two openings in either order, and REGISTER also stands alone. Viber's
    // hello with its answer needs no special port; without one it needs 5242, which may be the
    // server's port or the client's.
    run({
        {"REGISTER answered by a status line", Rec::tcp(5060).out("REGISTER sip:x SIP/2.0\r\n").in("SIP/2.0 200 OK\r\n"),
         "SIP"},
        {"a status line as direction 0", Rec::tcp(5060).out("SIP/2.0 401 Unauth\r\n").in("REGISTER sip:x SIP/2.0\r\n"),
         "SIP"},
        {"SIP- beside an R line", Rec::tcp(5060).out("SIP-x").in("R sip:x\r\n"), "SIP"},
        {"REGISTER unanswered", Rec::tcp(5061).out("REGISTER sip:x SIP/2.0\r\n"), "SIP"},
        {"Viber hello answered by 154 bytes on any port", Rec::tcp(4244).out(viber_hello, 24).in(viber_answer, 154),
         "Viber"},
        {"Viber answer as direction 0", Rec::tcp(4244).out({0x9a, 0x00, 0x00, 0x00}, 154).in(viber_hello, 24), "Viber"},
        {"Viber hello unanswered on 5242", Rec::tcp(5242).out(viber_hello, 24), "Viber"},
        {"Viber hello from direction 1 unanswered on 5242", Rec::tcp(40000, 5242).in(viber_hello, 24), "Viber"},
    });
    // A status line against INVITE is not enough, and "Rx" fails because the R must be followed by
    // a space. Port 5242 makes up for a missing Viber answer, not for a wrong one.
    not_named({
        {"a status line against anything but REGISTER", Rec::tcp(5060).out("INVITE sip:x\r\n").in("SIP/2.0 200 OK\r\n"),
         "SIP"},
        {"SIP- without an R line", Rec::tcp(5060).out("SIP-x").in("Rx", 30), "SIP"},
        {"REGISTER answered by anything else", Rec::tcp(5060).out("REGISTER sip:x SIP/2.0\r\n").in(opaque, 30), "SIP"},
        {"Viber hello unanswered on 4244", Rec::tcp(4244).out(viber_hello, 24), "Viber"},
        {"Viber hello of 25", Rec::tcp(4244).out(viber_hello, 25).in(viber_answer, 154), "Viber"},
        {"Viber answer of 153", Rec::tcp(4244).out(viber_hello, 24).in(viber_answer, 153), "Viber"},
        {"Viber answer with a fourth byte set", Rec::tcp(4244).out(viber_hello, 24).in({0x9a, 0x00, 0x7f, 0x01}, 154),
         "Viber"},
        {"Viber hello against anything else on 5242", Rec::tcp(5242).out(viber_hello, 24).in(opaque, 40), "Viber"},
    });
}

TEST_F(StreamingVoiceWalk, SkypeTcp) {
    // One direction of a suitable length is enough: 90 beside 200, or 5 beside 1400. The port may
    // be on the client's side. The row with 89 and 92 shows that the pair matches, not which of
    // the two lengths decided it.
    run({
        {"TLS on 12350 with a first segment of 90", Rec::tcp(12350).out(client_hello, 200).in(server_hello, 90),
         "SkypeTCP"},
        {"TLS on 13392 with a segment of 5", Rec::tcp(13392).out(client_hello, 5).in(server_hello, 1400), "SkypeTCP"},
        {"a handshake of 33 unanswered", Rec::tcp(40000, 12350).out(client_hello, 33), "SkypeTCP"},
        {"sizes 89 and 92", Rec::tcp(12350).out(client_hello, 89).in(server_hello, 92), "SkypeTCP"},
    });
    // 91 is one past an accepted 90 and 12351 one past an accepted port. The last row keeps both
    // port and length, so the opaque direction 0 alone must refuse it.
    not_named({
        {"TLS on 12350 with lengths 91 and 200", Rec::tcp(12350).out(client_hello, 91).in(server_hello, 200),
         "SkypeTCP"},
        {"a size of 90 off the Skype ports", Rec::tcp(12351).out(client_hello, 200).in(server_hello, 90), "SkypeTCP"},
        {"a size of 90 that is not TLS", Rec::tcp(12350).out(opaque, 200).in(server_hello, 90), "SkypeTCP"},
    });
}

// Flows two rules accept, and the answer the order of the walk gives them.
TEST_F(StreamingVoiceWalk, PriorityInTheWalk) {
    const rvl_data_t skype = Rec::tcp(12350).out(client_hello, 90).in(server_hello, 1400);
    // Proves that the TLS rule accepts this record by itself. Without this check the next line
    // would still pass if the TLS rule stopped matching, and the test would no longer say anything
    // about priority.
    EXPECT_TRUE(rule("SSL/TLS", skype));
    run({{"TLS on 12350 whose direction 0 is 90 bytes", skype, "SkypeTCP"}});
}

}  // namespace
