#!@SUITE_PYTHON@
"""bench_bastion_cluster: bastion-cluster against bastion on eight gzip files.

The files are one capture rotated eight times: a million packets of 100,000
flows each, gzip-compressed, made once under $BENCH_DATA_DIR/cluster-8x1m. For
1, 2, 4 and 8 workers (no more than the machine's processors) it times
`bastion-cluster -q` twice, as a whole (starting a local cluster of N worker
processes: --workers N) and against a scheduler with N workers started
beforehand (--scheduler, as on a cluster that is already up), each with N
partitions, and `bastion -q` on the same files in the same run. The running
cluster is timed as it runs by default (its workers, on this machine, see
the driver's temporary folder, through which the maps' output goes), with
a scratch folder that every worker sees (--scratch, as on shared storage),
and with the maps' output handed on through the engine (--no-scratch, as
when the workers share no folder with the driver). Each figure is the best of two runs; each cluster run's
summary is checked against bastion's.
Then the bytes per packet that a map hands on to the reduces.
Then one plain trace of 4.3 GB (ten million packets of a million flows, made
once under $BENCH_DATA_DIR/cluster-plain-4g.pcap), which the cluster maps in
ranges (by default about 256 MiB, as many as a multiple of the workers: 16),
on 8 workers against one bastion, once each, with the ratio (`--large` runs
this part alone).
"""

import json
import os
import subprocess
import sys
import tempfile
import time

BIN = os.path.dirname(os.path.realpath(__file__))
FILES = 8
PACKETS = 1000000


def data():
    folder = os.path.join(os.environ.get("BENCH_DATA_DIR") or "/tmp", "cluster-8x1m")
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, "c%d.pcap.gz" % i) for i in range(FILES)]
    todo = [(i, p) for i, p in enumerate(paths) if not os.path.exists(p)]
    # each file takes up the capture where the one before ended
    procs = [subprocess.Popen([os.path.join(BIN, "gen_trace"), "--packets", str(PACKETS), "--flows", "100000",
                               "--seed", str(i + 1), "--gzip", "--start", str(i * (PACKETS // 100000 + 1)),
                               p + ".part"]) for i, p in todo]
    for (i, p), proc in zip(todo, procs):
        if proc.wait() != 0:
            sys.exit("bench_bastion_cluster: could not make %s" % p)
        os.rename(p + ".part", p)
    return paths


def timed(args):
    start = time.monotonic()
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    secs = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("bench_bastion_cluster: %s failed: %s" % (" ".join(args[:3]), done.stderr.decode()[-400:]))
    return secs, done.stdout


def best(args, runs=2):
    outs = [timed(args) for _ in range(runs)]
    return min(s for s, _ in outs), outs[0][1]


class Scheduler:
    def __init__(self, workers, work):
        address_file = os.path.join(work, "scheduler-%d.json" % workers)
        py = sys.executable
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        self.procs = [subprocess.Popen([py, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
                                        "0", "--no-dashboard", "--scheduler-file", address_file], **quiet)]
        while True:
            try:
                with open(address_file) as f:
                    self.address = json.load(f)["address"]
                break
            except (OSError, ValueError, KeyError):
                time.sleep(0.1)
        self.procs += [subprocess.Popen([py, "-m", "distributed.cli.dask_worker", self.address, "--nthreads", "1",
                                         "--no-dashboard", "--local-directory", work], **quiet)
                       for _ in range(workers)]
        from distributed import Client
        with Client(self.address, timeout="60s") as c:
            c.wait_for_workers(workers, timeout=120)

    def close(self):
        for p in self.procs[::-1]:
            p.terminate()
        for p in self.procs:
            p.wait()


LARGE_PACKETS = 10000000


def large():
    """One plain trace of at least 4 GB: 8 workers against one bastion."""
    path = os.path.join(os.environ.get("BENCH_DATA_DIR") or "/tmp", "cluster-plain-4g.pcap")
    if not os.path.exists(path):
        if subprocess.run([os.path.join(BIN, "gen_trace"), "--packets", str(LARGE_PACKETS), "--flows", "1000000",
                           "--seed", "7", path + ".part"]).returncode != 0:
            sys.exit("bench_bastion_cluster: could not make %s" % path)
        os.rename(path + ".part", path)
    size = os.path.getsize(path)
    single, ref = timed([os.path.join(BIN, "bastion"), "-q", "-s", path])
    secs, out = timed([os.path.join(BIN, "bastion-cluster"), "--workers", "8", "--partitions", "8", "-q", "-s", path])
    if out != ref:
        sys.exit("bench_bastion_cluster: the large trace on 8 workers printed otherwise than bastion")
    print("one plain trace of %.2f GB, %d packets, in ranges of about 256 MiB, 16 of them (one run each)" %
          (size / 1e9, LARGE_PACKETS))
    print("%-30s %9.2f %14.0f %9s" % ("bastion", single, LARGE_PACKETS / single, "1.00x"))
    print("%-30s %9.2f %14.0f %8.2fx" % ("bastion-cluster --workers 8", secs, LARGE_PACKETS / secs, single / secs))
    # as on a cluster that is up already: the start of the workers is not the run's
    work = tempfile.mkdtemp(prefix="bench-cluster-")
    sched = Scheduler(8, work)
    try:
        for label, extra in (("  a running cluster of 8", []), ("    with --scratch", ["--scratch", work]),
                             ("    with --no-scratch", ["--no-scratch"])):
            secs, out = timed([os.path.join(BIN, "bastion-cluster"), "--scheduler", sched.address, "--partitions", "8",
                               "-q", "-s"] + extra + [path])
            if out != ref:
                sys.exit("bench_bastion_cluster: the large trace on a running cluster printed otherwise than bastion")
            print("%-30s %9.2f %14.0f %8.2fx" % (label, secs, LARGE_PACKETS / secs, single / secs))
    finally:
        sched.close()
        subprocess.run(["rm", "-rf", work])
    print("goal: 5x on 8 workers")


def main():
    if sys.argv[1:] == ["--large"]:
        large()
        return
    paths = data()
    cpus = os.cpu_count() or 1
    counts = [n for n in (1, 2, 4, 8) if n <= cpus]
    work = tempfile.mkdtemp(prefix="bench-cluster-")
    packets = FILES * PACKETS
    single, ref = best([os.path.join(BIN, "bastion"), "-q", "-s"] + paths)
    print("%d files, %d packets; this machine has %d processors%s" %
          (FILES, packets, cpus, "" if cpus >= 8 else " (the curve stops at its count)"))
    print("%-30s %9s %14s %9s" % ("", "seconds", "packets/s", "speed-up"))
    print("%-30s %9.2f %14.0f %9s" % ("bastion", single, packets / single, "1.00x"))
    cluster = os.path.join(BIN, "bastion-cluster")
    for n in counts:
        secs, out = best([cluster, "--workers", str(n), "--partitions", str(n), "-q", "-s"] + paths)
        if out != ref:
            sys.exit("bench_bastion_cluster: --workers %d printed otherwise than bastion" % n)
        print("%-30s %9.2f %14.0f %8.2fx" % ("bastion-cluster --workers %d" % n, secs, packets / secs, single / secs))
        sched = Scheduler(n, work)
        try:
            for label, extra in (("  a running cluster of %d" % n, []), ("    with --scratch", ["--scratch", work]),
                                 ("    with --no-scratch", ["--no-scratch"])):
                secs, out = best([cluster, "--scheduler", sched.address, "--partitions", str(n), "-q", "-s"] + extra +
                                 paths)
                if out != ref:
                    sys.exit("bench_bastion_cluster: --scheduler with %d workers%s printed otherwise than bastion" %
                             (n, "".join(" " + e for e in extra if e.startswith("--"))))
                print("%-30s %9.2f %14.0f %8.2fx" % (label, secs, packets / secs, single / secs))
        finally:
            sched.close()

    # what one map hands on, for 8 partitions
    folder = os.path.join(work, "map")
    subprocess.run([os.path.join(BIN, "bastion"), "--map-to", folder, "--partitions", "8", paths[0]], check=True)
    parts = sum(os.path.getsize(os.path.join(folder, "part-%04d" % k)) for k in range(8))
    clock = os.path.getsize(os.path.join(folder, "clock"))
    print("map to reduce, per packet: %.1f bytes of packets, %.1f bytes of clock to each of the 8 reduces "
          "(%.1f in all)" % (parts / PACKETS, clock / PACKETS, (parts + 8 * clock) / PACKETS))
    subprocess.run(["rm", "-rf", work])
    large()


if __name__ == "__main__":
    main()
