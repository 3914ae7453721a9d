// brindle: levelled debug output, memory pools, typed values and their
// containers, and file, path, time and process helpers.
#ifndef BRINDLE_H
#define BRINDLE_H

#include "brd_debug.h"
#include "brindle_version.h"
#include "brd_util.h"
#include "thash.h"
#include "tlist.h"
#include "ut.h"
#include "vaduze.h"
#include "xstr.h"

#endif
