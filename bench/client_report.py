#!/usr/bin/env python3
"""The command-line client against FreeRADIUS on loopback, per group: the time spent inside the
method library for one authentication (the client's own figure, the RasEap* calls of a session,
mean of the accepted runs) and the client's peak resident size (the kernel's maximum resident
set of the client process, from wait4).

    client_report.py [--client PROGRAM] [--library PATH ...] [--count N] [--group G ...] [--wine PREFIX]

Each --library is measured in turn with the same client and server (the first one is the
reference of the ratio column); without one, the client's own library. With --wine the client
is a Windows program run under Wine in that prefix (a running wineserver is used as it is);
its resident size then is the Wine process's and is left out, and the tracing key of the
prefix is set with its switches off first (as an administrator leaves it), or removed with
--no-switches-key.
FreeRADIUS is started from a generated configuration as the interoperability tests start it.
"""
import argparse
import json
import os
import secrets
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "interop"))
import servers  # noqa: E402

GROUPS = [19, 20, 21, 25]
USER = "report"
PASSWORD = "a password to report with"


def run_client(argv, env):
    """Runs the client; returns (JSON objects it printed, peak resident size in KiB). The output
    goes to a file and the run ends with the process, not with the end of its output: Wine's
    helper processes may keep what it inherited open."""
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=env)
        _, _, usage = os.wait4(process.pid, 0)
        process.returncode = 0  # reaped by wait4
        out.seek(0)
        output = out.read()
    objects = []
    for line in output.decode("utf-8", "replace").splitlines():
        line = line.strip()
        if line.startswith("{"):
            objects.append(json.loads(line))
    return objects, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", default="build/release/tools/eap-pwd-client")
    parser.add_argument("--library", action="append", default=[])
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--wine", metavar="PREFIX")
    parser.add_argument("--no-switches-key", action="store_true",
                        help="with --wine: no tracing key at all (every line then reports it missing)")
    parser.add_argument("--group", type=int, action="append", choices=GROUPS, help="only these groups")
    args = parser.parse_args()
    groups = args.group or GROUPS
    libraries = args.library or [None]

    with tempfile.TemporaryDirectory(prefix="eappwd-client-report-") as folder:
        secret = secrets.token_hex(12)
        secret_file = os.path.join(folder, "secret")
        password_file = os.path.join(folder, "password")
        for path, text in ((secret_file, secret), (password_file, PASSWORD)):
            with open(path, "w") as f:
                f.write(text + "\n")
            os.chmod(path, 0o600)
        env = dict(os.environ, TMPDIR=folder, HOME=folder, EAPPWD_DIALOG_TERMINAL=os.path.join(folder, "none"))
        prefix = []
        if args.wine:
            env.update(WINEPREFIX=os.path.abspath(args.wine), WINEARCH="win64", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
            prefix = ["/usr/lib/wine/wine64"]
            # The prefix's server kept alive, and the helper processes started by a first program
            # whose streams lead nowhere.
            subprocess.run(["/usr/lib/wine/wineserver64", "-p30"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(prefix + [args.client, "--help"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # On Windows the client leaves the switches as the administrator set them: set them
            # off (the deployed state), or leave the key out with --no-switches-key.
            key = "HKLM\\Software\\Microsoft\\Tracing\\EAP-PWD"
            if args.no_switches_key:
                commands = [["reg", "delete", key, "/f"]]
            else:
                commands = [["reg", "add", key, "/v", name, "/t", "REG_DWORD", "/d", "0", "/f"]
                            for name in ("EnableDebugConsoleLogging", "FileTracingMask", "EnableFileTracing")]
            for command in commands:
                subprocess.run(prefix + command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        rows = []
        with servers.FreeRadius(os.path.join(folder, "raddb"), secret, {USER: PASSWORD}, GROUPS) as server:
            for group in groups:
                for library in libraries:
                    argv = prefix + [args.client, "--server", "127.0.0.1:%d" % server.ports[group],
                                     "--secret-file", secret_file, "--identity", USER, "--password-file",
                                     password_file, "--count", str(args.count), "--json"]
                    if library is not None:
                        argv += ["--library", library]
                    objects, rss = run_client(argv, env)
                    accepted = [o for o in objects if o.get("type") == "authentication" and o.get("outcome") == "accepted"]
                    inside = sorted(o["library_time"] for o in accepted)
                    mean = sum(inside) / len(inside) if inside else float("nan")
                    median = inside[len(inside) // 2] if inside else float("nan")
                    low = inside[len(inside) // 10] if inside else float("nan")
                    rows.append((group, library or "(the client's own)", len(accepted), mean, median, low,
                                 None if args.wine else rss))
        reference = {}
        # The ratio is of the medians: a loaded machine stretches some runs far out.
        print("%-5s %-44s %8s %10s %10s %10s %8s %14s" % ("group", "library", "accepted", "mean (ms)", "p10 (ms)",
                                                           "median", "ratio", "peak RSS (KiB)"))
        for group, library, accepted, mean, median, low, rss in rows:
            reference.setdefault(group, median)
            print("%-5d %-44s %8d %10.3f %10.3f %10.3f %8.3f %14s" % (group, library[-44:], accepted, mean * 1e3,
                                                                     low * 1e3, median * 1e3, median / reference[group],
                                                                     "-" if rss is None else str(rss)))


if __name__ == "__main__":
    main()
