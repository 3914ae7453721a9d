// The Python module `ravelin`: the flows of traces, named, as Python objects.
//
//   for flow in ravelin.flows("trace.pcap.gz", local=["10.0.0.0/8"], anystart=True):
//       print(flow.protocol, flow.client_ip)
//
// Each flow carries the fields of bastion's JSON output with the same values
// (times as epoch seconds, ISO text with time="iso", whole nanoseconds with
// time="ns"), and every time and duration also as exact integer nanoseconds
// (first_seen_ns, ...), which a float can not hold. Reading happens
// as the iteration asks for the next flow; Ctrl-C interrupts it between two
// packets.
#include <signal.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "plover.h"
#include "ravelin_flows.h"

namespace py = pybind11;

namespace {

// Whether a flow read with or without the explain option carries a field.
bool carried(const rvl_flows_field_t &f, bool explain) { return explain || !f.explain; }

// A time or a duration: it has a twin NAME_ns in integer nanoseconds.
bool timed(const rvl_flows_field_t &f) {
    return f.kind == RVL_FLOWS_KIND_TIME || f.kind == RVL_FLOWS_KIND_DURATION;
}

// The names of the twins, living as long as the module.
const std::vector<std::string> &ns_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v(rvl_flows_field_count());
        for (size_t i = 0; i < v.size(); i++)
            if (timed(*rvl_flows_field(i))) v[i] = std::string(rvl_flows_field(i)->name) + "_ns";
        return v;
    }();
    return names;
}

// One named flow: its values in the order of the API's field table (None
// for a field of the explain option without it), and the integer
// nanoseconds of each time and duration (None for the other fields).
struct PyFlow {
    std::vector<py::object> values;
    std::vector<py::object> ns;
    bool explain = false;

    // bastion's JSON record; with ns, each time's twin follows it
    py::dict as_dict(bool with_ns) const {
        py::dict d;
        for (size_t i = 0; i < values.size(); i++) {
            if (!carried(*rvl_flows_field(i), explain)) continue;
            d[rvl_flows_field(i)->name] = values[i];
            if (with_ns && !ns[i].is_none()) d[ns_names()[i].c_str()] = ns[i];
        }
        return d;
    }
};

// What the callback keeps of a record until the iteration takes it: the
// Python objects are made there, with the GIL held (the callback runs inside
// the reading, which holds it).
struct Pending {
    std::deque<PyFlow> flows;
    int digits = 6;   // RVL_FLOWS_DIGITS_NS with time="ns"
    bool iso = false;
    bool explain = false;
    py::object json_loads;   // for a list's JSON text
    // what went wrong making a flow's objects: raised once the handle returns
    std::exception_ptr error;
};

// A time or duration in whole nanoseconds, as an exact Python int (also
// before 1970 and beyond what 64 bits hold): through its decimal text.
py::object ns_value(const rvl_flows_field_t *f, const rvl_flows_record_t *r) {
    const rvl_flows_text_options_t o{RVL_FLOWS_FORMAT_TEXT, RVL_FLOWS_DIGITS_NS, false};
    char buf[64];
    size_t n = rvl_flows_field_text(f, r, &o, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return py::none();   // a time the library can not write
    return py::reinterpret_steal<py::object>(PyLong_FromString(buf, nullptr, 10));
}

// A field of a record as bastion's JSON has it, as a Python value: a time is
// the float nearest to the printed decimal (as json.loads reads it), the ISO
// text, or the int of its nanoseconds.
py::object field_value(const rvl_flows_field_t *f, const rvl_flows_record_t *r, Pending &p) {
    if (p.digits == RVL_FLOWS_DIGITS_NS && timed(*f)) return ns_value(f, r);
    // a list and the TCP flags as JSON has them (names, a number)
    const bool json = f->kind == RVL_FLOWS_KIND_LIST || f->kind == RVL_FLOWS_KIND_TCP_FLAGS;
    const rvl_flows_text_options_t o{json ? RVL_FLOWS_FORMAT_JSON : RVL_FLOWS_FORMAT_TEXT,
                                     p.digits, p.iso};
    char buf[256];
    std::string text;
    size_t n = rvl_flows_field_text(f, r, &o, buf, sizeof buf);
    const char *t = buf;
    if (n >= sizeof buf) {
        text.resize(n + 1);
        rvl_flows_field_text(f, r, &o, text.data(), text.size());
        t = text.c_str();
    }
    switch (f->kind) {
        case RVL_FLOWS_KIND_NUMBER:
        case RVL_FLOWS_KIND_TCP_FLAGS: return py::int_(std::strtoull(t, nullptr, 10));
        case RVL_FLOWS_KIND_TIME:
            if (p.iso) return py::str(t, n);
            return py::float_(std::strtod(t, nullptr));
        case RVL_FLOWS_KIND_DURATION: return py::float_(std::strtod(t, nullptr));
        case RVL_FLOWS_KIND_LIST:
            if (!p.json_loads) p.json_loads = py::module_::import("json").attr("loads");
            return p.json_loads(py::str(t, n));
        default: return py::str(t, n);
    }
}

void make_flow(const rvl_flows_record_t *r, Pending &p) {
    PyFlow f;
    f.explain = p.explain;
    const size_t n = rvl_flows_field_count();
    f.values.reserve(n);
    f.ns.reserve(n);
    for (size_t i = 0; i < n; i++) {
        const rvl_flows_field_t *field = rvl_flows_field(i);
        f.values.push_back(carried(*field, p.explain) ? field_value(field, r, p) : py::none());
        f.ns.push_back(timed(*field) ? ns_value(field, r) : py::none());
    }
    p.flows.push_back(std::move(f));
}

// The handle's callback: nothing may be thrown through the handle.
void on_flow(const rvl_flows_record_t *r, void *user) {
    Pending &p = *static_cast<Pending *>(user);
    if (p.error) return;
    try {
        make_flow(r, p);
    } catch (...) {
        p.error = std::current_exception();
    }
}

// While a live capture waits for packets, a Ctrl-C must wake it: the signal
// ends the capture's wait (trace_interrupt), then goes on to the handler that
// was there before, Python's own, which raises KeyboardInterrupt once the
// read returns.
class WakeOnInterrupt {
public:
    explicit WakeOnInterrupt(bool live) {
        // an ignored Ctrl-C stays ignored
        if (!live || sigaction(SIGINT, nullptr, &previous_) != 0 ||
            (!(previous_.sa_flags & SA_SIGINFO) && previous_.sa_handler == SIG_IGN))
            return;
        struct sigaction sa {};
        sa.sa_handler = wake;
        sigemptyset(&sa.sa_mask);
        on_ = sigaction(SIGINT, &sa, &previous_) == 0;
    }
    ~WakeOnInterrupt() {
        if (on_) sigaction(SIGINT, &previous_, nullptr);
    }
    WakeOnInterrupt(const WakeOnInterrupt &) = delete;
    WakeOnInterrupt &operator=(const WakeOnInterrupt &) = delete;

private:
    static void wake(int sig) {
        trace_interrupt();
        if (previous_.sa_flags & SA_SIGINFO) {
            previous_.sa_sigaction(sig, nullptr, nullptr);
        } else if (previous_.sa_handler == SIG_DFL) {
            signal(sig, SIG_DFL);
            raise(sig);
        } else if (previous_.sa_handler != SIG_IGN) {
            previous_.sa_handler(sig);
        }
    }
    static inline struct sigaction previous_ {};
    bool on_ = false;
};

// The flows of a list of traces, read as they are asked for.
class Flows {
public:
    Flows(std::vector<std::string> uris, std::vector<std::string> local, rvl_flows_options_t options,
          std::string filter, const std::string &time)
        : uris_(std::move(uris)), local_(std::move(local)), options_(options), filter_(std::move(filter)) {
        pending_.iso = time == "iso";
        if (time == "ns") pending_.digits = RVL_FLOWS_DIGITS_NS;
        pending_.explain = options.explain;
    }
    ~Flows() { close(); }
    Flows(const Flows &) = delete;
    Flows &operator=(const Flows &) = delete;

    // The next flow, or none at the end of the last trace. Whatever leaves
    // the reading as an exception (Ctrl-C, a bad trace) ends it and frees the
    // process's one handle, even while these flows are still referenced.
    py::object next() {
        try {
            for (;;) {
                if (!pending_.flows.empty()) {
                    PyFlow f = std::move(pending_.flows.front());
                    pending_.flows.pop_front();
                    return py::cast(std::move(f));
                }
                if (done_) return py::none();
                step();
            }
        } catch (...) {
            close();
            throw;
        }
    }

    bool explain() const { return options_.explain; }

    py::dict counts() const {
        py::dict d, unmatched;
        d["packets_read"] = counts_.packets_read;
        d["packets_in_flows"] = counts_.packets_in_flows;
        d["refused"] = counts_.refused;
        for (int i = 0; i < RVL_FLOWS_UNMATCHED_COUNT; i++)
            unmatched[rvl_flows_unmatched_key(rvl_flows_unmatched_t(i))] = counts_.unmatched[i];
        d["unmatched"] = unmatched;
        d["flows"] = counts_.flows_reported;
        return d;
    }

    // Stops reading: the flows not yet read are dropped, the handle freed.
    void close() {
        if (trace_) trace_destroy(trace_);
        trace_ = nullptr;
        if (packet_) trace_destroy_packet(packet_);
        packet_ = nullptr;
        if (handle_) {
            rvl_flows_get_counts(handle_, &counts_);
            rvl_flows_destroy(handle_);
        }
        handle_ = nullptr;
        done_ = true;
        pending_.flows.clear();
    }

private:
    void start() {
        std::vector<const char *> local;
        for (const std::string &l : local_) local.push_back(l.c_str());
        options_.local = local.data();
        options_.local_count = local.size();
        options_.filter = filter_.empty() ? nullptr : filter_.c_str();
        char error[512];
        handle_ = rvl_flows_create(&options_, on_flow, &pending_, error, sizeof error);
        if (!handle_) {
            done_ = true;
            if (std::string(error).rfind("another", 0) == 0) throw std::runtime_error(error);
            throw py::value_error(error);
        }
        packet_ = trace_create_packet();
        if (!packet_) {
            close();
            throw std::bad_alloc();
        }
    }

    // Reads on until a flow has ended or the last trace is done.
    void step() {
        if (!handle_) start();
        while (pending_.flows.empty()) {
            if (!trace_) {
                if (next_uri_ == uris_.size()) {
                    rvl_flows_finish(handle_);
                    rethrow();
                    rvl_flows_get_counts(handle_, &counts_);
                    rvl_flows_destroy(handle_);   // another reading may start now
                    handle_ = nullptr;
                    trace_destroy_packet(packet_);
                    packet_ = nullptr;
                    done_ = true;
                    return;
                }
                rvl_flows_set_input(handle_, uint32_t(next_uri_));   // the flows begun in it say which
                const std::string &uri = uris_[next_uri_++];
                trace_ = trace_create(uri.c_str());
                if (trace_is_err(trace_)) open_failed("Opening trace file");
                if (trace_start(trace_) == -1) open_failed("Starting trace");
                int precision = trace_get_time_precision(trace_);
                if (pending_.digits != RVL_FLOWS_DIGITS_NS && precision > pending_.digits)
                    pending_.digits = precision;
            }
            int r;
            {
                WakeOnInterrupt wake(trace_get_format_type(trace_) == TRACE_FORMAT_PCAP);
                r = trace_read_packet(trace_, packet_);
            }
            // a live capture woken by Ctrl-C ends as at the end of a trace:
            // the interrupt comes first
            if (r <= 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (r > 0) {
                int fed = rvl_flows_packet(handle_, packet_);
                rethrow();
                if (fed < 0) {
                    std::string message = std::string(trace_get_uri(trace_)) + ": " + rvl_flows_error(handle_);
                    close();
                    throw_error(PyExc_RuntimeError, message);
                }
                // Ctrl-C: KeyboardInterrupt (or what the handler raises) between two packets
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                continue;
            }
            if (r < 0 || trace_is_err(trace_)) open_failed("Reading packets");
            trace_destroy(trace_);
            trace_ = nullptr;
        }
    }

    void rethrow() {
        if (!pending_.error) return;
        std::exception_ptr e = pending_.error;
        pending_.error = nullptr;
        close();
        std::rethrow_exception(e);
    }

    [[noreturn]] void open_failed(const char *label) {
        plover_err_t e = trace_get_err(trace_);
        std::string message = std::string(label) + ": " + trace_get_uri(trace_) + ": " + e.problem;
        close();
        throw_error(PyExc_OSError, message);
    }

    // A message that names a trace: its name's bytes decoded as Python
    // decodes file names, so that any bytes make text.
    [[noreturn]] static void throw_error(PyObject *type, const std::string &message) {
        py::object text = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeFSDefaultAndSize(message.data(), Py_ssize_t(message.size())));
        if (text) PyErr_SetObject(type, text.ptr());
        throw py::error_already_set();
    }

    std::vector<std::string> uris_;
    std::vector<std::string> local_;
    rvl_flows_options_t options_;
    std::string filter_;
    Pending pending_;
    rvl_flows_t *handle_ = nullptr;
    plover_t *trace_ = nullptr;
    plover_packet_t *packet_ = nullptr;
    size_t next_uri_ = 0;
    bool done_ = false;
    rvl_flows_counts_t counts_{};
};

// One trace (str, bytes or a path) or a list of them, as the bytes of their
// names: os.fsencode, so that bytes pass as they are and a str name made of
// any bytes (surrogate escapes) comes back to them.
std::vector<std::string> uri_list(const py::object &traces) {
    py::object fsencode = py::module_::import("os").attr("fsencode");
    std::vector<std::string> uris;
    if (py::isinstance<py::str>(traces) || py::isinstance<py::bytes>(traces) || py::hasattr(traces, "__fspath__")) {
        uris.push_back(fsencode(traces).cast<std::string>());
    } else {
        for (py::handle t : traces) uris.push_back(fsencode(t).cast<std::string>());
    }
    if (uris.empty()) throw py::value_error("no trace given");
    return uris;
}

}  // namespace

PYBIND11_MODULE(ravelin, m) {
    m.doc() = "The application protocol of every flow of packet traces (the suite's flow-naming API).";
    m.attr("__version__") = rvl_flows_version();
    py::list fields, explain_fields;
    for (size_t i = 0; i < rvl_flows_field_count(); i++)
        (rvl_flows_field(i)->explain ? explain_fields : fields).append(rvl_flows_field(i)->name);
    m.attr("FIELDS") = py::tuple(fields);
    m.attr("EXPLAIN_FIELDS") = py::tuple(explain_fields);

    py::class_<PyFlow> flow(m, "Flow",
                            "One named flow: the fields of bastion's JSON output, and each time and duration "
                            "also as integer nanoseconds (first_seen_ns, last_seen_ns, duration_ns).");
    for (size_t i = 0; i < rvl_flows_field_count(); i++) {
        flow.def_property_readonly(rvl_flows_field(i)->name, [i](const PyFlow &f) { return f.values[i]; });
        if (timed(*rvl_flows_field(i)))
            flow.def_property_readonly(ns_names()[i].c_str(), [i](const PyFlow &f) { return f.ns[i]; });
    }
    flow.def("as_dict", &PyFlow::as_dict, py::kw_only(), py::arg("ns") = false,
             "The fields in bastion's order, as a dict: bastion's JSON record. With ns=True each time and "
             "duration is followed by its NAME_ns in integer nanoseconds.");
    flow.def("__repr__", [](const PyFlow &f) {
        auto value = [&f](const char *name) {
            for (size_t i = 0; i < f.values.size(); i++)
                if (std::strcmp(rvl_flows_field(i)->name, name) == 0) return py::str(f.values[i]).cast<std::string>();
            return std::string();
        };
        return "<Flow " + value("protocol") + " " + value("client_ip") + ":" + value("client_port") + " -> " +
               value("server_ip") + ":" + value("server_port") + ">";
    });

    py::class_<Flows>(m, "Flows", "The flows of traces, read as the iteration asks for them.")
        .def("__iter__", [](Flows &f) -> Flows & { return f; }, py::return_value_policy::reference_internal)
        .def("__next__",
             [](Flows &f) {
                 py::object next = f.next();
                 if (next.is_none()) throw py::stop_iteration();
                 return next;
             })
        .def("__enter__", [](Flows &f) -> Flows & { return f; }, py::return_value_policy::reference_internal)
        .def("__exit__", [](Flows &f, py::args) { f.close(); })
        .def("close", &Flows::close, "Stops reading; the flows not yet read are dropped.")
        .def_property_readonly("counts", &Flows::counts,
                               "Where the packets read so far went: packets_read, packets_in_flows, refused (by the "
                               "filter), unmatched (by reason), flows.")
        .def(
            "to_pandas",
            [](Flows &f, bool datetimes) {
                py::module_ pandas;
                try {
                    pandas = py::module_::import("pandas");
                } catch (py::error_already_set &e) {
                    if (!e.matches(PyExc_ImportError)) throw;
                    throw py::import_error("to_pandas needs pandas (python3-pandas), which is not installed");
                }
                py::list rows;
                // a time's nanoseconds, which datetime64[ns] holds from 1677 to 2262
                auto nanoseconds = [](const py::object &ns) -> py::object {
                    static const py::int_ least(INT64_MIN + 1), most(INT64_MAX);
                    if (ns.is_none() || ns < least || ns > most)
                        throw py::value_error("a time beyond what datetime64[ns] holds (the years 1677 to 2262): "
                                              "to_pandas(datetimes=False) gives the times as read");
                    return ns;
                };
                for (py::object next = f.next(); !next.is_none(); next = f.next()) {
                    const PyFlow &flow = next.cast<const PyFlow &>();
                    py::list row;
                    for (size_t i = 0; i < flow.values.size(); i++)
                        if (carried(*rvl_flows_field(i), flow.explain))
                            row.append(datetimes && timed(*rvl_flows_field(i)) ? nanoseconds(flow.ns[i])
                                                                                : flow.values[i]);
                    rows.append(row);
                }
                py::list columns;
                // the columns come from the options, not the flows: there may be none
                for (size_t i = 0; i < rvl_flows_field_count(); i++)
                    if (carried(*rvl_flows_field(i), f.explain())) columns.append(rvl_flows_field(i)->name);
                py::object table = pandas.attr("DataFrame")(rows, py::arg("columns") = columns);
                if (!datetimes) return table;
                // from the integer nanoseconds as they are: no float between
                py::module_ numpy = py::module_::import("numpy");
                for (size_t i = 0; i < rvl_flows_field_count(); i++) {
                    const rvl_flows_field_t &field = *rvl_flows_field(i);
                    if (!timed(field) || !carried(field, f.explain())) continue;
                    py::object ns = numpy.attr("array")(table.attr("__getitem__")(field.name).attr("tolist")(),
                                                        py::arg("dtype") = "int64");
                    table.attr("__setitem__")(field.name,
                                              ns.attr("view")(field.kind == RVL_FLOWS_KIND_TIME ? "datetime64[ns]"
                                                                                                : "timedelta64[ns]"));
                }
                return table;
            },
            py::kw_only(), py::arg("datetimes") = true,
            "Reads every remaining flow into a pandas DataFrame, one column per field: first_seen and last_seen "
            "as datetime64[ns] (UTC), duration as timedelta64[ns], exact to the nanosecond. With "
            "datetimes=False they are the values the flows carry (floats, ISO text or ints, as time= made "
            "them).");

    m.def(
        "flows",
        [](const py::object &traces, std::vector<std::string> local, bool anystart, bool timewait, bool no_timewait,
           bool short_udp, bool vlan, bool ignore_rfc1918, bool no_ipv4, bool no_ipv6, bool ignore_icmp_errors,
           std::string filter, bool explain, const std::string &time) {
            if (time != "epoch" && time != "iso" && time != "ns")
                throw py::value_error("time must be \"epoch\", \"iso\" or \"ns\"");
            rvl_flows_options_t o;
            rvl_flows_options_init(&o);
            o.anystart = anystart;
            o.timewait = timewait;
            o.no_timewait = no_timewait;
            o.short_udp = short_udp;
            o.vlan = vlan;
            o.ignore_rfc1918 = ignore_rfc1918;
            o.no_ipv4 = no_ipv4;
            o.no_ipv6 = no_ipv6;
            o.ignore_icmp_errors = ignore_icmp_errors;
            o.explain = explain;
            return new Flows(uri_list(traces), std::move(local), o, std::move(filter), time);
        },
        py::arg("traces"), py::kw_only(), py::arg("local") = std::vector<std::string>(), py::arg("anystart") = false,
        py::arg("timewait") = false, py::arg("no_timewait") = false, py::arg("short_udp") = false,
        py::arg("vlan") = false, py::arg("ignore_rfc1918") = false, py::arg("no_ipv4") = false,
        py::arg("no_ipv6") = false, py::arg("ignore_icmp_errors") = false, py::arg("filter") = "",
        py::arg("explain") = false, py::arg("time") = "epoch",
        "The flows of one trace or a list of traces, read in order, as bastion names them. The options are "
        "bastion's: local networks (-l), anystart, timewait, no_timewait, short_udp, vlan, ignore_rfc1918, "
        "no_ipv4, no_ipv6, ignore_icmp_errors, a BPF filter (-f), explain (priority and also_matched), time "
        "(\"epoch\", \"iso\" or \"ns\").");

    m.def(
        "modules",
        [] {
            py::list out;
            int n = rvl_flows_foreach_module(
                [](const rvl_flows_module_t *mod, void *user) {
                    py::dict d;
                    d["transport"] = mod->transport;
                    d["priority"] = mod->priority;
                    d["protocol"] = mod->protocol;
                    d["name"] = mod->name;
                    d["category"] = mod->category;
                    static_cast<py::list *>(user)->append(d);
                },
                &out);
            if (n < 0) throw std::runtime_error("the identification library could not register its modules");
            return out;
        },
        "Every protocol module, TCP then UDP, in walk order (bastion --list): dicts of transport, priority, "
        "protocol, name, category.");
}
