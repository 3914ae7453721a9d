// The file transfer, remote access, tunnelling and revision control modules
// through the real walk: each row is a record and the name the whole
// registry answers with, so that priorities and neighbouring rules are part
// of every case. An expected name written "!Name" asks only that the flow is
// not named Name (the answer then belongs to whatever else is registered).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {


class TransferRemoteWalk : public WalkTest {};

const std::vector<uint8_t> client_hello = {0x16, 0x03, 0x01, 0x02};
const std::vector<uint8_t> server_hello = {0x16, 0x03, 0x03, 0x00};
const std::vector<uint8_t> nothing_known = {0x7e, 0x01, 0x7e, 0x02};
const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};

TEST_F(TransferRemoteWalk, FtpControl) {
    run({
        {"banner and USER on 21", Rec::tcp(21).in("220 (vsFTPd 3.0.3)\r\n").out("USER anonymous\r\n"), "FTP_Control"},
        {"banner as direction 0, lower-case user", Rec::tcp(21).out("220-Welcome\r\n").in("user bob\r\n"),
         "FTP_Control"},
        {"HOST on another port", Rec::tcp(2121).in("220 ftp\r\n").out("HOST ftp.example\r\n"), "FTP_Control"},
        {"a multi-line banner, client silent", Rec::tcp(21).in("220-Welcome\r\n"), "FTP_Control"},
        {"FEAT, server silent", Rec::tcp(21).out("FEAT\r\n"), "FTP_Control"},
        {"QUIT on 21, server silent", Rec::tcp(21).out("QUIT\r\n"), "FTP_Control"},
        {"banner and USER on 25", Rec::tcp(25).in("220 mx\r\n").out("USER x\r\n"), "!FTP_Control"},
        {"banner and USER with 25 as the client port", Rec::tcp(21, 25).in("220 mx\r\n").out("USER x\r\n"),
         "!FTP_Control"},
        {"banner answered by PASS", Rec::tcp(21).in("220 ftp\r\n").out("PASS secret\r\n"), "!FTP_Control"},
        {"banner answered by a banner", Rec::tcp(21).in("220 ftp\r\n").out("220 ftp\r\n"), "!FTP_Control"},
        // the mail greeting rule runs first and takes a lone "220 "
        {"a single-line banner, client silent", Rec::tcp(21).in("220 ftp\r\n"), "SMTP"},
        {"banner and HELP is SMTP's", Rec::tcp(21).in("220 ftp\r\n").out("HELP\r\n"), "SMTP"},
    });
}

TEST_F(TransferRemoteWalk, FtpData) {
    run({
        {"a PNG against silence", Rec::tcp(40005).in(png, 1448), "FTP_Data"},
        {"a PNG against the single byte 00", Rec::tcp(40005).in(png, 1448).out({0x00}, 1), "FTP_Data"},
        {"a PNG against a four-byte 00 00 reply", Rec::tcp(40005).out(png, 1448).in({0x00, 0x00, 0x12, 0x34}, 4),
         "FTP_Data"},
        {"a PNG against a two-byte reply", Rec::tcp(40005).in(png, 1448).out({0x00, 0x00}, 2), "!FTP_Data"},
        {"a PNG against a five-byte 00 00 reply", Rec::tcp(40005).in(png, 1448).out({0x00, 0x00, 0x12, 0x34}, 5),
         "!FTP_Data"},
        {"gzip data against silence", Rec::tcp(40001).in({0x1f, 0x8b, 0x08, 0x00}, 180), "FTP_Data"},
        {"a listing line beginning drwx, peer silent", Rec::tcp(40002).in("drwxr-xr-x 2 0 0 4096 pub\r\n"), "FTP_Data"},
        {"a listing line beginning -rw-, peer silent", Rec::tcp(40002).out("-rw-r--r-- 1 0 0 7 README\r\n"),
         "FTP_Data"},
        {"a listing with a talking peer", Rec::tcp(40002).in("drwxr-xr-x 2 pub\r\n").out(nothing_known, 10),
         "!FTP_Data"},
        {"a symbolic link's line is not in the pattern", Rec::tcp(40002).in("lrwxrwxrwx 1 0 0 4 x\r\n"), "!FTP_Data"},
        {"a virus warning, peer silent", Rec::tcp(40003).in("Virus found\r\n"), "FTP_Data"},
        {"anything one-sided from port 20", Rec::tcp(40000, 20).in(nothing_known, 30), "FTP_Data"},
        {"anything one-sided to port 20", Rec::tcp(20, 40000).out(nothing_known, 30), "FTP_Data"},
        {"two-sided on port 20", Rec::tcp(40000, 20).in(nothing_known, 30).out(nothing_known, 30), "!FTP_Data"},
        {"one-sided on 2020", Rec::tcp(40000, 2020).in(nothing_known, 30), "!FTP_Data"},
    });
}

TEST_F(TransferRemoteWalk, SmbMsncHarveys) {
    run({
        {"a length-prefixed message on 445, peer silent", Rec::tcp(445).out({0x00, 0x00, 0x00, 0x2c}, 48), "SMB"},
        {"keep-alive against a length prefix", Rec::tcp(445).out({0x00, 0x00, 0x00, 0x85}, 4).in({0x00, 0x00, 0x00, 0x2c}, 48),
         "SMB"},
        {"the SMB signature", Rec::tcp(50000, 445).out({0xff, 'S', 'M', 'B'}, 100).in({0x00, 0x00, 0x00, 0x60}, 100),
         "SMB"},
        {"a length prefix on 139", Rec::tcp(139).out({0x00, 0x00, 0x00, 0x2c}, 48), "!SMB"},
        {"a prefix one short of its length on 445", Rec::tcp(445).out({0x00, 0x00, 0x00, 0x2c}, 49), "!SMB"},
        {"10 00 00 00 (9 bytes) against 04 00 00 00 (4)", Rec::tcp(1863).out({0x10, 0, 0, 0}, 9).in({0x04, 0, 0, 0}, 4),
         "MSNC"},
        {"the same, directions swapped", Rec::tcp(1863).in({0x10, 0, 0, 0}, 9).out({0x04, 0, 0, 0}, 4), "MSNC"},
        {"the 04 side of 5 bytes", Rec::tcp(1863).out({0x10, 0, 0, 0}, 9).in({0x04, 0, 0, 0}, 5), "!MSNC"},
        {"30 00 00 00 against 04 00 00 00, four bytes each", Rec::tcp(1863).out({0x30, 0, 0, 0}, 4).in({0x04, 0, 0, 0}, 4),
         "MSNC"},
        {"30 00 00 00 of 5 bytes", Rec::tcp(1863).out({0x30, 0, 0, 0}, 5).in({0x04, 0, 0, 0}, 4), "!MSNC"},
        {"04 00 00 01 is not the whole word", Rec::tcp(1863).out({0x10, 0, 0, 0}, 9).in({0x04, 0, 0, 1}, 4), "!MSNC"},
        {"77;T against 47;T", Rec::tcp(6000).out("77;TEST").in("47;TEST"), "Harveys"},
        {"47;T, peer silent", Rec::tcp(6000).in("47;TEST"), "Harveys"},
        {"77;T, peer silent", Rec::tcp(6000).out("77;TEST"), "Harveys"},
        {"77;T against 77;T", Rec::tcp(6000).out("77;TEST").in("77;TEST"), "!Harveys"},
        {"47;T against something else", Rec::tcp(6000).in("47;TEST").out(nothing_known, 20), "!Harveys"},
    });
}

TEST_F(TransferRemoteWalk, TelnetAndTeamviewer) {
    run({
        {"IAC DO ... IAC from the server", Rec::tcp(23).in({0xff, 0xfd, 0x03, 0xff}, 12).out(nothing_known, 9), "Telnet"},
        {"IAC DO ... IAC from the client", Rec::tcp(23).out({0xff, 0xfd, 0x03, 0xff}, 12).in(nothing_known, 9), "Telnet"},
        {"IAC DO ... 00", Rec::tcp(23).out({0xff, 0xfd, 0x03, 0x00}, 4), "!Telnet"},
        {"a three-byte IAC WILL", Rec::tcp(23).in({0xff, 0xfb, 0x01}, 3), "Telnet"},
        {"IAC WILL alone", Rec::tcp(23).in({0xff, 0xfb}, 2), "!Telnet"},
        {"IAC SB is no negotiation", Rec::tcp(23).in({0xff, 0xfa, 0x18, 0xff}, 12), "!Telnet"},
        {"clear screen to a silent client", Rec::tcp(23).in({0x1b, '[', '2', 'J'}, 40), "Telnet"},
        {"clear screen with a talking client", Rec::tcp(23).in({0x1b, '[', '2', 'J'}, 40).out(nothing_known, 5),
         "!Telnet"},
        {"17 24 with its count (20 bytes), peer silent", Rec::tcp(5938).out({0x17, 0x24, 0x0a, 0x0f}, 20), "Teamviewer"},
        {"the count one short", Rec::tcp(5938).out({0x17, 0x24, 0x0a, 0x0f}, 21), "!Teamviewer"},
        {"a bare header, count 0", Rec::tcp(5938).in({0x17, 0x24, 0x0a, 0x00}, 5), "Teamviewer"},
        {"four bytes cannot hold a count of ff", Rec::tcp(5938).in({0x17, 0x24, 0x0a, 0xff}, 4), "!Teamviewer"},
        {"a count of 256 is not a count of 0", Rec::tcp(5938).in({0x17, 0x24, 0x0a, 0x00}, 261), "!Teamviewer"},
        {"both sides counted", Rec::tcp(5938).out({0x17, 0x24, 0x0a, 0x0f}, 20).in({0x17, 0x24, 0x10, 0x03}, 8),
         "Teamviewer"},
        {"the other opening against a counted message",
         Rec::tcp(5938).out({0x17, 0x24, 0x0a, 0x0f}, 20).in({0x11, 0x30, 0x36, 0x00}, 40), "Teamviewer"},
        {"the other opening, peer silent", Rec::tcp(5938).in({0x11, 0x30, 0x36, 0x00}, 40), "Teamviewer"},
        {"the other opening against anything else",
         Rec::tcp(5938).in({0x11, 0x30, 0x36, 0x00}, 40).out(nothing_known, 20), "!Teamviewer"},
    });
}

TEST_F(TransferRemoteWalk, Ssh) {
    run({
        {"identification strings both ways", Rec::tcp(22).out("SSH-2.0-OpenSSH_9.2p1\r\n").in("SSH-2.0-OpenSSH_9.2p1\r\n"),
         "SSH"},
        {"the server's string on 2222, client silent", Rec::tcp(2222).in("SSH-2.0-x\r\n"), "SSH"},
        {"the client's string against anything", Rec::tcp(8080).out("SSH-2.0-x\r\n").in(nothing_known, 40), "SSH"},
        {"QUIT on 22", Rec::tcp(22).out("QUIT\r\n").in(nothing_known, 40), "SSH"},
        {"QUIT on 22 comes before FTP's QUIT", Rec::tcp(22).out("QUIT\r\n"), "SSH"},
        {"QUIT on 2222 against something", Rec::tcp(2222).out("QUIT\r\n").in(nothing_known, 40), "!SSH"},
        // a binary packet's length field is in network order and counts
        // the bytes after itself
        {"binary packets picked up on 22",
         Rec::tcp(22).out({0x00, 0x00, 0x05, 0xdc}, 1504).in({0x00, 0x00, 0x01, 0x2c}, 304), "SSH"},
        {"a binary packet on 22, peer silent", Rec::tcp(22).in({0x00, 0x00, 0x01, 0x2c}, 304), "SSH"},
        {"binary packets on 2222", Rec::tcp(2222).out({0x00, 0x00, 0x05, 0xdc}, 1504).in({0x00, 0x00, 0x01, 0x2c}, 304),
         "!SSH"},
        {"a binary packet against something else on 22",
         Rec::tcp(22).out({0x00, 0x00, 0x05, 0xdc}, 1504).in(nothing_known, 40), "!SSH"},
        {"words equal to their lengths read little-endian",
         Rec::tcp(22).out({0x30, 0x00, 0x00, 0x00}, 48).in({0x40, 0x00, 0x00, 0x00}, 64), "!SSH"},
        {"words equal to their whole lengths read big-endian",
         Rec::tcp(22).out({0x00, 0x00, 0x00, 0x30}, 48).in({0x00, 0x00, 0x00, 0x40}, 64), "!SSH"},
    });
}

TEST_F(TransferRemoteWalk, RdpKaseyaNotesIca) {
    run({
        {"TPKT of 19 and 35 on 8080", Rec::tcp(8080).out({0x03, 0x00, 0x00, 19}, 19).in({0x03, 0x00, 0x00, 35}, 35),
         "RDP"},
        {"TPKT of 35 and 11", Rec::tcp(5000).out({0x03, 0x00, 0x00, 35}, 35).in({0x03, 0x00, 0x00, 11}, 11), "RDP"},
        {"TPKT of 11 and 47", Rec::tcp(5000).out({0x03, 0x00, 0x00, 11}, 11).in({0x03, 0x00, 0x00, 47}, 47), "RDP"},
        {"TPKT of 19 and 19", Rec::tcp(5000).out({0x03, 0x00, 0x00, 19}, 19).in({0x03, 0x00, 0x00, 19}, 19), "RDP"},
        {"TPKT of 11 and 11", Rec::tcp(8080).out({0x03, 0x00, 0x00, 11}, 11).in({0x03, 0x00, 0x00, 11}, 11), "!RDP"},
        {"TPKT of 11 and 48", Rec::tcp(5000).out({0x03, 0x00, 0x00, 11}, 11).in({0x03, 0x00, 0x00, 48}, 48), "!RDP"},
        {"TPKT of 30 and 30", Rec::tcp(5000).out({0x03, 0x00, 0x00, 30}, 30).in({0x03, 0x00, 0x00, 30}, 30), "!RDP"},
        {"any TPKT pair on 3389", Rec::tcp(3389).out({0x03, 0x00, 0x01, 0x00}, 256).in({0x03, 0x00, 0x00, 200}, 200),
         "RDP"},
        {"TPKT against silence on 3389", Rec::tcp(3389).out({0x03, 0x00, 0x00, 19}, 19), "!RDP"},
        {"a TPKT length that is not the segment's on 3389",
         Rec::tcp(3389).out({0x03, 0x00, 0x00, 19}, 20).in({0x03, 0x00, 0x00, 19}, 19), "!RDP"},
        {"Kaseya request of 25 and an answer", Rec::tcp(5721).out({0x4a, 0x5e, 0x7a, 0x04}, 25).in({0x4a, 0x5e, 0x7a, 0x04}, 900),
         "Kaseya"},
        {"an answer of 26 against silence", Rec::tcp(5721).in({0x4a, 0x5e, 0x7a, 0x04}, 26), "Kaseya"},
        {"an answer of 26 against anything else",
         Rec::tcp(5721).in({0x4a, 0x5e, 0x7a, 0x04}, 26).out(nothing_known, 25), "!Kaseya"},
        {"a request of 48 against anything else",
         Rec::tcp(5721).in({0x4a, 0x5e, 0x7a, 0x04}, 48).out(nothing_known, 25), "!Kaseya"},
        {"x against a word ending in two zero bytes", Rec::tcp(1352).out("x").in({0x01, 0x02, 0x00, 0x00}, 40),
         "Lotus_Notes_RPC"},
        {"x and three zero bytes, peer silent", Rec::tcp(1352).in({'x', 0x00, 0x00, 0x00}, 24), "Lotus_Notes_RPC"},
        {"x against a word ending in 03 00", Rec::tcp(1352).out("x").in({0x01, 0x02, 0x03, 0x00}, 40),
         "!Lotus_Notes_RPC"},
        {"xy is not x", Rec::tcp(1352).out("xy").in({0x01, 0x02, 0x00, 0x00}, 40), "!Lotus_Notes_RPC"},
        {"7f 7f IC from the client", Rec::tcp(1494).out({0x7f, 0x7f, 'I', 'C'}, 30).in(nothing_known, 20), "CitrixICA"},
        {"7f 7f IC from the server", Rec::tcp(1494).in({0x7f, 0x7f, 'I', 'C'}, 30), "CitrixICA"},
        {"7f 7f IB", Rec::tcp(1494).in({0x7f, 0x7f, 'I', 'B'}, 30), "!CitrixICA"},
    });
}

TEST_F(TransferRemoteWalk, Tunnels) {
    run({
        {"Cisco server and client words", Rec::tcp(10000).in({0x01, 0xf4, 0x00, 0x10}, 20).out({0x00, 0x10, 0x01, 0xf4}, 20),
         "Cisco_VPN"},
        {"the server word, client silent", Rec::tcp(10000).in({0x01, 0xf4, 0x00, 0x10}, 20), "Cisco_VPN"},
        {"the client word, server silent", Rec::tcp(10000).out({0x00, 0x10, 0x01, 0xf4}, 20), "Cisco_VPN"},
        {"the server word against anything else", Rec::tcp(10000).in({0x01, 0xf4, 0x00, 0x10}, 20).out(nothing_known, 20),
         "!Cisco_VPN"},
        {"05 01 00 against 05 00", Rec::tcp(1080).out({0x05, 0x01, 0x00}).in({0x05, 0x00}), "SOCKS5"},
        {"05 00 against 05 01 00", Rec::tcp(1080).in({0x05, 0x01, 0x00}).out({0x05, 0x00}), "SOCKS5"},
        {"05 01 00, proxy silent", Rec::tcp(1080).out({0x05, 0x01, 0x00}), "SOCKS5"},
        {"two methods offered", Rec::tcp(1080).out({0x05, 0x02, 0x00, 0x02}).in({0x05, 0x00}), "!SOCKS5"},
        {"no acceptable method", Rec::tcp(1080).out({0x05, 0x01, 0x00}).in({0x05, 0xff}), "!SOCKS5"},
        {"a greeting followed by a zero byte", Rec::tcp(1080).out({0x05, 0x01, 0x00, 0x00}).in({0x05, 0x00}), "!SOCKS5"},
        {"hard resets both ways", Rec::tcp(1194).out({0x00, 0x0e, 0x38, 0x7b}, 16).in({0x00, 0x0e, 0x40, 0x11}, 16),
         "OpenVPN"},
        {"a hard reset, peer silent", Rec::tcp(1194).out({0x00, 0x0e, 0x38, 0x7b}, 16), "!OpenVPN"},
        {"a length that is not the segment's", Rec::tcp(1194).out({0x00, 0x0e, 0x38, 0x7b}, 17).in({0x00, 0x0e, 0x40, 0x11}, 16),
         "!OpenVPN"},
        {"another opcode", Rec::tcp(1194).out({0x00, 0x0e, 0x30, 0x7b}, 16).in({0x00, 0x0e, 0x40, 0x11}, 16), "!OpenVPN"},
        {"a length of ffff does not wrap to one byte",
         Rec::tcp(1194).out({0xff, 0xff, 0x38, 0x00}, 1).in({0xff, 0xff, 0x40, 0x00}, 1), "!OpenVPN"},
        {"length prefixes on 12975", Rec::tcp(12975).out({0, 0, 0, 0x40}, 68).in({0, 0, 0, 0x10}, 20), "Hamachi"},
        {"length prefixes on 12976", Rec::tcp(12976).out({0, 0, 0, 0x40}, 68).in({0, 0, 0, 0x10}, 20), "!Hamachi"},
        {"a length prefix on 12975, peer silent", Rec::tcp(12975).out({0, 0, 0, 0x40}, 68), "!Hamachi"},
        {"PPTP control request and reply", Rec::tcp(1723).out({0x00, 0x9c, 0x00, 0x01}, 156).in({0x00, 0x9c, 0x00, 0x01}, 156),
         "PPTP"},
        {"a reply of 157 bytes", Rec::tcp(1723).out({0x00, 0x9c, 0x00, 0x01}, 156).in({0x00, 0x9c, 0x00, 0x01}, 157),
         "!PPTP"},
        {"a request, server silent", Rec::tcp(1723).out({0x00, 0x9c, 0x00, 0x01}, 156), "!PPTP"},
        {"TLS on 9001", Rec::tcp(9001).out(client_hello, 517).in(server_hello, 1400), "TOR"},
        {"TLS with 9001 as the client's port", Rec::tcp(50000, 9001).out(client_hello, 517).in(server_hello, 1400), "TOR"},
        {"TLS on 9002", Rec::tcp(9002).out(client_hello, 517).in(server_hello, 1400), "SSL/TLS"},
        {"something else on 9001", Rec::tcp(9001).out(nothing_known, 30).in(nothing_known, 30), "!TOR"},
        {"ac 2e bf 5c both ways", Rec::tcp(8000).out({0xac, 0x2e, 0xbf, 0x5c}, 60).in({0xac, 0x2e, 0xbf, 0x5c}, 40),
         "HolaVPN"},
        {"ac 2e bf 5c, peer silent", Rec::tcp(8000).out({0xac, 0x2e, 0xbf, 0x5c}, 60), "!HolaVPN"},
        {"ac 2e bf 5d", Rec::tcp(8000).out({0xac, 0x2e, 0xbf, 0x5c}, 60).in({0xac, 0x2e, 0xbf, 0x5d}, 40), "!HolaVPN"},
        {"a SOCKS4 connect and its grant", Rec::tcp(1080).out({0x04, 0x01, 0x00, 0x50}, 9).in({0x00, 0x5a, 0x00, 0x50}, 8),
         "!SOCKS4"},
    });
}

TEST_F(TransferRemoteWalk, RevisionControl) {
    run({
        {"a pkt-line of 0x32, server silent", Rec::tcp(9418).out("0032git-upload-pack /p\0host=x\0", 50), "Git"},
        {"pkt-lines both ways", Rec::tcp(9418).out("0032git-upload-pack", 50).in("00a1abcdef", 0xa1), "Git"},
        {"with the 0x prefix", Rec::tcp(9418).out("0x32", 50), "Git"},
        {"white space and a sign before the digits", Rec::tcp(9418).out(" +32", 50), "Git"},
        {"a length one short", Rec::tcp(9418).out("0033", 50), "!Git"},
        {"digits after the fourth byte are not read", Rec::tcp(9418).out("00321", 0x321), "!Git"},
        {"a pkt-line against something else", Rec::tcp(9418).out("0032", 50).in(nothing_known, 40), "!Git"},
        {"BEGIN AUTH answered by an E line", Rec::tcp(2401).out("BEGIN AUTH REQUEST\n").in("E bad\n"), "CVS"},
        {"I LOVE YOU", Rec::tcp(2401).out("BEGIN AUTH REQUEST\n").in("I LOVE YOU\n"), "CVS"},
        {"I HATE YOU, request as direction 1", Rec::tcp(2401).in("BEGIN AUTH REQUEST\n").out("I HATE YOU\n"), "CVS"},
        {"error", Rec::tcp(2401).out("BEGIN AUTH REQUEST\n").in("error 0\n"), "CVS"},
        {"BEGIN AUTH, server silent", Rec::tcp(2401).out("BEGIN AUTH REQUEST\n"), "CVS"},
        {"BEGIN AUTH answered by E and a zero byte", Rec::tcp(2401).out("BEGIN AUTH REQUEST\n").in({'E', 0x00}, 2),
         "!CVS"},
        {"BEGIN AUTH answered by an M line", Rec::tcp(2401).out("BEGIN AUTH REQUEST\n").in("M hello\n"), "!CVS"},
        {"svnserve greeting and the client's list", Rec::tcp(3690).in("( success ( 2 2 ( ) ( edit").out("( 2 ( edit"),
         "SVN"},
        {"svnserve greeting, client silent", Rec::tcp(3690).out("( success ( 2 2 ( ) ( edit"), "SVN"},
        {"svnserve greeting answered by version 3", Rec::tcp(3690).in("( success ( 2 2").out("( 3 ( edit"), "!SVN"},
    });
}

// Where rules of this group overlap, priority and then registration order
// decide; these rows pin the answer.
TEST_F(TransferRemoteWalk, Overlaps) {
    run({
        {"Cisco's server word from port 20 is FTP data, registered first",
         Rec::tcp(40000, 20).in({0x01, 0xf4, 0x00, 0x10}, 100), "FTP_Data"},
        {"the same from another port", Rec::tcp(40000, 2020).in({0x01, 0xf4, 0x00, 0x10}, 100), "Cisco_VPN"},
        {"a pkt-line from port 20 is Git's, of lower priority",
         Rec::tcp(40000, 20).in("0032", 50), "Git"},
        {"a Kaseya answer of 900 from port 20 is FTP data",
         Rec::tcp(40000, 20).in({0x4a, 0x5e, 0x7a, 0x04}, 900), "FTP_Data"},
        {"TLS on 9001 from port 20 is FTP data", Rec::tcp(9001, 20).out(client_hello, 517), "FTP_Data"},
    });
}

// Rules a module holds that the walk hides behind an earlier module, and the
// module that never matches.
TEST_F(TransferRemoteWalk, RulesHiddenByPriority) {
    struct Case {
        const char *module;
        const char *what;
        rvl_data_t rec;
        bool expected;
    } cases[] = {
        {"FTP_Control", "a single-line banner, client silent", Rec::tcp(21).in("220 ftp\r\n"), true},
        {"FTP_Control", "AUTH TLS, server silent (POP3 takes it)", Rec::tcp(21).out("AUTH TLS\r\n"), true},
        {"FTP_Control", "both sides silent (the no-payload rule's)", Rec::tcp(21), true},
        {"FTP_Data", "a PNG from port 20 answered by the two bytes 00 00",
         Rec::tcp(40000, 20).in(png, 1448).out({0x00, 0x00}, 2), false},
        {"SMB", "both sides silent on 445", Rec::tcp(445), true},
        {"Telnet", "both sides silent", Rec::tcp(23), false},
        {"SOCKS4", "a SOCKS4 connect", Rec::tcp(1080).out({0x04, 0x01, 0x00, 0x50}, 9), false},
        {"SOCKS4", "a SOCKS4 grant", Rec::tcp(1080).in({0x00, 0x5a, 0x00, 0x50}, 8), false},
        {"SOCKS4", "both sides silent", Rec::tcp(1080), false},
        {"SOCKS4", "a SOCKS5 greeting", Rec::tcp(1080).out({0x05, 0x01, 0x00}).in({0x05, 0x00}), false},
    };
    for (Case &c : cases) {
        const rvl_module_t *found = module(c.module);
        ASSERT_NE(found, nullptr) << c.module;
        EXPECT_EQ(found->rvl_callback(&c.rec, const_cast<rvl_module_t *>(found)), c.expected)
            << c.module << ": " << c.what;
    }
    // never matching, it still names its protocol
    EXPECT_FALSE(rvl_is_protocol_inactive(RVL_PROTO_SOCKS4));
    EXPECT_STREQ(rvl_print(RVL_PROTO_SOCKS4), "SOCKS4");
}

}  // namespace
