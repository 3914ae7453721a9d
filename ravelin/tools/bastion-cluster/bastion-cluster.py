#!@SUITE_PYTHON@
"""bastion-cluster: bastion's answer for many traces, computed on a Dask cluster.

Each trace is mapped by one task (`bastion --map-to`): its packets go to P
partitions by the owner of their flow, with the index of every packet and the
points where the trace's clock moves forward. Each partition is reduced by one
task (`bastion --reduce-to`): its packets of every trace, in trace order,
through the same per-packet road as one bastion process. The driver merges the partitions
(`bastion --merge`), which prints exactly what bastion prints for the same
traces in order.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

VERSION = "bastion-cluster @SUITE_VERSION@"

USAGE = """\
Usage: bastion-cluster [--workers N] [OPTION]... FILE...
  or:  bastion-cluster --scheduler ADDRESS [OPTION]... FILE...
Names the application protocol of every flow of the trace files, read in order,
on a Dask cluster, and prints what bastion prints for the same files.

  --scheduler ADDRESS  the scheduler of a running cluster (tcp://host:8786);
                       its workers must see the files at the same paths
  --workers N          without --scheduler: a cluster of N worker processes on
                       this machine (default: one per core)
  --partitions P       how many reduce tasks share the flows (default: the
                       cluster's worker threads, at most 4096)
  --scratch DIR        hand the maps' output to the reduces through files in
                       DIR (shared by every worker) instead of through the
                       cluster; for large runs (a local cluster uses a
                       temporary folder of this machine)
  --bastion PATH       the bastion program the workers run (default: the one
                       beside bastion-cluster, at the same path on every worker)
  --progress           files mapped and partitions reduced, on standard error
                       (the default when it is a terminal)
  --timings            at the end, the seconds each phase took, on standard error
  -h, --help           this text
      --version        the version

Every bastion option that shapes the output is taken: -l, -o, -s, -q, -f,
--time, --summary-file, --report, --explain, --anystart, --timewait,
--no-timewait, --short-udp, --vlan, --ignore-rfc1918, --no-ipv4, --no-ipv6,
--ignore-icmp-errors (bastion --help says what they do). -c, --duration and
-j are bastion's alone, and a cluster reads files only: no standard input and
no live capture.

A cluster across machines is started with Dask's own commands, each worker one
thread (bastion is one process per task), and named with --scheduler:
  dask scheduler --port 8786
                       on the head node
  dask worker tcp://head:8786 --nthreads 1 --nworkers 16
                       on each worker machine
"""

# the driver's own options: those that take a value, and those that do not
OWN_VALUE = ("scheduler", "workers", "partitions", "scratch", "bastion")
OWN_FLAG = ("progress", "timings")


class UsageError(Exception):
    pass


class JobError(Exception):
    """A stage failed for a reason other than its trace: said on one line."""


class BastionOptions:
    """bastion's options as `bastion --list-options` lists them: those that
    shape the output are passed on to every stage, those of how one process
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

    def long(self, name):
        """What a long name is: "pass-value", "pass-flag", "alone" or None;
        -c given as --c is bastion's alone too."""
        self._load()
        for long_name, (letter, value, role) in self.table.items():
            if name in (long_name, letter) and role in ("reading", "stage"):
                return "alone"
        if name in self.table and self.table[name][2] == "output":
            return "pass-value" if self.table[name][1] else "pass-flag"
        return None

    def short(self, letter):
        """As long, with the long name: (what, name)."""
        self._load()
        for name, (each, value, role) in self.table.items():
            if each == letter:
                if role in ("reading", "stage"):
                    return "alone", name
                if role == "output":
                    return ("pass-value" if value else "pass-flag"), name
        return None, None


def bastion_named(argv):
    """The bastion program of the run: --bastion's (the last one before --),
    else $BASTION, else the one beside bastion-cluster."""
    named = None
    for i, a in enumerate(argv):
        if a == "--":
            break
        if a == "--bastion" and i + 1 < len(argv):
            named = argv[i + 1]
        elif a.startswith("--bastion="):
            named = a[len("--bastion="):]
    return named or os.environ.get("BASTION") or \
        os.path.join(os.path.dirname(os.path.realpath(__file__)), "bastion")


def parse(argv):
    opts = {"scheduler": None, "workers": None, "partitions": None, "scratch": None, "bastion": None,
            "progress": False, "timings": False}
    known = BastionOptions(bastion_named(argv))
    passed, files = [], []
    i = 0
    only_files = False

    def value(name, inline):
        nonlocal i
        if inline is not None:
            return inline
        i += 1
        if i >= len(argv):
            raise UsageError("option %s needs an argument" % name)
        return argv[i]

    while i < len(argv):
        a = argv[i]
        if only_files or a == "-" or not a.startswith("-"):
            files.append(a)
        elif a == "--":
            only_files = True
        elif a.startswith("--"):
            name, eq, inline = a[2:].partition("=")
            inline = inline if eq else None
            if name in ("help", "version"):
                return name, None, None, None
            if name in OWN_VALUE:
                opts[name] = value(a, inline)
            elif name in OWN_FLAG:
                opts[name] = True
            else:
                what = known.long(name)
                if what == "alone":
                    raise UsageError("--%s is bastion's alone: a cluster run reads whole files" % name)
                if what == "pass-value":
                    passed += ["--" + name, value(a, inline)]
                elif what == "pass-flag" and inline is None:
                    passed.append("--" + name)
                else:
                    raise UsageError("unknown option %s" % a)
        else:
            j = 1
            while j < len(a):
                ch = a[j]
                if ch == "h":
                    return "help", None, None, None
                what, name = known.short(ch)
                if what == "alone":
                    raise UsageError("-%s is bastion's alone: a cluster run reads whole files" % ch)
                if what == "pass-value":
                    rest = a[j + 1:]
                    passed += ["--" + name, value("-" + ch, rest if rest else None)]
                    break
                if what == "pass-flag":
                    passed.append("--" + name)
                    j += 1
                    continue
                raise UsageError("unknown option -%s" % ch)
        i += 1
    if opts["scheduler"] and opts["workers"]:
        raise UsageError("--scheduler and --workers do not go together")
    for key, low, high in (("workers", 1, 4096), ("partitions", 1, 4096)):
        if opts[key] is not None:
            text = opts[key]
            if not text.isdigit() or not low <= int(text) <= high:
                raise UsageError("--%s takes a number from %d to %d, not %s" % (key, low, high, text))
            opts[key] = int(text)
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

def _die_with_parent():
    # a bastion whose worker was lost does not write on
    try:
        import ctypes
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except Exception:
        pass


def _run_bastion(args, cwd):
    if cwd and not os.path.isdir(cwd):
        cwd = None
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=_die_with_parent)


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


def map_task(bastion, cwd, trace, partitions, options, scratch, run_id):
    """Maps one trace. Returns what bastion said of the map (its files and
    what the reading came to), what it said on standard error, its status,
    and the map: the folder's path in the scratch folder, or the files' bytes."""
    folder = tempfile.mkdtemp(prefix="map-", dir=scratch if scratch else _run_folder(run_id))
    try:
        done = _run_bastion([bastion, "--map-to", folder, "--partitions", str(partitions)] + options + [trace], cwd)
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
                             "--partitions", str(partitions)] + options + folders, None)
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

class Progress:
    def __init__(self, on, files, partitions):
        self.on = on
        self.files, self.partitions = files, partitions
        self.mapped = self.reduced = 0
        self.shown = False

    def show(self):
        if not self.on:
            return
        sys.stderr.write("\rbastion-cluster: %d of %d files mapped, %d of %d partitions reduced   " %
                         (self.mapped, self.files, self.reduced, self.partitions))
        sys.stderr.flush()
        self.shown = True

    def end(self):
        if self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()
            self.shown = False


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
    inherit the setting."""
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "critical")
    import logging
    import warnings
    logging.disable(logging.CRITICAL)
    warnings.filterwarnings("ignore")


def scratch_folder(opts):
    """The folder through which the maps hand their output to the reduces,
    or None to hand it through the cluster."""
    if opts["scratch"]:
        if not os.path.isdir(opts["scratch"]):
            raise JobError("the scratch folder %s is not a folder" % opts["scratch"])
        return tempfile.mkdtemp(prefix="bastion-cluster-", dir=os.path.abspath(opts["scratch"]))
    if not opts["scheduler"]:
        # the workers of a local cluster share this machine's temporary folder
        return tempfile.mkdtemp(prefix="bastion-cluster-")
    return None


def start_cluster(opts, merge_dir):
    """The client of the scheduler named, or of a cluster of this machine:
    (cluster, client), cluster None for a scheduler named."""
    import logging
    from distributed import Client, LocalCluster
    if opts["scheduler"]:
        return None, Client(opts["scheduler"], timeout="30s")
    workers = opts["workers"] or os.cpu_count() or 1
    # no dashboard; the scheduler's own HTTP server on a free port
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=":0", scheduler_kwargs={"dashboard": False},
                           silence_logs=logging.CRITICAL,
                           local_directory=os.path.join(merge_dir, "workers"))
    try:
        return cluster, Client(cluster)
    except BaseException:
        cluster.close()
        raise


class Stages:
    """The maps and reduces of one run on the cluster."""

    def __init__(self, client, bastion, partitions, options, scratch, run_id):
        self.client, self.bastion, self.partitions = client, bastion, partitions
        self.options, self.scratch, self.run_id = options, scratch, run_id

    def map(self, files):
        """A map per trace, and the summary of each, which is small: it comes
        to the driver as soon as its map is done."""
        maps = [self.client.submit(map_task, self.bastion, os.getcwd(), f, self.partitions, self.options,
                                   self.scratch, self.run_id, key="map-%04d-%s" % (n, uuid.uuid4().hex), retries=2)
                for n, f in enumerate(files)]
        summaries = [self.client.submit(summary_of, m, key="summary-" + m.key) for m in maps]
        return maps, summaries

    def reduce(self, used):
        """A reduce per partition over the maps used, in trace order."""
        futures = []
        for k in range(self.partitions):
            if self.scratch:
                pieces = used   # a map in the scratch folder is its folder's name
            else:
                pieces = [self.client.submit(piece_task, m, k, key="piece-%d-%s" % (k, m.key)) for m in used]
            futures.append(self.client.submit(reduce_task, self.bastion, k, self.partitions, self.options,
                                              self.scratch, self.run_id, *pieces,
                                              key="reduce-%04d-%s" % (k, uuid.uuid4().hex), retries=2))
        return futures


def traces_used(summaries):
    """How many traces bastion reads, since it stops at the first that
    failed; whether that was the first, before its first packet (bastion
    then prints nothing on standard output); and what the maps said on
    standard error."""
    said = []
    for n, (mapped, stderr) in enumerate(summaries):
        said.append(stderr)
        if mapped["failed"]:
            return n + 1, n == 0 and mapped["packets"] == 0 and mapped["refused"] == 0, said
    return len(summaries), False, said


def map_and_reduce(stages, files, progress, timings):
    """Maps every trace and reduces every partition. The reduces start as
    soon as the maps are done; a trace that failed makes them again over the
    traces up to it. Returns the reduces and whether the merge prints nothing
    on standard output."""
    from distributed import as_completed
    maps, summaries = stages.map(files)
    reduces = stages.reduce(maps)
    for _ in as_completed(summaries):
        progress.mapped += 1
        progress.show()
    timings.mark("mapping")
    used, at_once, said = traces_used(stages.client.gather(summaries))
    if used < len(maps):
        stages.client.cancel(reduces)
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


def run(opts, options, files):
    quiet_engine()
    timings = Timings(opts["timings"])
    bastion = opts["bastion"]
    if not os.access(bastion, os.X_OK):
        raise JobError("no bastion program at %s (--bastion names it)" % bastion)
    scratch = scratch_folder(opts)
    cluster = client = None
    run_id = uuid.uuid4().hex
    merge_dir = tempfile.mkdtemp(prefix="bastion-cluster-merge-")
    try:
        cluster, client = start_cluster(opts, merge_dir)
        partitions = opts["partitions"]
        if partitions is None:
            partitions = min(sum(client.nthreads().values()) or 1, 4096)
        progress = Progress(opts["progress"] or sys.stderr.isatty(), len(files), partitions)
        progress.show()
        timings.mark("starting the cluster")

        stages = Stages(client, bastion, partitions, options, scratch, run_id)
        reduces, at_once = map_and_reduce(stages, files, progress, timings)
        collect(reduces, merge_dir)
        progress.end()
        sys.stdout.flush()
        timings.mark("collecting")
        merge = subprocess.Popen([bastion, "--merge", merge_dir, "--partitions", str(partitions)] + options + files,
                                 stdout=subprocess.DEVNULL if at_once else None)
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
    finally:
        if client is not None:
            _remove_run_folders(client, run_id)
            client.close()
        if cluster is not None:
            cluster.close()
        shutil.rmtree(merge_dir, ignore_errors=True)
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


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
    except KeyboardInterrupt:
        sys.stderr.write("\n")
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
