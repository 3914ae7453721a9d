// Typed values: constructors, conversions, rendering, and the helpers that
// build and walk trees of hashes and lists. Containers of values own them:
// lists and tables of values free their elements through ut_free.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brd_internal.h"
#include "ut.h"
#include "vaduze.h"

namespace {

// Zeroed memory leaves the union's pointers null until the constructor fills one in, which is why
// readers test as_xstr, as_tlist and the others before following them.
ut *make(ut_type type, void *mm) {
    ut *v = (ut *)vaduze_zalloc(mm, sizeof(ut));
    v->type = type;
    return v;
}

bool is_hash(const ut *v) { return v && v->type == T_HASH; }
bool is_list(const ut *v) { return v && v->type == T_LIST; }

// With null functions, the true mode flag selects text hashing and comparison; ut_free makes the
// table the owner of its values.
thash *new_value_table(void *mm) { return thash_create(nullptr, nullptr, ut_free, true, mm); }

// Doubles out of range go to the nearest limit, NaN to 0.
int32_t double_to_int(double d) {
    // NaN fails both range tests below and would reach the cast, whose result is undefined for it.
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    // The cast drops the fraction: 3.9 gives 3 and -3.9 gives -3.
    return (int32_t)d;
}

uint32_t double_to_uint(double d) {
    if (std::isnan(d) || d <= 0.0) return 0;
    if (d >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)d;
}

// Reads the leading number and ignores what follows: "12abc" gives 12 and "abc" gives 0. strtol
// saturates at the limits of long, and the tests then narrow that to 32 bits, so "3000000000"
// gives INT32_MAX.
int32_t text_to_int(const char *s) {
    long n = strtol(s, nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return (int32_t)n;
}

uint32_t text_to_uint(const char *s) {
    while (isspace((unsigned char)*s)) s++;
    // strtoul accepts a minus sign and negates in unsigned arithmetic, so "-5" would become a huge
    // number; negative text gives 0 instead.
    if (*s == '-') return 0;
    unsigned long n = strtoul(s, nullptr, 10);
    return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

// Covers a T_STRING value with no xstr, or an xstr with no buffer, so callers can use the result
// without a null test.
const char *text_of(const ut *v) { return v->d.as_xstr && v->d.as_xstr->s ? v->d.as_xstr->s : ""; }

void append_scalar(xstr *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append_scalar(xstr *out, const char *fmt, ...) {
    // vsnprintf cuts the text to fit, so one call appends at most 8191 characters. T_STRING text
    // bypasses this buffer and is not cut.
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    xstr_append(out, buf);
}

// Appends to out and recurses into containers. A space follows each element, the last included: a
// list of 1 and 2 gives "1 2 ", and a hash with a = 1 gives "a: 1 ". T_NULL adds nothing.
void render(const ut *v, xstr *out) {
    switch (v->type) {
    case T_PTR:
        append_scalar(out, "%p", v->d.as_ptr);
        break;
    case T_BOOL:
        xstr_append(out, v->d.as_bool ? "true" : "false");
        break;
    case T_INT:
        append_scalar(out, "%d", (int)v->d.as_int);
        break;
    case T_UINT:
        append_scalar(out, "%u", (unsigned int)v->d.as_uint);
        break;
    case T_DOUBLE:
        append_scalar(out, "%g", v->d.as_double);
        break;
    case T_STRING:
        xstr_append(out, text_of(v));
        break;
    case T_LIST:
        if (v->d.as_tlist)
            for (tlist_item *it = v->d.as_tlist->head; it; it = it->next) {
                if (it->value) render((const ut *)it->value, out);
                xstr_append_char(out, ' ');
            }
        break;
    case T_HASH:
        if (v->d.as_thash)
            for (thash_entry *e = v->d.as_thash->first; e; e = e->next) {
                xstr_append(out, (const char *)e->key);
                xstr_append(out, ": ");
                if (e->value) render((const ut *)e->value, out);
                xstr_append_char(out, ' ');
            }
        break;
    case T_ERR: {
        const ut_err *err = v->d.as_err;
        if (err && err->data)
            append_scalar(out, "#%d: %s (%s)", err->code, err->msg, err->data);
        else if (err)
            append_scalar(out, "#%d: %s", err->code, err->msg);
        break;
    }
    default:
        break;
    }
}

// Gives ut_copy the signature that thash_merge expects of its copy function.
void *copy_value(void *value, void *mm) { return ut_copy((const ut *)value, mm); }

// The key's current value when it has the wanted type.
ut *holding(ut *h, const char *key, ut_type type) {
    ut *v = uth_get(h, key);
    return v && v->type == type ? v : nullptr;
}

}  // namespace

extern "C" {

ut *ut_new_ptr(void *ptr, void *mm) {
    ut *v = make(T_PTR, mm);
    v->d.as_ptr = ptr;
    return v;
}

ut *ut_new_bool(bool b, void *mm) {
    ut *v = make(T_BOOL, mm);
    v->d.as_bool = b;
    return v;
}

ut *ut_new_int(int32_t i, void *mm) {
    ut *v = make(T_INT, mm);
    v->d.as_int = i;
    return v;
}

ut *ut_new_uint(uint32_t u, void *mm) {
    ut *v = make(T_UINT, mm);
    v->d.as_uint = u;
    return v;
}

ut *ut_new_double(double d, void *mm) {
    ut *v = make(T_DOUBLE, mm);
    v->d.as_double = d;
    return v;
}

ut *ut_new_char(const char *s, void *mm) {
    ut *v = make(T_STRING, mm);
    // The text is allocated with v as the pool argument, so it shares the pool of its value.
    v->d.as_xstr = xstr_create(s ? s : "", v);
    return v;
}

ut *ut_new_xstr(xstr *xs, void *mm) {
    ut *v = make(T_STRING, mm);
    // An adopted xs belongs to the value from here on: ut_free releases it, so the caller must
    // not.
    v->d.as_xstr = xs ? xs : xstr_create("", v);
    return v;
}

// Adoption overwrites the list's free function, so its elements must be ut values that nothing
// else frees. The list ut_tlist builds from a hash must not be passed here: the hash and the list
// would both free the same values.
ut *ut_new_uttlist(tlist *l, void *mm) {
    ut *v = make(T_LIST, mm);
    if (l)
        l->free_func = ut_free;
    else
        l = tlist_create(ut_free, v);
    v->d.as_tlist = l;
    return v;
}

// Null texts gives an empty list. A null item becomes an empty string, so the element count is
// kept.
ut *ut_new_tlist(const tlist *texts, void *mm) {
    ut *v = ut_new_uttlist(nullptr, mm);
    if (texts)
        for (tlist_item *it = texts->head; it; it = it->next)
            tlist_push(v->d.as_tlist, ut_new_char((const char *)it->value, v));
    return v;
}

// As with lists, adoption makes the table free its values through ut_free, so they must be ut
// values owned by no other container.
ut *ut_new_utthash(thash *h, void *mm) {
    ut *v = make(T_HASH, mm);
    if (h)
        h->free_func = ut_free;
    else
        h = new_value_table(v);
    v->d.as_thash = h;
    return v;
}

ut *ut_new_thash(const thash *texts, void *mm) {
    ut *v = ut_new_utthash(nullptr, mm);
    // The keys are passed on as text, which is valid only for a table in text-key mode; a
    // pointer-keyed table gives an empty hash.
    if (texts && texts->strings_mode)
        for (thash_entry *e = texts->first; e; e = e->next)
            thash_set(v->d.as_thash, e->key, ut_new_char((const char *)e->value, v));
    return v;
}

ut *ut_new_null(void *mm) { return make(T_NULL, mm); }

ut *ut_new_err(int code, const char *msg, const char *data, void *mm) {
    ut *v = make(T_ERR, mm);
    ut_err *err = (ut_err *)vaduze_alloc(v, sizeof(ut_err));
    err->code = code;
    // A null msg is stored as "" to keep the promise that msg is non-null, while a null data stays
    // null because vaduze_strdup passes null through.
    err->msg = vaduze_strdup(v, msg ? msg : "");
    err->data = vaduze_strdup(v, data);
    v->d.as_err = err;
    return v;
}

// Containers are copied recursively. Each child is built with the new container c as its pool
// argument, so the whole copy lands in the pool of mm and shares no nested value with v.
ut *ut_copy(const ut *v, void *mm) {
    if (!v) return nullptr;
    switch (v->type) {
    case T_STRING:
        return ut_new_char(text_of(v), mm);
    case T_LIST: {
        ut *c = ut_new_uttlist(nullptr, mm);
        if (v->d.as_tlist)
            for (tlist_item *it = v->d.as_tlist->head; it; it = it->next)
                if (it->value) tlist_push(c->d.as_tlist, ut_copy((const ut *)it->value, c));
        return c;
    }
    case T_HASH: {
        ut *c = ut_new_utthash(nullptr, mm);
        if (v->d.as_thash)
            for (thash_entry *e = v->d.as_thash->first; e; e = e->next)
                thash_set(c->d.as_thash, e->key, ut_copy((const ut *)e->value, c));
        return c;
    }
    case T_ERR:
        if (v->d.as_err) return ut_new_err(v->d.as_err->code, v->d.as_err->msg, v->d.as_err->data, mm);
        // An error without a record is copied as one, and ut_errcode gives 0 for both.
        return make(T_ERR, mm);
    default: {
        ut *c = make(v->type, mm);
        // Scalars are held in the union itself, so copying it is enough; for T_PTR both values
        // then refer to the same target.
        c->d = v->d;
        return c;
    }
    }
}

bool ut_bool(const ut *v) {
    if (!v) return false;
    switch (v->type) {
    case T_BOOL:
        return v->d.as_bool;
    case T_INT:
        return v->d.as_int != 0;
    case T_UINT:
        return v->d.as_uint != 0;
    case T_DOUBLE:
        return v->d.as_double != 0.0;  // NaN is true
    case T_STRING: {
        const char *s = text_of(v);
        // The words must match exactly, in lower case. Other text counts as true when it starts
        // with a nonzero integer: "12" is true, while "0", "no" and "Yes" are false.
        if (!strcmp(s, "yes") || !strcmp(s, "true")) return true;
        return ut_int(v) != 0;
    }
    case T_LIST:
        return tlist_size(v->d.as_tlist) > 0;
    case T_HASH:
        return thash_count(v->d.as_thash) != 0;
    default:
        return false;
    }
}

int32_t ut_int(const ut *v) {
    if (!v) return 0;
    switch (v->type) {
    case T_INT:
        return v->d.as_int;
    case T_UINT:
        // The test is made in unsigned arithmetic before narrowing, so 4000000000 gives INT32_MAX
        // rather than a negative number.
        return v->d.as_uint > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)v->d.as_uint;
    case T_DOUBLE:
        return double_to_int(v->d.as_double);
    case T_STRING:
        return text_to_int(text_of(v));
    default:
        return 0;
    }
}

uint32_t ut_uint(const ut *v) {
    if (!v) return 0;
    switch (v->type) {
    case T_INT:
        // Without the test, -1 would convert to 4294967295.
        return v->d.as_int < 0 ? 0 : (uint32_t)v->d.as_int;
    case T_UINT:
        return v->d.as_uint;
    case T_DOUBLE:
        return double_to_uint(v->d.as_double);
    case T_STRING:
        return text_to_uint(text_of(v));
    default:
        return 0;
    }
}

double ut_double(const ut *v) {
    if (!v) return 0.0;
    switch (v->type) {
    case T_INT:
        // A double holds every 32-bit integer exactly, so neither integer case loses precision.
        return v->d.as_int;
    case T_UINT:
        return v->d.as_uint;
    case T_DOUBLE:
        return v->d.as_double;
    case T_STRING:
        return strtod(text_of(v), nullptr);
    default:
        return 0.0;
    }
}

// For a T_STRING the result is the value's own text, and edits to it change the value. For other
// types each call renders a new xstr that v does not keep, so ut_free on v does not release it; it
// lasts until it is freed or the pool is destroyed.
xstr *ut_xstr(ut *v) {
    if (!v) return nullptr;
    if (v->type == T_STRING) {
        // The new string is stored in the value so that later edits through the returned pointer
        // are not lost.
        if (!v->d.as_xstr) v->d.as_xstr = xstr_create("", v);
        return v->d.as_xstr;
    }
    xstr *out = xstr_create("", v);
    render(v, out);
    return out;
}

const char *ut_char(ut *v) {
    xstr *xs = ut_xstr(v);
    return xs && xs->s ? xs->s : "";
}

tlist *ut_tlist(ut *v) {
    if (!v) return nullptr;
    if (v->type == T_LIST) return v->d.as_tlist;
    if (v->type == T_HASH) {
        // the values stay the hash's: this list must not free them
        tlist *l = tlist_create(nullptr, v);
        if (v->d.as_thash)
            for (thash_entry *e = v->d.as_thash->first; e; e = e->next) tlist_push(l, e->value);
        // The list is a snapshot: later additions to the hash do not appear in it, and its
        // pointers dangle once the hash frees those values.
        return l;
    }
    // This list is not attached to v, so pushing to it leaves v unchanged.
    return tlist_create(ut_free, v);
}

thash *ut_thash(ut *v) {
    if (!v) return nullptr;
    if (v->type == T_HASH) return v->d.as_thash;
    // Like the fallback list of ut_tlist, this table is detached: entries set in it do not reach
    // v.
    return new_value_table(v);
}

void *ut_ptr(ut *v) {
    if (!v) return nullptr;
    switch (v->type) {
    case T_PTR:
    case T_STRING:
    case T_LIST:
    case T_HASH:
        // The union's members share one address, so as_ptr reads whichever pointer the type
        // stored.
        return v->d.as_ptr;
    default:
        // This points inside v itself, so it is valid only as long as v is.
        return &v->d;
    }
}

int ut_errcode(const ut *v) { return v && v->type == T_ERR && v->d.as_err ? v->d.as_err->code : 0; }

// Contents go before the record, since the record holds the pointers to them. For containers,
// tlist_free and the table's free function lead back here for each element, which releases the
// whole tree. The target of a T_PTR is left alone.
void ut_free(void *p) {
    ut *v = (ut *)p;
    if (!v) return;
    switch (v->type) {
    case T_STRING:
        xstr_free(v->d.as_xstr);
        break;
    case T_LIST:
        tlist_free(v->d.as_tlist);
        break;
    case T_HASH:
        thash_free(v->d.as_thash);
        break;
    case T_ERR:
        if (v->d.as_err) {
            vaduze_free(v->d.as_err->msg);
            // data may be null, and vaduze_free stops the process on null.
            if (v->d.as_err->data) vaduze_free(v->d.as_err->data);
            vaduze_free(v->d.as_err);
        }
        break;
    default:
        break;
    }
    vaduze_free(v);
}

ut *uth_get(ut *h, const char *key) {
    if (!is_hash(h) || !key) return nullptr;
    return (ut *)thash_get(h->d.as_thash, key);
}

ut *uth_set(ut *h, const char *key, ut *value) {
    // A null value is refused here because thash_set would take it as a request to remove the key.
    // After success the hash owns value; on a null return the caller still does.
    if (!is_hash(h) || !key || !value) return nullptr;
    thash_set(h->d.as_thash, key, value);
    return value;
}

ut *uth_set_null(ut *h, const char *key) {
    if (!is_hash(h) || !key) return nullptr;
    // This and the setters below reuse the record when the key already holds the wanted type, so
    // pointers to that value stay good. A value of another type is freed and replaced through
    // uth_set.
    if (ut *v = holding(h, key, T_NULL)) return v;
    return uth_set(h, key, ut_new_null(h));
}

ut *uth_set_bool(ut *h, const char *key, bool b) {
    if (!is_hash(h) || !key) return nullptr;
    if (ut *v = holding(h, key, T_BOOL)) {
        v->d.as_bool = b;
        return v;
    }
    return uth_set(h, key, ut_new_bool(b, h));
}

ut *uth_set_int(ut *h, const char *key, int32_t i) {
    if (!is_hash(h) || !key) return nullptr;
    if (ut *v = holding(h, key, T_INT)) {
        v->d.as_int = i;
        return v;
    }
    return uth_set(h, key, ut_new_int(i, h));
}

ut *uth_set_uint(ut *h, const char *key, uint32_t u) {
    if (!is_hash(h) || !key) return nullptr;
    if (ut *v = holding(h, key, T_UINT)) {
        v->d.as_uint = u;
        return v;
    }
    return uth_set(h, key, ut_new_uint(u, h));
}

ut *uth_set_double(ut *h, const char *key, double d) {
    if (!is_hash(h) || !key) return nullptr;
    if (ut *v = holding(h, key, T_DOUBLE)) {
        v->d.as_double = d;
        return v;
    }
    return uth_set(h, key, ut_new_double(d, h));
}

ut *uth_set_ptr(ut *h, const char *key, void *ptr) {
    if (!is_hash(h) || !key) return nullptr;
    if (ut *v = holding(h, key, T_PTR)) {
        v->d.as_ptr = ptr;
        return v;
    }
    return uth_set(h, key, ut_new_ptr(ptr, h));
}

ut *uth_set_char(ut *h, const char *key, const char *s) {
    if (!is_hash(h) || !key) return nullptr;
    if (ut *v = holding(h, key, T_STRING)) {
        if (v->d.as_xstr)
            xstr_set(v->d.as_xstr, s ? s : "");
        else
            v->d.as_xstr = xstr_create(s, v);
        return v;
    }
    return uth_set(h, key, ut_new_char(s, h));
}

// The container setters adopt the given container; the one already held is
// kept as it is, and null empties what is held.
ut *uth_set_xstr(ut *h, const char *key, xstr *xs) {
    if (!is_hash(h) || !key) return nullptr;
    if (ut *v = holding(h, key, T_STRING)) {
        // This test must come before the free: setting the string already held would otherwise
        // release it and then store the dead pointer. It also ends the case where both are null.
        if (xs == v->d.as_xstr) return v;
        if (!xs) {
            xstr_set(v->d.as_xstr, "");
            return v;
        }
        xstr_free(v->d.as_xstr);
        v->d.as_xstr = xs;
        return v;
    }
    return uth_set(h, key, ut_new_xstr(xs, h));
}

ut *uth_set_tlist(ut *h, const char *key, tlist *l) {
    if (!is_hash(h) || !key) return nullptr;
    if (ut *v = holding(h, key, T_LIST)) {
        if (l == v->d.as_tlist) return v;
        if (!l) {
            // Flushing frees the elements but keeps the list record, so pointers to the list
            // itself remain usable.
            tlist_flush(v->d.as_tlist);
            return v;
        }
        // The old list goes with all its elements, so l must not belong to a value inside it.
        tlist_free(v->d.as_tlist);
        l->free_func = ut_free;
        v->d.as_tlist = l;
        return v;
    }
    return uth_set(h, key, ut_new_uttlist(l, h));
}

ut *uth_set_thash(ut *h, const char *key, thash *t) {
    if (!is_hash(h) || !key) return nullptr;
    if (ut *v = holding(h, key, T_HASH)) {
        if (t == v->d.as_thash) return v;
        if (!t) {
            thash_flush(v->d.as_thash);
            return v;
        }
        // The same order as for lists: t must not be part of a value held in the old table.
        thash_free(v->d.as_thash);
        t->free_func = ut_free;
        v->d.as_thash = t;
        return v;
    }
    return uth_set(h, key, ut_new_utthash(t, h));
}

ut *uth_merge(ut *a, ut *b) {
    // Copying through copy_value gives each table its own values to free. A key present in both
    // ends up with a copy of b's value; if either argument is not a hash, a is returned unchanged.
    if (is_hash(a) && is_hash(b)) thash_merge(a->d.as_thash, b->d.as_thash, copy_value);
    return a;
}

ut *uth_path_get_(ut *value, const char *key, ...) {
    va_list ap;
    va_start(ap, key);
    ut *cur = value;
    for (const char *k = key; k && *k;) {
        // The following key is read ahead, and the loop ends at a null or empty one, so no
        // argument past the end of the key list is read.
        const char *next = va_arg(ap, const char *);
        if (!is_hash(cur)) {
            // a path that goes on below a leaf finds nothing
            cur = next && *next ? nullptr : cur;
            break;
        }
        cur = uth_get(cur, k);
        k = next;
    }
    va_end(ap);
    return cur;
}

// Walks down the keys, creating the hashes that are absent, and returns the innermost one, or null
// when the first key is null or empty. With a = 5 in h, the path a, b replaces the 5 by a hash,
// creates b inside it and returns b's hash.
ut *uth_path_create_(ut *h, const char *key, ...) {
    brd_assert(is_hash(h));
    va_list ap;
    va_start(ap, key);
    ut *cur = h, *last = nullptr;
    for (const char *k = key; k && *k; k = va_arg(ap, const char *)) {
        ut *next = uth_get(cur, k);
        // Storing the new hash frees any non-hash value under this key, so earlier pointers to
        // that value become invalid.
        if (!is_hash(next)) next = uth_set(cur, k, ut_new_utthash(nullptr, cur));
        cur = last = next;
    }
    va_end(ap);
    return last;
}

ut *utl_add(ut *list, ut *value) {
    // Null is refused because iteration takes a null element for the end of the list. A refused
    // value is not freed and stays with the caller.
    if (!is_list(list) || !value) return nullptr;
    tlist_push(list->d.as_tlist, value);
    return value;
}

// In these helpers the type test comes before the constructor: a null list is no valid pool
// argument, and a value built for a non-list would be left unused in the pool.
ut *utl_add_null(ut *list) { return is_list(list) ? utl_add(list, ut_new_null(list)) : nullptr; }
ut *utl_add_bool(ut *list, bool b) { return is_list(list) ? utl_add(list, ut_new_bool(b, list)) : nullptr; }
ut *utl_add_int(ut *list, int32_t i) { return is_list(list) ? utl_add(list, ut_new_int(i, list)) : nullptr; }
ut *utl_add_uint(ut *list, uint32_t u) { return is_list(list) ? utl_add(list, ut_new_uint(u, list)) : nullptr; }
ut *utl_add_double(ut *list, double d) { return is_list(list) ? utl_add(list, ut_new_double(d, list)) : nullptr; }
ut *utl_add_char(ut *list, const char *s) { return is_list(list) ? utl_add(list, ut_new_char(s, list)) : nullptr; }
ut *utl_add_xstr(ut *list, xstr *xs) { return is_list(list) ? utl_add(list, ut_new_xstr(xs, list)) : nullptr; }
// When list is not a T_LIST, l is not adopted and remains the caller's; the same holds for the
// xstr and table variants.
ut *utl_add_tlist(ut *list, tlist *l) { return is_list(list) ? utl_add(list, ut_new_uttlist(l, list)) : nullptr; }
ut *utl_add_thash(ut *list, thash *t) { return is_list(list) ? utl_add(list, ut_new_utthash(t, list)) : nullptr; }
ut *utl_add_ptr(ut *list, void *ptr) { return is_list(list) ? utl_add(list, ut_new_ptr(ptr, list)) : nullptr; }

}  // extern "C"
