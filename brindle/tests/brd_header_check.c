/* The public headers compile as C11, and the macros expand there. */
#include "brindle.h"

int brd_header_check_c(void);
int brd_header_check_c(void) {
    vaduze *mm = vaduze_create();
    ut *h = ut_new_utthash(NULL, mm);
    uth_path_create(h, "a", "b");
    int found = uth_path_get(h, "a", "b") != NULL;
    char *s = vaduze_sprintf(mm, "%d", 7);
    found = found && s[0] == '7' && dbg(99, "never printed\n") >= 0;
    vaduze_destroy(mm);
    return found;
}
