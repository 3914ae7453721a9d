// The network service, database, monitoring, cloud and security modules
// through the real walk: each row is a record and the name the whole
// registry answers with, so that priorities and neighbouring rules are part
// of every case. Near misses whose answer belongs to no particular module
// only assert the name they must not get; length arithmetic that could wrap
// is checked on the module's own rule as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"
#include "rvl_walk_test.h"

using suite_testing::Rec;

namespace {


// A record and a module's own rule, called directly, with its expected answer.
struct RuleCase {
    const char *module;
    const char *what;
    rvl_data_t rec;
    bool expected;
};

class Services : public WalkTest {
protected:
    // Every row is named as expected.
    static void named(const std::vector<WalkRow> &rows) { run(rows); }

    static void rules(std::vector<RuleCase> cases) {
        for (RuleCase &c : cases) EXPECT_EQ(rule(c.module, c.rec), c.expected) << c.module << ": " << c.what;
    }
};

// A first segment no rule of these groups knows.
const std::vector<uint8_t> opaque = {0x7e, 0x01, 0x7e, 0x02};
const std::vector<uint8_t> client_hello = {0x16, 0x03, 0x01, 0x02};
const std::vector<uint8_t> server_hello = {0x16, 0x03, 0x03, 0x00};

TEST_F(Services, NameServices) {
    named({
        {"whois query for 1.23...", Rec::tcp(43).out("1.23.45.6\r\n"), "Whois"},
        {"whois query for 12.3...", Rec::tcp(43).out("12.34.5.6\r\n").in("% This is the", 1200), "Whois"},
        {"whois query for 123.", Rec::tcp(43).out("123.4.5.6\r\n"), "Whois"},
        {"whois query for 1.2.", Rec::tcp(43).out("1.2.3.4\r\n"), "Whois"},
        {"whois version option", Rec::tcp(43).out("-V Md5.5.7 example.org\r\n"), "Whois"},
        {"whois from the server's side of the port", Rec::tcp(40000, 43).in("8.8.4.4\r\n"), "Whois"},
        {"DNS query and answer over TCP, as dig sends them",
         Rec::tcp(53).out({0x00, 0x39, 0x3a, 0xe7}, 59).in({0x00, 0x3d, 0x3a, 0xe7}, 63), "DNS_TCP"},
        {"DNS lengths consistent, identifiers equal",
         Rec::tcp(53).out({0x00, 0x1e, 0x12, 0x34}, 32).in({0x00, 0x30, 0x12, 0x34}, 50), "DNS_TCP"},
        {"DNS query whose prefix came in a segment of its own",
         Rec::tcp(53).out({0x00, 0x1e}, 2).in({0x00, 0x30, 0x12, 0x34}, 50), "DNS_TCP"},
        {"DNS answer whose prefix came alone", Rec::tcp(53).out({0x00, 0x1e, 0x12, 0x34}, 32).in({0x00, 0x30}, 2),
         "DNS_TCP"},
        {"DNS stated length of 1280 is not compared",
         Rec::tcp(53).out({0x05, 0x00, 0x12, 0x34}, 1000).in({0x00, 0x30, 0x12, 0x34}, 50), "DNS_TCP"},
        {"DNS headers answering each other on any port",
         Rec::tcp(8053).out({0x12, 0x34, 0x01, 0x00}, 40).in({0x12, 0x34, 0x81, 0x80}, 56), "DNS_TCP"},
        {"NetBIOS session request", Rec::tcp(139).out({0x81, 0x00, 0x00, 0x44}, 72).in({0x82, 0x00, 0x00, 0x00}, 4),
         "NetBIOS"},
        {"NetBIOS session request whatever the answer", Rec::tcp(139).in({0x81, 0x00, 0x00, 0x44}, 72).out(opaque, 300),
         "NetBIOS"},
        {"LDAP bind request, short form, unanswered", Rec::tcp(389).out({0x30, 0x0c, 0x02, 0x01}, 14), "LDAP"},
        {"LDAP one length byte against a short form",
         Rec::tcp(389).out({0x30, 0x81, 0x80, 0x02}, 131).in({0x30, 0x0c, 0x02, 0x01}, 14), "LDAP"},
        {"LDAP two length bytes, no bound on the length",
         Rec::tcp(389).out({0x30, 0x0c, 0x02, 0x01}, 14).in({0x30, 0x82, 0x10, 0x00}, 4100), "LDAP"},
        {"DVRNS 188 answered by 20",
         Rec::tcp(5000).out({0x12, 0xa4, 0x00, 0x01}, 188).in({0x12, 0xa4, 0x00, 0x01}, 20), "DVRNS"},
        {"DVRNS 188 unanswered", Rec::tcp(5000).in({0x12, 0xa4, 0x00, 0x01}, 188), "DVRNS"},
        {"DVRNS 12 answered by 140, reversed",
         Rec::tcp(5000).in({0x12, 0xa4, 0x00, 0x01}, 12).out({0x12, 0xa4, 0x00, 0x01}, 140), "DVRNS"},
    });
    not_named({
        {"four digits are no address", Rec::tcp(43).out("1234.5\r\n"), "Whois"},
        {"two dots in a row", Rec::tcp(43).out("1..2\r\n"), "Whois"},
        {"DD. is no start of an address", Rec::tcp(43).out("12.\r\n"), "Whois"},
        {"an address on port 44", Rec::tcp(44).out("1.23.45.6\r\n"), "Whois"},
        {"an address of three bytes only", Rec::tcp(43).out("1.2"), "Whois"},
        {"DNS identifiers differ", Rec::tcp(53).out({0x00, 0x1e, 0x12, 0x34}, 32).in({0x00, 0x30, 0x12, 0x35}, 50),
         "DNS_TCP"},
        {"DNS query prefix disagrees", Rec::tcp(53).out({0x00, 0x1e, 0x12, 0x34}, 33).in({0x00, 0x30, 0x12, 0x34}, 50),
         "DNS_TCP"},
        {"DNS answer prefix disagrees", Rec::tcp(53).out({0x00, 0x1e, 0x12, 0x34}, 32).in({0x00, 0x30, 0x12, 0x34}, 51),
         "DNS_TCP"},
        {"DNS framing off the DNS port",
         Rec::tcp(5353).out({0x00, 0x1e, 0x12, 0x34}, 32).in({0x00, 0x30, 0x12, 0x34}, 50), "DNS_TCP"},
        {"DNS query alone on 53 (both sides must speak)", Rec::tcp(53).out({0x00, 0x1e, 0x12, 0x34}, 32), "DNS_TCP"},
        {"NetBIOS length one off", Rec::tcp(139).out({0x81, 0x00, 0x00, 0x44}, 73), "NetBIOS"},
        {"NetBIOS flags byte set", Rec::tcp(139).out({0x81, 0x01, 0x00, 0x44}, 72), "NetBIOS"},
        {"LDAP short form one byte long", Rec::tcp(389).out({0x30, 0x0c, 0x02, 0x01}, 15), "LDAP"},
        {"LDAP four length bytes", Rec::tcp(389).out({0x30, 0x84, 0x00, 0x00}, 20).in({0x30, 0x0c, 0x02, 0x01}, 14),
         "LDAP"},
        {"LDAP answered by something else", Rec::tcp(389).out({0x30, 0x0c, 0x02, 0x01}, 14).in(opaque, 30), "LDAP"},
        {"DVRNS 188 answered by 140",
         Rec::tcp(5000).out({0x12, 0xa4, 0x00, 0x01}, 188).in({0x12, 0xa4, 0x00, 0x01}, 140), "DVRNS"},
        {"DVRNS 12 answered by 20", Rec::tcp(5000).out({0x12, 0xa4, 0x00, 0x01}, 12).in({0x12, 0xa4, 0x00, 0x01}, 20),
         "DVRNS"},
        {"DVRNS word with another length", Rec::tcp(5000).out({0x12, 0xa4, 0x00, 0x01}, 189), "DVRNS"},
    });
}

TEST_F(Services, Databases) {
    named({
        {"MongoDB request against a silent server", Rec::tcp(27017).out({0x86, 0x00, 0x00, 0x00}, 134), "MongoDB"},
        {"MongoDB request and long reply",
         Rec::tcp(27017).out({0x84, 0x00, 0x00, 0x00}, 132).in({0x82, 0x0c, 0x00, 0x00}, 1448), "MongoDB"},
        {"MongoDB short exchange, reversed",
         Rec::tcp(27017).in({0x3a, 0x00, 0x00, 0x00}, 58).out({0xd4, 0x00, 0x00, 0x00}, 212), "MongoDB"},
        {"MySQL greeting and login on any port",
         Rec::tcp(40001).in({0x4a, 0x00, 0x00, 0x00}, 78).out({0x10, 0x00, 0x00, 0x01}, 20), "MySQL"},
        {"MySQL greeting alone on 3306", Rec::tcp(3306).in({0x4a, 0x00, 0x00, 0x00}, 78), "MySQL"},
        {"MySQL greeting alone as direction 0 on 3306", Rec::tcp(3306).out({0x4a, 0x00, 0x00, 0x00}, 78), "MySQL"},
        // a silent direction's sequence byte reads as 0, so a lone packet 1
        // pairs with it on any port
        {"MySQL packet 1 against silence", Rec::tcp(40001).out({0x10, 0x00, 0x00, 0x01}, 20), "MySQL"},
        {"Weblogic opening answered by a counted message",
         Rec::tcp(7002).out({0x00, 0x02, 0x73, 0x61}, 100).in({0x00, 0x00, 0x00, 0x10}, 20), "Weblogic"},
        {"Weblogic opening alone on 7001", Rec::tcp(7001).out({0x00, 0x02, 0x73, 0x61}, 100), "Weblogic"},
        {"TDS pre-login and response",
         Rec::tcp(1433).out({0x12, 0x01, 0x00, 0x2f}, 47).in({0x04, 0x01, 0x00, 0x25}, 37), "TDS"},
        {"TDS login unanswered", Rec::tcp(1433).in({0x10, 0x01, 0x00, 0x90}, 144), "TDS"},
        {"Postgresql startup and authentication request",
         Rec::tcp(5432).out({0x00, 0x00, 0x00, 0x54}, 84).in({0x52, 0x00, 0x00, 0x00}, 13), "Postgresql"},
        {"Postgresql startup of 8 bytes, reversed",
         Rec::tcp(5432).in({0x00, 0x00, 0x00, 0x08}, 8).out({0x52, 0x00, 0x00, 0x00}, 9), "Postgresql"},
        {"DXP", Rec::tcp(1000).out({0xb0, 0x04, 0x15, 0x00}, 50).in(opaque, 20), "Silverplatter_DXP"},
    });
    not_named({
        {"MongoDB request on 27018", Rec::tcp(27018).out({0x86, 0x00, 0x00, 0x00}, 134), "MongoDB"},
        {"MongoDB request of 135", Rec::tcp(27017).out({0x87, 0x00, 0x00, 0x00}, 135), "MongoDB"},
        {"MongoDB reply stating 3205",
         Rec::tcp(27017).out({0x84, 0x00, 0x00, 0x00}, 132).in({0x85, 0x0c, 0x00, 0x00}, 1448), "MongoDB"},
        {"MongoDB short request of 59",
         Rec::tcp(27017).out({0x3a, 0x00, 0x00, 0x00}, 59).in({0xd4, 0x00, 0x00, 0x00}, 212), "MongoDB"},
        {"MySQL greeting alone on 3307", Rec::tcp(3307).in({0x4a, 0x00, 0x00, 0x00}, 78), "MySQL"},
        {"MySQL length disagrees", Rec::tcp(3306).in({0x4a, 0x00, 0x00, 0x00}, 79).out({0x10, 0x00, 0x00, 0x01}, 20),
         "MySQL"},
        {"MySQL both packets 0", Rec::tcp(3306).in({0x4a, 0x00, 0x00, 0x00}, 78).out({0x10, 0x00, 0x00, 0x00}, 20),
         "MySQL"},
        {"MySQL packet 2 alone on 3306", Rec::tcp(3306).out({0x10, 0x00, 0x00, 0x02}, 20), "MySQL"},
        {"Weblogic opening alone on 7002", Rec::tcp(7002).out({0x00, 0x02, 0x73, 0x61}, 100), "Weblogic"},
        {"Weblogic opening answered by a miscounted message",
         Rec::tcp(7002).out({0x00, 0x02, 0x73, 0x61}, 100).in({0x00, 0x00, 0x00, 0x11}, 20), "Weblogic"},
        {"TDS request length one off", Rec::tcp(1433).out({0x12, 0x01, 0x00, 0x2f}, 48), "TDS"},
        {"TDS response length one off", Rec::tcp(1433).out({0x12, 0x01, 0x00, 0x2f}, 47).in({0x04, 0x01, 0x00, 0x25}, 38),
         "TDS"},
        {"TDS request of another type", Rec::tcp(1433).out({0x11, 0x01, 0x00, 0x2f}, 47), "TDS"},
        {"Postgresql answer R 00 00 01",
         Rec::tcp(5432).out({0x00, 0x00, 0x00, 0x08}, 8).in({0x52, 0x00, 0x00, 0x01}, 9), "Postgresql"},
        {"Postgresql startup miscounted",
         Rec::tcp(5432).out({0x00, 0x00, 0x00, 0x54}, 85).in({0x52, 0x00, 0x00, 0x00}, 13), "Postgresql"},
    });
}

TEST_F(Services, Monitoring) {
    named({
        {"Speedtest HI unanswered", Rec::tcp(8080).out("HI\n"), "Speedtest"},
        {"Speedtest HI answered by HELLO", Rec::tcp(8080).out("HI\n").in("HELLO 2.7 (2.7.3) 2020-01-01\n"), "Speedtest"},
        {"Zabbix header on any port", Rec::tcp(4000).out("ZBXD\x01").in("ZBXD\x01"), "Zabbix"},
        {"Zabbix perf_counter item on the agent port", Rec::tcp(10050).out("perf_counter[\\2\\16]\n").in(opaque, 30),
         "Zabbix"},
        {"Zabbix system item on the agent port", Rec::tcp(10050).out("system.cpu.load\n"), "Zabbix"},
        {"AMP throughput of 1240 bytes", Rec::tcp(8826).out(opaque, 1240), "AMP"},
        {"AMP throughput towards the client", Rec::tcp(40000, 8826).in(opaque, 1448), "AMP"},
        {"Xymon status report", Rec::tcp(1984).out("status host.cpu green\n"), "Xymon"},
    });
    not_named({
        {"Speedtest HI with a fourth byte", Rec::tcp(8080).out("HI\n", 4), "Speedtest"},
        {"Speedtest HI answered by something else", Rec::tcp(8080).out("HI\n").in(opaque, 20), "Speedtest"},
        {"Zabbix perf item off the agent port", Rec::tcp(10051).out("perf_counter[\\2\\16]\n"), "Zabbix"},
        {"AMP throughput of 1239 bytes", Rec::tcp(8826).out(opaque, 1239), "AMP"},
        {"AMP with both sides speaking", Rec::tcp(8826).out(opaque, 1448).in(opaque, 1448), "AMP"},
        {"AMP length off its port", Rec::tcp(8827).out(opaque, 1448), "AMP"},
        {"Xymon status off its port", Rec::tcp(1985).out("status host.cpu green\n"), "Xymon"},
    });
}

TEST_F(Services, CloudAndBackup) {
    named({
        {"AirDroid *3 of 97", Rec::tcp(9000).out("*3\r\n", 97).in("+h\r\n"), "AirDroid"},
        {"AirDroid *5 of 119, reversed", Rec::tcp(9000).in("*5\r\n", 119).out("+h\r\n"), "AirDroid"},
        {"AirDroid *5 of 118", Rec::tcp(9000).out("*5\r\n", 118).in("+h\r\n"), "AirDroid"},
        {"NortonBackup zeroes against random", Rec::tcp(80).out({0, 0, 0, 0}, 4).in("abcd"), "NortonBackup"},
        {"NortonBackup 03 against 01", Rec::tcp(80).out({3, 0, 0, 0}, 4).in({1, 0, 0, 0}, 4), "NortonBackup"},
        {"Wuala", Rec::tcp(443).out({0xfe, 0x08, 0x00, 0x00}, 18).in({0xfe, 0x18, 0x00, 0x00}, 18), "Wuala"},
        {"Wuala reversed", Rec::tcp(3000).in({0xfe, 0x08, 0x00, 0x00}, 18).out({0xfe, 0x18, 0x00, 0x00}, 18), "Wuala"},
        {"DellBackup", Rec::tcp(443).out({0x08, 0x00, 0x00, 0x00}, 12).in({0x14, 0x00, 0x00, 0x00}, 24), "DellBackup"},
        {"CrashPlan", Rec::tcp(4242).out(opaque, 16).in({0x80, 0x63, 0x00, 0x00}, 6), "CrashPlan"},
        {"CrashPlan reversed", Rec::tcp(4242).in(opaque, 16).out({0x80, 0x63, 0x00, 0x00}, 6), "CrashPlan"},
    });
    not_named({
        {"AirDroid *3 of 98", Rec::tcp(9000).out("*3\r\n", 98).in("+h\r\n"), "AirDroid"},
        {"AirDroid answer of 5 bytes", Rec::tcp(9000).out("*3\r\n", 97).in("+h\r\n\n"), "AirDroid"},
        {"AirDroid unanswered", Rec::tcp(9000).out("*3\r\n", 97), "AirDroid"},
        {"NortonBackup zeroes both ways", Rec::tcp(80).out({0, 0, 0, 0}, 4).in({0, 0, 0, 0}, 4), "NortonBackup"},
        {"NortonBackup 04 is no small number", Rec::tcp(80).out({4, 0, 0, 0}, 4).in("abcd"), "NortonBackup"},
        {"NortonBackup on 8080", Rec::tcp(8080).out({0, 0, 0, 0}, 4).in("abcd"), "NortonBackup"},
        {"NortonBackup five bytes", Rec::tcp(80).out({0, 0, 0, 0}, 4).in("abcde"), "NortonBackup"},
        {"Wuala of 19", Rec::tcp(443).out({0xfe, 0x08, 0x00, 0x00}, 19).in({0xfe, 0x18, 0x00, 0x00}, 18), "Wuala"},
        {"Wuala same message both ways",
         Rec::tcp(443).out({0xfe, 0x08, 0x00, 0x00}, 18).in({0xfe, 0x08, 0x00, 0x00}, 18), "Wuala"},
        {"DellBackup off 443", Rec::tcp(444).out({0x08, 0x00, 0x00, 0x00}, 12).in({0x14, 0x00, 0x00, 0x00}, 24),
         "DellBackup"},
        {"DellBackup response of 25",
         Rec::tcp(443).out({0x08, 0x00, 0x00, 0x00}, 12).in({0x14, 0x00, 0x00, 0x00}, 25), "DellBackup"},
        {"CrashPlan answer of 7", Rec::tcp(4242).out(opaque, 16).in({0x80, 0x63, 0x00, 0x00}, 7), "CrashPlan"},
        {"CrashPlan request of 17", Rec::tcp(4242).out(opaque, 17).in({0x80, 0x63, 0x00, 0x00}, 6), "CrashPlan"},
    });
}

TEST_F(Services, SecurityAndApplications) {
    named({
        {"360Safeguard a1 exchange",
         Rec::tcp(80).out({0xa1, 0x00, 0x00, 0x00}, 63).in({0xa1, 0x82, 0x00, 0x00}, 100), "360Safeguard"},
        {"360Safeguard 03 request and eight zeroes",
         Rec::tcp(80).out({0x00, 0x03, 0x00, 0x20}, 40).in({0x00, 0x00, 0x00, 0x00}, 8), "360Safeguard"},
        {"Kaspersky PI both ways", Rec::tcp(443).out("PI").in("PI"), "Kaspersky_TCP"},
        {"Kaspersky KE unanswered", Rec::tcp(443).out("KE\0\0", 60), "Kaspersky_TCP"},
        {"Kaspersky KS both ways", Rec::tcp(50000, 443).out("KS\0\0", 60).in("KS\0\0", 30), "Kaspersky_TCP"},
        {"Java serialisation both ways",
         Rec::tcp(1099).out({0xac, 0xed, 0x00, 0x05}, 4).in({0xac, 0xed, 0x00, 0x05}, 4), "JavaObjectSerialised"},
        {"Java serialisation, one side", Rec::tcp(1099).in({0xac, 0xed, 0x00, 0x05}, 4), "JavaObjectSerialised"},
        {"ApplePush handshakes on 5223", Rec::tcp(5223).out(client_hello, 517).in(server_hello, 1400), "ApplePush"},
        {"SUPL", Rec::tcp(7275).out({0x00, 0x20, 0x02, 0x00}, 32).in({0x00, 0x12, 0x02, 0x00}, 18), "SUPL"},
        {"TelecomKey alone", Rec::tcp(6000).out("00000001"), "TelecomKey"},
        {"Razor greeting", Rec::tcp(2703).in("sn=C&srl=1234\n").out(opaque, 30), "Razor"},
        {"DianpingTCP 01 against 00 on 443", Rec::tcp(443).out({0x01}, 1).in({0x00}, 1), "DianpingTCP"},
        {"DianpingTCP 00 against 00 on 80", Rec::tcp(80).out({0x00}, 1).in({0x00}, 1), "DianpingTCP"},
    });
    not_named({
        {"360Safeguard 03 request one byte long",
         Rec::tcp(80).out({0x00, 0x03, 0x00, 0x20}, 41).in({0x00, 0x00, 0x00, 0x00}, 8), "360Safeguard"},
        {"360Safeguard answer of nine zero bytes",
         Rec::tcp(80).out({0x00, 0x03, 0x00, 0x20}, 40).in({0x00, 0x00, 0x00, 0x00}, 9), "360Safeguard"},
        {"360Safeguard a1 request of 64",
         Rec::tcp(80).out({0xa1, 0x00, 0x00, 0x00}, 64).in({0xa1, 0x82, 0x00, 0x00}, 100), "360Safeguard"},
        {"Kaspersky PI of three bytes", Rec::tcp(443).out("PI").in("PI", 3), "Kaspersky_TCP"},
        {"Kaspersky PI off 443", Rec::tcp(444).out("PI").in("PI"), "Kaspersky_TCP"},
        {"Kaspersky KE against KS", Rec::tcp(443).out("KE\0\0", 60).in("KS\0\0", 30), "Kaspersky_TCP"},
        {"Java magic of five bytes",
         Rec::tcp(1099).out({0xac, 0xed, 0x00, 0x05}, 5).in({0xac, 0xed, 0x00, 0x05}, 4), "JavaObjectSerialised"},
        {"Java against something else", Rec::tcp(1099).out({0xac, 0xed, 0x00, 0x05}, 4).in(opaque, 4),
         "JavaObjectSerialised"},
        {"ApplePush hello unanswered", Rec::tcp(5223).out(client_hello, 517), "ApplePush"},
        {"ApplePush handshakes off 5223", Rec::tcp(5224).out(client_hello, 517).in(server_hello, 1400), "ApplePush"},
        {"SUPL off its port", Rec::tcp(7276).out({0x00, 0x20, 0x02, 0x00}, 32).in({0x00, 0x12, 0x02, 0x00}, 18), "SUPL"},
        {"SUPL answer of 19", Rec::tcp(7275).out({0x00, 0x20, 0x02, 0x00}, 32).in({0x00, 0x12, 0x02, 0x00}, 19), "SUPL"},
        {"TelecomKey of nine bytes", Rec::tcp(6000).out("000000012"), "TelecomKey"},
        {"Razor needs the equals sign", Rec::tcp(2703).in("sn:C&srl=1234\n"), "Razor"},
        {"DianpingTCP 01 against 01", Rec::tcp(443).out({0x01}, 1).in({0x01}, 1), "DianpingTCP"},
        {"DianpingTCP on 8080", Rec::tcp(8080).out({0x01}, 1).in({0x00}, 1), "DianpingTCP"},
        {"DianpingTCP two bytes", Rec::tcp(443).out({0x01, 0x00}, 2).in({0x00}, 1), "DianpingTCP"},
    });
}

// Rules the walk hides behind earlier modules, and the length arithmetic:
// a length far beyond the header field's width must not wrap into agreement.
TEST_F(Services, RulesOnTheirOwn) {
    rules({
        {"LDAP", "two length bytes counting the segment", Rec::tcp(389).out({0x30, 0x82, 0x00, 0x10}, 20), true},
        {"LDAP", "two length bytes, segment 65536 longer", Rec::tcp(389).out({0x30, 0x82, 0x00, 0x10}, 65556), false},
        {"LDAP", "one length byte beyond 255", Rec::tcp(389).out({0x30, 0x81, 0xff, 0x02}, 258), false},
        {"LDAP", "both directions silent", Rec::tcp(389), true},
        {"NetBIOS", "session request, segment 65536 longer", Rec::tcp(139).out({0x81, 0x00, 0x00, 0x44}, 65536 + 72),
         false},
        {"NetBIOS", "session request of two bytes", Rec::tcp(139).out({0x81, 0x00}, 2), false},
        {"DNS_TCP", "prefix, segment 65536 longer",
         Rec::tcp(53).out({0x00, 0x1e, 0x12, 0x34}, 65536 + 32).in({0x00, 0x30, 0x12, 0x34}, 50), false},
        {"DNS_TCP", "a one-byte segment with a small prefix",
         Rec::tcp(53).out({0x00}, 1).in({0x00, 0x30, 0x12, 0x34}, 50), false},
        {"DNS_TCP", "a one-byte segment whose prefix reads 1280",
         Rec::tcp(53).out({0x05}, 1).in({0x00, 0x30, 0x12, 0x34}, 50), true},
        {"MySQL", "greeting, segment 16 MiB longer",
         Rec::tcp(3306).in({0x4a, 0x00, 0x00, 0x00}, 0x1000000 + 78).out({0x10, 0x00, 0x00, 0x01}, 20), false},
        {"MySQL", "both directions silent on 3306", Rec::tcp(3306), false},
        {"MySQL", "a packet shorter than its header", Rec::tcp(3306).out({0x00, 0x00, 0x00}, 3), false},
        {"360Safeguard", "03 request, segment 256 longer",
         Rec::tcp(80).out({0x00, 0x03, 0x00, 0x20}, 256 + 40).in({0x00, 0x00, 0x00, 0x00}, 8), false},
        {"360Safeguard", "03 request shorter than its header",
         Rec::tcp(80).out({0x00, 0x03}, 2).in({0x00, 0x00, 0x00, 0x00}, 8), false},
        {"Kaspersky_TCP", "both directions silent on 443", Rec::tcp(443), true},
        {"JavaObjectSerialised", "both directions silent", Rec::tcp(1099), true},
        {"DianpingTCP", "00 against 00 on 443", Rec::tcp(443).out({0x00}, 1).in({0x00}, 1), true},
        {"Postgresql", "an authentication request against silence", Rec::tcp(5432).in({0x52, 0x00, 0x00, 0x00}, 9),
         true},
    });
}

}  // namespace
