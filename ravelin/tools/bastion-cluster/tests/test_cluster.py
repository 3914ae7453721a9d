"""bastion-cluster against bastion, byte for byte.

    test_cluster.py Matches|Failures|WorkerLost|Stopped --bin BUILD/bin --samples SAMPLES

Matches: the sample traces as several files, and a generated trace cut into
five files whose flows cross the cuts, under several option sets, on a local
cluster of three worker processes and on a scheduler with three workers; the
IPFIX file of the merge is the one bastion writes.
Failures: a missing file and one cut short part-way give bastion's stdout,
stderr and status; options a cluster cannot take are refused, and a
scheduler that cannot be reached is said at once.
Ranges: one trace mapped in ranges of a few records (--split-size), whose
flows end and whose ICMP errors quote flows in other ranges, with payloads
planted to look like a chain of records, as pcapng with a later interface
block and section, and as BGZF and zstd frames; also cut short.
WorkerLost: a worker killed while the job runs; the answer is still exact.
Stopped: SIGTERM and Ctrl-C end a run on a local cluster cleanly.
Exit status 77 says the test was skipped (no Dask distributed).
"""

import argparse
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

try:
    import distributed  # noqa: F401
except ImportError:
    print("skipped: no Dask distributed (python3-distributed)")
    sys.exit(77)


# ---- a generated trace whose flows cross the cuts ----

def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


def ip4(src, dst, proto, payload):
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0, 64, proto, 0,
                       socket.inet_aton(src), socket.inet_aton(dst))
    head = head[:10] + struct.pack("!H", checksum(head)) + head[12:]
    return head + payload


def ip6(src, dst, proto, payload):
    return struct.pack("!IHBB16s16s", 0x60000000, len(payload), proto, 64, socket.inet_pton(socket.AF_INET6, src),
                       socket.inet_pton(socket.AF_INET6, dst)) + payload


def eth(l3, v6=False):
    return b"\x02\0\0\0\0\x01" + b"\x02\0\0\0\0\x02" + struct.pack("!H", 0x86DD if v6 else 0x0800) + l3


def tcp(sport, dport, flags, payload=b"", seq=1, ack=0):
    return struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0) + payload


def udp(sport, dport, payload):
    return struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload


SYN, FIN, RST, PSH, ACK = 0x02, 0x01, 0x04, 0x08, 0x10


class Trace:
    def __init__(self):
        self.packets = []   # (time, frame)

    def add(self, t, frame):
        self.packets.append((t, frame))

    def tcp_flow(self, t, c, s, cport, sport, request, reply, gap, close="fin"):
        for flags, fwd, data in ((SYN, True, b""), (SYN | ACK, False, b""), (ACK, True, b""),
                                 (PSH | ACK, True, request), (PSH | ACK, False, reply)):
            src, dst, sp, dp = (c, s, cport, sport) if fwd else (s, c, sport, cport)
            self.add(t, eth(ip4(src, dst, 6, tcp(sp, dp, flags, data))))
            t += gap
        if close == "fin":
            self.add(t, eth(ip4(c, s, 6, tcp(cport, sport, FIN | ACK))))
            self.add(t + gap, eth(ip4(s, c, 6, tcp(sport, cport, FIN | ACK))))
            self.add(t + 2 * gap, eth(ip4(c, s, 6, tcp(cport, sport, ACK))))
        elif close == "rst":
            self.add(t, eth(ip4(s, c, 6, tcp(sport, cport, RST))))
        return t

    def udp_exchange(self, t, c, s, cport, sport, request, reply, count, gap, v6=False):
        build = ip6 if v6 else ip4
        for i in range(count):
            self.add(t, eth(build(c, s, 17, udp(cport, sport, request)), v6))
            if reply is not None:
                self.add(t + gap / 3, eth(build(s, c, 17, udp(sport, cport, reply)), v6))
            t += gap
        return t

    def port_unreachable(self, t, c, s, cport, sport, request):
        quoted = ip4(c, s, 17, udp(cport, sport, request))[:28]
        icmp = struct.pack("!BBHI", 3, 3, 0, 0) + quoted
        self.add(t, eth(ip4(s, c, 1, icmp)))


def generated(seed=18):
    """About 3,000 packets over 1,000 s; cuts at 200, 400, 600 and 800 s."""
    rnd = random.Random(seed)
    tr = Trace()
    dns_q = b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
    dns_r = b"\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00"
    for n in range(260):
        c = "10.0.%d.%d" % (n // 200, n % 200 + 1)
        s = "192.0.2.%d" % (n % 50 + 1)
        t = rnd.uniform(0, 980)
        kind = rnd.random()
        if kind < 0.35:
            tr.tcp_flow(t, c, s, 40000 + n, 80, b"GET / HTTP/1.1\r\n", b"HTTP/1.1 200 OK\r\n",
                        rnd.uniform(0.01, 30), rnd.choice(["fin", "fin", "rst", "open"]))
        elif kind < 0.55:
            tr.tcp_flow(t, c, s, 40000 + n, 22, b"SSH-2.0-a\r\n", b"SSH-2.0-b\r\n", rnd.uniform(0.01, 3))
        elif kind < 0.8:
            tr.udp_exchange(t, c, s, 30000 + n, 53, dns_q, dns_r, rnd.randint(1, 4), rnd.uniform(1, 150))
        elif kind < 0.9:
            tr.udp_exchange(t, c, s, 30000 + n, 5000, b"\x80\x00\x00\x01", None, rnd.randint(1, 3), rnd.uniform(1, 15))
        else:
            tr.udp_exchange(t, "2001:db8::%x" % (n + 1), "2001:db8:1::1", 30000 + n, 123,
                            b"\x23" + b"\0" * 47, b"\x24" + b"\0" * 47, rnd.randint(1, 3), rnd.uniform(1, 200), v6=True)
    # a packet at each cut, the first of its file
    for cut in (200, 400, 600, 800):
        tr.udp_exchange(cut, "10.9.0.1", "192.0.2.200", 31000 + cut, 53, dns_q, dns_r, 1, 1)
    # a UDP flow that ends at the very first packet of the third file
    tr.udp_exchange(270, "10.9.0.2", "192.0.2.201", 32000, 53, dns_q, dns_r, 2, 10)   # last at 280 + 1/3
    tr.add(400.0 + 1 / 3, eth(ip4("10.9.0.3", "192.0.2.202", 17, udp(32001, 53, dns_q))))
    # open at a cut and closing in the next file
    tr.tcp_flow(395, "10.9.0.4", "192.0.2.203", 33000, 80, b"GET / HTTP/1.1\r\n", b"HTTP/1.1 200 OK\r\n", 1.2)
    # an ICMP error in the fourth file about a UDP flow of the third
    tr.udp_exchange(550, "10.9.0.5", "192.0.2.204", 34000, 5001, b"\x01\x02\x03\x04", None, 2, 20)
    tr.port_unreachable(612, "10.9.0.5", "192.0.2.204", 34000, 5001, b"\x01\x02\x03\x04")
    # packets in no flow: ARP, and TCP that may not start one
    tr.add(450, b"\xff" * 6 + b"\x02\0\0\0\0\x01" + b"\x08\x06" + b"\0" * 28)
    tr.add(650, eth(ip4("10.9.0.6", "192.0.2.205", 6, tcp(35000, 80, ACK, b"late"))))
    tr.packets.sort(key=lambda p: p[0])
    # the clock goes back a little where the fourth file begins
    tr.packets.append((599.25, eth(ip4("10.9.0.7", "192.0.2.206", 17, udp(36000, 53, dns_q)))))
    cuts = [200, 400, 600, 800]
    files = [[] for _ in range(5)]
    for t, frame in tr.packets[:-1]:
        files[sum(t >= c for c in cuts)].append((t, frame))
    files[3].insert(0, tr.packets[-1])
    return files


def write_pcap(path, packets, nano=False):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b23c4d if nano else 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
        for t, frame in packets:
            ticks = int(round(t * (1e9 if nano else 1e6)))
            sec, frac = divmod(ticks, 1000000000 if nano else 1000000)
            f.write(struct.pack("<IIII", sec + 1700000000, frac, len(frame), len(frame)) + frame)


def false_chain():
    """A payload that reads as a chain of pcap record headers of 16-byte records."""
    return b"".join(struct.pack("<IIII", 1700000005, 0, 16, 16) + bytes([97 + i]) * 16 for i in range(6))


def write_pcapng(path, packets, later_interface, later_section):
    """packets as pcapng: from packet later_interface on, on a second
    interface described there (a snap length of its own); from
    later_section on, in a new section that describes its one interface."""
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)

    def section():
        return block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))

    def interface(snap):
        return block(1, struct.pack("<HHI", 1, 0, snap))

    with open(path, "wb") as f:
        f.write(section() + interface(65535))
        iface = 0
        for n, (t, frame) in enumerate(packets):
            if n == later_interface:
                f.write(interface(1500))
                iface = 1
            if n == later_section:
                f.write(section() + interface(9000))
                iface = 0
            ticks = int(round(t * 1e6)) + 1700000000 * 1000000
            f.write(block(6, struct.pack("<IIIII", iface, ticks >> 32, ticks & 0xffffffff, len(frame), len(frame)) +
                          frame))


# ---- running the two ----

class Context:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.samples = os.path.abspath(args.samples)
        self.work = tempfile.mkdtemp(prefix="cluster-test-")
        self.failures = 0
        files = generated()
        self.cut = []
        for n, packets in enumerate(files):
            path = os.path.join(self.work, "part%d.pcap" % n)
            write_pcap(path, packets, nano=(n == 4))
            self.cut.append(path)
        self.samples_as_files = sorted(os.path.join(self.samples, f) for f in os.listdir(self.samples)
                                       if f.endswith(".pcap")) + [os.path.join(self.samples, "mixed.pcap.gz")]

    def bastion(self, options, files, cwd=None, **kw):
        return subprocess.run([os.path.join(self.bin, "bastion")] + options + files, capture_output=True,
                              cwd=cwd or self.work, **kw)

    def cluster(self, how, options, files, cwd=None, **kw):
        return subprocess.run([os.path.join(self.bin, "bastion-cluster")] + how + options + files,
                              capture_output=True, cwd=cwd or self.work, **kw)

    def same(self, what, how, options, files, stderr=True):
        ref = self.bastion(options, files)
        got = self.cluster(how, options, files)
        ok = got.stdout == ref.stdout and got.returncode == ref.returncode and \
            (not stderr or got.stderr == ref.stderr)
        print("%s %s: %s %s (%d bytes)" % ("ok  " if ok else "FAIL", what, " ".join(how), " ".join(options),
                                          len(ref.stdout)))
        if not ok:
            self.failures += 1
            print("  status %d, bastion %d" % (got.returncode, ref.returncode))
            print("  stderr: %r\n  bastion's: %r" % (got.stderr[-600:], ref.stderr[-600:]))
            a, b = got.stdout.splitlines(), ref.stdout.splitlines()
            for i in range(max(len(a), len(b))):
                if i >= len(a) or i >= len(b) or a[i] != b[i]:
                    print("  first difference at line %d:\n   %r\n   %r" % (i + 1, a[i] if i < len(a) else None,
                                                                           b[i] if i < len(b) else None))
                    break
        return ok


class Scheduler:
    """A scheduler and worker processes of its own, on this machine."""

    def __init__(self, workers, work, cwd=None):
        self.address_file = os.path.join(work, "scheduler.json")
        py = sys.executable
        # a worker killed midway leaves its space and the task's files behind:
        # in the test's own folder, which goes with it
        env = dict(os.environ, TMPDIR=tempfile.mkdtemp(prefix="tmp-", dir=work))
        self.scheduler = subprocess.Popen([py, "-m", "dask", "scheduler", "--host", "127.0.0.1",
                                           "--port", "0", "--no-dashboard", "--scheduler-file", self.address_file],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        for _ in range(300):
            if os.path.exists(self.address_file):
                break
            time.sleep(0.1)
        import json
        for _ in range(50):
            try:
                with open(self.address_file) as f:
                    self.address = json.load(f)["address"]
                break
            except (OSError, ValueError, KeyError):
                time.sleep(0.1)
        self.workers = [subprocess.Popen([py, "-m", "dask", "worker", self.address, "--nthreads", "1",
                                          "--no-nanny", "--no-dashboard", "--death-timeout", "60"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=cwd)
                        for _ in range(workers)]
        from distributed import Client
        self.client = Client(self.address, timeout="60s")
        self.client.wait_for_workers(workers, timeout=60)

    def close(self):
        self.client.close()
        for p in self.workers + [self.scheduler]:
            if p.poll() is None:
                p.terminate()
        for p in self.workers + [self.scheduler]:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()


def matches(ctx):
    local = ["--workers", "3"]
    ctx.same("samples as files", local, ["-s"], ctx.samples_as_files)
    ctx.same("a trace in five files", local, ["-s"], ctx.cut)
    # bastion's options in any of bastion's forms
    ctx.same("abbreviated", ["--work", "3"], ["--expl", "--time=iso", "-sojson", "--anys"], ctx.cut)
    # the progress, with the engine's own logs let through
    got = ctx.cluster(local + ["--progress", "--verbose"], ["-o", "json"], ctx.cut)
    shown = got.stderr.decode(errors="replace")
    last = shown.split("\r")[-1]
    total = sum(os.path.getsize(f) for f in ctx.cut)
    ok = got.returncode == 0 and got.stdout == ctx.bastion(["-o", "json"], ctx.cut).stdout and \
        ("%.1f kB of %.1f kB read" % (total / 1000, total / 1000)) in last and "3 of 3 partitions reduced" in last \
        and "B/s" in shown and " left" in shown and "distributed." in shown
    print("%s the progress, and the engine's logs with --verbose" % ("ok  " if ok else "FAIL"))
    if not ok:
        print("  %r" % shown[-800:])
    ctx.failures += not ok
    ipfix_same(ctx, local)
    # its workers see other files by the names given through /proc/self/cwd
    elsewhere = os.path.join(ctx.work, "elsewhere")
    os.mkdir(elsewhere)
    sched = Scheduler(3, ctx.work, cwd=elsewhere)
    try:
        remote = ["--scheduler", sched.address]
        unseen(ctx, remote, elsewhere)
        ctx.same("a trace in five files", remote, ["-o", "json", "--anystart"], ctx.cut)
        # the maps' output through the cluster, not through this machine's temporary folder
        ctx.same("a trace in five files", remote + ["--partitions", "5", "--no-scratch"],
                 ["--timewait", "--short-udp", "-s"], ctx.cut)
        ctx.same("a trace in five files", remote + ["--partitions", "2"], ["-l", "10.0.0.0/8", "-o", "csv", "-s",
                                                                           "--explain"], ctx.cut)
        ctx.same("samples as files", remote + ["--scratch", ctx.work], ["-o", "json", "-s", "--anystart"],
                 ctx.samples_as_files)
        ctx.same("filtered", remote + ["--no-scr"], ["-f", "udp", "-s", "-q"], ctx.cut + ctx.samples_as_files)
        # the summary file and the report, each program in a folder of its own
        options = ["-q", "--explain", "--summary-file", "summary.json", "--report", "report.html"]
        written = []
        for run in (ctx.bastion, lambda o, f, **kw: ctx.cluster(remote, o, f, **kw)):
            folder = tempfile.mkdtemp(dir=ctx.work)
            run(options, ctx.cut, cwd=folder)
            written.append([open(os.path.join(folder, n), "rb").read() for n in ("summary.json", "report.html")])
        ok = written[0] == written[1] and len(written[0][0]) > 100
        print("%s the summary file and the report" % ("ok  " if ok else "FAIL"))
        ctx.failures += not ok
    finally:
        sched.close()


def without_export_times(data):
    """An IPFIX stream with every message's export time set to 0."""
    out, at = bytearray(data), 0
    while at + 16 <= len(out):
        n = struct.unpack("!H", out[at + 2:at + 4])[0]
        if n < 16:
            break
        out[at + 4:at + 8] = b"\0\0\0\0"
        at += n
    return bytes(out)


def ipfix_same(ctx, how):
    """The merge exports what one bastion does, with -q and with nanosecond
    times (the fifth part of the cut trace has nanoseconds)."""
    for options in (["-s", "--ipfix-file", "flows.ipfix"],
                    ["-q", "-s", "--ipfix-time", "ns", "--ipfix-file", "flows.ipfix"]):
        written = []
        for run in (ctx.bastion, lambda o, f, **kw: ctx.cluster(how, o, f, **kw)):
            folder = tempfile.mkdtemp(dir=ctx.work)
            done = run(options, ctx.cut + ctx.samples_as_files, cwd=folder)
            path = os.path.join(folder, "flows.ipfix")
            data = open(path, "rb").read() if os.path.exists(path) else b""
            written.append((done.returncode, done.stdout, without_export_times(data)))
        ok = written[0] == written[1] and len(written[0][2]) > 1400 and b"IPFIX records sent" in written[0][1]
        print("%s the IPFIX file: %s" % ("ok  " if ok else "FAIL", " ".join(options)))
        if not ok:
            print("  status %d and %d, %d and %d bytes" % (written[0][0], written[1][0], len(written[0][2]),
                                                           len(written[1][2])))
        ctx.failures += not ok


def unseen(ctx, remote, elsewhere):
    """Inputs a worker does not see as the driver does, and a scratch folder
    that is not shared: named before any map, with the worker's host."""
    for name, theirs in (("missing.pcap", None), ("shorter.pcap", 100), ("older.pcap", 0)):
        shutil.copy(ctx.cut[1], os.path.join(ctx.work, name))
        if theirs is not None:
            with open(ctx.cut[1], "rb") as f:
                data = f.read()
            with open(os.path.join(elsewhere, name), "wb") as f:
                f.write(data[:theirs] if theirs else data)
            if not theirs:
                os.utime(os.path.join(elsewhere, name), (1e9, 1e9))
    host = socket.gethostname().encode()
    for files, how, expect in (
            (["/proc/self/cwd/missing.pcap"], [], b"does not see /proc/self/cwd/missing.pcap as this machine does: "
                                                  b"No such file or directory"),
            ([ctx.cut[0], "/proc/self/cwd/shorter.pcap"], [], b"/proc/self/cwd/shorter.pcap as this machine does: "
                                                              b"100 bytes, not "),
            (["/proc/self/cwd/older.pcap"], [], b"as this machine does: modified at 2001-09-09 01:46:40"),
            (ctx.cut[:1], ["--scratch", "/proc/self/cwd"], b"the scratch folder /proc/self/cwd is not shared: "
                                                           b"the worker on " + host)):
        got = ctx.cluster(remote + how, [], files)
        ok = got.returncode == 1 and got.stdout == b"" and expect in got.stderr and \
            (b"the worker on " + host + b" (tcp://") in got.stderr and got.stderr.count(b"\n") == 1
        print("%s not seen by a worker: %s" % ("ok  " if ok else "FAIL", expect.decode()))
        if not ok:
            print("  %r" % got.stderr[-400:])
        ctx.failures += not ok


def unreachable(ctx):
    """A refused connection and a name that does not resolve fail at once;
    a scheduler that does not answer, after Dask's connect timeout."""
    free = socket.socket()
    free.bind(("127.0.0.1", 0))
    refused = "tcp://127.0.0.1:%d" % free.getsockname()[1]
    free.close()
    mute = socket.socket()
    mute.bind(("127.0.0.1", 0))
    mute.listen(1)
    silent = "tcp://127.0.0.1:%d" % mute.getsockname()[1]
    try:
        for what, how, env, expect, wait in (
                ("refused", ["--scheduler", refused], {}, "cannot reach the scheduler at %s: Connection refused" % refused,
                 (0, 10)),
                ("unresolved", ["--scheduler", "tcp://no-such-host.invalid:8786"], {},
                 "cannot reach the scheduler at tcp://no-such-host.invalid:8786: no-such-host.invalid: ", (0, 10)),
                ("by Dask's setting", [], {"DASK_SCHEDULER_ADDRESS": refused},
                 "cannot reach the scheduler at %s: Connection refused" % refused, (0, 10)),
                ("silent", ["--scheduler", silent], {}, "the scheduler at %s did not answer in 1" % silent, (1, 10))):
            env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s" if what == "silent" else "20s",
                       **env)
            start = time.monotonic()
            got = ctx.cluster(how, ["-s"], ctx.cut[:1], env=env)
            spent = time.monotonic() - start
            ok = got.returncode == 1 and got.stdout == b"" and got.stderr.count(b"\n") == 1 and \
                got.stderr.startswith(b"bastion-cluster: " + expect.encode()) and wait[0] <= spent < wait[1]
            print("%s a scheduler %s: %.1f s" % ("ok  " if ok else "FAIL", what, spent))
            if not ok:
                print("  %r" % got.stderr[-400:])
            ctx.failures += not ok
    finally:
        mute.close()


def failures(ctx):
    local = ["--workers", "3"]
    missing = os.path.join(ctx.work, "missing.pcap")
    cut_short = os.path.join(ctx.work, "cut-short.pcap")
    with open(ctx.cut[2], "rb") as f:
        data = f.read()
    with open(cut_short, "wb") as f:
        f.write(data[:len(data) // 2 + 7])
    ctx.same("a missing file", local, ["-s"], ctx.cut[:2] + [missing] + ctx.cut[3:])
    ctx.same("a missing first file", local, ["-s"], [missing] + ctx.cut[1:])
    ctx.same("a file cut short", local, ["-s"], ctx.cut[:2] + [cut_short] + ctx.cut[3:])
    # stamps as a damaged capture may hold them: a microsecond field of a
    # million, and a time in 2106 between two of today; each taken as bastion
    # takes it
    odd = os.path.join(ctx.work, "odd-stamps.pcap")
    frame = eth(ip4("10.9.1.1", "192.0.2.9", 17, udp(40000, 53, b"\x12\x34\x01\x00" + b"\0" * 8)))
    with open(odd, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
        for sec, usec in ((1700000100, 5), (1700000100, 1000000), (0xfffffff0, 7), (1700000101, 9)):
            f.write(struct.pack("<IIII", sec, usec, len(frame), len(frame)) + frame)
    ctx.same("odd time stamps", local, ["-o", "json", "-s"], [odd] + ctx.cut[:2])
    # relative names, as given
    ctx.same("relative names", local, ["-o", "json"], ["part0.pcap", "nothing-here.pcap", "part1.pcap"])
    for how, expect in ((["-c", "5"], b"-c is bastion's alone"), (["-"], b"cannot read standard input"),
                        (["pcapint:lo"], b"not the live capture"), (["--bogus"], b"unknown option --bogus"),
                        # what bastion lists of its options decides the rest
                        (["-sj", "2"], b"-j is bastion's alone"), (["--partition", "1"], b"--partition is bastion's alone"),
                        (["--list-modules"], b"unknown option --list-modules"),
                        (["--bastion", missing, "-s"], b"no bastion program at " + missing.encode())):
        got = ctx.cluster([], how if how[0] != "-c" else how + ctx.cut[:1], [])
        ok = got.returncode == 1 and expect in got.stderr and got.stdout == b""
        print("%s refused: %s" % ("ok  " if ok else "FAIL", " ".join(how)))
        ctx.failures += not ok
    # abbreviations as bastion takes them: an ambiguous one is named with its candidates
    for how, expect in ((["--ti", "iso"], b"option --ti is ambiguous: --time, --timewait, --timings"),
                        (["--cou=5"], b"--cou is bastion's alone"),
                        (["--expl=1"], b"option --expl takes no argument"),
                        (["--ver"], b"option --ver is ambiguous: --verbose, --version"),
                        (["--no-scr", "--scratch", "."], b"--scratch and --no-scratch do not go together")):
        got = ctx.cluster([], how, ctx.cut[:1])
        ok = got.returncode == 1 and expect in got.stderr and got.stdout == b""
        print("%s refused: %s" % ("ok  " if ok else "FAIL", " ".join(how)))
        ctx.failures += not ok
    unreachable(ctx)


def ranges(ctx):
    local = ["--workers", "3"]
    packets = sorted((p for f in generated() for p in f), key=lambda p: p[0])
    # a payload that looks like records, every few packets
    planted = []
    for n, p in enumerate(packets):
        planted.append(p)
        if n % 9 == 4:
            planted.append((p[0], eth(ip4("10.9.2.%d" % (n % 200 + 1), "203.0.113.9", 17,
                                          udp(5000, 6000 + n % 50, false_chain())))))
    one = os.path.join(ctx.work, "one.pcap")
    write_pcap(one, planted)
    bastion = os.path.join(ctx.bin, "bastion")
    # the fixture shows the fault: a range whose search syncs inside a payload
    folder = tempfile.mkdtemp(dir=ctx.work)
    said = []
    for n, r in enumerate(subprocess.run([bastion, "--plan-ranges", "--split-size", "700", one], capture_output=True,
                                         check=True).stdout.decode().split()):
        done = subprocess.run([bastion, "--map-to", os.path.join(folder, str(n)), "--partitions", "2",
                               "--map-range", r, one], capture_output=True, check=True)
        said.append(__import__("json").loads(done.stdout))
    ok = any(b["first"] != a["end"] for a, b in zip(said, said[1:]))
    print("%s a range syncs on the planted chain" % ("ok  " if ok else "FAIL"))
    ctx.failures += not ok
    for split, options in (("700", ["-s"]), ("300", ["-o", "csv", "-s", "--short-udp"]),
                           ("5K", ["-o", "json", "-f", "udp or icmp"])):
        ctx.same("one trace in ranges of %s bytes" % split, local + ["--split-size", split], options, [one])
    ctx.same("a trace in five files, in ranges", local + ["--split-s=1K"], ["-s", "--time", "iso"], ctx.cut + [one])
    # pcapng: an interface block, then a section, met in later ranges
    ng = os.path.join(ctx.work, "later.pcapng")
    write_pcapng(ng, planted, len(planted) // 3, 2 * len(planted) // 3)
    ctx.same("pcapng with a later interface and section", local + ["--split-size", "900"], ["-s"], [ng, one])
    # frames that may be read apart, and a file cut short in a later range
    fennelcat = os.path.join(ctx.bin, "fennelcat")
    framed = []
    for suffix in (".gz", ".zst"):
        path = one + suffix
        subprocess.run([fennelcat, "-Z", "gzip" if suffix == ".gz" else "zstd", "-z", "3", "--frame-size", "2K", "-o",
                        path, one], check=True, capture_output=True)
        planned = subprocess.run([bastion, "--plan-ranges", "--split-size", "2K", path], capture_output=True)
        if len(planned.stdout.split()) < 2:
            print("FAIL %s is not cut at its frames" % path)
            ctx.failures += 1
        framed.append(path)
    ctx.same("BGZF and zstd frames", local + ["--split-size", "2K"], ["-s", "-o", "csv"], framed)
    cut_short = os.path.join(ctx.work, "one-cut.pcap")
    with open(one, "rb") as f:
        data = f.read()
    with open(cut_short, "wb") as f:
        f.write(data[:len(data) - 30])
    ctx.same("a file cut short in a later range", local + ["--split-size", "1K"], ["-s"], [cut_short, one])
    got = ctx.cluster(["--split-size", "0"], [], [one])
    ok = got.returncode == 1 and b"--split-size takes a size in bytes" in got.stderr
    print("%s refused: --split-size 0" % ("ok  " if ok else "FAIL"))
    ctx.failures += not ok


def worker_lost(ctx):
    # a bastion that takes its time, so that the job is still running when
    # a worker goes
    slow = os.path.join(ctx.work, "slow-bastion")
    with open(slow, "w") as f:
        f.write("#!/bin/sh\nsleep 0.4\nexec %s \"$@\"\n" % os.path.join(ctx.bin, "bastion"))
    os.chmod(slow, 0o755)
    files = ctx.cut + ctx.samples_as_files
    options = ["-s", "--anystart"]
    ref = ctx.bastion(options, files)
    sched = Scheduler(3, ctx.work)
    try:
        pids = sched.client.run(os.getpid)
        driver = subprocess.Popen([os.path.join(ctx.bin, "bastion-cluster"), "--scheduler", sched.address,
                                   "--bastion", slow, "--partitions", "4", "--no-scratch"] + options +
                                  files,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=ctx.work)
        killed = None
        deadline = time.time() + 60
        while killed is None and time.time() < deadline and driver.poll() is None:
            busy = [w for w, keys in sched.client.processing().items() if keys]
            done = sum(1 for keys in sched.client.has_what().values() for k in keys if "map" in str(k))
            if busy and done >= 2:
                killed = busy[0]
                os.kill(pids[killed], signal.SIGKILL)
            time.sleep(0.05)
        out, err = driver.communicate(timeout=300)
        ok = killed is not None and out == ref.stdout and driver.returncode == ref.returncode
        print("%s a worker killed midway (%s): %d bytes, status %d" % ("ok  " if ok else "FAIL", killed, len(out),
                                                                       driver.returncode))
        if not ok:
            print("  stderr: %r" % err[-800:])
            ctx.failures += 1
    finally:
        sched.close()


def _session_left(sid):
    """The live processes of a session (zombies are their parent's to reap)."""
    left = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == sid and fields[0] != "Z":
                left.append(int(pid))
        except (OSError, ValueError, IndexError):
            pass
    return left


def stopped(ctx):
    """SIGTERM to the driver, or Ctrl-C to the whole group as a terminal
    sends it, while the maps run or while the merge writes: one line, the
    status bastion gives, no process, file or engine output left behind."""
    slow = os.path.join(ctx.work, "slow-bastion")
    with open(slow, "w") as f:
        f.write('#!/bin/sh\ncase "$*" in *"$SLOW_STAGE "*) touch "$SLOW_MARK";; esac\n'
                'case "$*" in *"--map-to "*) [ "$SLOW_STAGE" = --map-to ] && sleep 60;; esac\n'
                'exec %s "$@"\n' % os.path.join(ctx.bin, "bastion"))
    os.chmod(slow, 0o755)
    cancelled = b"bastion-cluster: the run was stopped by %s: every task is cancelled\n"
    merge_cut = b"bastion: the merge was stopped by %s: its output is not whole\n"
    for stage, sig, to_group, scratch, said in (
            # while the local cluster starts: what is half up is ended too
            ("start", signal.SIGINT, True, False, cancelled % b"SIGINT"),
            ("start", signal.SIGTERM, False, False, cancelled % b"SIGTERM"),
            ("--map-to", signal.SIGTERM, False, True, cancelled % b"SIGTERM"),
            ("--map-to", signal.SIGINT, True, False, cancelled % b"SIGINT"),
            ("--merge", signal.SIGINT, True, False, merge_cut % b"SIGINT"),
            ("--merge", signal.SIGTERM, False, False, merge_cut % b"SIGTERM")):
        run = tempfile.mkdtemp(dir=ctx.work)
        tmp, shared, mark = (os.path.join(run, n) for n in ("tmp", "scratch", "started"))
        os.mkdir(tmp)
        os.mkdir(shared)
        env = dict(os.environ, TMPDIR=tmp, SLOW_STAGE=stage, SLOW_MARK=mark)
        # the merge waits on a reader of its output that does not read: more than a pipe holds
        driver = subprocess.Popen([os.path.join(ctx.bin, "bastion-cluster"), "--workers", "2", "--bastion", slow] +
                                  (["--scratch", shared] if scratch else []) +
                                  # the merge's IPFIX file, not yet whole, is not left either
                                  (["--ipfix-file", os.path.join(tmp, "flows.ipfix")] if stage == "--merge" else []) +
                                  ["-o", "json", "--explain"] + ctx.cut,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=ctx.work, env=env,
                                  start_new_session=True)
        deadline = time.time() + 60
        while stage != "start" and not os.path.exists(mark) and time.time() < deadline and driver.poll() is None:
            time.sleep(0.05)
        time.sleep(0.5)
        if to_group:
            os.killpg(driver.pid, sig)
        else:
            driver.send_signal(sig)
        out, err = driver.communicate(timeout=60)
        for _ in range(50):
            left = _session_left(driver.pid)
            if not left:
                break
            time.sleep(0.1)
        files = [os.path.join(d, n) for where in (tmp, shared) for d, _, names in os.walk(where) for n in names + _]
        # the IPFIX file is whole once the merge has passed its last record,
        # before its standard output is: only a part of it may not be left
        files = [f for f in files if f != os.path.join(tmp, "flows.ipfix")]
        ok = driver.returncode == 128 + sig and err == said and not left and not files and \
            (stage == "--merge" or out == b"")
        print("%s %s %s while %s: status %d" % ("ok  " if ok else "FAIL", signal_name(sig),
                                                "to the group" if to_group else "to the driver", stage,
                                                driver.returncode))
        if not ok:
            print("  stderr: %r\n  left: %r %r" % (err[-800:], left, files))
            for pid in left:
                os.kill(pid, signal.SIGKILL)
        ctx.failures += not ok


def signal_name(sig):
    return "SIGINT" if sig == signal.SIGINT else "SIGTERM"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("test", choices=["Matches", "Failures", "Ranges", "WorkerLost", "Stopped"])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--samples", required=True)
    args = ap.parse_args()
    ctx = Context(args)
    try:
        {"Matches": matches, "Failures": failures, "Ranges": ranges, "WorkerLost": worker_lost,
         "Stopped": stopped}[args.test](ctx)
    finally:
        shutil.rmtree(ctx.work, ignore_errors=True)
    return 1 if ctx.failures else 0


if __name__ == "__main__":
    sys.exit(main())
