// The web, TLS, mail and news modules through the real walk: each row is a
// record and the name the whole registry answers with, so that priorities
// and neighbouring rules are part of every case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {


class Walk : public WalkTest {};

const std::vector<uint8_t> client_hello = {0x16, 0x03, 0x01, 0x02};
const std::vector<uint8_t> server_hello = {0x16, 0x03, 0x03, 0x00};
const std::vector<uint8_t> nothing_known = {0x7e, 0x01, 0x7e, 0x02};

TEST_F(Walk, Http) {
    run({
        {"GET answered by a status line on 80", Rec::tcp(80).out("GET / HTTP/1.1\r\n").in("HTTP/1.1 200 OK\r\n"), "HTTP"},
        {"the same exchange on 8888 is not HTTP's", Rec::tcp(8888).out("GET / HTTP/1.1\r\n").in("HTTP/1.1 200 OK\r\n"),
         "HTTP_NonStandard"},
        {"GET to 443 with a silent server", Rec::tcp(443).out("GET / HTTP/1.1\r\n"), "HTTP_443"},
        {"GET to 443 answered by a status line", Rec::tcp(443).out("GET / HTTP/1.1\r\n").in("HTTP/1.1 400 Bad\r\n"), "HTTP"},
        {"request answered by the byte H alone", Rec::tcp(80).out("GET /x HTTP/1.0\r\n").in("H"), "HTTP"},
        {"request answered by a ZIP file", Rec::tcp(80).out("GET /a.zip HTTP/1.1\r\n").in({0x50, 0x4b, 0x03, 0x04}, 1448),
         "HTTP"},
        {"both directions begin HTTP", Rec::tcp(80).out("HTTP/1.1 200 OK\r\n").in("HTTP/1.1 200 OK\r\n"), "HTTP"},
        {"response recorded as direction 0", Rec::tcp(8080).out("HTTP/1.1 200 OK\r\n").in("GET / HTTP/1.1\r\n"), "HTTP"},
        {"POST off the HTTP ports", Rec::tcp(8888).out("POST /api HTTP/1.1\r\n").in("HTTP/1.1 200 OK\r\n"), "HTTP"},
        {"a first segment of G alone", Rec::tcp(80).out("G").in("HTTP/1.1 200 OK\r\n"), "HTTP"},
        {"GET with nothing back on 80", Rec::tcp(80).out("GET / HTTP/1.1\r\n"), "HTTP"},
        {"UNKN both ways", Rec::tcp(80).out("UNKNOWN").in("UNKNOWN"), "HTTP"},
        {"request answered by a request", Rec::tcp(8081).out("GET / HTTP/1.1\r\n").in("OPTIONS * HTTP/1.1\r\n"), "HTTP"},
        // a file sent against a silent side is how an FTP data connection looks
        {"a file with no request seen", Rec::tcp(80).in({0x50, 0x4b, 0x03, 0x04}, 1448), "FTP_Data"},
        {"HTML after a GET on 80 is a served file", Rec::tcp(80).out("GET / HTTP/1.1\r\n").in("<html>"), "HTTP"},
        {"HTML after a GET on 8888 has no status line", Rec::tcp(8888).out("GET / HTTP/1.1\r\n").in("<html>"),
         "Invalid_HTTP"},
        {"<HTM, <h1> and <tit count too", Rec::tcp(8888).out("GET / HTTP/1.0\r\n").in("<h1>Hi</h1>"), "Invalid_HTTP"},
        {"<title> after a GET", Rec::tcp(8888).out("<title>").in("GET / HTTP/1.0\r\n"), "Invalid_HTTP"},
    });
}

TEST_F(Walk, HttpElsewhere) {
    run({
        {"GET unanswered on 8888", Rec::tcp(8888).out("GET / HTTP/1.1\r\n"), "HTTP_NonStandard"},
        {"GET answered by something else on 8888", Rec::tcp(8888).out("GET / HTTP/1.1\r\n").in(nothing_known, 300),
         "Unknown_TCP"},
        {"Vodlocker's HtTP on 8777", Rec::tcp(8777).out("GET /v HTTP/1.1\r\n").in({0x48, 0x74, 0x54, 0x50}, 300),
         "Vodlocker"},
        {"Vodlocker, request as direction 1", Rec::tcp(8777).out("HtTP/1.1 200").in("GET /v HTTP/1.1\r\n"), "Vodlocker"},
        {"HtTP on 8778", Rec::tcp(8778).out("GET /v HTTP/1.1\r\n").in({0x48, 0x74, 0x54, 0x50}, 300), "Unknown_TCP"},
        {"plain HTTP on 8777 is taken first by the registration order",
         Rec::tcp(8777).out("GET /v HTTP/1.1\r\n").in("HTTP/1.1 200 OK\r\n"), "HTTP_NonStandard"},
        {"a status line answering no request", Rec::tcp(8888).out(nothing_known, 90).in("HTTP/1.1 400 Bad\r\n"),
         "Web_Junk"},
        {"the same on 80", Rec::tcp(80).out("HTTP/1.1 400 Bad\r\n").in(nothing_known, 90), "Web_Junk"},
        {"a status line with silence is HTTP's", Rec::tcp(8888).out("HTTP/1.1 200 OK\r\n"), "HTTP"},
        {"CONNECT answered", Rec::tcp(3128).out("CONNECT a:443 HTTP/1.1\r\n").in("HTTP/1.1 200 OK\r\n"), "HTTP_Tunnel"},
        {"CONNECT unanswered", Rec::tcp(3128).out("CONNECT a:443 HTTP/1.1\r\n"), "HTTP_Tunnel"},
        {"CONNECT as direction 1, unanswered", Rec::tcp(3128).in("CONNECT a:443 HTTP/1.1\r\n"), "HTTP_Tunnel"},
        {"CONNECT against CONNECT", Rec::tcp(3128).out("CONNECT a").in("CONNECT b"), "Unknown_TCP"},
    });
}

TEST_F(Walk, Spdy) {
    run({
        {"SYN_STREAM answered by SETTINGS", Rec::tcp(6121).out({0x80, 0x03, 0x00, 0x01}, 300).in({0x80, 0x03, 0x00, 0x04}, 28),
         "SPDY"},
        {"SYN_REPLY answering a SYN_STREAM of direction 1",
         Rec::tcp(6121).out({0x80, 0x03, 0x00, 0x02}, 80).in({0x80, 0x03, 0x00, 0x01}, 300), "SPDY"},
        {"SETTINGS of 28 then PING of 12", Rec::tcp(6121).out({0x80, 0x03, 0x00, 0x04}, 28).in({0x80, 0x03, 0x00, 0x06}, 12),
         "SPDY"},
        {"that pairing the other way round",
         Rec::tcp(6121).out({0x80, 0x03, 0x00, 0x06}, 12).in({0x80, 0x03, 0x00, 0x04}, 28), "Unknown_TCP"},
        {"SETTINGS of 29", Rec::tcp(6121).out({0x80, 0x03, 0x00, 0x04}, 29).in({0x80, 0x03, 0x00, 0x06}, 12),
         "Unknown_TCP"},
        {"PING of 13", Rec::tcp(6121).out({0x80, 0x03, 0x00, 0x04}, 28).in({0x80, 0x03, 0x00, 0x06}, 13), "Unknown_TCP"},
        {"SYN_STREAM answered by PING", Rec::tcp(6121).out({0x80, 0x03, 0x00, 0x01}, 300).in({0x80, 0x03, 0x00, 0x06}, 12),
         "Unknown_TCP"},
    });
}

TEST_F(Walk, Tls) {
    run({
        {"handshakes on 443", Rec::tcp(443).out(client_hello, 517).in(server_hello, 1400), "HTTPS"},
        {"handshakes on 80", Rec::tcp(80).out(client_hello, 517).in(server_hello, 1400), "HTTPS"},
        {"handshakes on 993", Rec::tcp(993).out(client_hello, 517).in(server_hello, 1400), "IMAPS"},
        {"handshakes on 8443", Rec::tcp(8443).out(client_hello, 517).in(server_hello, 1400), "SSL/TLS"},
        {"handshakes on 995", Rec::tcp(995).out(client_hello, 517).in(server_hello, 1400), "POP3S"},
        {"handshakes on 465", Rec::tcp(465).out(client_hello, 517).in(server_hello, 1400), "SMTP_Secure"},
        {"handshakes on 563", Rec::tcp(563).out(client_hello, 517).in(server_hello, 1400), "NNTPS"},
        {"443 as the client's port", Rec::tcp(50000, 443).out(client_hello, 517).in(server_hello, 1400), "HTTPS"},
        {"a hello nobody answered, 8443", Rec::tcp(8443).out(client_hello, 517), "SSL/TLS"},
        {"SSL 3.0 handshake against application data",
         Rec::tcp(8443).out({0x16, 0x03, 0x00, 0x00}, 90).in({0x17, 0x03, 0x01, 0x00}, 90), "Unknown_TCP"},
        {"SSL 2 hello answered", Rec::tcp(8443).out({0x80, 0x2e, 0x01, 0x03}, 48).in(server_hello, 1400), "SSL/TLS"},
    });
}

TEST_F(Walk, Mail) {
    run({
        {"greeting and silence", Rec::tcp(25).in("220 mx.example ESMTP\r\n"), "SMTP"},
        {"refusal and silence", Rec::tcp(2525).in("554 go away\r\n"), "SMTP"},
        {"greeting against something unknown", Rec::tcp(2525).in("220 mx ESMTP\r\n").out("xxxx yyyy\r\n"), "Unknown_TCP"},
        {"greeting in two bytes, then EHLO", Rec::tcp(25).in("22").out("EHLO client\r\n"), "SMTP"},
        {"greeting in three bytes, then HELO", Rec::tcp(25).in("220").out("HELO client\r\n"), "SMTP"},
        {"greeting, then the letter H alone", Rec::tcp(25).in("220-mx ESMTP\r\n").out("H"), "SMTP"},
        {"greeting, then the letter x alone", Rec::tcp(25).in("220-mx ESMTP\r\n").out("x"), "Unknown_TCP"},
        {"greeting as direction 0, then NOOP", Rec::tcp(25).out("220 mx\r\n").in("NOOP\r\n"), "SMTP"},
        {"QUIT on 25", Rec::tcp(25).out("QUIT\r\n").in(nothing_known, 40), "SMTP"},
        {"Quit on 25 as the client port", Rec::tcp(40000, 25).in("Quit\r\n").out(nothing_known, 40), "SMTP"},
        {"QUIT on 2525", Rec::tcp(2525).out("QUIT\r\n").in(nothing_known, 40), "Unknown_TCP"},
        {"+OK from a server", Rec::tcp(110).in("+OK POP3 ready\r\n").out("USER bob\r\n"), "POP3"},
        {"-ERR from a server", Rec::tcp(110).in("-ERR no\r\n").out("USER bob\r\n"), "POP3"},
        {"AUTH with silence", Rec::tcp(110).out("AUTH PLAIN\r\n"), "POP3"},
        {"CAPA with silence", Rec::tcp(110).out("CAPA\r\n"), "POP3"},
        {"AUTH answered by something else", Rec::tcp(110).out("AUTH PLAIN\r\n").in(nothing_known, 30), "Unknown_TCP"},
        {"AUTH answered by +OK", Rec::tcp(110).out("AUTH PLAIN\r\n").in("+OK\r\n"), "POP3"},
        {"EHLO met by silence", Rec::tcp(25).out("EHLO client\r\n"), "Invalid_SMTP"},
        {"HELO met by silence, direction 1", Rec::tcp(25).in("HELO client\r\n"), "Invalid_SMTP"},
        {"250- against EHLO", Rec::tcp(25).out("EHLO client\r\n").in("250-mx\r\n"), "Invalid_SMTP"},
        {"250 against HELO", Rec::tcp(25).out("HELO client\r\n").in("250 mx\r\n"), "Invalid_SMTP"},
        {"220 against MAIL", Rec::tcp(25).out("MAIL FROM:<a@b>\r\n").in("220 mx\r\n"), "Invalid_SMTP"},
        {"250 against EHLO is no pairing", Rec::tcp(25).out("EHLO client\r\n").in("250 mx\r\n"), "Unknown_TCP"},
    });
}

TEST_F(Walk, NewsAndDelivery) {
    run({
        {"MODE READER", Rec::tcp(119).out("MODE READER\r\n").in("200 news\r\n"), "NNTP"},
        {"group", Rec::tcp(119).out("group alt.test\r\n").in(nothing_known, 20), "NNTP"},
        {"AUTHINFO answered by 200", Rec::tcp(119).out("AUTHINFO USER x\r\n").in("200 ok\r\n"), "NNTP"},
        {"authinfo answered by 201-", Rec::tcp(119).in("201-ok\r\n").out("authinfo user x\r\n"), "NNTP"},
        {"AUTHINFO answered by 281", Rec::tcp(119).out("AUTHINFO USER x\r\n").in("281 ok\r\n"), "Unknown_TCP"},
        {"Akamai 163 and 149", Rec::tcp(7000).out({0, 0, 0, 0}, 163).in(nothing_known, 149), "AkamaiTCP"},
        {"Akamai 149 and 163", Rec::tcp(7000).out({0, 0, 0, 0}, 149).in(nothing_known, 163), "AkamaiTCP"},
        {"Akamai lengths, direction 0 not zero", Rec::tcp(7000).out({0, 0, 0, 1}, 163).in(nothing_known, 149),
         "Unknown_TCP"},
        {"Akamai lengths 163 and 150", Rec::tcp(7000).out({0, 0, 0, 0}, 163).in(nothing_known, 150), "Unknown_TCP"},
        {"Taobao TLS-like opening", Rec::tcp(443).out({0x16, 0x03, 0x01, 0x00}, 80).in({0x10, 0x3a, 0xf3, 0x00}, 60),
         "Taobao"},
        {"Taobao opening, answer first", Rec::tcp(443).out({0x10, 0xae, 0xf3, 0x00}, 60).in({0x16, 0x03, 0x01, 0x00}, 80),
         "Taobao"},
        {"Taobao opening with 16 03 01 05", Rec::tcp(8000).out({0x16, 0x03, 0x01, 0x05}, 80).in({0x10, 0x3a, 0xf3, 0x00}, 60),
         "Unknown_TCP"},
        {"Taobao request and response", Rec::tcp(8000).out({0xf5, 0, 0, 0xc6}, 202).in({0xf3, 0, 0, 0x36}, 58), "Taobao"},
        {"Taobao second request kind", Rec::tcp(8000).in({0xf1, 0, 0, 0x16}, 26).out({0xf3, 0, 0, 0xaa}, 174), "Taobao"},
        {"Taobao request of a wrong length", Rec::tcp(8000).out({0xf5, 0, 0, 0xc6}, 203).in({0xf3, 0, 0, 0x36}, 58),
         "Unknown_TCP"},
        {"Taobao request against the other kind's response",
         Rec::tcp(8000).out({0xf5, 0, 0, 0xa6}, 170).in({0xf3, 0, 0, 0xaa}, 174), "Unknown_TCP"},
    });
}

// Rules a module holds that the walk hides behind an earlier module.
TEST_F(Walk, RulesHiddenByPriority) {
    struct Case {
        const char *module;
        const char *what;
        rvl_data_t rec;
        bool expected;
    } cases[] = {
        {"Web_Junk", "a status line with silence", Rec::tcp(8888).out("HTTP/1.1 200 OK\r\n"), false},
        {"Invalid_HTTP", "HTML after a GET on 80", Rec::tcp(80).out("GET / HTTP/1.1\r\n").in("<html>"), true},
        {"Vodlocker", "plain HTTP on 8777", Rec::tcp(8777).out("GET / HTTP/1.1\r\n").in("HTTP/1.1 200"), true},
        {"HTTPS", "both directions silent on 443", Rec::tcp(443), true},
        {"SSL/TLS", "handshakes with 443 as the client's port", Rec::tcp(8443, 443).out(client_hello, 517), false},
        {"SSL/TLS", "handshakes on 993", Rec::tcp(993).out(client_hello, 517), false},
        {"HTTP_NonStandard", "GET and silence on 8080", Rec::tcp(8080).out("GET / HTTP/1.1\r\n"), false},
        {"HTTP_443", "GET to 443 answered", Rec::tcp(443).out("GET / HTTP/1.1\r\n").in("HTTP/1.1 200"), false},
        {"Invalid_SMTP", "EHLO met by silence", Rec::tcp(25).out("EHLO x\r\n"), true},
    };
    for (Case &c : cases) {
        const rvl_module_t *found = nullptr;
        for (const rvl_module_t *m : TCP_protocols.walk())
            if (std::string(m->name) == c.module) found = m;
        ASSERT_NE(found, nullptr) << c.module;
        EXPECT_EQ(found->rvl_callback(&c.rec, const_cast<rvl_module_t *>(found)), c.expected)
            << c.module << ": " << c.what;
    }
}

}  // namespace
