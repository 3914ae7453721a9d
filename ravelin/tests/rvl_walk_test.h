// Module tables through the real walk: each row is a record and the name the
// whole registry answers with, so that priorities and neighbouring rules are
// part of every case. An expected name written "!Name" asks only that the flow
// is not named Name (the answer then belongs to whatever else is registered).
#ifndef RVL_WALK_TEST_H
#define RVL_WALK_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ravelin.h"
#include "rvl_module.h"
#include "rvl_record.h"

struct WalkRow {
    const char *what;
    rvl_data_t rec;
    const char *expected;
};

class WalkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rvl_init_library(), 0); }
    void TearDown() override { rvl_free_library(); }

    static std::string guess(const rvl_data_t &rec) {
        rvl_data_t d = rec;
        const rvl_module_t *m = rvl_guess_protocol(&d);
        walks_agree_near(rec);
        return m ? m->name : "(null)";
    }

    // The compiled walk answers as the plain one, for the record and for its
    // near misses: each port, length and payload byte moved by one, each
    // direction silenced (and its length alone set to zero), a length
    // beyond the longest the key tables tell apart, and the directions
    // swapped.
    static void walks_agree_near(const rvl_data_t &rec) {
        const RVLModuleMap *map = rec.trans_proto == 6 ? &TCP_protocols : rec.trans_proto == 17 ? &UDP_protocols : nullptr;
        if (!map) return;
        auto agree = [map](rvl_data_t d, const char *how) {
            rvl_data_t plain = d;
            const rvl_module_t *fast = map->first_match(&d);
            const rvl_module_t *slow = map->plain_first_match(&plain);
            EXPECT_EQ(fast ? fast->name : "(none)", slow ? slow->name : "(none)") << how;
        };
        agree(rec, "the record");
        for (int delta : {-1, 1}) {
            rvl_data_t d = rec;
            d.server_port = static_cast<uint16_t>(d.server_port + delta);
            agree(d, "server port moved");
            d = rec;
            d.client_port = static_cast<uint16_t>(d.client_port + delta);
            agree(d, "client port moved");
            for (int dir : {0, 1}) {
                d = rec;
                d.payload_len[dir] += delta;
                agree(d, "a length moved");
                for (int k = 0; k < 4; k++) {
                    d = rec;
                    reinterpret_cast<uint8_t *>(&d.payload[dir])[k] += delta;
                    agree(d, "a payload byte moved");
                }
            }
        }
        for (int dir : {0, 1}) {
            rvl_data_t d = rec;
            d.payload_len[dir] = 0;
            agree(d, "a length set to zero, its bytes kept");
            d.payload[dir] = 0;
            agree(d, "a direction silenced");
            d = rec;
            d.payload_len[dir] += RVLKeyTables<1>::kLongest;
            agree(d, "a length beyond the key tables");
        }
        rvl_data_t swapped = rec;
        std::swap(swapped.payload[0], swapped.payload[1]);
        std::swap(swapped.payload_len[0], swapped.payload_len[1]);
        std::swap(swapped.observed[0], swapped.observed[1]);
        std::swap(swapped.server_port, swapped.client_port);
        agree(swapped, "directions and ports swapped");
    }

    static void run(const std::vector<WalkRow> &rows) {
        for (const WalkRow &r : rows) {
            if (r.expected[0] == '!')
                EXPECT_NE(guess(r.rec), r.expected + 1) << r.what;
            else
                EXPECT_EQ(guess(r.rec), r.expected) << r.what;
        }
    }

    // No row is named as its expected name says.
    static void not_named(const std::vector<WalkRow> &rows) {
        for (const WalkRow &r : rows) EXPECT_NE(guess(r.rec), r.expected) << r.what;
    }

    // The registered module of that name (TCP, then UDP), or null.
    static rvl_module_t *module(const char *name) {
        for (const RVLModuleMap *map : {&TCP_protocols, &UDP_protocols})
            for (rvl_module_t *m : map->walk())
                if (std::string(m->name) == name) return m;
        return nullptr;
    }

    // The registered module of that name asked directly, past the walk.
    static bool rule(const char *name, rvl_data_t rec) {
        rvl_module_t *m = module(name);
        if (!m) {
            ADD_FAILURE() << name << " is not registered";
            return false;
        }
        return m->rvl_callback(&rec, m);
    }
};

#endif
