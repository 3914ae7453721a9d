#!@SUITE_PYTHON@
"""bastion-cluster: bastion's answer for many traces, computed on a Dask cluster.

Each trace is cut into byte ranges (`bastion --plan-ranges`, by --split-size),
and each range is mapped by one task (`bastion --map-to --map-range`): its
packets go to P partitions by the owner of their flow, with the index of every
packet in the range and the points where the range's clock moves forward. A
range whose reader synced on bytes that only looked like a record is mapped
again from where the range before it ended, so that the ranges together hold
exactly the trace's packets. Each partition is reduced by one
task (`bastion --reduce-to`): its packets of every trace, in trace order,
through the same per-packet road as one bastion process. The driver merges the partitions
(`bastion --merge`), which prints exactly what bastion prints for the same
traces in order.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

VERSION = "bastion-cluster @SUITE_VERSION@"

USAGE = """\
Usage: bastion-cluster [--workers N] [OPTION]... FILE...
  or:  bastion-cluster --scheduler ADDRESS [OPTION]... FILE...
Names the application protocol of every flow of the trace files, read in order,
on a Dask cluster, and prints what bastion prints for the same files.

  --scheduler ADDRESS  the scheduler of a running cluster (tcp://host:8786;
                       default: DASK_SCHEDULER_ADDRESS, Dask's
                       scheduler-address); its workers must see the files at
                       the same paths, as every worker is asked before mapping
  --workers N          a cluster of N worker processes on this machine
                       (default, without a scheduler: one per core)
  --partitions P       how many reduce tasks share the flows (default: the
                       cluster's worker threads, at most 4096)
  --split-size SIZE    a pcap or pcapng file is mapped in ranges of SIZE bytes
                       (K, M or G: powers of 1024), one task each; a zstd
                       file of several frames and a BGZF file are cut at
                       frames, any other compressed file is one range. By
                       default ranges of about 256M; a file of 64M or more
                       is cut into as many as a multiple of the cluster's
                       worker threads, so that every worker has its share
  --scratch DIR        hand the maps' output to the reduces through files in
                       DIR (shared by every worker) instead of through the
                       cluster; for large runs (when every worker sees this
                       machine's temporary folder, as a local cluster's do,
                       that is used)
  --no-scratch         hand the maps' output through the cluster even when
                       every worker sees this machine's temporary folder
  --bastion PATH       the bastion program the workers run (default: the one
                       beside bastion-cluster, at the same path on every worker)
  --progress           bytes read of bytes in all, the rate, the time left and
                       partitions reduced, on standard error (the default when
                       it is a terminal), and the scheduler's dashboard if any
  --timings            at the end, the seconds each phase took, on standard error
  --verbose            let the engine's own warnings and logs through
  -h, --help           this text
      --version        the version

Every bastion option that shapes the output is taken: -l, -o, -s, -q, -f,
--time, --summary-file, --report, --explain, --anystart, --timewait,
--no-timewait, --short-udp, --vlan, --ignore-rfc1918, --no-ipv4, --no-ipv6,
--ignore-icmp-errors, and --ipfix, --ipfix-file and --ipfix-time, whose
export the merge makes as one bastion would (bastion --help says what they
do), in bastion's forms
and as unambiguous abbreviations, as are the options above. -c, --duration
and -j are bastion's alone, and a cluster reads files only: no standard input
and no live capture.

A scheduler that refuses the connection or whose name does not resolve fails
the run at once; one that does not answer, after Dask's connect timeout
(distributed.comm.timeouts.connect, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT).
Ctrl-C or SIGTERM cancel every task, end every bastion of the run on every
worker and remove its files; the status is then 130 (SIGINT) or 143 (SIGTERM).

A cluster across machines is started with Dask's own commands, each worker one
thread (bastion is one process per task), and named with --scheduler:
  dask scheduler --port 8786
                       on the head node
  dask worker tcp://head:8786 --nthreads 1 --nworkers 16
                       on each worker machine
"""

# the driver's own options, with whether each takes a value
OWN = {"scheduler": True, "workers": True, "partitions": True, "split-size": True, "scratch": True, "no-scratch": False,
       "bastion": True, "progress": False, "timings": False, "verbose": False, "help": False, "version": False}


class UsageError(Exception):
    pass


class JobError(Exception):
    """A stage failed for a reason other than its trace: said on one line."""


class BastionOptions:
    """bastion's options as `bastion --list-options` lists them: those that
    shape the output are passed on to every stage, those of the IPFIX export
    to the merge (the reduces encode the records), those of how one process
    reads and those of the stages are bastion's alone, the others unknown
    here. Asked of the bastion the run uses, once an option needs it."""

    def __init__(self, bastion):
        self.bastion = bastion
        self.table = None

    def _load(self):
        if self.table is not None:
            return
        if not os.access(self.bastion, os.X_OK):
            raise JobError("no bastion program at %s (--bastion names it)" % self.bastion)
        done = subprocess.run([self.bastion, "--list-options"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL)
        table = {}
        for line in done.stdout.decode(errors="replace").splitlines():
            fields = line.split("\t")
            if len(fields) == 4:
                name, letter, kind, role = fields
                table[name] = (letter if letter != "-" else None, kind == "value", role)
        if done.returncode != 0 or not table:
            raise JobError("the bastion at %s does not list its options (bastion --list-options)" % self.bastion)
        self.table = table

    def long_names(self):
        """Every long name a cluster run knows, with (owner, takes a value,
        role): the driver's own first, then bastion's that it passes on or
        refuses; bastion's own program options (--list-modules) are unknown."""
        self._load()
        names = {name: ("driver", value, "own") for name, value in OWN.items()}
        for name, (letter, value, role) in self.table.items():
            if name not in names and role in ("output", "reading", "stage", "export"):
                names[name] = ("bastion", value, role)
        return names

    def long(self, given):
        """The long option a name stands for, as getopt takes it: the name
        itself, else the one option it begins. (name, owner, value, role).
        The driver's own options, given whole, need no bastion: --help and
        --version answer without one."""
        if given in OWN:
            return given, "driver", OWN[given], "own"
        names = self.long_names()
        if given in names:
            return (given,) + names[given]
        matches = sorted(n for n in names if n.startswith(given)) if given else []
        if len(matches) > 1:
            raise UsageError("option --%s is ambiguous: %s" % (given, ", ".join("--" + m for m in matches)))
        if not matches:
            raise UsageError("unknown option --%s" % given)
        return (matches[0],) + names[matches[0]]

    def short(self, letter):
        """As long, for a letter: (name, owner, value, role), or None."""
        if letter == "h":
            return "help", "driver", False, "own"
        self._load()
        for name, (each, value, role) in self.table.items():
            if each == letter and role in ("output", "reading", "stage", "export"):
                return name, "bastion", value, role
        return None


def bastion_named(argv):
    """The bastion program of the run: --bastion's (the last one before --,
    in any of its forms), else $BASTION, else the one beside bastion-cluster."""
    named = None
    for i, a in enumerate(argv):
        if a == "--":
            break
        if not a.startswith("--") or len(a) < 3:
            continue
        name, eq, inline = a[2:].partition("=")
        if "bastion".startswith(name):
            if eq:
                named = inline
            elif i + 1 < len(argv):
                named = argv[i + 1]
    return named or os.environ.get("BASTION") or \
        os.path.join(os.path.dirname(os.path.realpath(__file__)), "bastion")


def split_size(text):
    """--split-size's value as bastion takes it: bytes, with K, M or G."""
    shift = {"k": 10, "m": 20, "g": 30}.get(text[-1:].lower(), 0)
    digits = text[:-1] if shift else text
    if not digits.isdigit() or not 1 <= int(digits) <= (1 << 62) >> shift:
        raise UsageError("--split-size takes a size in bytes from 1 on (with K, M or G), not %s" % text)
    return str(int(digits) << shift)


def parse(argv):
    opts = {"scheduler": None, "workers": None, "partitions": None, "split-size": None, "scratch": None, "no-scratch": False,
            "bastion": None, "progress": False, "timings": False, "verbose": False, "export": []}
    known = BastionOptions(bastion_named(argv))
    passed, files = [], []
    i = 0
    only_files = False

    def value(shown, inline):
        nonlocal i
        if inline is not None:
            return inline
        i += 1
        if i >= len(argv):
            raise UsageError("option %s needs an argument" % shown)
        return argv[i]

    def take(name, owner, takes_value, role, shown, inline):
        """One option: kept by the driver, passed on, or refused."""
        if role in ("reading", "stage"):
            raise UsageError("%s is bastion's alone: a cluster run reads whole files" % shown)
        if not takes_value and inline is not None:
            raise UsageError("option %s takes no argument" % shown)
        if owner == "driver":
            opts[name] = value(shown, inline) if takes_value else True
        elif role == "export":
            opts["export"].extend(["--" + name] + ([value(shown, inline)] if takes_value else []))
        elif takes_value:
            passed.extend(["--" + name, value(shown, inline)])
        else:
            passed.append("--" + name)

    while i < len(argv):
        a = argv[i]
        if only_files or a == "-" or not a.startswith("-"):
            files.append(a)
        elif a == "--":
            only_files = True
        elif a.startswith("--"):
            given, eq, inline = a[2:].partition("=")
            name, owner, takes_value, role = known.long(given)
            take(name, owner, takes_value, role, "--" + given, inline if eq else None)
            if name in ("help", "version"):
                return name, None, None, None
        else:
            j = 1
            while j < len(a):
                found = known.short(a[j])
                if found is None:
                    raise UsageError("unknown option -%s" % a[j])
                name, owner, takes_value, role = found
                if takes_value:
                    rest = a[j + 1:]
                    take(name, owner, True, role, "-" + a[j], rest if rest else None)
                    break
                take(name, owner, False, role, "-" + a[j], None)
                if name == "help":
                    return "help", None, None, None
                j += 1
        i += 1
    if opts["scheduler"] and opts["workers"]:
        raise UsageError("--scheduler and --workers do not go together")
    if opts["scratch"] and opts["no-scratch"]:
        raise UsageError("--scratch and --no-scratch do not go together")
    for key, low, high in (("workers", 1, 4096), ("partitions", 1, 4096)):
        if opts[key] is not None:
            text = opts[key]
            if not text.isdigit() or not low <= int(text) <= high:
                raise UsageError("--%s takes a number from %d to %d, not %s" % (key, low, high, text))
            opts[key] = int(text)
    if opts["split-size"] is not None:
        opts["split-size"] = split_size(opts["split-size"])
    if not files:
        raise UsageError("no trace given")
    for f in files:
        if f == "-":
            raise UsageError("a cluster cannot read standard input")
        if f.startswith("pcapint:"):
            raise UsageError("a cluster reads trace files, not the live capture %s" % f)
    opts["bastion"] = known.bastion
    return "run", opts, passed, files


# ---- the tasks, run by the workers ----

# every bastion of a run carries the run's name in its environment, so that
# a run that is stopped finds and ends them on every worker, and only them
RUN_TAG = "BASTION_CLUSTER_RUN"


def _bastion_alone():
    # a bastion whose worker was lost does not write on
    try:
        import ctypes
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except Exception:
        pass
    # Ctrl-C at a terminal is the driver's to answer: it ends the run's bastions itself
    os.setpgid(0, 0)


def _run_bastion(args, cwd, run_id, reading=None):
    """Runs one bastion of the run; reading(bytes), when given, is told every
    half second how much the bastion has read."""
    if cwd and not os.path.isdir(cwd):
        cwd = None
    proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, **{RUN_TAG: run_id}), preexec_fn=_bastion_alone)
    while True:
        try:
            out, err = proc.communicate(timeout=0.5 if reading else None)
            return subprocess.CompletedProcess(args, proc.returncode, out, err)
        except subprocess.TimeoutExpired:
            try:
                with open("/proc/%d/io" % proc.pid) as f:
                    reading(int(next(l for l in f if l.startswith("rchar:")).split()[1]))
            except Exception:
                pass


def _reading_reporter(run_id, n, size):
    """What a map tells the driver of its reading: bytes of the n-th trace,
    as an event of the run's topic."""
    try:
        from distributed import get_worker
        worker = get_worker()
    except Exception:
        return None
    return lambda done: worker.log_event("bastion-cluster-reading-" + run_id, (n, min(done, size)))


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _run_folder(run_id):
    """Where a task of this run keeps its files when there is no scratch
    folder: one folder of this machine's temporary folder, which the driver
    removes on every worker when the run ends (also what a lost task left)."""
    path = os.path.join(tempfile.gettempdir(), "bastion-cluster-run-" + run_id)
    os.makedirs(path, exist_ok=True)
    return path


def remove_run_folder(run_id):
    shutil.rmtree(os.path.join(tempfile.gettempdir(), "bastion-cluster-run-" + run_id), ignore_errors=True)


def _run_processes(run_id):
    tag = ("%s=%s" % (RUN_TAG, run_id)).encode()
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit() and int(pid) != os.getpid():
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if tag in f.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                pass
    return found


def stop_run(run_id):
    """Ends every process this worker started for the run, then removes
    the run's folder; waits a little for them to be gone."""
    deadline = time.monotonic() + 5
    while True:
        left = _run_processes(run_id)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    remove_run_folder(run_id)
    return len(left)


def what_worker_sees(inputs, probe):
    """This worker's host, and what it sees otherwise than the driver: of
    each input (path, size, modification time) and of the scratch folder's
    probe file (path, content)."""
    unlike = []
    for given, path, size, mtime in inputs:
        try:
            st = os.stat(path)
        except OSError as e:
            unlike.append((given, e.strerror))
            continue
        if st.st_size != size:
            unlike.append((given, "%d bytes, not %d" % (st.st_size, size)))
        elif st.st_mtime_ns != mtime:
            unlike.append((given, "modified at %s, not %s" % (_when(st.st_mtime_ns), _when(mtime))))
    scratch = None
    if probe:
        try:
            scratch = None if _read(probe[0]) == probe[1] else "another folder by that name"
        except OSError as e:
            scratch = e.strerror
    return socket.gethostname(), unlike, scratch


def _when(ns):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(ns // 10**9)) + ".%09d UTC" % (ns % 10**9)


def map_task(bastion, cwd, trace, partitions, options, scratch, run_id, reporting=None, ranging=()):
    """Maps one trace, or with ranging (--map-range ...) one range of it.
    Returns what bastion said of the map (its files, what the reading came
    to and where a range began and ended), what it said on standard error,
    its status, and the map: the folder's path in the scratch folder, or the
    files' bytes. reporting: (index, size) of the map when the driver shows
    progress."""
    folder = tempfile.mkdtemp(prefix="map-", dir=scratch if scratch else _run_folder(run_id))
    try:
        done = _run_bastion([bastion, "--map-to", folder, "--partitions", str(partitions)] + list(ranging) + options +
                            [trace], cwd,
                            run_id, _reading_reporter(run_id, *reporting) if reporting else None)
        try:
            # the map says on standard output what it made, once it is whole
            said = json.loads(done.stdout.decode())
        except ValueError:
            raise JobError(done.stderr.decode(errors="replace").strip() or
                           "bastion --map-to %s ended with status %d" % (trace, done.returncode))
        result = {"said": said, "stderr": done.stderr, "status": done.returncode}
        if scratch:
            result["folder"] = folder
            folder = None
        else:
            result["files"] = {name: _read(os.path.join(folder, name))
                               for name in [said["summary"], said["clock"]] + said["parts"]}
        return result
    finally:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def summary_of(mapped):
    return mapped["said"], mapped["stderr"]


def piece_task(mapped, partition):
    """What one partition's reduce needs of one map: the files bastion named
    for every partition, and the one of this partition."""
    if "folder" in mapped:
        return {"folder": mapped["folder"]}
    said = mapped["said"]
    names = [said["summary"], said["clock"], said["parts"][partition]]
    return {"files": {name: mapped["files"][name] for name in names}}


def reduce_task(bastion, partition, partitions, options, scratch, run_id, *pieces):
    """Reduces one partition over the maps of the traces in order."""
    work = tempfile.mkdtemp(prefix="reduce-", dir=scratch if scratch else _run_folder(run_id))
    keep = False
    try:
        folders = []
        for n, piece in enumerate(pieces):
            if "folder" in piece:
                folders.append(piece["folder"])
                continue
            folder = os.path.join(work, "trace-%d" % n)
            os.mkdir(folder)
            for name, data in piece["files"].items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            folders.append(folder)
        out = os.path.join(work, "reduced-%04d" % partition)
        done = _run_bastion([bastion, "--reduce-to", out, "--partition", str(partition),
                             "--partitions", str(partitions)] + options + folders, None, run_id)
        if done.returncode != 0 or not os.path.exists(out):
            raise JobError(done.stderr.decode(errors="replace").strip() or
                           "bastion --reduce-to ended with status %d" % done.returncode)
        if scratch:
            keep = True
            return {"path": out}
        return {"data": _read(out)}
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


# ---- the driver ----

def _size(n):
    for unit in ("B", "kB", "MB", "GB", "TB"):
        if n < 1000 or unit == "TB":
            return ("%d %s" if unit == "B" else "%.1f %s") % (n, unit)
        n /= 1000.0


def _duration(s):
    s = int(s + 0.5)
    return "%d s" % s if s < 60 else "%d min %02d s" % divmod(s, 60) if s < 3600 else \
        "%d h %02d min" % (s // 3600, s % 3600 // 60)


class Progress:
    """One line on standard error, rewritten in place: the bytes of the
    files mapped of those of every file, the rate and the time left while
    mapping, and the partitions reduced."""

    def __init__(self, on, sizes, partitions):
        self.on = on
        self.sizes, self.partitions = sizes, partitions
        self.total = sum(sizes)
        self.done = 0         # the bytes of the files mapped
        self.partial = {}     # and of those being mapped, as their maps tell
        self.reduced = 0
        self.mapping = True
        self.start = time.monotonic()
        self.width = 0
        self.lock = threading.Lock()

    def mapped(self, n):
        with self.lock:
            self.done += self.sizes[n]
            self.partial.pop(n, None)
            self.partial[n] = None   # what a map tells late is not counted again
        self.show()

    def reading(self, n, done):
        """A map's word of its reading, from the engine's thread."""
        with self.lock:
            if n in self.partial and self.partial[n] is None:
                return
            self.partial[n] = done
        self.show()

    def show(self):
        if not self.on:
            return
        with self.lock:
            read = self.done + sum(b for b in self.partial.values() if b)
            text = "bastion-cluster: %s of %s read" % (_size(read), _size(self.total))
            spent = time.monotonic() - self.start
            if self.mapping and read and spent > 0:
                rate = read / spent
                text += ", %s/s, %s left" % (_size(rate), _duration((self.total - read) / rate))
            text += ", %d of %d partitions reduced" % (self.reduced, self.partitions)
            sys.stderr.write("\r" + text.ljust(self.width))
            sys.stderr.flush()
            self.width = len(text)

    def say(self, line):
        """A line of its own, the progress shown again below it."""
        self.end()
        sys.stderr.write(line + "\n")
        self.show()

    def end(self):
        with self.lock:
            if self.width:
                sys.stderr.write("\n")
                sys.stderr.flush()
                self.width = 0


class Timings:
    def __init__(self, on):
        self.on = on
        self.start = self.last = time.monotonic()
        self.phases = []

    def mark(self, what):
        now = time.monotonic()
        self.phases.append((what, now - self.last))
        self.last = now

    def show(self):
        if self.on:
            parts = ", ".join("%s %.2f s" % p for p in self.phases)
            sys.stderr.write("bastion-cluster: %s; in all %.2f s\n" % (parts, time.monotonic() - self.start))


def quiet_engine():
    """The engine's own messages (its logs, asyncio's, its warnings) stay out
    of what bastion would print: what fails reaches the driver as an
    exception and is said in one line. The workers of a local cluster
    inherit the setting. --verbose lets them through."""
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "critical")
    import logging
    import warnings
    logging.disable(logging.CRITICAL)
    warnings.filterwarnings("ignore")


def scratch_folder(opts):
    """The folder through which the maps hand their output to the reduces,
    or None to hand it through the cluster. Without --scratch, a folder of
    this machine's temporary folder: the workers of a local cluster share
    it, and a running cluster's workers use it when every one of them sees
    it (check_workers says), as when they run on this machine."""
    if opts["scratch"]:
        if not os.path.isdir(opts["scratch"]):
            raise JobError("the scratch folder %s is not a folder" % opts["scratch"])
        return tempfile.mkdtemp(prefix="bastion-cluster-", dir=os.path.abspath(opts["scratch"]))
    if opts["no-scratch"]:
        return None
    return tempfile.mkdtemp(prefix="bastion-cluster-")


def scheduler_address(opts):
    """The scheduler named by --scheduler, else by Dask's own setting
    (DASK_SCHEDULER_ADDRESS, scheduler-address) unless --workers asks for a
    cluster of this machine; None for a cluster of this machine."""
    if opts["scheduler"] or opts["workers"]:
        return opts["scheduler"]
    import dask
    return dask.config.get("scheduler-address", None) or None


def light_client():
    """A client tells the scheduler the versions of the packages it has,
    importing each to learn it: numpy and pandas take a tenth of a second,
    and the driver sends neither arrays nor frames. They are left out."""
    from distributed import versions
    versions.optional_packages[:] = [p for p in versions.optional_packages if p[0] not in ("numpy", "pandas")]


def connect(address):
    """The client of a running scheduler. A refused connection or a name
    that does not resolve fails at once; a scheduler that does not answer,
    after Dask's connect timeout (distributed.comm.timeouts.connect)."""
    import dask
    from dask.utils import parse_timedelta
    from distributed import Client
    from distributed.comm.addressing import parse_address, parse_host_port
    light_client()
    limit = parse_timedelta(dask.config.get("distributed.comm.timeouts.connect"), default="seconds")
    start = time.monotonic()

    def waited():
        return "%.3g s" % (time.monotonic() - start)

    try:
        scheme, where = parse_address(address)
    except ValueError as e:
        raise JobError("the scheduler address %s: %s" % (address, e))
    if scheme in ("tcp", "tls"):
        try:
            host, port = parse_host_port(where)
        except ValueError as e:
            raise JobError("the scheduler address %s: %s" % (address, e))
        if port is None:
            raise JobError("the scheduler address %s names no port" % address)
        try:
            socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)
        except socket.gaierror as e:
            raise JobError("cannot reach the scheduler at %s: %s: %s" % (address, host, e.strerror))
        try:
            socket.create_connection((host, port), timeout=limit).close()
        except socket.timeout:
            raise JobError("the scheduler at %s did not answer in %s (distributed.comm.timeouts.connect)" %
                           (address, waited()))
        except OSError as e:
            raise JobError("cannot reach the scheduler at %s: %s" % (address, e.strerror or e))
    try:
        return Client(address, timeout=max(limit - (time.monotonic() - start), 0.1))
    except (OSError, TimeoutError) as e:
        if "Timed out" in str(e) or isinstance(e, TimeoutError):
            raise JobError("the scheduler at %s did not answer in %s (distributed.comm.timeouts.connect)" %
                           (address, waited()))
        raise JobError("cannot reach the scheduler at %s: %s" % (address, e))


def _ignore_sigint():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def start_cluster(opts, merge_dir):
    """A cluster of this machine and its client."""
    import logging
    from distributed import Client, LocalCluster
    workers = opts["workers"] or os.cpu_count() or 1
    # the workers ignore Ctrl-C, which a terminal sends to the whole group:
    # the driver answers for them. They inherit it while the driver starts
    # them; a Ctrl-C meanwhile waits for the driver, which has kept it
    # blocked in every thread since before the engine started any
    handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        # no dashboard; the scheduler's own HTTP server on a free port
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=":0", scheduler_kwargs={"dashboard": False},
                               silence_logs=False if opts["verbose"] else logging.CRITICAL,
                               local_directory=os.path.join(merge_dir, "workers"))
        try:
            light_client()
            client = Client(cluster)
            client.run(_ignore_sigint)
        except BaseException:
            cluster.close()
            raise
    finally:
        signal.signal(signal.SIGINT, handler)
    return cluster, client


def dashboard(client):
    """The address of the scheduler's dashboard, or None when it has none."""
    try:
        if "dashboard" in client.scheduler_info().get("services", {}):
            return client.dashboard_link
    except Exception:
        pass
    return None


def check_workers(client, files, sizes, mtimes, scratch, given_scratch):
    """Every worker sees every input as the driver does, and the scratch
    folder is the same folder on every worker; else one line naming the
    worker's host and the file. A file the driver does not see is left to
    the map, which fails it as bastion does. A scratch folder the user did
    not give (given_scratch None) need not be shared: whether it is, is the
    answer."""
    inputs = [(f, os.path.abspath(f), sizes[n], mtimes[n]) for n, f in enumerate(files) if mtimes[n] is not None]
    probe = None
    if scratch:
        token = uuid.uuid4().hex.encode()
        path = os.path.join(scratch, "probe")
        with open(path, "wb") as f:
            f.write(token)
        probe = (path, token)
    seen = client.run(what_worker_sees, inputs, probe)
    shared = True
    for worker in sorted(seen):
        host, unlike, scratch_seen = seen[worker]
        for given, why in unlike:
            raise JobError("the worker on %s (%s) does not see %s as this machine does: %s" %
                           (host, worker, given, why))
        if scratch_seen and given_scratch is None:
            shared = False
        elif scratch_seen:
            raise JobError("the scratch folder %s is not shared: the worker on %s (%s) does not see it: %s" %
                           (given_scratch, host, worker, scratch_seen))
    if probe:
        os.unlink(probe[0])
    return shared


class Stages:
    """The maps and reduces of one run on the cluster."""

    def __init__(self, client, bastion, partitions, options, scratch, run_id, progress, reduce_options=()):
        self.client, self.bastion, self.partitions = client, bastion, partitions
        self.options, self.scratch, self.run_id = options, scratch, run_id
        self.reduce_options = list(reduce_options)
        self.progress = progress
        self.submitted = []
        if progress.on:
            client.subscribe_topic("bastion-cluster-reading-" + run_id, lambda event: progress.reading(*event[1]))

    def map(self, pieces, which=None):
        """A map per piece (a trace, or a range of one), and the summary of
        each, which is small: it comes to the driver as soon as its map is
        done. which: the pieces' numbers (default all)."""
        which = range(len(pieces)) if which is None else which
        on = self.progress.on
        maps = [self.client.submit(map_task, self.bastion, os.getcwd(), pieces[n].trace, self.partitions,
                                   self.options, self.scratch, self.run_id,
                                   (n, pieces[n].size) if on else None, pieces[n].ranging(),
                                   key="map-%04d-%s" % (n, uuid.uuid4().hex), retries=2)
                for n in which]
        summaries = [self.client.submit(summary_of, m, key="summary-" + m.key) for m in maps]
        self.submitted += maps + summaries
        return maps, summaries

    def reduce(self, used):
        """A reduce per partition over the maps used, in trace order."""
        futures = []
        for k in range(self.partitions):
            if self.scratch:
                pieces = used   # a map in the scratch folder is its folder's name
            else:
                pieces = [self.client.submit(piece_task, m, k, key="piece-%d-%s" % (k, m.key)) for m in used]
                self.submitted += pieces
            futures.append(self.client.submit(reduce_task, self.bastion, k, self.partitions,
                                              self.options + self.reduce_options,
                                              self.scratch, self.run_id, *pieces,
                                              key="reduce-%04d-%s" % (k, uuid.uuid4().hex), retries=2))
        self.submitted += futures
        return futures

    def stop(self):
        """Cancels every task of the run and ends every bastion started for
        them, on every worker."""
        try:
            self.client.cancel(self.submitted, force=True)
        except Exception:
            pass
        _stop_run(self.client, self.run_id)


class Piece:
    """What one map reads: a whole trace (range None), or one byte range of
    it (a line of `bastion --plan-ranges`), from an offset the range before
    proved (start) and with the sections walked (walk) when it is read again."""

    def __init__(self, file, trace, size, range_=None, number=0):
        self.file, self.trace, self.size = file, trace, size
        self.range, self.number = range_, number
        self.start, self.walk = None, False

    def ranging(self):
        if self.range is None:
            return []
        args = ["--map-range", self.range]
        if self.start is not None:
            args += ["--map-from", str(self.start)]
        return args + (["--map-walk"] if self.walk else [])


SPLIT_ABOUT = 256 << 20    # the default ranges' size, about
SPLIT_SHARED = 64 << 20    # a file from this size on is shared among the workers
SPLIT_LEAST = 16 << 20     # and not in ranges smaller than this


def default_split(size, threads):
    """The range size for a file of size bytes on a cluster of threads
    worker threads: ranges of SPLIT_ABOUT, and for a file of SPLIT_SHARED
    or more, as many as the multiple of the threads nearest to that (at
    least the threads, and ranges of no less than SPLIT_LEAST), so that
    every round of maps keeps every worker busy: a task's start costs a
    few tens of milliseconds, so one round more is dearer than ranges a
    little larger."""
    count = -(-size // SPLIT_ABOUT)
    if size >= SPLIT_SHARED and threads > 1:
        count = min(max((count + threads // 2) // threads, 1) * threads, size // SPLIT_LEAST)
    return str(max(-(-size // max(count, 1)), 1))


def plan_pieces(bastion, files, split, stats, threads=1):
    """The pieces of the traces in order: a trace of more than one range is
    a piece per range, any other one piece (a trace the driver cannot plan
    is left whole to its map, which fails it as bastion does). split: the
    range size given, else one for each file's size and the threads."""
    pieces = []
    for n, f in enumerate(files):
        size, mtime = stats[n]
        ranges = []
        if mtime is not None:
            size_of = split or default_split(size, threads)
            done = subprocess.run([bastion, "--plan-ranges", "--split-size", size_of, "--", f],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            if done.returncode == 0:
                ranges = done.stdout.decode().split()
        if len(ranges) < 2:
            pieces.append(Piece(n, f, size))
            continue
        # a range's bytes in the file, for the progress line
        offsets = [int(r.split(":")[2]) for r in ranges] + [size]
        for k, r in enumerate(ranges):
            pieces.append(Piece(n, f, max(min(offsets[k + 1], size) - offsets[k], 0), r, k))
    return pieces


def next_reread(reports):
    """plover's rule of exactness over the maps of one trace's ranges, in
    order: a range is right when it began at a proven record boundary, or
    where the right range before it ended; after a range that met a section
    or interface block, only a range read with the sections walked is. The
    first range that is not right, with the offset to read it from and
    whether to walk, or None when every range up to the trace's end (or its
    first failure) is right. tests/test_exactness_rule.py holds it to
    plover's own."""
    section_before = False
    for k, rep in enumerate(reports):
        right = rep["proven"] or (k > 0 and not reports[k - 1]["failed"] and rep["first"] == reports[k - 1]["end"])
        if section_before and not rep["walked"]:
            right = False
        if not right:
            return k, reports[k - 1]["end"] if k > 0 else None, section_before
        if rep["failed"]:
            return None
        if rep["met_section"]:
            section_before = True
    return None


def make_exact(stages, pieces, maps, results):
    """Maps again every range the rule finds wrong, until none is: the one
    the rule names from the end the range before proved, and when the
    sections must be walked, every later range of its trace walked too (each
    would be named in turn)."""
    while True:
        again = []
        for file in sorted({p.file for p in pieces}):
            numbers = [n for n, p in enumerate(pieces) if p.file == file and p.range is not None]
            if not numbers:
                continue
            found = next_reread([results[n][0] for n in numbers])
            if found is None:
                continue
            k, start, walk = found
            pieces[numbers[k]].start, pieces[numbers[k]].walk = start, walk
            again.append(numbers[k])
            if walk:
                for n in numbers[k + 1:]:
                    if not results[n][0]["walked"]:
                        pieces[n].start, pieces[n].walk = None, True
                        again.append(n)
        if not again:
            return
        redone, summaries = stages.map(pieces, again)
        for n, m, said in zip(again, redone, stages.client.gather(summaries)):
            maps[n], results[n] = m, said


def pieces_used(pieces, results):
    """How many pieces bastion reads, since it stops at the first trace
    that failed; whether that was the first, before its first packet
    (bastion then prints nothing on standard output); and what the maps
    said on standard error."""
    said = []
    empty = True   # the first trace, so far
    for n, (mapped, stderr) in enumerate(results):
        said.append(stderr)
        if pieces[n].file == 0:
            empty = empty and mapped["packets"] == 0 and mapped["refused"] == 0
        if mapped["failed"]:
            return n + 1, pieces[n].file == 0 and empty, said
    return len(results), False, said


def map_and_reduce(stages, pieces, progress, timings):
    """Maps every piece, maps again what the rule of exactness finds wrong,
    and reduces every partition over the pieces up to the first trace that
    failed. Returns the reduces and whether the merge prints nothing on
    standard output."""
    from distributed import as_completed
    maps, summaries = stages.map(pieces)
    which = {s.key: n for n, s in enumerate(summaries)}
    for done in as_completed(summaries):
        progress.mapped(which[done.key])
    results = stages.client.gather(summaries)
    make_exact(stages, pieces, maps, results)
    progress.mapping = False
    timings.mark("mapping")
    used, at_once, said = pieces_used(pieces, results)
    reduces = stages.reduce(maps[:used])
    progress.end()
    for text in said:
        sys.stderr.buffer.write(text)
    sys.stderr.flush()
    progress.show()

    for _ in as_completed(reduces):
        progress.reduced += 1
        progress.show()
    timings.mark("reducing")
    return reduces, at_once


def collect(reduces, merge_dir):
    """The reduced files into the merge's folder, as files or links to the
    scratch folder's."""
    for k, fut in enumerate(reduces):
        out = fut.result()
        target = os.path.join(merge_dir, "reduced-%04d" % k)
        if "path" in out:
            os.symlink(out["path"], target)
        else:
            with open(target, "wb") as f:
                f.write(out["data"])


def remove_maps(scratch):
    """The maps' folders in the scratch folder, once every reduce is done
    (the reduced files there are the merge's), a few at once: freeing a
    large file's pages is the kernel's work, which threads share."""
    from concurrent.futures import ThreadPoolExecutor
    folders = [os.path.join(scratch, n) for n in os.listdir(scratch) if n.startswith("map-")]
    with ThreadPoolExecutor(max_workers=8) as pool:
        list(pool.map(lambda f: shutil.rmtree(f, ignore_errors=True), folders))


STOPPED = "bastion-cluster: the run was stopped by %s: every task is cancelled\n"


class Stopped(BaseException):
    """SIGINT or SIGTERM reached the driver."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def signal_name(signum):
    return "SIGINT" if signum == signal.SIGINT else "SIGTERM"


class Signals:
    """SIGINT and SIGTERM raise Stopped in the driver, but not while the
    cluster starts (what is half up would have no one to end it): they wait
    for it to be up."""

    def __init__(self):
        self.holding = False
        self.pending = None
        self.merge = None

    def forward_to(self, merge):
        """While the merge runs, a signal is the merge's to answer: it is
        passed on and the merge's status is the run's. Raising here instead
        could lose that status, when the signal lands between the merge's
        end and Python taking its status."""
        self.merge = merge

    def take(self):
        signal.signal(signal.SIGINT, self._on_signal)
        signal.signal(signal.SIGTERM, self._on_signal)

    def _on_signal(self, signum, frame):
        if self.merge is not None:
            if self.merge.returncode is None:
                try:
                    self.merge.send_signal(signum)
                except OSError:
                    pass
            return
        if self.holding:
            self.pending = self.pending or signum
            return
        # a second signal, while the run is being wound down, ends it at once
        signal.signal(signal.SIGINT, lambda s, f: os._exit(128 + s))
        signal.signal(signal.SIGTERM, lambda s, f: os._exit(128 + s))
        raise Stopped(signum)

    def hold(self):
        self.holding = True

    def release(self):
        self.holding = False
        if self.pending:
            self._on_signal(self.pending, None)


SIGNALS = Signals()


def _stat(path):
    try:
        st = os.stat(path)
        return st.st_size, st.st_mtime_ns
    except OSError:
        return 0, None


def ipfix_records(export):
    """What the reduces are told when the merge exports IPFIX: to encode each
    flow's records beside its line, their times as --ipfix-time says (the
    last one given)."""
    given = list(zip(export[0::2], export[1::2]))   # each of them takes a value
    if not any(name in ("--ipfix", "--ipfix-file") for name, _ in given):
        return []
    units = [v for name, v in given if name == "--ipfix-time"]
    return ["--ipfix-records", units[-1] if units else "ms"]


def run(opts, options, files):
    # Ctrl-C waits until the cluster is up (see start_cluster); every thread
    # the engine starts keeps it blocked, so that it comes to the driver.
    # multiprocessing's resource tracker, once started, unblocks it in the
    # thread that started it: it starts first.
    from multiprocessing import resource_tracker
    resource_tracker.ensure_running()
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    if not opts["verbose"]:
        quiet_engine()
    timings = Timings(opts["timings"])
    bastion = opts["bastion"]
    if not os.access(bastion, os.X_OK):
        raise JobError("no bastion program at %s (--bastion names it)" % bastion)
    SIGNALS.take()
    cluster = client = stages = merge = scratch = merge_dir = cleaner = None
    run_id = uuid.uuid4().hex
    progress = Progress(False, [], 0)
    try:
        scratch = scratch_folder(opts)
        merge_dir = tempfile.mkdtemp(prefix="bastion-cluster-merge-")
        address = scheduler_address(opts)
        if address:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
            client = connect(address)
        else:
            SIGNALS.hold()
            cluster, client = start_cluster(opts, merge_dir)
            SIGNALS.release()
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        threads = sum(client.nthreads().values()) or 1
        partitions = opts["partitions"]
        if partitions is None:
            partitions = min(threads, 4096)
        stats = [_stat(f) for f in files]
        pieces = plan_pieces(bastion, files, opts["split-size"], stats, threads)
        progress = Progress(opts["progress"] or sys.stderr.isatty(), [p.size for p in pieces], partitions)
        # a cluster of this machine is started without one
        if progress.on and cluster is None and dashboard(client):
            progress.say("bastion-cluster: the dashboard is at %s" % dashboard(client))
        # a local cluster's workers share this machine's folders
        if not check_workers(client, files, [s for s, _ in stats], [m for _, m in stats],
                             scratch if cluster is None else None, opts["scratch"]):
            shutil.rmtree(scratch, ignore_errors=True)
            scratch = None
        progress.start = time.monotonic()
        progress.show()
        timings.mark("starting the cluster")

        stages = Stages(client, bastion, partitions, options, scratch, run_id, progress, ipfix_records(opts["export"]))
        reduces, at_once = map_and_reduce(stages, pieces, progress, timings)
        collect(reduces, merge_dir)
        if scratch:
            # while the merge runs and the cluster winds down
            cleaner = threading.Thread(target=remove_maps, args=(scratch,), daemon=True)
            cleaner.start()
        progress.end()
        sys.stdout.flush()
        timings.mark("collecting")
        merge = subprocess.Popen([bastion, "--merge", merge_dir, "--partitions", str(partitions)] + options +
                                 opts["export"] + files,
                                 stdout=subprocess.DEVNULL if at_once else None)
        SIGNALS.forward_to(merge)
        # a local cluster winds down while the merge prints
        _remove_run_folders(client, run_id)
        client.close()
        client = None
        if cluster is not None:
            cluster.close()
            cluster = None
        status = merge.wait()
        timings.mark("merging")
        timings.show()
        return status
    except Stopped as e:
        progress.end()
        if merge is not None:
            # the merge says itself that its output is not whole; a Ctrl-C at
            # a terminal has reached it already
            if merge.poll() is None:
                merge.send_signal(e.signum)
            status = merge.wait()
        else:
            status = None
        if client is not None:
            if stages is not None:
                stages.stop()
            else:
                _stop_run(client, run_id)
        if status is None:
            sys.stderr.write(STOPPED % signal_name(e.signum))
            status = 128 + e.signum
        return status
    finally:
        if client is not None:
            _remove_run_folders(client, run_id)
            client.close()
        if cluster is not None:
            cluster.close()
        if merge_dir:
            shutil.rmtree(merge_dir, ignore_errors=True)
        if cleaner is not None:
            cleaner.join()
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


def _stop_run(client, run_id):
    try:
        client.run(stop_run, run_id)
    except Exception:
        pass


def _remove_run_folders(client, run_id):
    try:
        client.run(remove_run_folder, run_id)
    except Exception:
        pass


def finish_stdout(status, text=""):
    """Writes text and flushes standard output: a write that failed is one
    line and status 1."""
    try:
        if sys.stdout is None:
            raise OSError(9, os.strerror(9))
        sys.stdout.write(text)
        sys.stdout.flush()
        return status
    except OSError as e:
        sys.stderr.write("bastion-cluster: writing the output: %s\n" % (e.strerror or e))
        # what could not be written is not tried again at exit
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        return 1


def main(argv):
    try:
        what, opts, options, files = parse(argv)
    except UsageError as e:
        sys.stderr.write("bastion-cluster: %s (bastion-cluster --help lists the options)\n" % e)
        return 1
    except JobError as e:   # no bastion to ask for its options
        sys.stderr.write("bastion-cluster: %s\n" % e)
        return 1
    if what in ("help", "version"):
        return finish_stdout(0, USAGE if what == "help" else VERSION + "\n")
    try:
        return run(opts, options, files)
    except KeyboardInterrupt:   # before the run took the signals over
        sys.stderr.write(STOPPED % "SIGINT")
        return 130
    except JobError as e:
        sys.stderr.write("bastion-cluster: %s\n" % e)
        return 1
    except Exception as e:   # the engine's errors, and a task's, as one line
        text = str(e).strip().splitlines()
        sys.stderr.write("bastion-cluster: %s\n" % (text[-1] if text else type(e).__name__))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
elif __name__ == "__mp_main__":
    # a worker process of a local cluster, which runs this file's top first
    light_client()
