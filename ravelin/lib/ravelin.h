// ravelin: names the application protocol of a flow from a small record the
// caller keeps per flow. The caller folds every packet of the flow into an
// rvl_data_t with rvl_update_data; rvl_guess_protocol walks the protocol
// modules of the flow's transport in priority order and answers with the
// first whose rule matches, or with one of four special records.
//
// Module records are static and owned by the library; observation records are
// owned by the caller. One thread initialises and frees the library; between
// the two, guesses on distinct records may run concurrently.
#ifndef RAVELIN_H
#define RAVELIN_H

#include <stdbool.h>
#include <stdint.h>

#include "ravelin_version.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plover_packet_t plover_packet_t;

// ---- catalogue ----

// Every protocol the library can name. Values are fixed: they are printed
// and compared across runs. RVL_PROTO_LAST counts them and names nothing.
typedef enum {
    /*   0 */ RVL_PROTO_HTTP, RVL_PROTO_SMTP, RVL_PROTO_BITTORRENT, RVL_PROTO_IRC, RVL_PROTO_NCSOFT,
    /*   5 */ RVL_PROTO_DC, RVL_PROTO_EMULE, RVL_PROTO_GNUTELLA, RVL_PROTO_SSH, RVL_PROTO_HTTPS,
    /*  10 */ RVL_PROTO_RAZOR, RVL_PROTO_POP3, RVL_PROTO_SSL, RVL_PROTO_MSN, RVL_PROTO_DNS,
    /*  15 */ RVL_PROTO_IMAP, RVL_PROTO_RTSP, RVL_PROTO_ID, RVL_PROTO_YAHOO, RVL_PROTO_ICQ,
    /*  20 */ RVL_PROTO_TELNET, RVL_PROTO_RDP, RVL_PROTO_TDS, RVL_PROTO_RPC_SCAN, RVL_PROTO_SMB,
    /*  25 */ RVL_PROTO_WARCRAFT3, RVL_PROTO_ETRUST, RVL_PROTO_FTP_CONTROL, RVL_PROTO_FTP_DATA,
    /*  29 */ RVL_PROTO_EYE, RVL_PROTO_ARES, RVL_PROTO_NNTP, RVL_PROTO_NAPSTER, RVL_PROTO_BNCS,
    /*  34 */ RVL_PROTO_RFB, RVL_PROTO_YAHOO_WEBCAM, RVL_PROTO_ICA, RVL_PROTO_NETBIOS,
    /*  38 */ RVL_PROTO_KMS, RVL_PROTO_MS_DS, RVL_PROTO_SIP, RVL_PROTO_MZINGA, RVL_PROTO_GOKUCHAT,
    /*  43 */ RVL_PROTO_XUNLEI, RVL_PROTO_DXP, RVL_PROTO_HAMACHI, RVL_PROTO_BLIZZARD,
    /*  47 */ RVL_PROTO_MSNV, RVL_PROTO_BITEXT, RVL_PROTO_MITGLIEDER, RVL_PROTO_TOR,
    /*  51 */ RVL_PROTO_MYSQL, RVL_PROTO_HTTP_TUNNEL, RVL_PROTO_RSYNC, RVL_PROTO_NOTES_RPC,
    /*  55 */ RVL_PROTO_AZUREUS, RVL_PROTO_PANDO, RVL_PROTO_FLASH, RVL_PROTO_STEAM,
    /*  59 */ RVL_PROTO_TRACKMANIA, RVL_PROTO_CONQUER, RVL_PROTO_RTMP, RVL_PROTO_TIP,
    /*  63 */ RVL_PROTO_NONSTANDARD_HTTP, RVL_PROTO_HARVEYS, RVL_PROTO_SHOUTCAST,
    /*  66 */ RVL_PROTO_HTTP_BADPORT, RVL_PROTO_POSTGRESQL, RVL_PROTO_WOW, RVL_PROTO_M4U,
    /*  70 */ RVL_PROTO_RBLS, RVL_PROTO_OPENVPN, RVL_PROTO_TELECOMKEY, RVL_PROTO_IMAPS,
    /*  74 */ RVL_PROTO_MSNC, RVL_PROTO_YAHOO_ERROR, RVL_PROTO_IMESH, RVL_PROTO_PPTP, RVL_PROTO_AFP,
    /*  79 */ RVL_PROTO_PDBOX, RVL_PROTO_EA_GAMES, RVL_PROTO_ZYNGA, RVL_PROTO_CLUBBOX,
    /*  83 */ RVL_PROTO_WINMX, RVL_PROTO_INVALID_BT, RVL_PROTO_WEBLOGIC, RVL_PROTO_INVALID_HTTP,
    /*  87 */ RVL_PROTO_COD_WAW, RVL_PROTO_MP2P, RVL_PROTO_SVN, RVL_PROTO_SOCKS5, RVL_PROTO_SOCKS4,
    /*  92 */ RVL_PROTO_INVALID_SMTP, RVL_PROTO_MMS, RVL_PROTO_CISCO_VPN, RVL_PROTO_WEB_JUNK,
    /*  96 */ RVL_PROTO_CVS, RVL_PROTO_LDAP, RVL_PROTO_INVALID_POP3, RVL_PROTO_TEAMVIEWER,
    /* 100 */ RVL_PROTO_XMPP, RVL_PROTO_SECONDLIFE, RVL_PROTO_KASEYA, RVL_PROTO_KASPERSKY,
    /* 104 */ RVL_PROTO_JEDI, RVL_PROTO_CGP, RVL_PROTO_YOUKU, RVL_PROTO_STUN, RVL_PROTO_XYMON,
    /* 109 */ RVL_PROTO_MUNIN, RVL_PROTO_TROJAN_WIN32_GENERIC_SB, RVL_PROTO_PALTALK,
    /* 112 */ RVL_PROTO_ZABBIX, RVL_PROTO_AKAMAI, RVL_PROTO_GAMESPY, RVL_PROTO_WUALA,
    /* 116 */ RVL_PROTO_TROJAN_ZEROACCESS, RVL_PROTO_DVRNS, RVL_PROTO_CHATANGO, RVL_PROTO_OMEGLE,
    /* 120 */ RVL_PROTO_TELNET_EXPLOIT, RVL_PROTO_POP3S, RVL_PROTO_PSN_STORE, RVL_PROTO_SKYPE_TCP,
    /* 124 */ RVL_PROTO_APPLE_PUSH, RVL_PROTO_XMPPS, RVL_PROTO_SMTPS, RVL_PROTO_NNTPS,
    /* 128 */ RVL_PROTO_JAVA, RVL_PROTO_IPOP, RVL_PROTO_SPOTIFY, RVL_PROTO_RUNESCAPE,
    /* 132 */ RVL_PROTO_WHOIS, RVL_PROTO_VIBER, RVL_PROTO_FRING, RVL_PROTO_PALRINGO,
    /* 136 */ RVL_PROTO_CRYPTIC, RVL_PROTO_SUPL, RVL_PROTO_MINECRAFT, RVL_PROTO_TPKT,
    /* 140 */ RVL_PROTO_QVOD, RVL_PROTO_KIK, RVL_PROTO_WHATSAPP, RVL_PROTO_WECHAT,
    /* 144 */ RVL_PROTO_FUNSHION, RVL_PROTO_BTSYNC, RVL_PROTO_SPEEDTEST, RVL_PROTO_GIT,
    /* 148 */ RVL_PROTO_DUELING_NETWORK, RVL_PROTO_LINE, RVL_PROTO_AMP, RVL_PROTO_SPDY,
    /* 152 */ RVL_PROTO_YAHOO_GAMES, RVL_PROTO_DELL_BACKUP, RVL_PROTO_REVOLVER_NBLBT,
    /* 155 */ RVL_PROTO_CRASHPLAN, RVL_PROTO_CLASH_OF_CLANS, RVL_PROTO_TRION, RVL_PROTO_MONGO,
    /* 159 */ RVL_PROTO_LLP2P, RVL_PROTO_HEARTHSTONE, RVL_PROTO_DIABLO3, RVL_PROTO_CACAOWEB,
    /* 163 */ RVL_PROTO_TAOBAO, RVL_PROTO_TERA, RVL_PROTO_SILKROADONLINE, RVL_PROTO_GOOGLE_HANGOUTS,
    /* 167 */ RVL_PROTO_HOLA, RVL_PROTO_GUILDWARS2, RVL_PROTO_QQ, RVL_PROTO_TETRISONLINE,
    /* 171 */ RVL_PROTO_TWITCH_IRC, RVL_PROTO_QQLIVE, RVL_PROTO_TENCENT_GAMES, RVL_PROTO_VODLOCKER,
    /* 175 */ RVL_PROTO_TELEGRAM, RVL_PROTO_XUNLEI_ACCEL, RVL_PROTO_360SAFEGUARD,
    /* 178 */ RVL_PROTO_NORTON_BACKUP, RVL_PROTO_BADBAIDU, RVL_PROTO_KAKAO, RVL_PROTO_WEIBO,
    /* 182 */ RVL_PROTO_TENSAFE, RVL_PROTO_KANKAN, RVL_PROTO_AIRDROID, RVL_PROTO_KUAIBO,
    /* 186 */ RVL_PROTO_DIANPING, RVL_PROTO_XIAMI, RVL_PROTO_QQDOWNLOAD, RVL_PROTO_UDP,
    /* 190 */ RVL_PROTO_UDP_SIP, RVL_PROTO_UDP_BTDHT, RVL_PROTO_UDP_GNUTELLA, RVL_PROTO_UDP_DNS,
    /* 194 */ RVL_PROTO_UDP_DHCP, RVL_PROTO_UDP_QUAKE, RVL_PROTO_UDP_STEAM,
    /* 197 */ RVL_PROTO_UDP_STEAM_FRIENDS, RVL_PROTO_UDP_WIN_MESSAGE, RVL_PROTO_UDP_GAMESPY,
    /* 200 */ RVL_PROTO_UDP_EMULE, RVL_PROTO_UDP_EYE, RVL_PROTO_UDP_RTP, RVL_PROTO_UDP_MSN_VIDEO,
    /* 204 */ RVL_PROTO_UDP_COD, RVL_PROTO_UDP_NTP, RVL_PROTO_UDP_MP2P, RVL_PROTO_UDP_SPAMFIGHTER,
    /* 208 */ RVL_PROTO_UDP_TRACEROUTE, RVL_PROTO_UDP_SECONDLIFE, RVL_PROTO_UDP_HL,
    /* 211 */ RVL_PROTO_UDP_XLSP, RVL_PROTO_UDP_DEMONWARE, RVL_PROTO_UDP_IMESH,
    /* 214 */ RVL_PROTO_UDP_OPASERV, RVL_PROTO_UDP_STUN, RVL_PROTO_UDP_SQLEXP,
    /* 217 */ RVL_PROTO_UDP_MSN_CACHE, RVL_PROTO_UDP_DIABLO2, RVL_PROTO_UDP_IPV6,
    /* 220 */ RVL_PROTO_UDP_ORBIT, RVL_PROTO_UDP_TEREDO, RVL_PROTO_UDP_KADEMLIA,
    /* 223 */ RVL_PROTO_UDP_PANDO, RVL_PROTO_UDP_ESP, RVL_PROTO_UDP_PSN, RVL_PROTO_UDP_REAL,
    /* 227 */ RVL_PROTO_UDP_GNUTELLA2, RVL_PROTO_UDP_PYZOR, RVL_PROTO_UDP_SKYPE,
    /* 230 */ RVL_PROTO_UDP_ISAKMP, RVL_PROTO_UDP_SNMP, RVL_PROTO_UDP_BACKWEB,
    /* 233 */ RVL_PROTO_UDP_STARCRAFT, RVL_PROTO_UDP_XFIRE_P2P, RVL_PROTO_UDP_THQ,
    /* 236 */ RVL_PROTO_UDP_NEWERTH, RVL_PROTO_UDP_LINKPROOF, RVL_PROTO_UDP_WORM_22105,
    /* 239 */ RVL_PROTO_UDP_QQ, RVL_PROTO_UDP_SLP, RVL_PROTO_UDP_ESO, RVL_PROTO_UDP_SSDP,
    /* 243 */ RVL_PROTO_UDP_NETBIOS, RVL_PROTO_UDP_CP_RDP, RVL_PROTO_UDP_VENTRILO,
    /* 246 */ RVL_PROTO_UDP_MTA, RVL_PROTO_UDP_PPLIVE, RVL_PROTO_UDP_JEDI_ACADEMY,
    /* 249 */ RVL_PROTO_UDP_MOH, RVL_PROTO_UDP_TREMULOUS, RVL_PROTO_UDP_VIVOX, RVL_PROTO_UDP_IPMSG,
    /* 253 */ RVL_PROTO_UDP_TEAMSPEAK, RVL_PROTO_UDP_DC, RVL_PROTO_UDP_FREECHAL,
    /* 256 */ RVL_PROTO_UDP_XUNLEI, RVL_PROTO_UDP_KAZAA, RVL_PROTO_UDP_NORTON,
    /* 259 */ RVL_PROTO_UDP_CISCO_VPN, RVL_PROTO_UDP_RTCP, RVL_PROTO_UDP_UNREAL, RVL_PROTO_UDP_TFTP,
    /* 263 */ RVL_PROTO_UDP_GARENA, RVL_PROTO_UDP_PPSTREAM, RVL_PROTO_UDP_FORTINET,
    /* 266 */ RVL_PROTO_UDP_TVANTS, RVL_PROTO_UDP_STORM_WORM, RVL_PROTO_UDP_BATTLEFIELD,
    /* 269 */ RVL_PROTO_UDP_SOPCAST, RVL_PROTO_UDP_SERIALNUMBERD, RVL_PROTO_UDP_LDAP_AD,
    /* 272 */ RVL_PROTO_UDP_RTMFP, RVL_PROTO_UDP_L2TP, RVL_PROTO_UDP_SYSLOG, RVL_PROTO_UDP_AKAMAI,
    /* 276 */ RVL_PROTO_UDP_RADIUS, RVL_PROTO_UDP_HAMACHI, RVL_PROTO_UDP_BJNP,
    /* 279 */ RVL_PROTO_UDP_KASPERSKY, RVL_PROTO_UDP_GSM, RVL_PROTO_UDP_JEDI, RVL_PROTO_UDP_YOUKU,
    /* 283 */ RVL_PROTO_UDP_YOUDAO_DICT, RVL_PROTO_UDP_DRIVESHARE, RVL_PROTO_UDP_CIRN,
    /* 286 */ RVL_PROTO_UDP_NEVERWINTER, RVL_PROTO_UDP_QQLIVE, RVL_PROTO_UDP_TEAMVIEWER,
    /* 289 */ RVL_PROTO_UDP_ARES, RVL_PROTO_UDP_EPSON, RVL_PROTO_UDP_AKAMAI_TRANSFER,
    /* 292 */ RVL_PROTO_UDP_DCC, RVL_PROTO_UDP_AMANDA, RVL_PROTO_UDP_NETFLOW,
    /* 295 */ RVL_PROTO_UDP_ZEROACCESS, RVL_PROTO_UDP_VXWORKS_EXPLOIT,
    /* 297 */ RVL_PROTO_UDP_APPLE_FACETIME_INIT, RVL_PROTO_UDP_STEAM_LOCALBROADCAST,
    /* 299 */ RVL_PROTO_UDP_LANSYNC, RVL_PROTO_UDP_BTSYNC, RVL_PROTO_UDP_MSOFFICE_MAC,
    /* 302 */ RVL_PROTO_UDP_SPOTIFY_BROADCAST, RVL_PROTO_UDP_MDNS, RVL_PROTO_UDP_FASP,
    /* 305 */ RVL_PROTO_UDP_ROBLOX, RVL_PROTO_UDP_OPENVPN, RVL_PROTO_UDP_NOE, RVL_PROTO_UDP_VIBER,
    /* 309 */ RVL_PROTO_UDP_DTLS, RVL_PROTO_UDP_ICP, RVL_PROTO_UDP_LOL, RVL_PROTO_UDP_SANANDREAS,
    /* 313 */ RVL_PROTO_UDP_MFNP, RVL_PROTO_UDP_FUNSHION, RVL_PROTO_UDP_QUIC,
    /* 316 */ RVL_PROTO_UDP_AVAST_DNS, RVL_PROTO_UDP_DB2, RVL_PROTO_UDP_NATPMP,
    /* 319 */ RVL_PROTO_UDP_GPRS_TUNNEL, RVL_PROTO_UDP_WECHAT, RVL_PROTO_UDP_NOCTION,
    /* 322 */ RVL_PROTO_UDP_ARMA_SERVER, RVL_PROTO_UDP_PLANETSIDE2, RVL_PROTO_UDP_RWTH_AACHEN,
    /* 325 */ RVL_PROTO_UDP_BMDP, RVL_PROTO_UDP_DOTA2, RVL_PROTO_UDP_LINE, RVL_PROTO_UDP_ZOOM,
    /* 329 */ RVL_PROTO_UDP_HEROES_GENERALS, RVL_PROTO_UDP_WARTHUNDER, RVL_PROTO_UDP_H1Z1,
    /* 332 */ RVL_PROTO_UDP_CS_GLOBAL_OFFENSIVE, RVL_PROTO_UDP_NTP_REFLECT,
    /* 334 */ RVL_PROTO_UDP_PUNKBUSTER, RVL_PROTO_UDP_ROBOCRAFT, RVL_PROTO_UDP_CISCO_SSLVPN,
    /* 337 */ RVL_PROTO_UDP_ACERCLOUD, RVL_PROTO_UDP_360CN, RVL_PROTO_UDP_WOLF_ET,
    /* 340 */ RVL_PROTO_UDP_KUGOU, RVL_PROTO_UDP_XUNLEI_JSQ, RVL_PROTO_UDP_KANKAN,
    /* 343 */ RVL_PROTO_UDP_QQPCMGR, RVL_PROTO_UDP_DIANPING, RVL_PROTO_UDP_XUNYOU,
    /* 346 */ RVL_PROTO_REJECTION, RVL_PROTO_MYSTERY_9000, RVL_PROTO_MYSTERY_PSPR,
    /* 349 */ RVL_PROTO_MYSTERY_8000, RVL_PROTO_MYSTERY_IG, RVL_PROTO_MYSTERY_CONN,
    /* 352 */ RVL_PROTO_MYSTERY_SYMANTEC, RVL_PROTO_MYSTERY_RXXF, RVL_PROTO_MYSTERY_100_STAR,
    /* 355 */ RVL_PROTO_UDP_MYSTERY_0D, RVL_PROTO_UDP_MYSTERY_99, RVL_PROTO_UDP_MYSTERY_8000,
    /* 358 */ RVL_PROTO_UDP_MYSTERY_45, RVL_PROTO_UDP_MYSTERY_0660, RVL_PROTO_UDP_MYSTERY_E9,
    /* 361 */ RVL_PROTO_UDP_MYSTERY_QQ, RVL_PROTO_UDP_MYSTERY_61_72, RVL_PROTO_UDP_MYSTERY_05,
    /* 364 */ RVL_PROTO_ICMP, RVL_PROTO_INVALID, RVL_PROTO_NO_PAYLOAD, RVL_PROTO_UNSUPPORTED,
    /* 368 */ RVL_PROTO_UNKNOWN, RVL_PROTO_LAST
} rvl_protocol_t;

// Categories, with the texts rvl_print_category gives them.
typedef enum {
    RVL_CATEGORY_WEB,            // "Web"
    RVL_CATEGORY_CHAT,           // "Chat"
    RVL_CATEGORY_MAIL,           // "Mail"
    RVL_CATEGORY_P2P,            // "P2P"
    RVL_CATEGORY_P2P_STRUCTURE,  // "P2P_Structure"
    RVL_CATEGORY_KEY_EXCHANGE,   // "Key_Exchange"
    RVL_CATEGORY_ECOMMERCE,      // "ECommerce"
    RVL_CATEGORY_GAMING,         // "Gaming"
    RVL_CATEGORY_ENCRYPT,        // "Encryption"
    RVL_CATEGORY_MONITORING,     // "Measurement"
    RVL_CATEGORY_NEWS,           // "News"
    RVL_CATEGORY_MALWARE,        // "Malware"
    RVL_CATEGORY_SECURITY,       // "Security"
    RVL_CATEGORY_ANTISPAM,       // "Antispam"
    RVL_CATEGORY_VOIP,           // "VOIP"
    RVL_CATEGORY_TUNNELLING,     // "Tunnelling"
    RVL_CATEGORY_NAT,            // "NAT_Traversal"
    RVL_CATEGORY_STREAMING,      // "Streaming"
    RVL_CATEGORY_SERVICES,       // "Services"
    RVL_CATEGORY_DATABASES,      // "Databases"
    RVL_CATEGORY_FILES,          // "File_Transfer"
    RVL_CATEGORY_REMOTE,         // "Remote_Access"
    RVL_CATEGORY_TELCO,          // "Telco_Services"
    RVL_CATEGORY_P2PTV,          // "P2PTV"
    RVL_CATEGORY_RCS,            // "Revision_Control"
    RVL_CATEGORY_LOGGING,        // "Logging"
    RVL_CATEGORY_PRINTING,       // "Printing"
    RVL_CATEGORY_TRANSLATION,    // "Translation"
    RVL_CATEGORY_CDN,            // "CDN"
    RVL_CATEGORY_CLOUD,          // "Cloud"
    RVL_CATEGORY_NOTIFICATION,   // "Notification"
    RVL_CATEGORY_SERIALISATION,  // "Serialisation"
    RVL_CATEGORY_BROADCAST,      // "Broadcast"
    RVL_CATEGORY_LOCATION,       // "Location"
    RVL_CATEGORY_CACHING,        // "Caching"
    RVL_CATEGORY_MOBILE_APP,     // "Mobile_App"
    RVL_CATEGORY_ICMP,           // "ICMP"
    RVL_CATEGORY_MIXED,          // "Mixed"
    RVL_CATEGORY_NOPAYLOAD,      // "No_Payload"
    RVL_CATEGORY_UNSUPPORTED,    // "Unsupported"
    RVL_CATEGORY_UNKNOWN,        // "Unknown"
    RVL_CATEGORY_NO_CATEGORY,    // "Uncategorised"
    RVL_CATEGORY_LAST            // end marker: "Invalid_Category"
} rvl_category_t;

// The printed name of a category; "Invalid_Category" for RVL_CATEGORY_LAST
// and any value outside the enumeration.
const char *rvl_print_category(rvl_category_t category);

// ---- observation record ----

// What the library keeps of one bidirectional flow. Index [d] is the
// direction, 0 or 1, as the caller numbers them for the whole flow.
// Payload words hold the first four payload bytes exactly in wire order
// (byte k of the payload is byte k of the word's storage), zero beyond a
// shorter payload.
typedef struct rvl {
    uint32_t payload[2];      // first four bytes of the recorded payload of d
    bool seen_syn[2];         // the sequence base of d is known
    uint32_t seqno[2];        // TCP: where d's first payload byte lies (host order)
    uint32_t observed[2];     // payload bytes counted for d (capped, see rvl_update_data)
    uint16_t server_port;     // host order; 0 while unknown
    uint16_t client_port;     // host order; 0 while unknown
    uint8_t trans_proto;      // IP protocol of the flow's first packet; 0 while unknown
    uint32_t payload_len[2];  // payload length of the recorded packet of d; 0: none
    uint32_t ips[2];          // IPv4 address that sends in d, network order; 0: unknown
} rvl_data_t;

// Byte count beyond which a direction's packets are no longer looked at.
#define RVL_OBSERVED_CAP (32u * 1024u)

// Clears every field.
void rvl_init_data(rvl_data_t *data);

// Folds one packet of the flow into the record, as direction dir (0 or 1).
// Returns 1 when the packet's payload became the recorded payload of dir,
// 0 otherwise (only counted, ignored, or dir out of range: then nothing at
// all changes).
int rvl_update_data(plover_packet_t *packet, rvl_data_t *data, uint8_t dir);

// The facts of a packet that the record reads, for a caller that has decoded
// them already (as the flow manager's packet view holds them): the same fold
// as rvl_update_data without decoding the packet again.
typedef struct rvl_packet_facts {
    plover_packet_t *packet;   // for the IPv4 header, read only when a payload is recorded
    uint32_t payload_length;   // trace_get_payload_length
    void *transport;           // trace_get_transport: the header, the protocol it reports
    uint8_t proto;             // (also where it gives no header) and the bytes from the header on
    uint32_t remaining;
} rvl_packet_facts_t;
int rvl_update_data_from(const rvl_packet_facts_t *facts, rvl_data_t *data, uint8_t dir);

// ---- modules ----

// A protocol module: one rule over the observation record.
typedef struct rvl_module {
    rvl_protocol_t protocol;
    rvl_category_t category;
    const char *name;
    uint8_t priority;   // lower is tried earlier
    bool (*rvl_callback)(rvl_data_t *data, struct rvl_module *module);
} rvl_module_t;

// 0 on success or on a repeated call, -1 on failure (also when no module
// could be registered at all).
int rvl_init_library(void);
// Drops the registrations; the library may be initialised again.
void rvl_free_library(void);

// The module that names the flow, a special record (ICMP, unknown TCP,
// unknown UDP, unsupported transport), or null when the library is not
// initialised or data is null.
rvl_module_t *rvl_guess_protocol(rvl_data_t *data);

// The module's category; RVL_CATEGORY_NO_CATEGORY for a null module.
rvl_category_t rvl_categorise(rvl_module_t *module);
// The name of a protocol carried by a registered module or special record,
// else "NULL".
const char *rvl_print(rvl_protocol_t proto);
// True when no registered module or special record carries proto.
bool rvl_is_protocol_inactive(rvl_protocol_t proto);

// Calls callback for every module registered for the transport (6 TCP,
// 17 UDP), in walk order: priorities ascending, registration order within
// one priority. Returns the number of modules visited.
int rvl_foreach_module(uint8_t transport,
                       void (*callback)(const rvl_module_t *module, void *user), void *user);

// Why a flow got its name: calls callback for every registered module of the
// flow's transport whose rule accepts the record, in walk order, so the first
// call is the module rvl_guess_protocol answers with. Returns how many
// accept it (0 for a flow no module names, ICMP or another transport, or
// before rvl_init_library). The record is not changed. rvl_guess_protocol
// itself stops at the first and costs nothing more for this.
int rvl_foreach_match(rvl_data_t *data, void (*callback)(const rvl_module_t *module, void *user), void *user);

// True between rvl_init_library's registrations and rvl_free_library.
extern bool init_called RAVELIN_DATA;

// The special records, set up by rvl_init_library; never in the walk.
extern rvl_module_t *rvl_icmp RAVELIN_DATA;          // ICMP and ICMPv6 flows
extern rvl_module_t *rvl_unknown_tcp RAVELIN_DATA;   // TCP flows no module matched
extern rvl_module_t *rvl_unknown_udp RAVELIN_DATA;   // UDP flows no module matched
extern rvl_module_t *rvl_unsupported RAVELIN_DATA;   // every other transport, or none seen

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop

#ifdef __cplusplus
// The registry's two priority maps, of the modules that judge TCP flows and
// UDP flows: C++ objects of the library's own class, whose insides stay the
// library's (rvl_foreach_module walks them for a caller).
class RVLModuleMap;
extern RVLModuleMap TCP_protocols RAVELIN_DATA __attribute__((visibility("default")));
extern RVLModuleMap UDP_protocols RAVELIN_DATA __attribute__((visibility("default")));
#endif

#endif
