// tsl_match_packet_to_flow with many live flows: the lookup of an existing
// flow (the common case) and the creation of a new one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "plover.h"
#include "tessel.h"

namespace {

// An Ethernet/IPv4/UDP frame of flow i (client 10.x.y.z, server 192.0.2.*:53).
std::vector<uint8_t> frame(uint64_t i) {
    std::vector<uint8_t> f(14 + 20 + 8 + 16, 0);
    f[12] = 0x08;
    uint8_t *ip = f.data() + 14, *udp = ip + 20;
    ip[0] = 0x45;
    ip[3] = uint8_t(f.size() - 14);
    ip[8] = 64;
    ip[9] = 17;
    uint8_t client[4] = {10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
    uint8_t server[4] = {192, 0, 2, uint8_t(1 + i % 200)};
    std::memcpy(ip + 12, client, 4);
    std::memcpy(ip + 16, server, 4);
    uint16_t cport = uint16_t(1024 + (i >> 24));
    udp[0] = uint8_t(cport >> 8);
    udp[1] = uint8_t(cport);
    udp[3] = 53;
    udp[5] = uint8_t(8 + 16);
    return f;
}

struct Packets {
    std::vector<plover_packet_t *> p;
    explicit Packets(uint64_t n, uint64_t first = 0) {
        for (uint64_t i = 0; i < n; i++) {
            plover_packet_t *pkt = trace_create_packet();
            std::vector<uint8_t> f = frame(first + i);
            trace_construct_packet(pkt, TRACE_TYPE_ETH, f.data(), uint16_t(f.size()));
            p.push_back(pkt);
        }
    }
    ~Packets() {
        for (plover_packet_t *pkt : p) trace_destroy_packet(pkt);
    }
};

void drain() {
    while (Flow *f = tsl_expire_next_flow(0, true)) tsl_release_flow(f);
}

// Looks up existing flows, visiting them in a scattered order.
void BM_MatchExisting(benchmark::State &state) {
    uint64_t flows = uint64_t(state.range(0));
    Packets pk(flows);
    bool is_new;
    for (plover_packet_t *p : pk.p) tsl_match_packet_to_flow(p, 0, &is_new);
    uint64_t i = 0;
    for (auto _ : state) {
        i = (i + 7919) % flows;
        benchmark::DoNotOptimize(tsl_match_packet_to_flow(pk.p[i], 0, &is_new));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    drain();
}
BENCHMARK(BM_MatchExisting)->Arg(1000)->Arg(100000)->Arg(1000000);

// Creates flows into a table that already holds many.
void BM_MatchNew(benchmark::State &state) {
    uint64_t live = uint64_t(state.range(0));
    Packets base(live);
    bool is_new;
    for (plover_packet_t *p : base.p) tsl_match_packet_to_flow(p, 0, &is_new);
    Packets fresh(100000, live);
    size_t i = 0;
    for (auto _ : state) {
        if (i == fresh.p.size()) {
            state.PauseTiming();
            // take the created flows out again so the table size stays put
            drain();
            for (plover_packet_t *p : base.p) tsl_match_packet_to_flow(p, 0, &is_new);
            i = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(tsl_match_packet_to_flow(fresh.p[i++], 0, &is_new));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    drain();
}
BENCHMARK(BM_MatchNew)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
