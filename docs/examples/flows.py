"""flows.py: the protocol of every flow of a trace, then the bytes per protocol.

    python3 flows.py TRACE [LOCAL_NETWORK...]

Run it with the module on the path: PYTHONPATH=build/python in the build tree.
Installed under /usr/local it is found as it is; under another prefix, with
PYTHONPATH=PREFIX/lib/python3.11/dist-packages (Debian's python3).
"""
import sys

import ravelin


def main(argv):
    if len(argv) < 2:
        print("usage: flows.py TRACE [LOCAL_NETWORK...]", file=sys.stderr)
        return 1
    trace, local = argv[1], argv[2:]
    try:
        flows = ravelin.flows(trace, local=local, anystart=True)
        for flow in flows:
            print(flow.protocol, f"{flow.client_ip}:{flow.client_port}", "->",
                  f"{flow.server_ip}:{flow.server_port}", flow.community_id)
        print(f"{flows.counts['packets_read']} packets, {flows.counts['flows']} flows")
    except (OSError, ValueError) as e:
        print(f"flows.py: {e}", file=sys.stderr)
        return 1

    # the same flows as a table, when pandas is there
    try:
        import pandas  # noqa: F401
    except ImportError:
        return 0
    table = ravelin.flows(trace, local=local, anystart=True).to_pandas()
    table["bytes"] = table.client_bytes + table.server_bytes
    print(table.groupby("protocol")["bytes"].sum().sort_values(ascending=False).to_string())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
