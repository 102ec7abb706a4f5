#!/usr/bin/env python3
"""Interoperability tests of eap-pwd-client and the method library it loads.

  interop_test.py --client PATH CASE

runs one case (CTest registers each as its own test): real servers (FreeRADIUS, hostapd)
started here with generated configurations and stopped on every path, a fake RADIUS server
with crafted replies, and the client's own usage errors. Exit status 0 passed, 1 failed, 77
skipped (the reason printed).

Passwords and secrets reach the client through files, never its command line.
"""

import argparse
import json
import os
import pty
import re
import secrets
import select
import shutil
import signal
import stat
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fake_radius as fr  # noqa: E402
import servers  # noqa: E402

SKIP = 77
USER = "alice"
PASSWORD = "correct horse battery"
# FreeRADIUS 3.2.1 fails some conversations on its own side, rejecting right after the ID
# response and logging that it failed to obtain the password element: about half of them in
# group 21, about one in three hundred in group 19. A run so rejected is tried again, up to
# this often, when the server's log shows that failure for it.
SERVER_SIDE_RETRIES = 12
SERVER_SIDE_FAILURE = "failed to obtain password element"

RESULT_LINE = re.compile(r"^result: (accepted|rejected|no answer|configuration error)(?: \((.*)\))?, "
                         r"EAP-pwd group (\d+|unknown), (\d+\.\d{3}) s, (\d+) requests? sent again$")


class Skip(Exception):
    pass


class Failures:
    """Collects the failed checks of a case; a case passes with none."""

    def __init__(self):
        self.items = []

    def check(self, condition, message, run=None):
        if not condition:
            self.items.append(message + ("\n" + run.describe() if run is not None else ""))
        return condition


class Run:
    """One run of the client."""

    def __init__(self, argv, completed):
        self.argv = argv
        self.code = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        lines = self.stdout.rstrip("\n").split("\n")
        self.last = lines[-1] if lines else ""
        m = RESULT_LINE.match(self.last)
        self.outcome = m.group(1) if m else None
        self.detail = (m.group(2) or "") if m else None
        self.group = m.group(3) if m else None
        self.sent_again = int(m.group(5)) if m else None

    def describe(self):
        return "  command: %s\n  exit: %d\n  stdout:\n%s  stderr (last lines):\n%s" % (
            " ".join(self.argv), self.code, indent(self.stdout), indent("\n".join(self.stderr.splitlines()[-15:])))

    def failure_line(self):
        """The client's one-line statement of what went wrong."""
        lines = [l for l in self.stderr.splitlines() if l.startswith("eap-pwd-client: ")]
        return lines[-1] if lines else ""


def indent(text):
    return "".join("    " + line + "\n" for line in text.splitlines())


class Context:
    """A case's private folder, its secret and password files, the client's environment."""

    def __init__(self, client, folder):
        self.client = client
        self.folder = folder
        self.secret = secrets.token_hex(12)
        self.secret_file = self.write("secret", self.secret + "\n")
        self.password_file = self.write("password", PASSWORD + "\n")
        self.wrong_password_file = self.write("wrong-password", PASSWORD + "!\n")
        self.env = dict(os.environ)
        for name, sub in (("EAPPWD_REGISTRY_DIR", "registry"), ("EAPPWD_TRACE_DIR", "trace"),
                          ("EAPPWD_PROTECTION_DIR", "protection")):
            self.env[name] = os.path.join(folder, sub)
        self.env["HOME"] = folder
        self.env["TMPDIR"] = folder
        # No dialog can open unless a case gives it a terminal.
        self.env["EAPPWD_DIALOG_TERMINAL"] = os.path.join(folder, "no-terminal")

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)
        return path

    def run(self, server, *extra, identity=USER, password_file=None, secret_file=None, namespace=None,
            env=None, timeout=3, retries=2, wait=120):
        argv = [self.client, "--server", server, "--secret-file", secret_file or self.secret_file,
                "--timeout", str(timeout), "--retries", str(retries)]
        if identity is not None:
            argv += ["--identity", identity]
        if password_file is not None:
            argv += ["--password-file", password_file]
        argv += list(extra)
        return Run(argv, self.launch(argv, namespace, env or self.env, wait))

    def launch(self, argv, namespace, env, wait):
        """Runs the client's argv (in namespace, when given) to its end."""
        full = namespace.wrap(argv) if namespace is not None else argv
        # A server's text reaches standard error as it came, in whatever bytes.
        return subprocess.run(full, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                              env=env, timeout=wait)


def run_past_server_failures(ctx, address, label, server=None, extra=(), **kw):
    """A client run; when server is FreeRADIUS, a reject before any Commit that its log puts down
    to its own failure is tried again a bounded number of times. Returns the last run and the
    number of such rejects."""
    return retry_past_server_failures(label, server, lambda tries: ctx.run(address, *extra, **kw))


def retry_past_server_failures(label, server, attempt):
    """run_past_server_failures with a run of the case's own: attempt(n) makes the run after n
    such rejects and returns it."""
    server_side = 0
    while True:
        before = server.count(SERVER_SIDE_FAILURE) if server is not None else 0
        run = attempt(server_side)
        if (server is not None and run.outcome == "rejected" and run.detail == "rejected before any Commit"
                and server_side < SERVER_SIDE_RETRIES and server.wait_count(SERVER_SIDE_FAILURE, before + 1)):
            server_side += 1
            continue
        break
    if server_side:
        print("%s: %d reject(s) before any Commit, the server's own failure; tried again" % (label, server_side))
    return run, server_side


def check_accepted(failures, run, group, label):
    ok = failures.check(run.code == 0 and run.outcome == "accepted", "%s: not accepted" % label, run)
    ok = ok and failures.check(run.detail == "keys agree", "%s: the keys do not agree" % label, run)
    ok = ok and failures.check(run.group == str(group), "%s: the result names group %s" % (label, run.group), run)
    return ok


def check_no_secrets(failures, ctx, run, label):
    for text, what in ((PASSWORD, "the password"), (ctx.secret, "the shared secret")):
        failures.check(text not in run.stdout and text not in run.stderr, "%s: %s appears in the output" % (label, what),
                       run)


# --- Cases ---------------------------------------------------------------------------------------

def case_table():
    """A table of cases by name and the decorator that puts a case in it."""
    cases = {}

    def case(name):
        def register(fn):
            cases[name] = fn
            return fn
        return register
    return cases, case


CASES, case = case_table()


def need(program):
    if shutil.which(program) is None and not os.path.exists(program):
        raise Skip("%s is not installed (scripts/test-all.sh installs it)" % program)


def need_namespaces():
    why = servers.namespaces_available()
    if why is not None:
        raise Skip(why)
    servers.Namespace.remove_stale()


def report_server(failures, server):
    if failures.items:
        failures.items.append("%s log (last lines):\n%s" % (server.name, indent(server.log_tail())))


@case("freeradius.accept")
def freeradius_accept(ctx, failures):
    """Accepted with agreeing keys in every group FreeRADIUS offers; the MSK only when asked."""
    need(servers.FREERADIUS)
    groups = [19, 20, 21, 25]
    with servers.FreeRadius(os.path.join(ctx.folder, "raddb"), ctx.secret, {USER: PASSWORD}, groups) as server:
        for group in groups:
            label = "FreeRADIUS group %d" % group
            address = "127.0.0.1:%d" % server.ports[group]
            run, _ = run_past_server_failures(ctx, address, label, server, password_file=ctx.password_file)
            if check_accepted(failures, run, group, label):
                print("%s: %s" % (label, run.last))
            failures.check("MSK" not in run.stdout, "%s: key material printed without --show-keys" % label, run)
            failures.check(run.stderr == "", "%s: output on standard error without --trace or --verbose" % label, run)
            check_no_secrets(failures, ctx, run, label)
        # --show-keys: one MSK line of 64 bytes.
        shown, _ = run_past_server_failures(ctx, "127.0.0.1:%d" % server.ports[19], "--show-keys", server,
                                            extra=["--show-keys"], password_file=ctx.password_file)
        msk = [l for l in shown.stdout.splitlines() if l.startswith("MSK ")]
        failures.check(shown.code == 0 and len(msk) == 1 and re.fullmatch(r"MSK [0-9a-f]{128}", msk[0]) is not None,
                       "--show-keys: no single line MSK <128 lowercase hex digits>", shown)
        # The trace service's file tracing is off unless asked for: no log so far.
        log_path = os.path.join(ctx.env["EAPPWD_TRACE_DIR"], "EAP-PWD.log")
        failures.check(not os.path.exists(log_path), "a trace log was written without --trace")
        # --trace: the library's own trace on standard error and in the trace service's log,
        # without the password.
        traced, _ = run_past_server_failures(ctx, "127.0.0.1:%d" % server.ports[19], "--trace", server,
                                             extra=["--trace"], password_file=ctx.password_file)
        check_accepted(failures, traced, 19, "--trace")
        failures.check("RasEapMakeMessage :: " in traced.stderr, "--trace: no trace of the library", traced)
        check_no_secrets(failures, ctx, traced, "--trace")
        log = open(log_path, encoding="utf-8", errors="replace").read() if os.path.exists(log_path) else ""
        failures.check("RasEapMakeMessage :: " in log, "--trace: nothing in the trace service's log")
        failures.check(PASSWORD not in log, "--trace: the password is in the trace service's log")
        report_server(failures, server)


@case("freeradius.reject")
def freeradius_reject(ctx, failures):
    """A wrong password and an unknown user are rejected by FreeRADIUS."""
    need(servers.FREERADIUS)
    with servers.FreeRadius(os.path.join(ctx.folder, "raddb"), ctx.secret, {USER: PASSWORD}, [19]) as server:
        address = "127.0.0.1:%d" % server.ports[19]
        rejections = [
            # label, identity, password file, the outcome's detail, words of the failure line
            ("wrong password", USER, ctx.wrong_password_file, "the server's Confirm did not verify",
             "the server's Confirm did not verify"),
            ("unknown user", "mallory", ctx.password_file, "rejected before any Commit",
             "rejected after the ID exchange, before any Commit"),
        ]
        for label, identity, password_file, detail, words in rejections:
            # An unknown user is rejected before any Commit, not for a failure of the server's.
            run, _ = run_past_server_failures(ctx, address, label, server if identity == USER else None,
                                              identity=identity, password_file=password_file)
            failures.check(run.code == 1 and run.outcome == "rejected", "%s: not rejected with exit 1" % label, run)
            failures.check(run.detail == detail, "%s: the result says (%s)" % (label, run.detail), run)
            failures.check(words in run.failure_line(), "%s: the failure line does not say '%s'" % (label, words), run)
            failures.check(run.group == "19", "%s: the result names group %s" % (label, run.group), run)
            check_no_secrets(failures, ctx, run, label)
        report_server(failures, server)


@case("freeradius.policy")
def freeradius_policy(ctx, failures):
    """A server policy on Called-Station-Id sees the client's attribute in every request: accepted
    with the value it wants, rejected with another or none."""
    need(servers.FREERADIUS)
    wanted = "00-11-22-33-44-55:Lobby"
    with servers.FreeRadius(os.path.join(ctx.folder, "raddb"), ctx.secret, {USER: PASSWORD}, [19],
                            called_station=wanted) as server:
        address = "127.0.0.1:%d" % server.ports[19]
        cases = [
            # label, arguments, accepted
            ("the wanted Called-Station-Id", ["--called-station-id", wanted], True),
            ("the same through --attribute", ["--attribute", "30=" + wanted], True),
            ("another Called-Station-Id", ["--called-station-id", "00-11-22-33-44-55:Guest"], False),
            ("no Called-Station-Id", [], False),
        ]
        for label, extra, accepted in cases:
            run, _ = run_past_server_failures(ctx, address, label, server, extra=extra, password_file=ctx.password_file)
            if accepted:
                check_accepted(failures, run, 19, label)
            else:
                failures.check(run.code == 1 and run.detail == "rejected before any EAP-pwd exchange",
                               "%s: not rejected by the policy" % label, run)
        report_server(failures, server)


def nearest_rank(sorted_values, p):
    """The smallest value with at least p per cent of the values at or below it."""
    rank = max(1, -(-len(sorted_values) * p // 100))
    return sorted_values[min(rank, len(sorted_values)) - 1]


def parse_json_lines(failures, run, label):
    """The JSON objects of a run's standard output, one per line."""
    objects = []
    for line in run.stdout.splitlines():
        try:
            objects.append(json.loads(line))
        except ValueError:
            failures.check(False, "%s: a line of standard output is no JSON object: %r" % (label, line), run)
    return objects


@case("freeradius.load")
def freeradius_load(ctx, failures):
    """200 authentications, 20 at a time, each its own session and lane: all accepted but for
    FreeRADIUS's own failures (its log tells them), the JSON objects parsed and the summary's
    figures checked against the runs'; then a Status-Server answered."""
    need(servers.FREERADIUS)
    count, parallel = 200, 20
    with servers.FreeRadius(os.path.join(ctx.folder, "raddb"), ctx.secret, {USER: PASSWORD}, [19]) as server:
        address = "127.0.0.1:%d" % server.ports[19]
        before = server.count(SERVER_SIDE_FAILURE)
        run = ctx.run(address, "--count", str(count), "--parallel", str(parallel), "--json",
                      password_file=ctx.password_file, wait=240)
        objects = parse_json_lines(failures, run, "--json")
        runs = [o for o in objects if o.get("type") == "authentication"]
        summary = objects[-1] if objects else {}
        failures.check(summary.get("type") == "summary" and len(objects) == count + 1,
                       "--json: not %d authentications and a summary last" % count, run)
        failures.check(sorted(o.get("run") for o in runs) == list(range(1, count + 1)),
                       "--json: the runs are not numbered 1 to %d once each" % count)
        accepted = [o for o in runs if o["outcome"] == "accepted"]
        others = [o for o in runs if o["outcome"] != "accepted"]
        # Each run not accepted must be one of the server's own failures, counted in its log
        # (which may lag the replies it tells of).
        server.wait_count(SERVER_SIDE_FAILURE, before + len(others))
        server_side = server.count(SERVER_SIDE_FAILURE) - before
        failures.check(all(o["detail"] == "rejected before any Commit" for o in others) and len(others) == server_side,
                       "%d runs not accepted, %d failures in the server's log: %s" % (len(others), server_side, others))
        if others:
            print("%d of %d rejected before any Commit, the server's own failure (its log counts %d)"
                  % (len(others), count, server_side))
        failures.check(run.code == (0 if not others else 1), "exit %d with %d runs not accepted" % (run.code, len(others)),
                       run)
        for o in accepted:
            if not failures.check(o["keys_agree"] is True and o["group"] == 19 and o["failure"] is None
                                  and 0 < o["library_time"] < o["time"],
                                  "an accepted run's object is not sane: %s" % o):
                break
        times = sorted(o["time"] for o in accepted)
        if times:
            want = {"min": times[0], "median": statistics.median(times), "p95": nearest_rank(times, 95),
                    "p99": nearest_rank(times, 99), "max": times[-1]}
            got = summary.get("latency", {})
            failures.check(all(abs(got.get(k, -1) - v) < 2e-6 for k, v in want.items()),
                           "the summary's latency %s is not the runs' %s" % (got, want))
        finished = len(runs)
        failures.check(summary.get("accepted") == len(accepted) and summary.get("rejected") == len(others)
                       and summary.get("no_answer") == 0 and summary.get("errors") == 0
                       and summary.get("requested") == count and summary.get("parallel") == parallel,
                       "the summary's counts are wrong: %s" % summary)
        elapsed = summary.get("elapsed", 0)
        failures.check(elapsed > 0 and abs(summary.get("per_second", 0) - finished / elapsed) < 1e-3 * finished / elapsed
                       and elapsed >= max(times or [0]), "the summary's rate or elapsed time is wrong: %s" % summary)
        failures.check(summary.get("retransmissions") == sum(o["retransmissions"] for o in runs),
                       "the summary's retransmissions are not the sum of the runs'")
        library = sum(o["library_time"] for o in runs) / max(finished, 1)
        failures.check(abs(summary.get("library_time_mean", -1) - library) < 2e-6,
                       "the summary's library time is not the runs' mean")
        # The person's text went to standard error, with no progress line (not a terminal).
        failures.check("\r" not in run.stderr, "a progress line was written to a pipe", run)
        human = run.stderr.rstrip("\n").split("\n")
        failures.check(human[-1].startswith("result: ") and ("of %d" % count) in human[-1]
                       and any(l.startswith("latency of the accepted: min ") for l in human),
                       "no summary on standard error", run)

        status = ctx.run(address, "--status", identity=None)
        failures.check(status.code == 0 and re.search(r"^status: answered by 127\.0\.0\.1:\d+ with an Access-Accept in "
                                                      r"\d+\.\d{3} ms, 1 Status-Server sent$", status.stdout, re.M),
                       "--status: no answer from FreeRADIUS", status)
        report_server(failures, server)


@case("freeradius.saved")
def freeradius_saved(ctx, failures):
    """The record the library asks to save is kept, and a later run begins from it alone."""
    need(servers.FREERADIUS)
    saved = os.path.join(ctx.folder, "saved.record")
    with servers.FreeRadius(os.path.join(ctx.folder, "raddb"), ctx.secret, {USER: PASSWORD}, [19]) as server:
        address = "127.0.0.1:%d" % server.ports[19]
        first, _ = run_past_server_failures(ctx, address, "first run", server, extra=["--saved", saved],
                                            password_file=ctx.password_file)
        if not check_accepted(failures, first, 19, "first run"):
            return
        if not failures.check(os.path.exists(saved), "first run: no record saved in --saved FILE", first):
            return
        record = open(saved, "rb").read()
        failures.check(len(record) == 792, "the saved record has %d bytes, not 792" % len(record))
        failures.check(stat.S_IMODE(os.stat(saved).st_mode) == 0o600, "the saved record is not private (0600)")
        failures.check(record.startswith(USER.encode() + b"\0"), "the saved record does not begin with the identity")
        failures.check(PASSWORD.encode() not in record, "the saved record holds the password in clear")

        # No password and no identity: both from the record.
        second, _ = run_past_server_failures(ctx, address, "run from the saved record", server,
                                             extra=["--saved", saved, "--trace"], identity=None)
        failures.check(second.code == 0 or "user data received from the standard dialog" not in second.stderr,
                       "RasEapBegin did not take the saved credentials record: it used the host's own identity "
                       "and password (none) instead", second)
        check_accepted(failures, second, 19, "run from the saved record")
        failures.check(open(saved, "rb").read() != b"" and len(open(saved, "rb").read()) == 792,
                       "the run from the saved record left no record")
        report_server(failures, server)


@case("freeradius.dialog")
def freeradius_dialog(ctx, failures):
    """With no password and a terminal, the library's identity dialog asks for the credentials."""
    need(servers.FREERADIUS)
    with servers.FreeRadius(os.path.join(ctx.folder, "raddb"), ctx.secret, {USER: PASSWORD}, [20]) as server:
        address = "127.0.0.1:%d" % server.ports[20]
        master, slave = pty.openpty()
        env = dict(ctx.env)
        env["EAPPWD_DIALOG_TERMINAL"] = os.ttyname(slave)
        seen = []

        done = threading.Event()

        def user():
            # Answers each prompt as it appears: user name, password, domain, then the OK
            # button; again for the dialog of a run that is tried again.
            answers = [("Username: ", USER), ("Password: ", PASSWORD), ("domain: ", ""), ("] Cancel  ? ", "1")]
            step = 0
            text = ""
            while not done.is_set():
                if not select.select([master], [], [], 0.05)[0]:
                    continue
                try:
                    chunk = os.read(master, 4096).decode(errors="replace")
                except OSError:
                    return
                seen.append(chunk)
                text += chunk
                while answers[step % len(answers)][0] in text:
                    prompt, answer = answers[step % len(answers)]
                    step += 1
                    text = text[text.index(prompt) + len(prompt):]
                    os.write(master, (answer + "\n").encode())

        helper = threading.Thread(target=user, daemon=True)
        helper.start()
        try:
            run, _ = run_past_server_failures(ctx, address, "identity dialog", server, identity=None, env=env,
                                              wait=60)
        finally:
            done.set()
            helper.join(5)
            os.close(slave)
            os.close(master)
        shown = "".join(seen)
        failures.check(PASSWORD not in shown, "the dialog echoed the password")
        check_accepted(failures, run, 20, "identity dialog")
        failures.check(("authenticated as %s" % USER) in run.stdout, "the dialog's identity was not used", run)
        report_server(failures, server)


@case("hostapd.accept")
def hostapd_accept(ctx, failures):
    """Accepted with agreeing keys in the groups hostapd's RADIUS server offers."""
    need(servers.HOSTAPD)
    need_namespaces()
    groups = [19, 20, 21]
    with servers.Namespace("hostapd") as ns, \
            servers.Hostapd(ctx.folder, ctx.secret, {USER: PASSWORD}, groups, ns) as server:
        for group in groups:
            label = "hostapd group %d" % group
            run = ctx.run("127.0.0.1:%d" % server.ports[group], password_file=ctx.password_file, namespace=ns)
            if check_accepted(failures, run, group, label):
                print("%s: %s" % (label, run.last))
            check_no_secrets(failures, ctx, run, label)
        report_server(failures, server)


@case("hostapd.reject")
def hostapd_reject(ctx, failures):
    """A wrong password and an unknown user are rejected by hostapd."""
    need(servers.HOSTAPD)
    need_namespaces()
    with servers.Namespace("hostapd") as ns, \
            servers.Hostapd(ctx.folder, ctx.secret, {USER: PASSWORD}, [19], ns) as server:
        address = "127.0.0.1:%d" % server.ports[19]
        rejections = [
            # label, identity, password file, the outcome's detail, the group named
            ("wrong password", USER, ctx.wrong_password_file, "the server's Confirm did not verify", "19"),
            ("unknown user", "mallory", ctx.password_file, "rejected before any EAP-pwd exchange", "unknown"),
        ]
        for label, identity, password_file, detail, group in rejections:
            run = ctx.run(address, identity=identity, password_file=password_file, namespace=ns)
            failures.check(run.code == 1 and run.outcome == "rejected", "%s: not rejected with exit 1" % label, run)
            failures.check(run.detail == detail, "%s: the result says (%s)" % (label, run.detail), run)
            failures.check(run.group == group, "%s: the result names group %s" % (label, run.group), run)
            check_no_secrets(failures, ctx, run, label)
        report_server(failures, server)


@case("fake.no_answer")
def fake_no_answer(ctx, failures):
    """A server that reads and ignores: exit 2 after the retries, each a copy of the request."""
    with fr.FakeServer(ctx.secret.encode(), lambda request, n: []) as fake:
        run = ctx.run(fake.address, password_file=ctx.password_file, timeout=0.3, retries=2)
    failures.check(run.code == 2 and run.outcome == "no answer", "no exit 2 for a server that never answers", run)
    failures.check("no valid answer from 127.0.0.1:%d to 3 Access-Requests" % fake.port in run.failure_line(),
                   "the failure line does not say that 3 requests went unanswered", run)
    failures.check(len(fake.received) == 3, "%d requests arrived, not 3 (the first and 2 retries)" % len(fake.received))
    failures.check(len({r.data for r in fake.received}) == 1, "a retransmission differs from the first request")
    first = fake.received[0] if fake.received else None
    if first is not None:
        # The request itself, checked with independent arithmetic.
        failures.check(first.code == fr.ACCESS_REQUEST and first.length == len(first.data),
                       "the request's Code or Length is wrong")
        failures.check(first.values(fr.USER_NAME) == [USER.encode()], "the request's User-Name is wrong")
        failures.check(first.eap == fr.eap_packet(fr.EAP_RESPONSE, 0, b"\x01" + USER.encode()),
                       "the first EAP message is not the EAP-Response/Identity")
        failures.check(first.message_authenticator_ok(ctx.secret.encode()), "the request's Message-Authenticator is wrong")


@case("fake.dropped")
def fake_dropped(ctx, failures):
    """Replies that fail a check are dropped, not believed: the client keeps waiting."""
    secret = ctx.secret.encode()
    failure = lambda r: fr.eap_attributes(fr.eap_packet(fr.EAP_FAILURE, r.eap_id))  # noqa: E731
    forged = [
        # label, the crafted reply, words of the drop line
        ("wrong Response Authenticator",
         lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, failure(r), response_authenticator="wrong"),
         "an Access-Reject with a wrong Response Authenticator"),
        ("another secret", lambda r: fr.reply(r, b"not the secret", fr.ACCESS_REJECT, failure(r)),
         "an Access-Reject with a wrong Response Authenticator"),
        ("wrong Message-Authenticator",
         lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, failure(r), message_authenticator="wrong"),
         "an Access-Reject with a wrong Message-Authenticator"),
        ("no Message-Authenticator",
         lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, failure(r), message_authenticator="none"),
         "an Access-Reject carrying EAP without a Message-Authenticator"),
        ("two Message-Authenticators",
         lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, failure(r), message_authenticator="twice"),
         "more than one Message-Authenticator"),
        ("another Identifier",
         lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, failure(r), identifier=(r.id + 1) % 256),
         "not that of the request"),
        ("an Access-Request", lambda r: fr.reply(r, secret, fr.ACCESS_REQUEST, failure(r)),
         "a reply of Access-Request, not an answer"),
    ]
    for label, craft, words in forged:
        # Only the forgery: were it believed, the run would end rejected (exit 1).
        with fr.FakeServer(secret, lambda r, n: [craft(r)]) as fake:
            run = ctx.run(fake.address, password_file=ctx.password_file, timeout=0.3, retries=1)
        failures.check(run.code == 2 and run.outcome == "no answer", "%s: believed, or no exit 2" % label, run)
        drops = [l for l in run.stderr.splitlines() if l.startswith("dropped ")]
        failures.check(drops and all(words in l for l in drops), "%s: no line 'dropped ... %s'" % (label, words), run)
        failures.check(words in run.failure_line(), "%s: the failure line does not name the drop" % label, run)

    # A forgery followed by the genuine answer: the genuine one decides, in the same wait.
    def forged_then_genuine(r, n):
        return [fr.reply(r, secret, fr.ACCESS_ACCEPT, fr.eap_attributes(fr.eap_packet(fr.EAP_SUCCESS, r.eap_id)),
                         response_authenticator="wrong"),
                fr.genuine_reject(r, secret, b"the genuine answer")]
    with fr.FakeServer(secret, forged_then_genuine) as fake:
        run = ctx.run(fake.address, "--verbose", password_file=ctx.password_file, timeout=3, retries=1)
    failures.check(run.code == 1 and run.outcome == "rejected", "forged Accept, then genuine Reject: not rejected", run)
    failures.check("dropped an Access-Accept with a wrong Response Authenticator" in run.stderr,
                   "forged Accept, then genuine Reject: the forgery was not dropped", run)
    failures.check("the genuine answer" in run.failure_line(), "the genuine Reject's Reply-Message is not reported", run)

    # Bytes after Length are padding: such a reply is believed.
    with fr.FakeServer(secret, lambda r, n: [fr.genuine_reject(r, secret) + b"\0" * 7]) as fake:
        run = ctx.run(fake.address, password_file=ctx.password_file, timeout=3, retries=1)
    failures.check(run.code == 1 and run.outcome == "rejected", "a reply with padding after Length was not believed",
                   run)


@case("fake.malformed")
def fake_malformed(ctx, failures):
    """Malformed replies give a clear error and never a crash."""
    secret = ctx.secret.encode()
    eap_failure = lambda r: fr.eap_attributes(fr.eap_packet(fr.EAP_FAILURE, r.eap_id))  # noqa: E731
    malformed = [
        # label, the crafted reply, words of the failure line
        ("12 bytes", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT)[:12], "shorter than a RADIUS header"),
        ("Length 19", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, length=19), "Length 19 lies outside 20 to 4096"),
        ("Length 4097", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, fr.attribute(fr.REPLY_MESSAGE, b"x" * 200) * 20,
                                           message_authenticator="none", length=4097),
         "Length 4097 lies outside 20 to 4096"),
        ("Length past the datagram", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, eap_failure(r), length=200),
         "Length 200 exceeds the"),
        ("attribute of Length 0", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, b"\x12\x00abc",
                                                     message_authenticator="none"), "of Length 0, below 2"),
        ("attribute of Length 1", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, eap_failure(r) + b"\x12\x01",
                                                     message_authenticator="none"), "of Length 1, below 2"),
        ("attribute past Length", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, b"\x4f\x40\x04\x00\x00\x04",
                                                     message_authenticator="none"), "running past the packet's Length"),
        ("attribute cut after its Type", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, eap_failure(r) + b"\x12",
                                                            message_authenticator="none"), "is cut off after its Type"),
        ("EAP message of 2 bytes", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, fr.attribute(fr.EAP_MESSAGE, b"\x04\x00")),
         "shorter than an EAP header"),
        ("EAP Length past its bytes", lambda r: fr.reply(r, secret, fr.ACCESS_CHALLENGE,
                                                         fr.attribute(fr.EAP_MESSAGE, b"\x01\x01\x00\x40\x34\x01")),
         "EAP message has Length 64 in 6 bytes"),
        ("Message-Authenticator of 10 bytes", lambda r: fr.reply(r, secret, fr.ACCESS_REJECT, eap_failure(r) +
                                                                 fr.attribute(fr.MESSAGE_AUTHENTICATOR, bytes(10)),
                                                                 message_authenticator="none"),
         "Message-Authenticator of 10 bytes, not 16"),
    ]
    for label, craft, words in malformed:
        with fr.FakeServer(secret, lambda r, n: [craft(r)]) as fake:
            run = ctx.run(fake.address, password_file=ctx.password_file, timeout=0.25, retries=0)
        failures.check(run.code == 2 and run.outcome == "no answer", "%s: no exit 2 (exit %d)" % (label, run.code), run)
        failures.check(words in run.failure_line(), "%s: the failure line does not say '%s'" % (label, words), run)

    # Well-formed RADIUS around EAP the conversation cannot take: the client ends it, exit 1.
    def challenge(eap):
        return lambda r, n: [fr.reply(r, secret, fr.ACCESS_CHALLENGE, fr.eap_attributes(eap(r)))]
    refused = [
        # label, scenario, the outcome's detail, words of the failure line
        ("pwd-ID request of 2 payload bytes", challenge(lambda r: fr.eap_packet(fr.EAP_REQUEST, 1, b"\x34\x01\x00\x13")),
         "the library refused the ID exchange", "the library refused the server's ID request (RasEapMakeMessage returned 722"),
        ("EAP Success in a Challenge", challenge(lambda r: fr.eap_packet(fr.EAP_SUCCESS, 1)),
         "no EAP Request in a Challenge", "carries EAP Success id 1 (4 bytes), not an EAP Request"),
        ("Challenge without EAP", lambda r, n: [fr.reply(r, secret, fr.ACCESS_CHALLENGE, fr.attribute(fr.STATE, b"s"))],
         "no EAP in a Challenge", "carries no EAP message"),
        ("Accept before any exchange",
         lambda r, n: [fr.reply(r, secret, fr.ACCESS_ACCEPT, fr.eap_attributes(fr.eap_packet(fr.EAP_SUCCESS, 1)))],
         "the library refused the Success", "the server accepted before the Confirm exchange was complete"),
    ]
    for label, scenario, detail, words in refused:
        with fr.FakeServer(secret, scenario) as fake:
            run = ctx.run(fake.address, password_file=ctx.password_file, timeout=3, retries=1)
        failures.check(run.code == 1 and run.outcome == "rejected", "%s: not rejected with exit 1" % label, run)
        failures.check(run.detail == detail, "%s: the result says (%s)" % (label, run.detail), run)
        failures.check(words in run.failure_line(), "%s: the failure line does not say '%s'" % (label, words), run)


@case("fake.conversation")
def fake_conversation(ctx, failures):
    """The client's side of the RADIUS conversation, checked by a server that knows no EAP-pwd:
    State echoed, EAP split at 253 bytes and joined again, another method answered with a Nak."""
    secret = ctx.secret.encode()
    long_identity = "u" * 250  # an EAP-Response/Identity of 255 bytes: two EAP-Message attributes
    prompt = b"p" * 300        # an EAP-Request/Identity of 305 bytes, sent in two attributes
    seen = {}

    def scenario(r, n):
        if n == 1:
            seen["split"] = [len(v) for v in r.values(fr.EAP_MESSAGE)]
            seen["first_mac"] = r.message_authenticator_ok(secret)
            eap = fr.eap_packet(fr.EAP_REQUEST, 7, b"\x01" + prompt)
            return [fr.reply(r, secret, fr.ACCESS_CHALLENGE, fr.attribute(fr.STATE, b"state-one") + fr.eap_attributes(eap))]
        if n == 2:
            seen["state_two"] = r.values(fr.STATE)
            seen["identity_again"] = r.eap == fr.eap_packet(fr.EAP_RESPONSE, 7, b"\x01" + long_identity.encode())
            md5_challenge = fr.eap_packet(fr.EAP_REQUEST, 8, b"\x04\x10" + bytes(16))
            return [fr.reply(r, secret, fr.ACCESS_CHALLENGE, fr.attribute(fr.STATE, b"state-two") +
                             fr.eap_attributes(md5_challenge))]
        seen["state_three"] = r.values(fr.STATE)
        seen["nak"] = r.eap
        seen["last_mac"] = r.message_authenticator_ok(secret)
        return [fr.genuine_reject(r, secret)]

    with fr.FakeServer(secret, scenario) as fake:
        run = ctx.run(fake.address, identity=long_identity, password_file=ctx.password_file, timeout=3, retries=0)
    failures.check(not fake.errors, "the fake server failed: %s" % fake.errors)
    failures.check(run.code == 1 and run.detail == "rejected before any EAP-pwd exchange",
                   "the conversation did not end with the genuine Reject", run)
    failures.check(seen.get("split") == [253, 2], "the identity's EAP-Message attributes are %s, not [253, 2]"
                   % seen.get("split"))
    failures.check(seen.get("first_mac") is True and seen.get("last_mac") is True,
                   "a request's Message-Authenticator is wrong")
    failures.check(seen.get("identity_again") is True, "the joined EAP-Request/Identity was not answered with the identity")
    failures.check(seen.get("state_two") == [b"state-one"], "the first Challenge's State came back as %s"
                   % seen.get("state_two"))
    failures.check(seen.get("state_three") == [b"state-two"], "the second Challenge's State came back as %s"
                   % seen.get("state_three"))
    failures.check(seen.get("nak") == fr.eap_packet(fr.EAP_RESPONSE, 8, b"\x03\x34"),
                   "another method was not answered with a Nak for type 52: %s" % seen.get("nak"))


@case("fake.attributes")
def fake_attributes(ctx, failures):
    """The request attributes reach the server in every Access-Request, encoded as their types
    say (checked by a server decoding them on its own), the defaults when none are given; and the
    result line counts the requests sent again."""
    secret = ctx.secret.encode()
    u32 = lambda n: struct.pack("!I", n)  # noqa: E731
    given = [
        # arguments, the attribute number and value the server must see
        (["--nas-ip-address", "192.0.2.7"], 4, bytes([192, 0, 2, 7])),
        (["--nas-identifier", "ap-lobby"], 32, b"ap-lobby"),
        (["--called-station-id", "00-11-22-33-44-55:Office"], 30, b"00-11-22-33-44-55:Office"),
        (["--calling-station-id", "66-77-88-99-AA-BB"], 31, b"66-77-88-99-AA-BB"),
        (["--nas-port-type", "ethernet"], 61, u32(15)),
        (["--framed-mtu", "1020"], 12, u32(1020)),
        (["--attribute", "Service-Type=Framed-User"], 6, u32(2)),
        (["--attribute", "NAS-Port=4294967295"], 5, u32(4294967295)),
        (["--attribute", "87=port 7"], 87, b"port 7"),
        (["--attribute", "Class=0xC0ffee00"], 25, bytes.fromhex("c0ffee00")),
        (["--attribute", "Class=plain"], 25, b"plain"),
        (["--attribute", "95=0x2001"], 95, bytes.fromhex("2001")),
    ]

    def two_rounds(r, n):
        # A second request after a Challenge; its first copy goes unanswered.
        if n == 1:
            eap = fr.eap_packet(fr.EAP_REQUEST, 5, b"\x01")
            return [fr.reply(r, secret, fr.ACCESS_CHALLENGE, fr.attribute(fr.STATE, b"s1") + fr.eap_attributes(eap))]
        if n == 2:
            return []
        return [fr.genuine_reject(r, secret)]

    extra = [a for args, _, _ in given for a in args]
    with fr.FakeServer(secret, two_rounds) as fake:
        run = ctx.run(fake.address, *extra, password_file=ctx.password_file, timeout=0.5, retries=1)
    failures.check(run.code == 1 and run.detail == "rejected before any EAP-pwd exchange",
                   "with attributes: the conversation did not end with the genuine Reject", run)
    failures.check(run.sent_again == 1, "the result line does not say 1 request sent again", run)
    failures.check(len(fake.received) == 3, "%d requests arrived, not 3" % len(fake.received))
    for number, request in enumerate(fake.received, 1):
        for args, kind, value in given:
            values = request.values(kind)
            # Class is given twice and so sent twice, in the order given.
            want = [v for _, k, v in given if k == kind]
            failures.check(values == want, "request %d: %s sent as %s, not %s" % (number, " ".join(args), values, want))
        failures.check(request.message_authenticator_ok(secret), "request %d: wrong Message-Authenticator" % number)

    # None given: NAS-Identifier, NAS-Port-Type Wireless-802.11 (19) and Framed-MTU 1400, once each.
    with fr.FakeServer(secret, lambda r, n: [fr.genuine_reject(r, secret)]) as fake:
        run = ctx.run(fake.address, password_file=ctx.password_file, timeout=3, retries=0)
    failures.check(run.sent_again == 0, "the result line does not say 0 requests sent again", run)
    first = fake.received[0] if fake.received else None
    if failures.check(first is not None, "no request arrived"):
        for kind, value in ((32, b"eap-pwd-client"), (61, u32(19)), (12, u32(1400))):
            failures.check(first.values(kind) == [value], "default attribute %d is %s, not %s"
                           % (kind, first.values(kind), value))
        failures.check(not first.values(4) and not first.values(30), "an attribute not asked for was sent")

    # --json with a server's text that is no UTF-8 and holds quotes and control characters.
    message = b'\xff\xc3"quoted" \\ \n\x01 caf\xc3\xa9'
    with fr.FakeServer(secret, lambda r, n: [fr.genuine_reject(r, secret, message)]) as fake:
        run = ctx.run(fake.address, "--json", password_file=ctx.password_file, timeout=3, retries=0)
    objects = parse_json_lines(failures, run, "--json with a server's odd text")
    failure = objects[0].get("failure", "") if objects else ""
    failures.check(len(objects) == 2 and '\ufffd\ufffd"quoted" \\ \n\x01 caf\u00e9' in failure,
                   "--json: the server's text is not carried as it stands, odd bytes as U+FFFD: %r" % failure, run)


@case("fake.status")
def fake_status(ctx, failures):
    """--status at a port that never answers: exit 2 after a new Status-Server per try, each with
    a right Message-Authenticator; a forged answer is dropped, a genuine one believed."""
    secret = ctx.secret.encode()
    with fr.FakeServer(secret, lambda r, n: []) as fake:
        run = ctx.run(fake.address, "--status", identity=None, timeout=0.3, retries=1)
    failures.check(run.code == 2 and "status: no answer, 2 Status-Servers sent" in run.stdout,
                   "a silent port: no exit 2 and no 'no answer'", run)
    failures.check("no valid answer from %s to 2 Status-Servers (0.3 s each)" % fake.address in run.failure_line(),
                   "a silent port: the failure line does not say so", run)
    received = fake.received
    failures.check(len(received) == 2 and all(r.code == 12 for r in received), "not 2 Status-Server packets received")
    failures.check(len({r.id for r in received}) == len(received) and len({r.authenticator for r in received}) == len(received),
                   "a try repeats an earlier Status-Server's Identifier or Authenticator")
    failures.check(all(r.message_authenticator_ok(secret) and r.length == len(r.data) for r in received),
                   "a Status-Server's Message-Authenticator or Length is wrong")
    failures.check(all(sorted(k for k, _, _ in r.attributes) == [32, 80] for r in received),
                   "a Status-Server carries more than NAS-Identifier and Message-Authenticator")

    def answers(r, n):
        forged = fr.reply(r, secret, fr.ACCESS_ACCEPT, response_authenticator="wrong")
        return [forged] if n == 1 else [forged, fr.reply(r, secret, fr.ACCESS_ACCEPT, fr.attribute(fr.REPLY_MESSAGE, b"up"))]
    with fr.FakeServer(secret, answers) as fake:
        run = ctx.run(fake.address, "--status", identity=None, timeout=0.3, retries=1)
    failures.check(run.code == 0 and "Reply-Message: up" in run.stdout and "2 Status-Servers sent" in run.stdout,
                   "the genuine answer to the second try was not believed", run)
    failures.check("dropped an Access-Accept with a wrong Response Authenticator" in run.stderr,
                   "the forged answer was not dropped", run)


@case("client.interrupt")
def client_interrupt(ctx, failures):
    """On a terminal a progress line is rewritten in place; Ctrl-C stops the runs, and the summary
    tells what was done."""
    secret = ctx.secret.encode()
    master, slave = pty.openpty()
    with fr.FakeServer(secret, lambda r, n: [fr.genuine_reject(r, secret)]) as fake:
        argv = [ctx.client, "--server", fake.address, "--secret-file", ctx.secret_file, "--identity", USER,
                "--password-file", ctx.password_file, "--count", "1000000", "--parallel", "4", "--rate", "40"]
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave, text=True,
                                   env=ctx.env)
        os.close(slave)
        seen = b""
        try:
            # Until two progress lines have been drawn, one over the other.
            deadline = time.monotonic() + 60
            while seen.count(b"\r") < 4 and time.monotonic() < deadline and process.poll() is None:
                if select.select([master], [], [], 0.1)[0]:
                    seen += os.read(master, 4096)
            process.send_signal(signal.SIGINT)
            stdout, _ = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            while select.select([master], [], [], 0.1)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            os.close(master)
    text = seen.decode(errors="replace")
    progress = re.findall(r"\r(\d+)/1000000: (\d+) accepted, (\d+) rejected, 0 no answer, 0 errors, [\d.]+/s", text)
    failures.check(len(progress) >= 2 and "\n" not in text.split("eap-pwd-client: run")[0].replace("\r\n", ""),
                   "no progress line rewritten in place on the terminal: %r" % text[:300])
    failures.check(process.returncode == 1, "interrupted with only rejections: exit %d, not 1" % process.returncode)
    failures.check("eap-pwd-client: stopped by an interrupt" in text, "no word of the interrupt on the terminal")
    m = re.search(r"^runs: (\d+) of 1000000 done \(stopped: (\d+) interrupted, (\d+) not started\): 0 accepted, "
                  r"(\d+) rejected", stdout, re.M)
    failures.check(m is not None and int(m.group(1)) > 0 and int(m.group(1)) == int(m.group(4))
                   and int(m.group(1)) + int(m.group(2)) + int(m.group(3)) == 1000000,
                   "the summary does not tell the runs done and those not started:\n%s" % stdout)
    failures.check(stdout.rstrip("\n").split("\n")[-1].startswith("result: rejected ("), "no result line last:\n%s" % stdout)

    # A server that rejects every run: the first 20 failures are told, the rest only counted.
    with fr.FakeServer(secret, lambda r, n: [fr.genuine_reject(r, secret)]) as fake:
        run = ctx.run(fake.address, "--count", "30", password_file=ctx.password_file)
    told = [l for l in run.stderr.splitlines() if l.startswith("eap-pwd-client: run ")]
    failures.check(len(told) == 20 and run.stderr.count("further failures are only counted") == 1
                   and "30 rejected" in run.stdout, "not 20 failures told and the rest counted", run)


@case("client.usage")
def client_usage(ctx, failures):
    """Usage and configuration errors: exit 3, one line saying what is wrong, nothing sent."""
    wrong_size = ctx.write("short.record", "not a record")
    with fr.FakeServer(ctx.secret.encode(), lambda r, n: []) as fake:
        server = fake.address
        errors = [
            # label, arguments, words of the failure line
            ("no server", [ctx.client, "--secret-file", ctx.secret_file], "--server is required"),
            ("no secret", [ctx.client, "--server", server], "give either --secret or --secret-file"),
            ("two secrets", [ctx.client, "--server", server, "--secret", "a", "--secret-file", ctx.secret_file],
             "give either --secret or --secret-file"),
            ("port 0", [ctx.client, "--server", "127.0.0.1:0", "--secret-file", ctx.secret_file],
             "the port must be a number from 1 to 65535"),
            ("timeout 0", [ctx.client, "--server", server, "--secret-file", ctx.secret_file, "--timeout", "0"],
             "--timeout 0: give seconds"),
            ("unknown option", [ctx.client, "--server", server, "--secret-file", ctx.secret_file, "--colour"],
             "unknown option --colour"),
            ("missing password file", [ctx.client, "--server", server, "--secret-file", ctx.secret_file, "--identity",
                                       USER, "--password-file", os.path.join(ctx.folder, "absent")], "cannot read"),
            ("no identity", [ctx.client, "--server", server, "--secret-file", ctx.secret_file, "--password-file",
                             ctx.password_file], "no identity: give --identity"),
            ("no password, no terminal", [ctx.client, "--server", server, "--secret-file", ctx.secret_file,
                                          "--identity", USER], "no terminal for the identity dialog"),
            ("not a saved record", [ctx.client, "--server", server, "--secret-file", ctx.secret_file, "--identity",
                                    USER, "--saved", wrong_size], "is no saved credentials record (12 bytes"),
            ("library absent", [ctx.client, "--server", server, "--secret-file", ctx.secret_file, "--identity", USER,
                                "--password-file", ctx.password_file, "--library", os.path.join(ctx.folder, "x.so")],
             "cannot load the method library"),
        ]
        # Request attributes: the failure line names the argument.
        base = [ctx.client, "--server", server, "--secret-file", ctx.secret_file, "--identity", USER,
                "--password-file", ctx.password_file]
        for args, words in [
                (["--attribute", "Called-Station=x"], "--attribute Called-Station=x: no attribute"),
                (["--attribute", "NoValue"], "--attribute NoValue: give NAME=VALUE"),
                (["--attribute", "256=0x00"], "--attribute 256=0x00: an attribute number is 1 to 255"),
                (["--attribute", "95=text"], "--attribute 95=text: an attribute the client does not know"),
                (["--attribute", "Class=0xabc"], "--attribute Class=0xabc: 0x must be followed by an even"),
                (["--attribute", "User-Name=bob"], "--attribute User-Name=bob: User-Name is the client's own"),
                (["--attribute", "79=0x00"], "--attribute 79=0x00: EAP-Message is the client's own"),
                (["--attribute", "Filter-Id="], "--attribute Filter-Id=: a value of 0 bytes"),
                (["--attribute", "Filter-Id=" + "f" * 254], "a value of 254 bytes, not 1 to 253"),
                (["--nas-ip-address", "192.0.2"], "--nas-ip-address 192.0.2: not an IPv4 address"),
                (["--nas-ip-address", "192.0.2.256"], "--nas-ip-address 192.0.2.256: not an IPv4 address"),
                (["--nas-port-type", "Wireless"], "--nas-port-type Wireless: not a number from 0 to 4294967295 nor one of"),
                (["--attribute", "NAS-Port=4294967296"], "--attribute NAS-Port=4294967296: not a number"),
                (["--framed-mtu", "63"], "--framed-mtu 63: a Framed-MTU is 64 to 65535"),
                (["--framed-mtu", "65536"], "--framed-mtu 65536: a Framed-MTU is 64 to 65535"),
                (["--called-station-id"], "--called-station-id needs a value"),
                (["--count", "0"], "--count 0: give a count from 1 to 1000000"),
                (["--count", "1000001"], "--count 1000001: give a count from 1 to 1000000"),
                (["--parallel", "257"], "--parallel 257: give a count from 1 to 256"),
                (["--rate", "0"], "--rate 0: give authentications per second"),
                (["--count", "2", "--show-keys"], "--show-keys shows the keys of a single authentication"),
                (["--status", "--parallel", "2"], "--status sends one Status-Server")]:
            errors.append(("attribute " + " ".join(args)[:40], base + args, words))
        for label, argv, words in errors:
            completed = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=ctx.env,
                                       timeout=60)
            run = Run(argv, completed)
            failures.check(run.code == 3 and run.outcome == "configuration error", "%s: no exit 3" % label, run)
            failures.check(words in run.stderr, "%s: the error does not say '%s'" % (label, words), run)
        failures.check(not fake.received, "a request was sent despite a configuration error")
    helped = subprocess.run([ctx.client, "--help"], capture_output=True, text=True, env=ctx.env, timeout=60)
    failures.check(helped.returncode == 0 and "--show-keys" in helped.stdout, "--help does not describe the options")


def help_options(text):
    """[(option with its arguments, its words)] of --help's text."""
    options = []
    for line in text.splitlines():
        m = re.match(r"^  (-\S+(?: \S+)?)(?:  +(.*))?$", line)
        if m:
            options.append([m.group(1), (m.group(2) or "").split()])
        elif line.startswith(" " * 25) and options:
            options[-1][1] += line.split()
        elif not line.startswith(" "):
            options and options.append(None)
    return [o for o in options if o is not None]


def manual_options(page):
    """The same of a manual page's .TP entries, its markup taken off."""
    def plain(text):
        text = re.sub(r"\\f[BIR]", "", text).replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
        return text
    options = []
    current = None
    for line in page.splitlines():
        if line.startswith(".TP"):
            current = []
            options.append(current)
        elif current is not None and line.startswith(".B"):
            parts = re.findall(r'"([^"]*)"|(\S+)', line.split(" ", 1)[1])
            current.append(plain("".join(a or b for a, b in parts)).strip())
            current.append([])
        elif line.startswith("."):
            current = None
        elif current is not None:
            current[1] += plain(line).split()
    return options


@case("client.manual")
def client_manual(ctx, failures):
    """The manual page made at build time tells every option of --help with the same words."""
    page_path = os.path.join(os.path.dirname(ctx.client), "eap-pwd-client.1")
    if not failures.check(os.path.exists(page_path), "no manual page beside the client: %s" % page_path):
        return
    page = open(page_path).read()
    helped = subprocess.run([ctx.client, "--help"], capture_output=True, text=True, env=ctx.env, timeout=60)
    from_help = help_options(helped.stdout)
    from_page = manual_options(page)
    failures.check(len(from_help) > 20, "--help lists only %d options" % len(from_help))
    failures.check([o for o, _ in from_help] == [o for o, _ in from_page],
                   "the manual's options differ from --help's:\n  %s\n  %s" % ([o for o, _ in from_page],
                                                                                [o for o, _ in from_help]))
    for (option, words), (_, page_words) in zip(from_help, from_page):
        failures.check(words == page_words, "%s: the manual says %r, --help %r" % (option, page_words, words))
    failures.check(re.search(r"^\.SH NAME\neap-pwd-client \\- ", page, re.M) is not None
                   and ".SH \"EXIT STATUS\"" in page, "the manual page has no NAME or EXIT STATUS")


def run_case(fn, make_context, folder_prefix, prepare=lambda: None, clean_up=lambda: None):
    """Runs one case in a private folder with the context make_context(folder) gives; prepare and
    clean_up run before it and after it on every path. Returns the exit status."""
    # A stop from CTest (or ^C) still runs every clean-up.
    def stop(signum, frame):
        raise SystemExit("interrupted by signal %d" % signum)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    folder = tempfile.mkdtemp(prefix=folder_prefix)
    failures = Failures()
    try:
        os.chmod(folder, 0o700)
        prepare()
        ctx = make_context(folder)
        started = time.monotonic()
        fn(ctx, failures)
        elapsed = time.monotonic() - started
    except Skip as why:
        print("SKIPPED: %s" % why)
        return SKIP
    finally:
        clean_up()
        shutil.rmtree(folder, ignore_errors=True)
    for item in failures.items:
        print("FAILED: " + item)
    if failures.items:
        return 1
    print("passed (%.1f s)" % elapsed)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    return run_case(CASES[args.case], lambda folder: Context(os.path.abspath(args.client), folder), "eappwd-interop-")


if __name__ == "__main__":
    sys.exit(main())
