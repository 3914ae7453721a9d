// Module tables through the real walk: each row is a record and the name the
// whole registry answers with, so that priorities and neighbouring rules are
// part of every case. An expected name written "!Name" asks only that the flow
// is not named Name (the answer then belongs to whatever else is registered).
#ifndef RVL_WALK_TEST_H
#define RVL_WALK_TEST_H

#include <gtest/gtest.h>

#include <string>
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
        return m ? m->name : "(null)";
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
