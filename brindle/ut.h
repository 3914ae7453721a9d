// ut: the universal value. One record holds a pointer, boolean, 32-bit signed
// or unsigned integer, double, string, list of values, hash of values, null or
// error, with conversions between them, rendering as text and helpers that
// build trees of nested hashes and lists. Every value lives in a memory pool,
// given explicitly or implied by any value already in it.
#ifndef UT_H
#define UT_H

#include <stdbool.h>
#include <stdint.h>

#include "thash.h"
#include "tlist.h"
#include "xstr.h"

// The library is built with hidden visibility: what is declared from here on
// is its interface, and exported.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    T_PTR = 0,
    T_BOOL = 1,
    T_INT = 2,
    T_UINT = 3,
    T_DOUBLE = 4,
    T_STRING = 5,
    T_LIST = 6,
    T_HASH = 7,
    T_NULL = 8,
    T_ERR = 9
} ut_type;

typedef struct ut_err {
    int code;
    char *msg;   // never null
    char *data;  // may be null
} ut_err;

typedef union ut_as {
    bool as_bool;
    int32_t as_int;
    uint32_t as_uint;
    double as_double;
    xstr *as_xstr;
    tlist *as_tlist;  // of values, freed through ut_free
    thash *as_thash;  // text keys, values freed through ut_free
    void *as_ptr;
    ut_err *as_err;
} ut_as;

typedef struct ut {
    ut_type type;
    ut_as d;
} ut;

// Constructors; mm is the pool or any allocation in it.
ut *ut_new_ptr(void *ptr, void *mm);
ut *ut_new_bool(bool b, void *mm);
ut *ut_new_int(int32_t i, void *mm);
ut *ut_new_uint(uint32_t u, void *mm);
ut *ut_new_double(double d, void *mm);
ut *ut_new_char(const char *s, void *mm);  // copies s; null means ""
ut *ut_new_xstr(xstr *xs, void *mm);       // adopts xs, or a new empty string
ut *ut_new_uttlist(tlist *l, void *mm);    // adopts a list of values, or a new empty one
ut *ut_new_tlist(const tlist *texts, void *mm);    // a list value of string copies
ut *ut_new_utthash(thash *h, void *mm);    // adopts a text-keyed hash of values, or a new one
ut *ut_new_thash(const thash *texts, void *mm);    // a hash value of string copies, same keys
ut *ut_new_null(void *mm);
ut *ut_new_err(int code, const char *msg, const char *data, void *mm);
// A deep copy of v in the pool of mm (a PTR value copies the pointer only).
ut *ut_copy(const ut *v, void *mm);

// Readers; a null value gives false, 0, null or "".
bool ut_bool(const ut *v);
int32_t ut_int(const ut *v);
uint32_t ut_uint(const ut *v);
double ut_double(const ut *v);
// The value as text, in the value's pool (a STRING gives its own xstr).
xstr *ut_xstr(ut *v);
const char *ut_char(ut *v);
// A LIST's own list; for a HASH a new list sharing its values (the list does
// not free them); otherwise a new empty list.
tlist *ut_tlist(ut *v);
// A HASH's own table; otherwise a new empty table.
thash *ut_thash(ut *v);
// The stored pointer for PTR, STRING, LIST and HASH; else the scalar's address.
void *ut_ptr(ut *v);
int ut_errcode(const ut *v);

// Releases a value and everything it owns. Takes void * so that it serves as
// the free function of lists and tables.
void ut_free(void *v);

// Hash helpers: h must be a T_HASH value, else they do nothing and return null.
ut *uth_get(ut *h, const char *key);
ut *uth_set(ut *h, const char *key, ut *value);
ut *uth_set_null(ut *h, const char *key);
ut *uth_set_bool(ut *h, const char *key, bool b);
ut *uth_set_int(ut *h, const char *key, int32_t i);
ut *uth_set_uint(ut *h, const char *key, uint32_t u);
ut *uth_set_double(ut *h, const char *key, double d);
ut *uth_set_char(ut *h, const char *key, const char *s);
ut *uth_set_xstr(ut *h, const char *key, xstr *xs);
ut *uth_set_tlist(ut *h, const char *key, tlist *l);
ut *uth_set_thash(ut *h, const char *key, thash *t);
ut *uth_set_ptr(ut *h, const char *key, void *ptr);
// Stores copies of b's entries in a; returns a.
ut *uth_merge(ut *a, ut *b);
// Key lists end with a null or empty key; the macros add the null.
ut *uth_path_get_(ut *value, const char *key, ...);
ut *uth_path_create_(ut *h, const char *key, ...);
#define uth_path_get(v, ...) uth_path_get_((v), __VA_ARGS__, (const char *)0)
#define uth_path_create(h, ...) uth_path_create_((h), __VA_ARGS__, (const char *)0)

// List helpers: list must be a T_LIST value, else nothing is added and they
// return null. Each builds the value in the list's pool and appends it.
ut *utl_add(ut *list, ut *value);
ut *utl_add_null(ut *list);
ut *utl_add_bool(ut *list, bool b);
ut *utl_add_int(ut *list, int32_t i);
ut *utl_add_uint(ut *list, uint32_t u);
ut *utl_add_double(ut *list, double d);
ut *utl_add_char(ut *list, const char *s);
ut *utl_add_xstr(ut *list, xstr *xs);
ut *utl_add_tlist(ut *list, tlist *l);
ut *utl_add_thash(ut *list, thash *t);
ut *utl_add_ptr(ut *list, void *ptr);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif
