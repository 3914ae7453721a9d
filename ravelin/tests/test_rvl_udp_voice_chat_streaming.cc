// The UDP voice, chat, streaming and P2P television modules through the real
// walk: each row is a record and the name the whole registry answers with, so
// that priorities and neighbouring rules are part of every case. Near misses
// say which name a record must NOT get, since what answers instead may be
// another group's catch-all.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {

// Builds small UDP flow records and checks what the classifier answers for them. A record takes
// the server port first and the client port second; out() fills direction 0, in() fills direction
// 1, and a direction given neither stays silent. First bytes and packet size are set separately,
// so four head bytes can stand for a 172-byte packet. The run() tables expect a name from the
// walk, the misses() tables forbid one, and rule() asks a single rule without the walk. Rows
// marked as recorded first put the reply in direction 0, because capture order need not follow who
// is the client.
class UdpVoiceChatStreaming : public WalkTest {
protected:
    // The row type is the same as for run(), but the name in it is read the opposite way: it is
    // the one answer that fails the row. Moving a row between the two tables therefore inverts its
    // meaning. A passing row does not say which other name came back, or whether one did.
    static void misses(const std::vector<WalkRow> &rows) { not_named(rows); }
};

// A few recurring first bytes.
const std::vector<uint8_t> zeros = {0x00, 0x00, 0x00, 0x00};
// Fills a direction that must carry payload without helping a match by content. Where both
// directions carry it and a name is still expected, as in Kankan's 68 and 180 or PPLive's 94 and
// 49, size and port have decided.
const std::vector<uint8_t> noise = {0x9b, 0x7d, 0x3e, 0x51};  // nothing any rule knows
// 0x80 is RTP version 2 with no padding, extension or contributing sources; the second byte is
// payload type 0. The last two bytes are the sequence number, free to differ between packets.
const std::vector<uint8_t> rtp_pcmu = {0x80, 0x00, 0x12, 0x34};
// Differs from rtp_pcmu in payload type, 8 instead of 0, so the pair tests whether the two
// directions must agree on the second byte.
const std::vector<uint8_t> rtp_pcma = {0x80, 0x08, 0x56, 0x78};
// Packet type 0xc8 is 200, a sender report. Its length field counts 32-bit words less one, so 6
// means 7 words, the 28 bytes used in the rows.
const std::vector<uint8_t> rtcp_sr = {0x80, 0xc8, 0x00, 0x06};
// 0x81 states one report block and 0xc9 is 201, a receiver report. Length 7 means 8 words, or 32
// bytes: an 8-byte header and one 24-byte block.
const std::vector<uint8_t> rtcp_rr = {0x81, 0xc9, 0x00, 0x07};

// A lone RTP direction has to show a known size: 172 is the 12-byte header plus 160 bytes of
// audio. With both directions present, equal first two bytes are enough and sizes such as 200 and
// 180 pass. A STUN packet may stand in for one side. RTCP accepts a single report, but on port 53
// it wants reports both ways, since DNS traffic lives there.
TEST_F(UdpVoiceChatStreaming, MediaTransport) {
    run({
        {"a one-way run of 172-byte packets", Rec::udp(16384).out(rtp_pcmu, 172), "RTP"},
        {"one way in direction 1, 24 bytes", Rec::udp(16384).in(rtp_pcmu, 24), "RTP"},
        {"the extension bit is free (90)", Rec::udp(16384).out({0x90, 0x00, 0x12, 0x34}, 32), "RTP"},
        {"both ways with the same first two bytes, any size",
         Rec::udp(16384).out(rtp_pcmu, 200).in({0x80, 0x00, 0x9a, 0xbc}, 180), "RTP"},
        {"answered by a STUN binding response", Rec::udp(16384).out(rtp_pcmu, 120).in({0x00, 0x01, 0x00, 0x08}, 28),
         "RTP"},
        {"a STUN keepalive recorded first", Rec::udp(16384).out({0x00, 0x11, 0x00, 0x00}, 12).in(rtp_pcmu, 120), "RTP"},
        {"53 as the server port does not stop a one-way run", Rec::udp(53, 40000).out(rtp_pcmu, 172), "RTP"},
        {"sender report answered by a receiver report", Rec::udp(5005).out(rtcp_sr, 28).in(rtcp_rr, 32), "RTCP"},
        {"a lone receiver report", Rec::udp(5005).in(rtcp_rr, 32), "RTCP"},
        {"reports both ways on port 53", Rec::udp(53).out(rtcp_sr, 28).in(rtcp_rr, 32), "RTCP"},
    });
    // Most of these change one property of a row above. The size 160 is the audio without its
    // 12-byte header. In the first byte, a0 sets padding, 81 counts one contributing source and 40
    // is version 1. The STUN head states 8 bytes, which with the 20-byte STUN header makes 28, so
    // 32 does not fit. Port 53 matters by side: a one-way run passes with it as the server port
    // and fails with it as the client port.
    misses({
        {"a one-way run of 160-byte packets", Rec::udp(16384).out(rtp_pcmu, 160), "RTP"},
        {"payload types 0 and 8 the two ways", Rec::udp(16384).out(rtp_pcmu, 172).in(rtp_pcma, 172), "RTP"},
        {"padding bit set", Rec::udp(16384).out({0xa0, 0x00, 0x12, 0x34}, 172), "RTP"},
        {"a contributing source", Rec::udp(16384).out({0x81, 0x00, 0x12, 0x34}, 172), "RTP"},
        {"version 1", Rec::udp(16384).out({0x40, 0x00, 0x12, 0x34}, 172), "RTP"},
        {"53 as the client port with a silent reverse", Rec::udp(40000, 53).out(rtp_pcmu, 172), "RTP"},
        {"a STUN response of the wrong size", Rec::udp(16384).out(rtp_pcmu, 120).in({0x00, 0x01, 0x00, 0x08}, 32),
         "RTP"},
        {"RTP answered by something else", Rec::udp(16384).out(rtp_pcmu, 172).in(noise, 172), "RTP"},
        {"a lone report on port 53", Rec::udp(53).in(rtcp_rr, 32), "RTCP"},
        {"a report with a length of 256 words or more", Rec::udp(5005).out({0x80, 0xc8, 0x01, 0x00}, 28), "RTCP"},
        {"two report blocks", Rec::udp(5005).out({0x82, 0xc8, 0x00, 0x06}, 28), "RTCP"},
        {"a source description (ca)", Rec::udp(5005).out({0x80, 0xca, 0x00, 0x06}, 28), "RTCP"},
        {"a report answered by something else", Rec::udp(5005).out(rtcp_sr, 28).in(noise, 40), "RTCP"},
    });
}

// A status line or a BYE settles the name from one direction, whatever the other holds. REGISTER,
// OPTIONS, INVITE and SUBSCRIBE also stand unanswered. When a request meets a request, the
// particular pair counts, which is why the mixed pairs are listed one by one.
TEST_F(UdpVoiceChatStreaming, CallSignalling) {
    run({
        {"REGISTER answered by a status line", Rec::udp(5060).out("REGISTER sip:").in("SIP/2.0 200 OK"), "SIP_UDP"},
        {"REGISTER unanswered", Rec::udp(5060).out("REGISTER sip:"), "SIP_UDP"},
        {"a status line alone, any port", Rec::udp(41000).in("SIP/2.0 180 Ringing"), "SIP_UDP"},
        {"BYE answered by anything", Rec::udp(5060).out("BYE sip:").in(noise, 40), "SIP_UDP"},
        {"OPTIONS unanswered", Rec::udp(5060).in("OPTIONS sip:"), "SIP_UDP"},
        {"INVITE unanswered", Rec::udp(5060).out("INVITE sip:"), "SIP_UDP"},
        {"SUBSCRIBE unanswered", Rec::udp(5060).out("SUBSCRIBE sip:"), "SIP_UDP"},
        {"NOTIFY meets OPTIONS", Rec::udp(5060).out("NOTIFY sip:").in("OPTIONS sip:"), "SIP_UDP"},
        {"REGISTER meets OPTIONS", Rec::udp(5060).out("REGISTER sip:").in("OPTIONS sip:"), "SIP_UDP"},
        {"REGISTER meets NOTIFY", Rec::udp(5060).out("REGISTER sip:").in("NOTIFY sip:"), "SIP_UDP"},
        {"INVITE meets NOTIFY", Rec::udp(5060).out("INVITE sip:").in("NOTIFY sip:"), "SIP_UDP"},
    });
    // Being a known method is not sufficient. INVITE passes alone but not against noise, so a
    // silent reverse and a foreign one are different cases. NOTIFY is the opposite of the other
    // lone requests: it needs a partner such as OPTIONS. OPTIONS against itself and REGISTER
    // against INVITE are pairs outside the accepted set, and the status line is matched by case.
    misses({
        {"INVITE answered by something else", Rec::udp(5060).out("INVITE sip:").in(noise, 40), "SIP_UDP"},
        {"OPTIONS meets OPTIONS", Rec::udp(5060).out("OPTIONS sip:").in("OPTIONS sip:"), "SIP_UDP"},
        {"REGISTER meets INVITE", Rec::udp(5060).out("REGISTER sip:").in("INVITE sip:"), "SIP_UDP"},
        {"NOTIFY unanswered", Rec::udp(5060).out("NOTIFY sip:"), "SIP_UDP"},
        {"SUBSCRIBE answered by something else", Rec::udp(5060).out("SUBSCRIBE sip:").in(noise, 40), "SIP_UDP"},
        {"a lower-case status line", Rec::udp(5060).in("sip/2.0 200 OK"), "SIP_UDP"},
    });
}

// The third byte is the type. A lone type 02 is held to a size range whose ends are tested at 18
// and 137; type 02 in both directions drops the size test, hence 600 against 9. The third form
// pairs a datagram with an 11-byte reply that repeats its first two bytes, and there the datagram
// may exceed 137, as the 300-byte row shows.
TEST_F(UdpVoiceChatStreaming, Skype) {
    run({
        {"one way in direction 1, 40 bytes with type 02", Rec::udp(33033).in({0x5c, 0x9e, 0x02, 0x7b}, 40), "Skype"},
        {"one way in direction 0, 18 bytes", Rec::udp(33033).out({0x5c, 0x9e, 0x02, 0x7b}, 18), "Skype"},
        {"one way, 137 bytes", Rec::udp(33033).out({0x5c, 0x9e, 0x02, 0x7b}, 137), "Skype"},
        {"type 02 both ways, any size",
         Rec::udp(33033).out({0x31, 0x8a, 0x02, 0xe4}, 600).in({0x77, 0x1c, 0x02, 0x90}, 9), "Skype"},
        {"a datagram answered by an 11-byte reply of the same frame",
         Rec::udp(33033).out({0x11, 0x22, 0x02, 0x33}, 40).in({0x11, 0x22, 0x05, 0x33}, 11), "Skype"},
        {"the reply recorded first, type 07",
         Rec::udp(33033).out({0x11, 0x22, 0x07, 0x33}, 11).in({0x11, 0x22, 0x02, 0x33}, 300), "Skype"},
    });
    // Sizes 17 and 138 sit just outside the one-way range. In the reply form, 11 22 against 11 23
    // breaks the shared frame. Type 0d has the same low three bits as the accepted 05, but bit 3
    // is set, so a mask of three bits would wrongly let it in. The last two rows move the reply
    // from 11 to 12 bytes and the datagram down to 17.
    misses({
        {"one way, 17 bytes", Rec::udp(33033).out({0x5c, 0x9e, 0x02, 0x7b}, 17), "Skype"},
        {"one way, 138 bytes", Rec::udp(33033).out({0x5c, 0x9e, 0x02, 0x7b}, 138), "Skype"},
        {"type 02 one way against type 03",
         Rec::udp(33033).out({0x31, 0x8a, 0x02, 0xe4}, 60).in({0x77, 0x1c, 0x03, 0x90}, 60), "Skype"},
        {"the reply under another frame",
         Rec::udp(33033).out({0x11, 0x22, 0x02, 0x33}, 40).in({0x11, 0x23, 0x05, 0x33}, 11), "Skype"},
        {"the reply with bit 3 set (0d)",
         Rec::udp(33033).out({0x11, 0x22, 0x02, 0x33}, 40).in({0x11, 0x22, 0x0d, 0x33}, 11), "Skype"},
        {"the reply of 12 bytes", Rec::udp(33033).out({0x11, 0x22, 0x02, 0x33}, 40).in({0x11, 0x22, 0x05, 0x33}, 12),
         "Skype"},
        {"the datagram of 17 bytes", Rec::udp(33033).out({0x11, 0x22, 0x02, 0x33}, 17).in({0x11, 0x22, 0x05, 0x33}, 11),
         "Skype"},
    });
}

TEST_F(UdpVoiceChatStreaming, VoiceApplications) {
    // The first two bytes are an identifier shared by both directions; the third separates request
    // 03 from response 04.
    const std::vector<uint8_t> viber_req = {0x5a, 0x3c, 0x03, 0x00}, viber_resp = {0x5a, 0x3c, 0x04, 0x00};
    // ts3 is the first four bytes of the text TS3INIT1. ts2 is a binary head, so the two TeamSpeak
    // generations are recognised by separate tests.
    const std::vector<uint8_t> ts3 = {'T', 'S', '3', 'I'}, ts2 = {0xf4, 0xbe, 0x03, 0x00};
    // The heads differ in the last sequence byte, 0 and 1. A match needs one of each, in either
    // direction.
    const std::vector<uint8_t> vivox0 = {0x80, 0x6f, 0x00, 0x00}, vivox1 = {0x80, 0x6f, 0x00, 0x01};
    // Nearly all of these are size pairs tied to a head or port. Zoom takes 107 with 35, 109 with
    // 37 and 39 with 111, with 8801 on either side. Ventrilo takes 108 with 132 and 196 with 52
    // under zero heads. TeamSpeak's 181-byte row carries noise one way and leans on port 9987,
    // while a lone TS3INIT1 or \x07Pri packet passes on 9988 too.
    run({
        {"Viber request answered", Rec::udp(5242).out(viber_req, 12).in(viber_resp, 12), "Viber_UDP"},
        {"Viber request unanswered, in direction 1", Rec::udp(5242).in(viber_req, 12), "Viber_UDP"},
        {"Viber relay exchange under one identifier",
         Rec::udp(5242).out({0x12, 0x34, 0x0c, 0x00}, 55).in({0x12, 0x34, 0x01, 0x00}, 76), "Viber_UDP"},
        {"Zoom handshake on 8801", Rec::udp(8801).out({0x01, 0x00, 0x02, 0x07}, 107).in({0x02, 0x00, 0x01, 0x07}, 35),
         "Zoom"},
        {"Zoom's second pair, server side first",
         Rec::udp(40000, 8801).out({0x02, 0x00, 0x24, 0x00}, 39).in({0x01, 0x00, 0x6c, 0x00}, 111), "Zoom"},
        {"Zoom 109 against 37", Rec::udp(8801).out({0x01, 0x00, 0x02, 0x00}, 109).in({0x02, 0x00, 0x22, 0x00}, 37),
         "Zoom"},
        {"TeamSpeak 2 both ways", Rec::udp(8767).out(ts2, 180).in(ts2, 36), "TeamSpeak"},
        {"TS3INIT1 unanswered", Rec::udp(9987).out(ts3, 34), "TeamSpeak"},
        {"TS3INIT1 both ways", Rec::udp(9988).out(ts3, 34).in(ts3, 30), "TeamSpeak"},
        {"TS3INIT1 answered by 181 bytes on 9987", Rec::udp(40000, 9987).out(noise, 181).in(ts3, 34), "TeamSpeak"},
        {"a \\x07Pri packet alone", Rec::udp(9988).in({0x07, 'P', 'r', 'i'}, 40), "TeamSpeak"},
        {"NOE keepalive", Rec::udp(32640).out({0x05}, 1).in({0x04}, 1), "NOE"},
        {"NOE 5 against 20 bytes", Rec::udp(32640).out({0x07, 0x01}, 20).in({0x07, 0x02}, 5), "NOE"},
        {"Ventrilo status 108 and 132", Rec::udp(3784).out(zeros, 108).in(zeros, 132), "Ventrilo_UDP"},
        {"Ventrilo status 196 and 52", Rec::udp(3784).out(zeros, 196).in(zeros, 52), "Ventrilo_UDP"},
        {"Vivox with a 108-byte first packet", Rec::udp(12000).out(vivox0, 108).in(vivox1, 60), "Vivox"},
        {"Vivox, sequence 1 recorded first", Rec::udp(12000).out(vivox1, 108).in(vivox0, 200), "Vivox"},
    });
    // Sizes valid in separate pairs must not be mixed: Ventrilo's 108 and 196 are both known, yet
    // not together. Zoom needs opposite roles and equal fourth bytes, so 07 against 08 fails
    // although both sizes fit. The 181-byte TeamSpeak answer is refused on 9988 and its 183-byte
    // variant on 9987, which shows that port and size are both required. A Viber request may stand
    // alone, a response may not.
    misses({
        {"Viber request of 13 bytes", Rec::udp(5242).out(viber_req, 13).in(viber_resp, 12), "Viber_UDP"},
        {"Viber request against a second request", Rec::udp(5242).out(viber_req, 12).in(viber_req, 12), "Viber_UDP"},
        {"Viber response unanswered", Rec::udp(5242).out(viber_resp, 12), "Viber_UDP"},
        {"Viber relay exchange under two identifiers",
         Rec::udp(5242).out({0x12, 0x34, 0x0c, 0x00}, 55).in({0x12, 0x35, 0x01, 0x00}, 76), "Viber_UDP"},
        {"Zoom handshake whose fourth bytes differ",
         Rec::udp(8801).out({0x01, 0x00, 0x02, 0x07}, 107).in({0x02, 0x00, 0x01, 0x08}, 35), "Zoom"},
        {"Zoom handshake on 8802", Rec::udp(8802).out({0x01, 0x00, 0x02, 0x07}, 107).in({0x02, 0x00, 0x01, 0x07}, 35),
         "Zoom"},
        {"Zoom 108 against 35", Rec::udp(8801).out({0x01, 0x00, 0x02, 0x07}, 108).in({0x02, 0x00, 0x01, 0x07}, 35),
         "Zoom"},
        {"two Zoom client datagrams",
         Rec::udp(8801).out({0x01, 0x00, 0x02, 0x07}, 107).in({0x01, 0x00, 0x02, 0x07}, 107), "Zoom"},
        {"TeamSpeak 2 one way", Rec::udp(8767).out(ts2, 180), "TeamSpeak"},
        {"TS3INIT1 answered by 181 bytes off the voice port", Rec::udp(9988).out(ts3, 34).in(noise, 181), "TeamSpeak"},
        {"TS3INIT1 answered by 183 bytes on 9987", Rec::udp(9987).out(ts3, 34).in(noise, 183), "TeamSpeak"},
        {"NOE keepalive of two bytes", Rec::udp(32640).out({0x05}, 2).in({0x04}, 1), "NOE"},
        {"NOE keepalive answered by itself", Rec::udp(32640).out({0x05}, 1).in({0x05}, 1), "NOE"},
        {"NOE 5 against 5 bytes", Rec::udp(32640).out({0x07, 0x01}, 5).in({0x07, 0x02}, 5), "NOE"},
        {"Ventrilo sizes crossed (108 and 196)", Rec::udp(3784).out(zeros, 108).in(zeros, 196), "Ventrilo_UDP"},
        {"Ventrilo sizes with a non-zero head", Rec::udp(3784).out(zeros, 108).in(noise, 132), "Ventrilo_UDP"},
        {"Vivox without a 108-byte packet", Rec::udp(12000).out(vivox0, 100).in(vivox1, 60), "Vivox"},
        {"Vivox sequence 0 both ways", Rec::udp(12000).out(vivox0, 108).in(vivox0, 108), "Vivox"},
    });
}

// Several clients share ports 8000, 8001 and 8080, so content has to tell them apart. Three length
// conventions occur: QQ and DCC state the whole packet, while the LINE offer and keepalive heads
// state the bytes after the first four.
TEST_F(UdpVoiceChatStreaming, ChatClients) {
    // qq_sized carries a big-endian length in its second and third bytes: 0x002b is 43, the packet
    // size used with it. The fourth byte must be the same in both directions.
    const std::vector<uint8_t> qq_version = {0x02, 0x0f, 0x5f, 0x00}, qq_sized = {0x02, 0x00, 0x2b, 0x01};
    // The last two bytes read 12, which with the four head bytes gives the 16-byte keepalive.
    const std::vector<uint8_t> line_keepalive = {0xb6, 0x09, 0x00, 0x0c};
    // WeChat heartbeats have a direction in the third byte: 2c and 1e go up, 2b and 29 come down,
    // 2d does either. A match needs one of each role, in any recording order. QQ's 3e row states
    // 0x2b for 43 bytes and 0x30 for 48, so the two lengths are checked separately. DCC does the
    // same with 0x20 for 32 and 0x0c for 12, and also needs equal third bytes and a matching type
    // pair.
    run({
        {"WeChat heartbeat up and down",
         Rec::udp(8000).out({0xd1, 0x0a, 0x2c, 0x0a}, 20).in({0xd1, 0x0a, 0x2b, 0x0a}, 20), "WeChat_UDP"},
        {"WeChat heartbeat 2d, which goes either way, both ways",
         Rec::udp(8080).out({0xd1, 0x0a, 0x2d, 0x0a}, 20).in({0xd1, 0x0a, 0x2d, 0x0a}, 20), "WeChat_UDP"},
        {"WeChat downlink recorded first",
         Rec::udp(8080).out({0xd1, 0x0a, 0x29, 0x0a}, 20).in({0xd1, 0x0a, 0x1e, 0x0a}, 20), "WeChat_UDP"},
        {"WeChat call a3 of 96 both ways", Rec::udp(16285).out({0xa3, 0x01}, 96).in({0xa3, 0x02}, 96), "WeChat_UDP"},
        {"WeChat call a3 of 96 one way", Rec::udp(16285).in({0xa3, 0x01}, 96), "WeChat_UDP"},
        {"WeChat call d6 of 200 both ways", Rec::udp(16285).out({0xd6, 0x01}, 200).in({0xd6, 0x02}, 200), "WeChat_UDP"},
        {"WeChat call d5 of 91 and 104", Rec::udp(16285).out({0xd5, 0x01}, 104).in({0xd5, 0x02}, 91), "WeChat_UDP"},
        {"WeChat call a1 08 of 92 and 75", Rec::udp(16285).out({0xa1, 0x08}, 92).in({0xa1, 0x08, 0x11}, 75),
         "WeChat_UDP"},
        {"QQ version both ways", Rec::udp(8000).out(qq_version, 100).in(qq_version, 60), "QQ"},
        {"QQ version unanswered", Rec::udp(8001).in(qq_version, 100), "QQ"},
        {"QQ login of 75 answered by 43",
         Rec::udp(8001).out({0x02, 0x01, 0x00, 0x00}, 75).in({0x02, 0x01, 0x00, 0x00}, 43), "QQ"},
        {"QQ 02 02 of 43 and 83", Rec::udp(8001).out({0x02, 0x02, 0x00, 0x00}, 43).in({0x02, 0x02, 0x00, 0x00}, 83),
         "QQ"},
        {"QQ 02 03 of 83 and 43", Rec::udp(8001).out({0x02, 0x03, 0x00, 0x00}, 83).in({0x02, 0x03, 0x00, 0x00}, 43),
         "QQ"},
        {"equal 02 heads on 8000", Rec::udp(8000).out({0x02, 0xaa, 0xbb, 0xcc}, 50).in({0x02, 0xaa, 0xbb, 0xcc}, 70),
         "QQ"},
        {"QQ video, 28 both ways", Rec::udp(8001).out({0x28, 0x00, 0x00, 0x00}, 120).in({0x28}, 1), "QQ"},
        {"43-byte packets stating their length", Rec::udp(8001).out(qq_sized, 43).in(qq_sized, 43), "QQ"},
        {"stated lengths with a 3e ... 02 header",
         Rec::udp(8001).out({0x3e, 0x00, 0x2b, 0x02}, 43).in({0x02, 0x00, 0x30, 0x02}, 48), "QQ"},
        {"LINE offer answered with 35 bytes",
         Rec::udp(4000).out({0xb6, 0x12, 0x00, 0x68}, 108).in({0xb6, 0x13, 0x00, 0x06}, 35), "Line_UDP"},
        {"LINE reply of 46 recorded first",
         Rec::udp(4000).out({0xb6, 0x13, 0x00, 0x06}, 46).in({0xb6, 0x12, 0x00, 0x68}, 108), "Line_UDP"},
        {"LINE keepalive both ways", Rec::udp(4000).out(line_keepalive, 16).in(line_keepalive, 16), "Line_UDP"},
        {"LINE keepalive unanswered", Rec::udp(4000).in(line_keepalive, 16), "Line_UDP"},
        {"DCC types 01 and 06", Rec::udp(6001).out({0x00, 0x0a, 0x05, 0x01}, 10).in({0x00, 0x0a, 0x05, 0x06}, 10),
         "DCC_UDP"},
        {"DCC types 04 and 02, sizes differing",
         Rec::udp(6001).out({0x00, 0x20, 0x07, 0x04}, 32).in({0x00, 0x0c, 0x07, 0x02}, 12), "DCC_UDP"},
        {"MSN cache lookup 02 04", Rec::udp(7001).out({0x02, 0x04, 0x00, 0x00}, 20), "MSN_Cache"},
        {"MSN cache lookup 02 01 A1, in direction 1", Rec::udp(7001).in({0x02, 0x01, 'A', '1'}, 20), "MSN_Cache"},
        {"MSN video probes", Rec::udp(7001).out({0x48}, 10).in({0x48}, 10), "MSN_Video_UDP"},
        {"IPMsg on 2425", Rec::udp(2425, 2425).out("1:80:user:host:32:", 60), "IPMsg"},
        {"IPMsg answer only, client port 2425", Rec::udp(40000, 2425).in("1:80:user:host:33:", 60), "IPMsg"},
    });
    // Whether silence is acceptable differs by form: a WeChat a3 of 96 passes alone but a d6 of
    // 200 does not, and the MSN cache lookup must go unanswered while the MSN video probe needs
    // its echo. The QQ row of 43 against 44 fails because both heads state 43. Equal 02 heads
    // count on port 8000 but not on 8001. DCC 01 goes with 06, not 04, even when lengths and third
    // bytes agree.
    misses({
        {"WeChat uplink both ways", Rec::udp(8080).out({0xd1, 0x0a, 0x2c, 0x0a}, 20).in({0xd1, 0x0a, 0x2c, 0x0a}, 20),
         "WeChat_UDP"},
        {"WeChat uplink unanswered", Rec::udp(8080).out({0xd1, 0x0a, 0x2c, 0x0a}, 20), "WeChat_UDP"},
        {"WeChat a3 of 95", Rec::udp(16285).out({0xa3, 0x01}, 95), "WeChat_UDP"},
        {"WeChat d6 of 200 one way", Rec::udp(16285).out({0xd6, 0x01}, 200), "WeChat_UDP"},
        {"WeChat d5 of 91 both ways", Rec::udp(16285).out({0xd5, 0x01}, 91).in({0xd5, 0x02}, 91), "WeChat_UDP"},
        {"WeChat a1 09 of 92 and 75", Rec::udp(16285).out({0xa1, 0x09}, 92).in({0xa1, 0x09}, 75), "WeChat_UDP"},
        {"QQ version answered by something else", Rec::udp(8001).out(qq_version, 100).in(noise, 60), "QQ"},
        {"QQ login of 43 both ways", Rec::udp(8001).out({0x02, 0x01, 0x00, 0x00}, 43).in({0x02, 0x01, 0x00, 0x00}, 43),
         "QQ"},
        {"equal 02 heads off 8000", Rec::udp(8001).out({0x02, 0xaa, 0xbb, 0xcc}, 50).in({0x02, 0xaa, 0xbb, 0xcc}, 70),
         "QQ"},
        {"QQ video one way", Rec::udp(8001).out({0x28}, 120), "QQ"},
        {"stated lengths whose fourth bytes differ", Rec::udp(8001).out(qq_sized, 43).in({0x02, 0x00, 0x2b, 0x02}, 43),
         "QQ"},
        {"a stated length unanswered", Rec::udp(8001).out(qq_sized, 43), "QQ"},
        {"a stated length that is wrong", Rec::udp(8001).out(qq_sized, 43).in(qq_sized, 44), "QQ"},
        {"a 3e header without 02 at the end", Rec::udp(8001).out({0x3e, 0x00, 0x2b, 0x01}, 43).in(qq_sized, 43), "QQ"},
        {"LINE offer unanswered", Rec::udp(4000).out({0xb6, 0x12, 0x00, 0x68}, 108), "Line_UDP"},
        {"LINE offer of 109", Rec::udp(4000).out({0xb6, 0x12, 0x00, 0x68}, 109).in({0xb6, 0x13, 0x00, 0x06}, 35),
         "Line_UDP"},
        {"LINE keepalive of 17", Rec::udp(4000).out(line_keepalive, 17), "Line_UDP"},
        {"DCC third bytes differ", Rec::udp(6001).out({0x00, 0x0a, 0x05, 0x01}, 10).in({0x00, 0x0a, 0x06, 0x06}, 10),
         "DCC_UDP"},
        {"DCC types 01 and 04", Rec::udp(6001).out({0x00, 0x0a, 0x05, 0x01}, 10).in({0x00, 0x0a, 0x05, 0x04}, 10),
         "DCC_UDP"},
        {"DCC stated length wrong", Rec::udp(6001).out({0x00, 0x0a, 0x05, 0x01}, 11).in({0x00, 0x0a, 0x05, 0x06}, 10),
         "DCC_UDP"},
        {"DCC message unanswered", Rec::udp(6001).out({0x00, 0x0a, 0x05, 0x01}, 10), "DCC_UDP"},
        {"MSN cache lookup answered", Rec::udp(7001).out({0x02, 0x04, 0x00, 0x00}, 20).in(noise, 20), "MSN_Cache"},
        {"MSN cache lookup of 21 bytes", Rec::udp(7001).out({0x02, 0x04, 0x00, 0x00}, 21), "MSN_Cache"},
        {"MSN cache 02 01 A2", Rec::udp(7001).out({0x02, 0x01, 'A', '2'}, 20), "MSN_Cache"},
        {"MSN video probe one way", Rec::udp(7001).out({0x48}, 10), "MSN_Video_UDP"},
        {"MSN video probe of 11 bytes", Rec::udp(7001).out({0x48}, 10).in({0x48}, 11), "MSN_Video_UDP"},
        {"IPMsg on 2426", Rec::udp(2426, 2426).out("1:80:user:host:32:", 60), "IPMsg"},
        {"IPMsg version 1:81", Rec::udp(2425, 2425).out("1:81:user:host:32:", 60), "IPMsg"},
    });
}

// RTMFP and Kankan are recognised by size, so their payload can be noise. Kankan additionally
// needs port 8080, on either side. Kugou needs port 8000 and a head starting 64 or 65.
TEST_F(UdpVoiceChatStreaming, Streaming) {
    // The RealPlayer rows show that heads and sizes are matched as two independent pairs: 00 ff 04
    // 49 may come with 3 bytes and 00 ff 03 with 11. Kugou's third byte is 20 here; with 02 there,
    // Skype answers first, as PriorityInTheGuess shows.
    run({
        {"RTMFP 100 and 180", Rec::udp(1935).out(noise, 100).in({0x1d, 0x42, 0x77, 0x03}, 180), "RTMFP"},
        {"RTMFP 68 and 228", Rec::udp(1935).out(noise, 68).in({0x1d, 0x42, 0x77, 0x03}, 228), "RTMFP"},
        {"RTMFP 68 both ways", Rec::udp(1935).out(noise, 68).in({0x1d, 0x42, 0x77, 0x03}, 68), "RTMFP"},
        {"RealPlayer 3 and 11", Rec::udp(6970).out({0x00, 0xff, 0x03}, 3).in({0x00, 0xff, 0x04, 0x49}, 11),
         "RealPlayer"},
        {"RealPlayer sizes the other way round",
         Rec::udp(6970).out({0x00, 0xff, 0x04, 0x49}, 3).in({0x00, 0xff, 0x03}, 11), "RealPlayer"},
        {"Kugou request unanswered on 8000", Rec::udp(8000).out({0x64, 0x10, 0x20, 0x30}, 40), "Kugou"},
        {"Kugou request answered, client port 8000",
         Rec::udp(40000, 8000).out({0x65, 0x10, 0x20, 0x30}, 40).in({0x64, 0x10, 0x20, 0x30}, 300), "Kugou"},
        {"Kugou request in direction 1", Rec::udp(8000).in({0x65, 0x10, 0x20, 0x30}, 40), "Kugou"},
        {"Kankan 68 unanswered on 8080", Rec::udp(8080).out(noise, 68), "Kankan"},
        {"Kankan 68 answered by 180", Rec::udp(8080).out(noise, 68).in(noise, 180), "Kankan"},
        {"Kankan 180 recorded first", Rec::udp(40000, 8080).out(noise, 180).in(noise, 68), "Kankan"},
    });
    // For RTMFP, 68 is accepted against 228 or itself, but 180 against itself is no pair, and a
    // lone 68 is not enough on 1935 although Kankan takes it on 8080. A Kugou head in direction 1
    // passes when direction 0 is silent and fails when direction 0 carries noise, so the other
    // side's payload must be looked at too.
    misses({
        {"RTMFP 100 and 181", Rec::udp(1935).out(noise, 100).in(noise, 181), "RTMFP"},
        {"RTMFP 68 unanswered", Rec::udp(1935).out(noise, 68), "RTMFP"},
        {"RTMFP 180 both ways", Rec::udp(1935).out(noise, 180).in(noise, 180), "RTMFP"},
        {"RealPlayer 3 and 12", Rec::udp(6970).out({0x00, 0xff, 0x03}, 3).in({0x00, 0xff, 0x04, 0x49}, 12),
         "RealPlayer"},
        {"RealPlayer 00 ff 04 48", Rec::udp(6970).out({0x00, 0xff, 0x03}, 3).in({0x00, 0xff, 0x04, 0x48}, 11),
         "RealPlayer"},
        {"Kugou request on 8001", Rec::udp(8001).out({0x64, 0x10, 0x20, 0x30}, 40), "Kugou"},
        {"Kugou request answered by something else", Rec::udp(8000).out({0x64, 0x10, 0x20, 0x30}, 40).in(noise, 40),
         "Kugou"},
        {"Kugou answer in direction 0 against a request",
         Rec::udp(8000).out(noise, 40).in({0x64, 0x10, 0x20, 0x30}, 40), "Kugou"},
        {"Kankan 68 on port 80", Rec::udp(80).out(noise, 68), "Kankan"},
        {"Kankan 68 answered by 100", Rec::udp(8080).out(noise, 68).in(noise, 100), "Kankan"},
    });
}

// The weaker the content test, the more a rule here depends on port or on a reply. PPLive's
// 94-byte packets can be noise on 5041 or 8303, while its own heads pass on 40001. QQLive accepts
// an unanswered packet except on port 53.
TEST_F(UdpVoiceChatStreaming, P2PTelevision) {
    // The third byte tells a request, 41, from an answer, 42. A request is needed on at least one
    // side.
    const std::vector<uint8_t> pplive_req = {0xe9, 0x03, 0x41, 0x01}, pplive_resp = {0xe9, 0x03, 0x42, 0x01};
    // The fourth byte, 07, must come back in the reply; the request itself is 52 bytes.
    const std::vector<uint8_t> sop_req = {0xff, 0xff, 0x01, 0x07};
    // The length is little-endian and leaves out the first three bytes: 0x0011 is 17, giving 20.
    // The last two bytes must be equal.
    const std::vector<uint8_t> qqlive = {0xfe, 0x11, 0x00, 0x00};  // 17 bytes after the first three
    // 05 may meet 05 or 07, but two 07 heads do not match.
    const std::vector<uint8_t> tvants5 = {0x04, 0x00, 0x05, 0x00}, tvants7 = {0x04, 0x00, 0x07, 0x00};
    // PPStream states a little-endian length that is either the whole packet or four less: 0a 00
    // is 10 in 14 bytes, 20 00 is 32 in 32, and 0e 01 is 270 in 270. QQLive's second packet, fe 05
    // 01 01, states 0x0105, or 261, and three more make 264. Sopcast's reply ties size to its
    // third byte: 80 bytes with 02, 60 with 01.
    run({
        {"PPStream 14 bytes stating 10", Rec::udp(7202).out({0x0a, 0x00, 0x43, 0x00}, 14), "PPStream"},
        {"PPStream stating its whole length both ways",
         Rec::udp(7202).out({0x20, 0x00, 0x55, 0xb3}, 32).in({0x0e, 0x01, 0x44, 0x73}, 270), "PPStream"},
        {"PPStream echo", Rec::udp(7202).in("echo", 5), "PPStream"},
        {"PPLive request and answer", Rec::udp(5041).out(pplive_req, 60).in(pplive_resp, 80), "PPLive"},
        {"PPLive requests both ways", Rec::udp(40001).out(pplive_req, 60).in(pplive_req, 60), "PPLive"},
        {"PPLive lone 57-byte request", Rec::udp(40001).in(pplive_req, 57), "PPLive"},
        {"PPLive 1c 1c 32 01 both ways",
         Rec::udp(40001).out({0x1c, 0x1c, 0x32, 0x01}, 40).in({0x1c, 0x1c, 0x32, 0x01}, 90), "PPLive"},
        {"PPLive 94 answered by 49 on 5041", Rec::udp(5041).out(noise, 94).in(noise, 49), "PPLive"},
        {"PPLive 94 unanswered on 8303, client side", Rec::udp(40000, 8303).in(noise, 94), "PPLive"},
        {"PPLive 94 both ways on 8303", Rec::udp(8303).out(noise, 94).in(noise, 94), "PPLive"},
        {"Sopcast request and 80-byte reply", Rec::udp(3912).out(sop_req, 52).in({0x00, 0x5a, 0x02, 0x07}, 80),
         "Sopcast"},
        {"Sopcast 60-byte reply recorded first", Rec::udp(3912).out({0x00, 0x5a, 0x01, 0x07}, 60).in(sop_req, 52),
         "Sopcast"},
        {"Sopcast requests both ways", Rec::udp(3912).out(sop_req, 52).in(sop_req, 52), "Sopcast"},
        {"Funshion 25 both ways", Rec::udp(6602).out(noise, 25).in({0x1d, 0x42, 0x77, 0x03}, 25), "Funshion_UDP"},
        {"Funshion 104 zero heads both ways", Rec::udp(6602).out(zeros, 104).in(zeros, 104), "Funshion_UDP"},
        {"Funshion 104 zero head unanswered", Rec::udp(6602).in(zeros, 104), "Funshion_UDP"},
        {"Funshion dt=i unanswered", Rec::udp(6602).out("dt=i&x=1", 90), "Funshion_UDP"},
        {"Funshion dt=c unanswered in direction 1", Rec::udp(6602).in("dt=c&x=1", 90), "Funshion_UDP"},
        {"QQLive both ways", Rec::udp(13000).out(qqlive, 20).in({0xfe, 0x05, 0x01, 0x01}, 264), "QQLive"},
        {"QQLive unanswered", Rec::udp(13000).out(qqlive, 20), "QQLive"},
        {"QQLive both ways on port 53", Rec::udp(53).out(qqlive, 20).in(qqlive, 20), "QQLive"},
        {"TVants 05 both ways", Rec::udp(16800).out(tvants5, 60).in(tvants5, 60), "TVants"},
        {"TVants 07 answered by 05", Rec::udp(16800).out(tvants7, 60).in(tvants5, 60), "TVants"},
    });
    // PPStream's 0b states 11, which is neither 14 nor 10, and 00 0a reads as 2560 in
    // little-endian order. Sopcast's 80-byte reply fails with the third byte of the 60-byte form.
    // Its unanswered request ends in 00 instead of 07, so a silent side read as zeros would agree
    // on the fourth byte and the refusal has to come from elsewhere. Funshion's dt= text is the
    // reverse case: any answer spoils it, while 25 bytes need one.
    misses({
        {"PPStream 14 bytes with an unknown type", Rec::udp(7202).out({0x0a, 0x00, 0x43, 0x01}, 14), "PPStream"},
        {"PPStream stating a wrong length", Rec::udp(7202).out({0x0b, 0x00, 0x43, 0x00}, 14), "PPStream"},
        {"PPStream length read big-endian", Rec::udp(7202).out({0x00, 0x0a, 0x43, 0x00}, 14), "PPStream"},
        {"PPStream echo of 6 bytes", Rec::udp(7202).out("echo!", 6), "PPStream"},
        {"PPStream answered by something else", Rec::udp(7202).out({0x0a, 0x00, 0x43, 0x00}, 14).in(noise, 40),
         "PPStream"},
        {"PPLive answer against an answer", Rec::udp(5041).out(pplive_resp, 60).in(pplive_resp, 80), "PPLive"},
        {"PPLive lone request of 58 bytes", Rec::udp(40001).in(pplive_req, 58), "PPLive"},
        {"PPLive 1c 1c 32 01 one way", Rec::udp(40001).out({0x1c, 0x1c, 0x32, 0x01}, 40), "PPLive"},
        {"PPLive 94 and 49 between two other ports", Rec::udp(5042).out(noise, 94).in(noise, 49), "PPLive"},
        {"PPLive 94 answered by 50 on 5041", Rec::udp(5041).out(noise, 94).in(noise, 50), "PPLive"},
        {"Sopcast fourth bytes differ", Rec::udp(3912).out(sop_req, 52).in({0x00, 0x5a, 0x02, 0x08}, 80), "Sopcast"},
        {"Sopcast request unanswered", Rec::udp(3912).out({0xff, 0xff, 0x01, 0x00}, 52), "Sopcast"},
        {"Sopcast reply of 80 with byte 2 01", Rec::udp(3912).out(sop_req, 52).in({0x00, 0x5a, 0x01, 0x07}, 80),
         "Sopcast"},
        {"Sopcast request of 53", Rec::udp(3912).out(sop_req, 53).in({0x00, 0x5a, 0x02, 0x07}, 80), "Sopcast"},
        {"Funshion 25 unanswered", Rec::udp(6602).out(noise, 25), "Funshion_UDP"},
        {"Funshion 104 with a non-zero head", Rec::udp(6602).out(zeros, 104).in(noise, 104), "Funshion_UDP"},
        {"Funshion dt=i answered", Rec::udp(6602).out("dt=i&x=1", 90).in(noise, 40), "Funshion_UDP"},
        {"Funshion dt=x unanswered", Rec::udp(6602).out("dt=x&x=1", 90), "Funshion_UDP"},
        {"QQLive unanswered on port 53", Rec::udp(53).out(qqlive, 20), "QQLive"},
        {"QQLive with unequal bytes 2 and 3", Rec::udp(13000).out({0xfe, 0x11, 0x00, 0x01}, 20), "QQLive"},
        {"QQLive stating a wrong length", Rec::udp(13000).out(qqlive, 21), "QQLive"},
        {"TVants 05 one way", Rec::udp(16800).out(tvants5, 60), "TVants"},
        {"TVants 07 both ways", Rec::udp(16800).out(tvants7, 60).in(tvants7, 60), "TVants"},
    });
}

// Where two rules of this group could both claim a flow, the lower priority
// number answers.
TEST_F(UdpVoiceChatStreaming, PriorityInTheGuess) {
    // Each record satisfies more than one rule, so reordering priorities changes the answer
    // without any rule being edited. Two sender reports share 80 c8, which meets RTP's both-ways
    // test. The 92-byte RTP packet has 02 as third byte and lies within Skype's 18 to 137. For
    // PPStream, 0x19 is 25, the whole packet, and 0x15 is 21, four less than 25, so both length
    // forms hold while both sizes also suit Funshion.
    run({
        {"reports both ways also pass as RTP; RTCP is tried first", Rec::udp(16384).out(rtcp_sr, 28).in(rtcp_sr, 28),
         "RTCP"},
        {"a one-way RTP packet with a Skype type byte", Rec::udp(16384).out({0x80, 0x00, 0x02, 0x11}, 92), "RTP"},
        {"Funshion's 25 both ways before Skype's type 02",
         Rec::udp(6602).out({0x31, 0x8a, 0x02, 0xe4}, 25).in({0x77, 0x1c, 0x02, 0x90}, 25), "Funshion_UDP"},
        {"Skype's type 02 on 8000 before Kugou", Rec::udp(8000).out({0x64, 0x10, 0x02, 0x30}, 40), "Skype"},
        {"Kankan before Skype on 8080", Rec::udp(8080).out({0x5c, 0x9e, 0x02, 0x7b}, 68), "Kankan"},
        {"PPStream's stated lengths of 25 bytes before Funshion's size",
         Rec::udp(6602).out({0x19, 0x00, 0x43, 0x00}, 25).in({0x15, 0x00, 0x55, 0x72}, 25), "PPStream"},
        {"WeChat's one-way a3 of 96 before Skype's type 02", Rec::udp(16285).out({0xa3, 0x01, 0x02, 0x00}, 96),
         "WeChat_UDP"},
    });
}

// Flows without payload: several rules here accept a silent direction, and
// so, asked on their own, a flow that never carried any.
TEST_F(UdpVoiceChatStreaming, SilentFlows) {
    // Neither out() nor in() is called, so both directions are empty; port 40001 keeps the special
    // ports out of the result.
    const rvl_data_t silent = Rec::udp(40001);
    // These rules treat an empty direction as compatible, and with both empty nothing is left to
    // refuse. That is harmless in the walk only while the no-payload rule runs ahead of them, so
    // its place in the order matters.
    for (const char *name : {"RTCP", "WeChat_UDP", "Line_UDP", "PPStream", "QQLive", "Funshion_UDP"})
        EXPECT_TRUE(rule(name, silent)) << name;
    // These need a recognised head in at least one direction. Several still accept a silent
    // reverse, as Skype and Kugou do, so tolerating one empty side must not turn into tolerating
    // two.
    for (const char *name :
         {"RTP", "SIP_UDP", "Skype", "Viber_UDP", "QQ", "DCC_UDP", "MSN_Cache", "Kugou", "Sopcast", "TVants"})
        EXPECT_FALSE(rule(name, silent)) << name;
    // The port 53 exception covers silence as well: what is true on 40001 turns false here, in
    // line with the lone report refused on 53 in MediaTransport.
    EXPECT_FALSE(rule("RTCP", Rec::udp(53))) << "RTCP on port 53";
    // QQLive on port 53 needs payload both ways, so a flow with none fails there just as an
    // unanswered packet does.
    EXPECT_FALSE(rule("QQLive", Rec::udp(53))) << "QQLive on port 53";
}

// A flow that never carried payload belongs to the no-payload rule, which
// runs before any of this group's.
TEST_F(UdpVoiceChatStreaming, SilentFlowsAcrossParts) {
    // The same kind of flow goes through the whole walk here, so the answer differs from asking
    // one rule: RTCP alone would accept the 40001 flow. Ports 5005 and 8080 show that a port tied
    // to a protocol does not outrank the absence of payload.
    run({
        {"no payload either way", Rec::udp(40001), "No_Payload"},
        {"no payload on the RTCP port", Rec::udp(5005), "No_Payload"},
        {"no payload on Kankan's port", Rec::udp(8080), "No_Payload"},
    });
}

}  // namespace
