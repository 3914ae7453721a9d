"""The Python module against bastion: the same flows with the same fields and
values as `bastion -o json`, its module list, the errors as exceptions, and
Ctrl-C while reading a pipe."""
import json
import pathlib
import os
import signal
import struct
import subprocess
import sys
import sysconfig
import tempfile
import threading
import time

import pytest

import ravelin

SOURCE = os.environ.get("SUITE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ["SUITE_BINARY_DIR"]
BASTION = os.path.join(BUILD, "bin", "bastion")
SAMPLES = os.path.join(SOURCE, "samples")
TRACES = sorted(t for t in os.listdir(SAMPLES) if t.endswith((".pcap", ".pcap.gz")))


@pytest.fixture
def tmp_path():
    """A folder of the test's own, removed after it: pytest keeps its own."""
    with tempfile.TemporaryDirectory() as folder:
        yield pathlib.Path(folder)


def sample(name):
    return os.path.join(SAMPLES, name)


def bastion(*args):
    done = subprocess.run([BASTION, *args], capture_output=True, text=True, check=True)
    return done.stdout


def bastion_json(args, traces):
    return [json.loads(line) for line in bastion("-o", "json", *args, *traces).splitlines()]


# (bastion's options, the module's keywords, traces)
CASES = [((), {}, [t]) for t in TRACES] + [
    (("--explain",), {"explain": True}, ["mixed.pcap.gz", "ftp.pcap"]),
    (("--time", "iso"), {"time": "iso"}, ["http.pcap", "dns.pcap"]),
    (("--time", "ns"), {"time": "ns"}, ["http.pcap", "mixed.pcap.gz"]),
    (("-l", "127.0.0.0/8", "--anystart"), {"local": ["127.0.0.0/8"], "anystart": True}, ["mixed.pcap.gz"]),
    (("-f", "udp"), {"filter": "udp"}, ["mixed.pcap.gz"]),
    (("--no-ipv4",), {"no_ipv4": True}, ["mixed.pcap.gz"]),
]


@pytest.mark.parametrize("args,keywords,traces", CASES, ids=lambda v: " ".join(v) if isinstance(v, (list, tuple)) else None)
def test_flows_are_bastions(args, keywords, traces):
    paths = [sample(t) for t in traces]
    want = bastion_json(args, paths)
    got = [flow.as_dict() for flow in ravelin.flows(paths if len(paths) > 1 else paths[0], **keywords)]
    # every field, in bastion's order, with the same value and type
    assert [list(d) for d in got] == [list(d) for d in want]
    assert got == want
    for g, w in zip(got, want):
        assert [type(v) for v in g.values()] == [type(v) for v in w.values()]


def test_counts_are_bastions_summary():
    flows = ravelin.flows(sample("mixed.pcap.gz"), filter="tcp")
    n = sum(1 for _ in flows)
    summary = bastion("-q", "-s", "-f", "tcp", sample("mixed.pcap.gz"))
    c = flows.counts
    assert c["flows"] == n
    assert f"packets read: {c['packets_read']}\n" in summary
    assert f"packets in flows: {c['packets_in_flows']}\n" in summary
    assert f"packets refused by the filter: {c['refused']}\n" in summary
    assert f"TCP packet after its connection closed: {c['unmatched']['tcp_after_close']}\n" in summary


def test_attributes_and_pandas():
    want = bastion_json((), [sample("mixed.pcap.gz")])
    flows = list(ravelin.flows(sample("mixed.pcap.gz")))
    assert [(f.protocol, f.client_ip, f.client_port, f.community_id) for f in flows] == [
        (w["protocol"], w["client_ip"], w["client_port"], w["community_id"]) for w in want]
    assert tuple(want[0]) == ravelin.FIELDS
    pandas = pytest.importorskip("pandas")
    table = ravelin.flows(sample("mixed.pcap.gz")).to_pandas(datetimes=False)
    assert isinstance(table, pandas.DataFrame)
    assert tuple(table.columns) == ravelin.FIELDS
    assert table.to_dict("records") == want
    # by default the times are datetime64[ns] and timedelta64[ns], the rest as it was
    table = ravelin.flows(sample("mixed.pcap.gz")).to_pandas()
    assert tuple(table.columns) == ravelin.FIELDS
    assert [str(table[c].dtype) for c in TIMED] == ["datetime64[ns]", "datetime64[ns]", "timedelta64[ns]"]
    want_ns = bastion_json(("--time", "ns"), [sample("mixed.pcap.gz")])
    assert {c: table[c].astype("int64").tolist() for c in TIMED} == {c: [w[c] for w in want_ns] for c in TIMED}
    assert table.drop(columns=list(TIMED)).to_dict("records") == [
        {k: v for k, v in w.items() if k not in TIMED} for w in want]


@pytest.mark.parametrize("explain", [False, True])
@pytest.mark.parametrize("passes", ["", "udp port 9 and udp port 7"], ids=["some flows", "no flow"])
def test_pandas_columns_are_the_fields_with_or_without_flows(explain, passes):
    pytest.importorskip("pandas")
    table = ravelin.flows(sample("dns.pcap"), explain=explain, filter=passes).to_pandas()
    # as bastion prints them: the explain option's after the first 22, the later fields after those
    first = ravelin.FIELDS[:22]
    assert tuple(table.columns) == first + (ravelin.EXPLAIN_FIELDS if explain else ()) + ravelin.FIELDS[22:]
    assert (len(table) == 0) == bool(passes)
    # the times' types hold without a flow too
    assert [str(table[c].dtype) for c in TIMED] == ["datetime64[ns]", "datetime64[ns]", "timedelta64[ns]"]


TIMED = ("first_seen", "last_seen", "duration")


def nanosecond_trace(path, offset, times):
    """A pcapng trace of UDP packets 10.0.0.1:5000 <-> 10.0.0.2:53, one per
    time (integer nanoseconds on a clock of offset seconds, which may be
    negative), the first from the client."""
    def block(kind, body):
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)

    def frame(i):
        a, b, sport, dport = (b"\x0a\0\0\x01", b"\x0a\0\0\x02", 5000, 53)
        if i % 2:
            a, b, sport, dport = b, a, dport, sport
        udp = struct.pack(">HHHH", sport, dport, 12, 0) + b"abcd"
        ip = struct.pack(">BBHHHBBH", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0) + a + b
        return b"\x02" * 6 + b"\x04" * 6 + b"\x08\x00" + ip + udp

    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    options = struct.pack("<HHq", 14, 8, offset) + struct.pack("<HHB3x", 9, 1, 9) + struct.pack("<HH", 0, 0)
    out += block(1, struct.pack("<HHI", 1, 0, 65535) + options)
    for i, t in enumerate(times):
        data = frame(i)
        pad = b"\0" * (-len(data) % 4)
        out += block(6, struct.pack("<IIIII", 0, t >> 32, t & 0xffffffff, len(data), len(data)) + data + pad)
    path.write_bytes(out)
    return str(path)


# Nanoseconds a float can not hold (.000000958 reads back as .000000954 from a
# double of epoch seconds), after 1970 and before it.
@pytest.mark.parametrize("offset", [0, -2000000000], ids=["after 1970", "before 1970"])
def test_times_in_integer_nanoseconds_are_exact(tmp_path, offset):
    times = [1000000000_000000958, 1000000000_500000001]
    trace = nanosecond_trace(tmp_path / "ns.pcapng", offset, times)
    first, last = (t + offset * 10**9 for t in times)
    flow, = ravelin.flows(trace)
    assert (flow.first_seen_ns, flow.last_seen_ns, flow.duration_ns) == (first, last, last - first)
    assert all(type(v) is int for v in (flow.first_seen_ns, flow.last_seen_ns, flow.duration_ns))
    assert round(flow.first_seen * 1e9) != first   # what the twins are for
    want, = bastion_json((), [trace])
    assert flow.as_dict() == want                  # bastion's JSON, nothing more
    with_ns = flow.as_dict(ns=True)
    assert list(with_ns) == [k for key in want for k in ((key, key + "_ns") if key in TIMED else (key,))]
    want_ns, = bastion_json(("--time", "ns"), [trace])
    assert {k: with_ns[k + "_ns"] for k in TIMED} == {k: want_ns[k] for k in TIMED}
    # time="ns" gives bastion --time ns, and the twins stay
    flow, = ravelin.flows(trace, time="ns")
    assert flow.as_dict() == want_ns
    assert (flow.first_seen, flow.first_seen_ns) == (first, first)
    pandas = pytest.importorskip("pandas")
    row = ravelin.flows(trace).to_pandas().iloc[0]
    assert row.first_seen == pandas.Timestamp(first, unit="ns")
    assert (row.first_seen.value, row.last_seen.value, row.duration.value) == (first, last, last - first)


# a file name as str, bytes, a path, or a list of them; bytes need not be UTF-8
@pytest.mark.parametrize("name", [
    lambda p: str(p), lambda p: os.fsencode(p), lambda p: p, lambda p: [os.fsencode(p), p],
], ids=["str", "bytes", "path", "list"])
def test_a_trace_named_by_any_kind_of_path(tmp_path, name):
    trace = tmp_path / os.fsdecode(b"dns-\xff.pcap")
    trace.symlink_to(sample("dns.pcap"))
    names = name(trace)
    want = bastion_json((), [sample("dns.pcap")] * (len(names) if isinstance(names, list) else 1))
    assert [f.as_dict() for f in ravelin.flows(names)] == want


def test_modules_are_bastions_list():
    listed = [line.split("\t") for line in bastion("--list-modules").splitlines()]
    assert [[m["transport"], str(m["priority"]), str(m["protocol"]), m["name"], m["category"]]
            for m in ravelin.modules()] == listed


@pytest.mark.parametrize("call,error,message", [
    (lambda: ravelin.flows(sample("no-such.pcap")), OSError,
     "Opening trace file: " + sample("no-such.pcap") + ": No such file or directory"),
    (lambda: ravelin.flows(sample("dns.pcap"), local=["10.0.0.0/40"]), ValueError,
     'invalid local network "10.0.0.0/40" (an IPv4 or IPv6 address, optionally /bits)'),
    (lambda: ravelin.flows(sample("dns.pcap"), filter="port nonsense"), ValueError,
     'invalid filter "port nonsense": '),
    (lambda: ravelin.flows(sample("dns.pcap"), time="local"), ValueError, 'time must be "epoch", "iso" or "ns"'),
    (lambda: ravelin.flows(os.fsencode(sample("no-such-\udcff.pcap"))), OSError,
     "Opening trace file: " + sample("no-such-\udcff.pcap") + ": No such file or directory"),
])
def test_errors_raise_with_one_line(call, error, message):
    with pytest.raises(error) as caught:
        list(call())
    assert str(caught.value).startswith(message)
    assert "\n" not in str(caught.value)


def test_one_reading_at_a_time():
    first = iter(ravelin.flows(pathlib.Path(sample("dns.pcap"))))
    next(first)
    with pytest.raises(RuntimeError, match="another flow-naming handle is alive in this process"):
        next(iter(ravelin.flows(sample("dns.pcap"))))
    first.close()
    assert len(list(ravelin.flows(sample("dns.pcap")))) == 5   # the handle is free again


def test_the_guides_example_runs():
    example = os.path.join(SOURCE, "docs", "examples", "flows.py")
    done = subprocess.run([sys.executable, example, sample("http.pcap")], capture_output=True, text=True,
                          env=os.environ, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    want = bastion_json(("--anystart",), [sample("http.pcap")])
    assert [line.split()[0] for line in lines[:len(want)]] == [w["protocol"] for w in want]
    read = bastion("-q", "-s", "--anystart", sample("http.pcap")).split("packets read: ")[1].split()[0]
    assert lines[len(want)] == f"{read} packets, {len(want)} flows"


def test_ctrl_c_interrupts_reading_a_pipe(tmp_path):
    fifo = tmp_path / "trace.fifo"
    os.mkfifo(fifo)
    # list() reads within the module, so the interrupt leaves it from inside
    # the reading; the interrupted flows, still held, have let the handle go
    script = ("import ravelin, sys\n"
              "flows = ravelin.flows(sys.argv[1])\n"
              "try:\n"
              "    list(flows)\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted', len(list(ravelin.flows(sys.argv[2]))), flush=True)\n"
              "    sys.exit(130)\n")
    child = subprocess.Popen([sys.executable, "-c", script, str(fifo), sample("dns.pcap")], stdout=subprocess.PIPE,
                             text=True, env=os.environ)
    with open(sample("dns.pcap"), "rb") as f:
        header, body = f.read(24), f.read()
    stop = threading.Event()

    # a trace that never ends: the same packets again and again
    def write():
        # the child may never open the pipe: no blocking open
        while not stop.is_set():
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                time.sleep(0.01)
        else:
            return
        os.set_blocking(fd, True)
        try:
            with os.fdopen(fd, "wb") as out:
                out.write(header)
                while not stop.is_set():
                    out.write(body)
                    out.flush()
                    time.sleep(0.01)
        except (BrokenPipeError, OSError):
            pass

    writer = threading.Thread(target=write)
    writer.start()
    try:
        time.sleep(1)
        assert child.poll() is None, "the reading ended by itself"
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=20)
    finally:
        stop.set()
        if child.poll() is None:
            child.kill()
        writer.join()
    assert child.returncode == 130
    assert out == f"interrupted {len(bastion_json((), [sample('dns.pcap')]))}\n"


@pytest.mark.skipif(os.geteuid() != 0, reason="a live capture needs root")
def test_ctrl_c_wakes_a_live_capture_that_sees_no_packet():
    # a filter that no packet on the loopback interface passes: the reading
    # waits in the capture until Ctrl-C wakes it
    code = ("import ravelin\n"
            "try:\n"
            "    for flow in ravelin.flows('pcapint:lo', filter='udp port 9 and udp port 7'):\n"
            "        pass\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted')\n"
            "    raise SystemExit(130)\n")
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(1.5)
        assert child.poll() is None, child.communicate()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 130, err
    assert out == "interrupted\n"


def test_the_guide_quotes_its_examples_whole():
    guide = open(os.path.join(SOURCE, "docs", "library.md")).read()
    for example, fence in (("flows.c", "```c\n"), ("flows.py", "```python\n")):
        text = open(os.path.join(SOURCE, "docs", "examples", example)).read()
        assert fence + text + "```\n" in guide, f"docs/library.md does not quote docs/examples/{example} as it is"


def install(*args, **env):
    subprocess.run(["cmake", "--install", BUILD, *args], capture_output=True, check=True, env=dict(os.environ, **env))


# What the installed module is run with: no PYTHONPATH, nothing but what the
# sanitizer build needs to load it.
def bare_env(**more):
    keep = {k: os.environ[k] for k in ("PATH", "LD_PRELOAD", "ASAN_OPTIONS") if k in os.environ}
    return dict(keep, **more)


# the module is found by the interpreter's own search, in the folder its scheme
# names (run from a folder of the test's own: no ravelin/ beside it)
IMPORTED = ("import os, ravelin, sys, sysconfig; "
            "print(os.path.dirname(ravelin.__file__) == sysconfig.get_path('platlib'), "
            "len(list(ravelin.flows(sys.argv[1]))))")


def assert_imported(done):
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", str(len(bastion_json((), [sample("dns.pcap")])))]


def test_the_installed_module_imports_where_the_interpreter_looks(tmp_path):
    # The interpreter moved to a home of its own (its standard library linked
    # there), which its site search then takes for its prefix; the module goes
    # to the prefix its scheme installs under (on Debian HOME/local, as
    # /usr/local for /usr).
    home = tmp_path / "home"
    for lib in {sysconfig.get_path("stdlib"), sysconfig.get_path("platstdlib")}:
        there = home / os.path.relpath(lib, sys.base_prefix)
        there.parent.mkdir(parents=True, exist_ok=True)
        there.symlink_to(lib)
    scheme_prefix = sysconfig.get_path("data", sysconfig.get_preferred_scheme("prefix"))
    install("--prefix", str(home / os.path.relpath(scheme_prefix, sys.base_prefix)))
    assert_imported(subprocess.run([sys.executable, "-s", "-c", IMPORTED, sample("dns.pcap")], capture_output=True,
                                   text=True, env=bare_env(PYTHONHOME=str(home)), cwd=tmp_path, timeout=60))


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting a folder over /usr/local needs root")
def test_the_module_installed_under_usr_local_imports_without_pythonpath(tmp_path):
    # the real path, in a mount namespace of the test's own: the machine's
    # /usr/local is left as it is
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("no mount namespace (unshare -m) here")
    install("--prefix", "/usr/local", DESTDIR=str(tmp_path))
    env = [f"{k}={v}" for k, v in bare_env().items()]
    done = subprocess.run(["unshare", "-m", "sh", "-c", 'mount --bind "$0" /usr/local && exec "$@"',
                           str(tmp_path / "usr" / "local"), "env", "-i", *env, sys.executable, "-c", IMPORTED,
                           sample("dns.pcap")], capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert_imported(done)
