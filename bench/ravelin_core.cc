// The identification library's per-packet and per-flow costs:
// rvl_update_data on a realistic segment (with and without the capture
// layer's decoding in front of it) and rvl_guess_protocol on a mix of flows
// of the kinds a trace holds, plus the longest walk, which no module ends;
// and the compiled walk, which skips the modules whose conditions a record
// fails, beside the plain walk that asks every module in turn.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <plover.h>

#include "ravelin.h"
#include "rvl_module.h"

namespace {

void put16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}

// Ethernet, IPv4, TCP with a timestamp option, then an HTTP request: what a
// browser's first data segment looks like. Checksums are not needed here.
std::vector<uint8_t> http_segment(uint32_t seq) {
    const std::string request =
        "GET /index.html HTTP/1.1\r\nHost: www.example.org\r\nUser-Agent: bench/1.0\r\n"
        "Accept: text/html,application/xhtml+xml\r\nAccept-Encoding: gzip, deflate\r\n"
        "Connection: keep-alive\r\n\r\n";
    std::vector<uint8_t> f;
    for (int i = 0; i < 12; i++) f.push_back(uint8_t(i + 1));   // MAC addresses
    put16(f, 0x0800);
    const uint16_t total = uint16_t(20 + 32 + request.size());
    f.push_back(0x45);
    f.push_back(0);
    put16(f, total);
    put16(f, 1);
    put16(f, 0x4000);
    f.push_back(64);
    f.push_back(6);
    put16(f, 0);
    put32(f, 0x0a000001);
    put32(f, 0x0a000002);
    put16(f, 40000);
    put16(f, 80);
    put32(f, seq);
    put32(f, 77);
    f.push_back(8 << 4);   // 32-byte header
    f.push_back(0x18);     // PSH ACK
    put16(f, 502);
    put16(f, 0);
    put16(f, 0);
    const uint8_t options[] = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};
    f.insert(f.end(), options, options + sizeof(options));
    f.insert(f.end(), request.begin(), request.end());
    return f;
}

struct Packet {
    explicit Packet(const std::vector<uint8_t> &frame) : bytes(frame), packet(trace_create_packet()) {
        load();
    }
    ~Packet() { trace_destroy_packet(packet); }
    // as a reader's read does: the frame is new, nothing is decoded yet
    void load() { trace_construct_packet(packet, TRACE_TYPE_ETH, bytes.data(), uint16_t(bytes.size())); }
    std::vector<uint8_t> bytes;
    plover_packet_t *packet;
};

void BM_construct_packet(benchmark::State &state) {
    Packet p(http_segment(1001));
    for (auto _ : state) {
        p.load();
        benchmark::DoNotOptimize(p.packet);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_construct_packet);

// A flow's first data segment: decoded and recorded.
void BM_update_first_payload(benchmark::State &state) {
    Packet p(http_segment(1001));
    rvl_data_t rec;
    for (auto _ : state) {
        p.load();
        rvl_init_data(&rec);
        benchmark::DoNotOptimize(rvl_update_data(p.packet, &rec, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_update_first_payload);

// Every later segment of a flow: decoded, counted, not recorded.
void BM_update_later_segment(benchmark::State &state) {
    Packet first(http_segment(1001));
    Packet later(http_segment(90001));
    rvl_data_t rec;
    rvl_init_data(&rec);
    rvl_update_data(first.packet, &rec, 0);
    for (auto _ : state) {
        later.load();
        rec.observed[0] = 0;   // stay below the byte cap
        benchmark::DoNotOptimize(rvl_update_data(later.packet, &rec, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_update_later_segment);

// The library's own share: the capture layer's answers are already cached.
void BM_update_decoded(benchmark::State &state) {
    Packet p(http_segment(1001));
    rvl_data_t rec;
    rvl_init_data(&rec);
    rvl_update_data(p.packet, &rec, 0);
    for (auto _ : state) {
        rec.observed[0] = 0;
        benchmark::DoNotOptimize(rvl_update_data(p.packet, &rec, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_update_decoded);

rvl_data_t record(uint8_t proto, uint16_t server, std::vector<uint8_t> out, uint32_t out_len,
                  std::vector<uint8_t> in, uint32_t in_len) {
    rvl_data_t d;
    rvl_init_data(&d);
    d.trans_proto = proto;
    d.server_port = server;
    d.client_port = 40000;
    out.resize(4, 0);
    in.resize(4, 0);
    memcpy(&d.payload[0], out.data(), 4);
    memcpy(&d.payload[1], in.data(), 4);
    d.payload_len[0] = out_len;
    d.payload_len[1] = in_len;
    // the bytes counted, as rvl_update_data counts them: without them every
    // flow would be one without payload, named before any walk
    d.observed[0] = out_len;
    d.observed[1] = in_len;
    return d;
}

std::vector<uint8_t> text(const char *t) { return std::vector<uint8_t>(t, t + strlen(t)); }

// Roughly the shape of a campus trace: mostly web and TLS, some mail, a
// share of flows nothing names, UDP and ICMP.
std::vector<rvl_data_t> flow_mix() {
    return {
        record(6, 80, text("GET "), 400, text("HTTP"), 1448),
        record(6, 443, {0x16, 0x03, 0x01, 0x02}, 517, {0x16, 0x03, 0x03, 0x00}, 1448),
        record(6, 443, {0x16, 0x03, 0x01, 0x02}, 517, {0x16, 0x03, 0x03, 0x00}, 1448),
        record(6, 8443, {0x16, 0x03, 0x01, 0x02}, 517, {0x16, 0x03, 0x03, 0x00}, 1448),
        record(6, 25, text("EHLO"), 20, text("220 "), 40),
        record(6, 110, text("USER"), 12, text("+OK "), 30),
        record(6, 8888, text("GET "), 300, text("HTTP"), 1448),
        record(6, 5000, {0x7e, 0x01, 0x7e, 0x02}, 90, {0x11, 0x22, 0x33, 0x44}, 90),
        record(6, 25, text("EHLO"), 20, {}, 0),
        record(17, 53, {0x12, 0x34, 0x01, 0x00}, 30, {0x12, 0x34, 0x81, 0x80}, 46),
        record(1, 0, {}, 0, {}, 0),
    };
}

void BM_guess_mix(benchmark::State &state) {
    rvl_init_library();
    std::vector<rvl_data_t> flows = flow_mix();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rvl_guess_protocol(&flows[i]));
        if (++i == flows.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    rvl_free_library();
}
BENCHMARK(BM_guess_mix);

// A TCP flow no module names walks every TCP module.
void BM_guess_unknown_tcp(benchmark::State &state) {
    rvl_init_library();
    rvl_data_t d = record(6, 5000, {0x7e, 0x01, 0x7e, 0x02}, 90, {0x11, 0x22, 0x33, 0x44}, 90);
    int modules = rvl_foreach_module(6, nullptr, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(rvl_guess_protocol(&d));
    state.SetItemsProcessed(state.iterations());
    state.counters["modules"] = modules;
    rvl_free_library();
}
BENCHMARK(BM_guess_unknown_tcp);

// A DNS exchange: the module that names it comes well into the UDP walk.
void BM_guess_dns(benchmark::State &state) {
    rvl_init_library();
    rvl_data_t d = record(17, 53, {0x12, 0x34, 0x01, 0x00}, 30, {0x12, 0x34, 0x81, 0x80}, 46);
    for (auto _ : state) benchmark::DoNotOptimize(rvl_guess_protocol(&d));
    state.SetItemsProcessed(state.iterations());
    rvl_free_library();
}
BENCHMARK(BM_guess_dns);

// A UDP flow no module names walks every UDP module.
void BM_guess_unknown_udp(benchmark::State &state) {
    rvl_init_library();
    rvl_data_t d = record(17, 5000, {0x7e, 0x01, 0x7e, 0x02}, 90, {0x11, 0x22, 0x33, 0x44}, 90);
    int modules = rvl_foreach_module(17, nullptr, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(rvl_guess_protocol(&d));
    state.SetItemsProcessed(state.iterations());
    state.counters["modules"] = modules;
    rvl_free_library();
}
BENCHMARK(BM_guess_unknown_udp);

// The mix and the flows no module names, through one walk or the other.
std::vector<rvl_data_t> walk_mix() {
    std::vector<rvl_data_t> flows = flow_mix();
    flows.pop_back();  // the ICMP flow walks no map
    flows.push_back(record(6, 5000, {0x7e, 0x01, 0x7e, 0x02}, 90, {0x11, 0x22, 0x33, 0x44}, 90));
    flows.push_back(record(17, 5000, {0x7e, 0x01, 0x7e, 0x02}, 90, {0x11, 0x22, 0x33, 0x44}, 90));
    return flows;
}

template <bool compiled>
void BM_walk(benchmark::State &state) {
    rvl_init_library();
    std::vector<rvl_data_t> flows = walk_mix();
    size_t i = 0;
    for (auto _ : state) {
        rvl_data_t *d = &flows[i];
        const RVLModuleMap &map = d->trans_proto == 6 ? TCP_protocols : UDP_protocols;
        benchmark::DoNotOptimize(compiled ? map.first_match(d) : map.plain_first_match(d));
        if (++i == flows.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    rvl_free_library();
}
void BM_guess_walk_plain(benchmark::State &state) { BM_walk<false>(state); }
void BM_guess_walk_compiled(benchmark::State &state) { BM_walk<true>(state); }
BENCHMARK(BM_guess_walk_plain);
BENCHMARK(BM_guess_walk_compiled);

}  // namespace

BENCHMARK_MAIN();
