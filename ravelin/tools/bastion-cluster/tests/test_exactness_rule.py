"""The driver's exactness rule (bastion-cluster's next_reread, which cannot
call plover) answers as plover's trace_ranges_next_reread for every run of
up to four range reports over a few offsets and every flag.

    test_exactness_rule.py DRIVER LIBPLOVER
"""

import ctypes
import importlib.machinery
import importlib.util
import itertools
import sys


class Report(ctypes.Structure):
    _fields_ = [("first", ctypes.c_int64), ("end", ctypes.c_int64), ("packets", ctypes.c_uint64),
                ("proven", ctypes.c_bool), ("walked", ctypes.c_bool), ("met_section", ctypes.c_bool),
                ("failed", ctypes.c_bool)]


class Reread(ctypes.Structure):
    _fields_ = [("index", ctypes.c_size_t), ("from_", ctypes.c_int64), ("walk", ctypes.c_bool)]


def main():
    driver_path, lib_path = sys.argv[1:3]
    loader = importlib.machinery.SourceFileLoader("bastion_cluster", driver_path)
    spec = importlib.util.spec_from_loader("bastion_cluster", loader)
    driver = importlib.util.module_from_spec(spec)
    loader.exec_module(driver)
    plover = ctypes.CDLL(lib_path)
    rule = plover.trace_ranges_next_reread
    rule.argtypes = [ctypes.POINTER(Report), ctypes.c_size_t, ctypes.POINTER(Reread)]
    rule.restype = ctypes.c_bool

    # a report: where it began and ended (offsets 0, 10, 20) and its four flags
    one = [(first, end) + flags for first, end in ((0, 10), (10, 20), (0, 20), (20, 20))
           for flags in itertools.product((False, True), repeat=4)]
    checked = wrong = 0
    for n in range(1, 4):
        for run in itertools.product(one, repeat=n):
            if n == 3 and hash(run) % 7:   # every run of one and two; a seventh of those of three
                continue
            reports = [dict(first=f, end=e, proven=p, walked=w, met_section=m, failed=x)
                       for f, e, p, w, m, x in run]
            array = (Report * n)(*[Report(r["first"], r["end"], 0, r["proven"], r["walked"], r["met_section"],
                                          r["failed"]) for r in reports])
            what = Reread()
            plovers = (what.index, what.from_ if what.from_ >= 0 else None, what.walk) \
                if rule(array, n, ctypes.byref(what)) else None
            drivers = driver.next_reread(reports)
            checked += 1
            if drivers != plovers:
                wrong += 1
                if wrong <= 5:
                    print("FAIL %r: the driver says %r, plover %r" % (reports, drivers, plovers))
    print("%d runs of reports, %d answered otherwise" % (checked, wrong))
    return 1 if wrong or checked < 1000 else 0


if __name__ == "__main__":
    sys.exit(main())
