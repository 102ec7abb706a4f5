#!/usr/bin/env python3
"""The Windows client (eap-pwd-client.exe with EAP-PWD.dll) under Wine against FreeRADIUS.

  wine_interop_test.py --wine-run cmake/wine-run.sh --prefix DIR --client eap-pwd-client.exe
                       [--cpack CPACK --package-config CPackConfig.cmake] CASE

The FreeRADIUS set-up, the retry past the server's own failures and the checks of a run are
those of the native interoperability tests (tests/interop/); here every client run goes
through cmake/wine-run.sh in a Wine prefix of these tests' own, so that Wine's helper processes
never hold a pipe this script reads. The prefix's Wine processes are ended when a case ends,
on every path. Exit status 0 passed, 1 failed, 77 skipped.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))

import fake_radius as fr  # noqa: E402
import interop_test as it  # noqa: E402
import servers  # noqa: E402

USER = it.USER
PASSWORD = it.PASSWORD
TRACE_KEY = r"HKLM\Software\Microsoft\Tracing\EAP-PWD"
# The saved credentials record: the protected blob's length at 276, the blob from 280.
RECORD_SIZE = 792
BLOB_LENGTH_OFFSET = 276
BLOB_OFFSET = 280
METHOD_KEY = r"HKLM\System\CurrentControlSet\Services\RasMan\PPP\EAP\52"
PACKAGE_FILES = ["EAP-PWD.dll", "eap-pwd-client.exe", "install.cmd", "uninstall.cmd", "README-Windows.txt"]


class WineContext(it.Context):
    """A case's folder and files, with every client run under Wine."""

    def __init__(self, client, folder, wine_run, prefix, cpack=None, package_config=None, dialog_driver=None,
                 pictures=None):
        super().__init__(client, folder)
        self.display = os.environ.get("DISPLAY")
        self.dialog_driver = dialog_driver
        self.pictures = pictures
        self.wine_run = wine_run
        self.prefix = prefix
        self.cpack = cpack
        self.package_config = package_config
        # Wine's ANSI code page follows the locale; the library's identity and password bytes
        # follow the ANSI code page. Fixed here, so that the bytes are known: Windows-1252.
        self.env["LC_ALL"] = "C.UTF-8"
        self.env["LANG"] = "C.UTF-8"
        # Wine keeps its server's socket under TMPDIR: every program of the prefix, and the end
        # of the case that stops them, must find the one server there.
        if "TMPDIR" in os.environ:
            self.env["TMPDIR"] = os.environ["TMPDIR"]
        else:
            self.env.pop("TMPDIR", None)
        self.env.pop("EAPPWD_DIALOG_TERMINAL", None)
        self.env.pop("DISPLAY", None)  # no dialog can open unless a case gives a display

    def wine_command(self, *argv):
        return [self.wine_run, "--prefix=" + self.prefix] + list(argv)

    def wine(self, *argv, env=None, wait=120):
        """One Windows program under the prefix; returns the completed process."""
        return super().launch(self.wine_command(*argv), None, env or self.env, wait)

    def launch(self, argv, namespace, env, wait):
        # In a namespace (hostapd's) the Windows program runs there; the prefix's server and
        # helper processes, started outside, serve it through the file system.
        return super().launch(self.wine_command(*argv), namespace, env, wait)

    def reg(self, *argv):
        return self.wine("reg", *argv)


CASES, case = it.case_table()


def freeradius(ctx, groups, users=None, users_encoding="utf-8"):
    it.need(servers.FREERADIUS)
    return servers.FreeRadius(os.path.join(ctx.folder, "raddb"), ctx.secret, users or {USER: PASSWORD}, groups,
                              users_encoding=users_encoding)


def accepted_run(ctx, server, group, label, failures, extra=(), **kw):
    t0 = time.monotonic()
    run, _ = it.run_past_server_failures(ctx, "127.0.0.1:%d" % server.ports[group], label, server, extra=extra, **kw)
    ok = it.check_accepted(failures, run, group, label)
    if ok:
        print("%s: %s (%.2f s)" % (label, run.last, time.monotonic() - t0))
    return run, ok


@case("accept")
def accept(ctx, failures):
    """Accepted with agreeing keys in every group, through Winsock, CNG and the DLL; the MSK only
    when asked; the library's debugger output on standard error with --trace."""
    groups = [19, 20, 21, 25]
    with freeradius(ctx, groups) as server:
        for group in groups:
            label = "Wine, FreeRADIUS group %d" % group
            run, _ = accepted_run(ctx, server, group, label, failures, password_file=ctx.password_file)
            failures.check("MSK" not in run.stdout, "%s: key material printed without --show-keys" % label, run)
            failures.check(run.stderr == "", "%s: output on standard error without --trace or --verbose" % label,
                           run)
            it.check_no_secrets(failures, ctx, run, label)
        shown, _ = accepted_run(ctx, server, 19, "--show-keys", failures, extra=["--show-keys"],
                                password_file=ctx.password_file)
        failures.check(re.search(r"^MSK [0-9a-f]{128}$", shown.stdout, re.M) is not None,
                       "--show-keys: no line MSK <128 lowercase hex digits>", shown)
        # The client's other modes, the same in this build: many runs on threads, and Status-Server.
        # A rejection counts against the server when its log tells of its own failure for it.
        before = server.count(it.SERVER_SIDE_FAILURE)
        many = ctx.run("127.0.0.1:%d" % server.ports[19], "--count", "4", "--parallel", "2",
                       password_file=ctx.password_file)
        tally = re.search(r"4 of 4 done: (\d+) accepted, (\d+) rejected, 0 no answer, 0 errors", many.stdout)
        failures.check(tally is not None and int(tally.group(1)) + int(tally.group(2)) == 4 and
                       server.wait_count(it.SERVER_SIDE_FAILURE, before + int(tally.group(2))),
                       "--count 4 --parallel 2: not all 4 accepted but for the server's own failures", many)
        status = ctx.run("127.0.0.1:%d" % server.ports[19], "--status", identity=None)
        failures.check(status.code == 0, "--status: no answer to Status-Server", status)
        # --trace turns the switches on for the run and puts them back: absent before, absent after.
        ctx.reg("delete", TRACE_KEY, "/f")
        traced, _ = accepted_run(ctx, server, 19, "--trace", failures, extra=["--trace"],
                                 password_file=ctx.password_file)
        failures.check("RasEapMakeMessage :: " in traced.stderr, "--trace: no trace of the library", traced)
        it.check_no_secrets(failures, ctx, traced, "--trace")
        left = ctx.reg("query", TRACE_KEY)
        failures.check("EnableDebugConsoleLogging" not in left.stdout,
                       "--trace left the switches set:\n" + it.indent(left.stdout))
        it.report_server(failures, server)


@case("reject")
def reject(ctx, failures):
    """A wrong password and an unknown user are rejected."""
    with freeradius(ctx, [19]) as server:
        address = "127.0.0.1:%d" % server.ports[19]
        for label, identity, password_file, detail in (
                ("wrong password", USER, ctx.wrong_password_file, "the server's Confirm did not verify"),
                ("unknown user", "mallory", ctx.password_file, "rejected before any Commit")):
            run, _ = it.run_past_server_failures(ctx, address, label, server if identity == USER else None,
                                                 identity=identity, password_file=password_file)
            failures.check(run.code == 1 and run.outcome == "rejected" and run.detail == detail,
                           "%s: not rejected with exit 1 (%s)" % (label, detail), run)
            it.check_no_secrets(failures, ctx, run, label)
        it.report_server(failures, server)


@case("saved")
def saved(ctx, failures):
    """The record saved through Wine's DPAPI starts a later run alone; one changed byte of its
    protected blob, and it does not."""
    record_path = os.path.join(ctx.folder, "saved.record")
    with freeradius(ctx, [19]) as server:
        first, ok = accepted_run(ctx, server, 19, "first run", failures, extra=["--saved", record_path],
                                 password_file=ctx.password_file)
        if not ok or not failures.check(os.path.exists(record_path), "first run: no record saved", first):
            return
        record = open(record_path, "rb").read()
        failures.check(len(record) == RECORD_SIZE, "the saved record has %d bytes" % len(record))
        failures.check(PASSWORD.encode() not in record, "the saved record holds the password in clear")
        blob_length = int.from_bytes(record[BLOB_LENGTH_OFFSET:BLOB_LENGTH_OFFSET + 4], "little")
        if not failures.check(0 < blob_length <= RECORD_SIZE - BLOB_OFFSET, "the record's blob length is %d"
                              % blob_length):
            return
        accepted_run(ctx, server, 19, "run from the saved record", failures, extra=["--saved", record_path],
                     identity=None)

        # The blob's last byte (its signature) changed: the password cannot be recovered, the
        # library begins with an empty one and the server rejects.
        record = bytearray(open(record_path, "rb").read())
        record[BLOB_OFFSET + blob_length - 1] ^= 0x01
        tampered = os.path.join(ctx.folder, "tampered.record")
        with open(tampered, "wb") as f:
            f.write(record)
        run, _ = it.run_past_server_failures(ctx, "127.0.0.1:%d" % server.ports[19], "changed record", server,
                                             extra=["--saved", tampered], identity=None)
        failures.check(run.code == 1 and run.outcome == "rejected",
                       "a record with a changed blob byte was not rejected", run)
        it.report_server(failures, server)


@case("identity")
def identity(ctx, failures):
    """A non-ASCII identity and password on the command line reach the library as typed: the
    library sends them in the ANSI code page (Windows-1252 here), as the server has them."""
    name, password = "jürgen", "pässwörd"
    with freeradius(ctx, [19], users={name: password}, users_encoding="cp1252") as server:
        accepted_run(ctx, server, 19, "identity %s" % name, failures, identity=name,
                     extra=["--password", password])
        it.report_server(failures, server)


def hex_forms(data):
    """The ways a trace could show these bytes: hex in either case, spaced or not, either order."""
    forms = set()
    for order in (data, data[::-1]):
        for digits in (order.hex(), order.hex().upper()):
            forms.add(digits)
            forms.add(" ".join(digits[i:i + 2] for i in range(0, len(digits), 2)))
    return forms


@case("trace")
def trace(ctx, failures):
    """With the switches set by reg add, the debugger output of one authentication holds the trace
    and neither the password nor any key byte; without the key nothing crashes."""
    env = dict(ctx.env)
    env["EAPPWD_WINEDEBUG"] = "-all,+debugstr"
    with freeradius(ctx, [19]) as server:
        for value, data in (("EnableDebugConsoleLogging", "1"), ("FileTracingMask", "0xFFFFFFFF")):
            added = ctx.reg("add", TRACE_KEY, "/v", value, "/t", "REG_DWORD", "/d", data, "/f")
            failures.check(added.returncode == 0, "reg add %s failed: %s" % (value, added.stderr))
        run, ok = accepted_run(ctx, server, 19, "traced run", failures, extra=["--show-keys"],
                               password_file=ctx.password_file, env=env)
        debug = [l for l in run.stderr.splitlines() if ":debugstr:" in l]
        text = "\n".join(debug)
        failures.check(any("RasEapMakeMessage :: " in l for l in debug) and any("RasEapBegin" in l for l in debug),
                       "the debugger output holds no trace of the session", run)
        failures.check(PASSWORD not in text and PASSWORD.encode().hex() not in text.lower(),
                       "the password appears in the debugger output")
        msk = re.search(r"^MSK ([0-9a-f]{128})$", run.stdout, re.M)
        if ok and failures.check(msk is not None, "no MSK line", run):
            key = bytes.fromhex(msk.group(1))
            # Any 4 consecutive key bytes, in any hex form, count as a key shown.
            shown = sorted({f for i in range(len(key) - 3) for f in hex_forms(key[i:i + 4]) if f in text})
            failures.check(not shown, "key bytes appear in the debugger output: %s" % shown[:4])
        print("traced run: %d debugger lines" % len(debug))

        ctx.reg("delete", TRACE_KEY, "/f")
        absent, _ = accepted_run(ctx, server, 19, "without the trace key", failures, password_file=ctx.password_file,
                                 env=env)
        failures.check("Error open registry for reading" in absent.stderr,
                       "without the key the library does not say it cannot read it", absent)
        failures.check("wine: Unhandled" not in absent.stderr, "a crash without the trace key", absent)
        it.report_server(failures, server)


def registry_values(text):
    """{name: (type, data)} from the output of reg query for one key."""
    values = {}
    for line in text.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) == 3 else "")
    return values


@case("package")
def package(ctx, failures):
    """The zip cpack makes, as an administrator uses it: unpacked into the prefix's C: drive,
    install.cmd registers the DLL, the packaged client authenticates with the DLL beside it,
    install.cmd reports a DLL that does not load, uninstall.cmd removes the key."""
    if ctx.cpack is None or ctx.package_config is None:
        raise it.Skip("no --cpack and --package-config given")
    made = subprocess.run([ctx.cpack, "-G", "ZIP", "--config", ctx.package_config, "-B", ctx.folder],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    zips = [n for n in os.listdir(ctx.folder) if re.fullmatch(r"EAP-PWD-[0-9.]+-win64\.zip", n)]
    if not failures.check(made.returncode == 0 and len(zips) == 1,
                          "cpack made no EAP-PWD-<version>-win64.zip:\n" + it.indent(made.stdout + made.stderr)):
        return
    top = zips[0][:-len(".zip")]
    with zipfile.ZipFile(os.path.join(ctx.folder, zips[0])) as archive:
        names = sorted(n for n in archive.namelist() if not n.endswith("/"))
        expected = sorted(top + "/" + n for n in PACKAGE_FILES)
        failures.check(names == expected, "the zip holds %s, not %s" % (names, expected))
        target = os.path.join(ctx.prefix, "drive_c")
        shutil.rmtree(os.path.join(target, top), ignore_errors=True)
        archive.extractall(target)
    folder = "C:\\" + top
    for text in ("install.cmd", "uninstall.cmd", "README-Windows.txt"):
        data = open(os.path.join(ctx.prefix, "drive_c", top, text), "rb").read()
        failures.check(b"\r\n" in data and b"\n" not in data.replace(b"\r\n", b""),
                       "%s has lines not ending in CR LF" % text)

    try:
        installed = ctx.wine("cmd", "/c", folder + "\\install.cmd")
        failures.check(installed.returncode == 0 and "registered" in installed.stdout,
                       "install.cmd failed (%d):\n%s" % (installed.returncode,
                                                         it.indent(installed.stdout + installed.stderr)))
        query = ctx.reg("query", METHOD_KEY)
        values = registry_values(query.stdout)
        dll = folder + "\\EAP-PWD.dll"
        expected = {"FriendlyName": ("REG_SZ", "EAP-pwd"), "InvokeUsernameDialog": ("REG_DWORD", "0x0"),
                    "InvokePasswordDialog": ("REG_DWORD", "0x0"), "StandaloneSupported": ("REG_DWORD", "0x1"),
                    "PerPolicyConfig": ("REG_DWORD", "0x1"), "MPPEEncryptionSupported": ("REG_DWORD", "0x1"),
                    "Path": ("REG_SZ", dll), "ConfigUIPath": ("REG_SZ", dll), "IdentityPath": ("REG_SZ", dll),
                    "InteractiveUIPath": ("REG_SZ", dll)}
        failures.check({k: (t, d.lower()) for k, (t, d) in values.items()} ==
                       {k: (t, d.lower()) for k, (t, d) in expected.items()},
                       "the method key after install.cmd:\n" + it.indent(query.stdout))

        # The packaged client, by the path a user types, with the DLL beside it.
        ctx.client = folder + "\\eap-pwd-client.exe"
        with freeradius(ctx, [19]) as server:
            accepted_run(ctx, server, 19, "packaged client", failures, password_file=ctx.password_file)
            it.report_server(failures, server)

        uninstalled = ctx.wine("cmd", "/c", folder + "\\uninstall.cmd")
        failures.check(uninstalled.returncode == 0 and "removed" in uninstalled.stdout,
                       "uninstall.cmd failed (%d):\n%s" % (uninstalled.returncode,
                                                           it.indent(uninstalled.stdout + uninstalled.stderr)))
        failures.check(ctx.reg("query", METHOD_KEY).returncode == 1, "the method key is still there after uninstall.cmd")

        # A DLL that does not load: regsvr32's exit status 3, reported and passed on.
        with open(os.path.join(ctx.prefix, "drive_c", top, "EAP-PWD.dll"), "wb") as f:
            f.write(b"not a DLL")
        broken = ctx.wine("cmd", "/c", folder + "\\install.cmd")
        failures.check(broken.returncode == 3 and "exit status 3" in broken.stderr,
                       "install.cmd with a DLL that does not load: exit %d\n%s" % (broken.returncode,
                                                                                 it.indent(broken.stderr)))
    finally:
        ctx.reg("delete", METHOD_KEY, "/f")
        shutil.rmtree(os.path.join(ctx.prefix, "drive_c", top), ignore_errors=True)


@case("ipv6")
def ipv6(ctx, failures):
    """Winsock over IPv6: a server on [::1] gets the Access-Request, and its genuine Reject (with
    a Reply-Message) is believed."""
    if not socket.has_ipv6:
        raise it.Skip("no IPv6 here")
    secret = ctx.secret.encode()
    try:
        fake = fr.FakeServer(secret, lambda r, n: [fr.genuine_reject(r, secret, b"rejected over IPv6")], host="::1")
    except OSError as why:
        raise it.Skip("cannot listen on ::1: %s" % why)
    with fake:
        run = ctx.run(fake.address, password_file=ctx.password_file, timeout=3, retries=1)
    failures.check(len(fake.received) >= 1 and fake.received[0].code == fr.ACCESS_REQUEST,
                   "no Access-Request reached [::1]")
    failures.check(run.code == 1 and run.outcome == "rejected" and "rejected over IPv6" in run.failure_line(),
                   "the Reject over IPv6 was not believed", run)


@case("unreachable")
def unreachable(ctx, failures):
    """Nothing listens at the server's port: the port unreachable that comes back ends the run at
    once, exit 2 (it must never leave the client waiting for a datagram)."""
    port = servers.free_udp_ports(1)[0]
    started = time.monotonic()
    run = ctx.run("127.0.0.1:%d" % port, password_file=ctx.password_file, timeout=3, retries=3, wait=60)
    failures.check(run.code == 2 and run.outcome == "no answer" and
                   "port unreachable: 127.0.0.1:%d answered that nothing listens" % port in run.failure_line()
                   and time.monotonic() - started < 10, "not ended at once as port unreachable", run)


# The native cases of the RADIUS layer, each client run under Wine: MD5 and HMAC-MD5 from CNG
# must drop what libcrypto's drop.
CASES["no_answer"] = it.fake_no_answer
CASES["dropped"] = it.fake_dropped

@case("hostapd")
def hostapd(ctx, failures):
    """hostapd's RADIUS server in groups 19, 20 and 21, in a private network namespace: the native
    case itself, each client run under Wine. Wine makes a program's sockets in its wineserver, so
    the prefix needs a server inside the namespace: one of this case's own, found under a TMPDIR
    of its own, which the first client run there starts and the end of the case stops."""
    ctx.env["TMPDIR"] = os.path.join(ctx.folder, "wine-in-namespace")
    os.makedirs(ctx.env["TMPDIR"])
    try:
        it.hostapd_accept(ctx, failures)
    finally:
        subprocess.run(ctx.wine_command("--stop"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=ctx.env)


@case("dialog")
def dialog(ctx, failures):
    """With no password the client shows the library's identity dialog, a real window: a person
    (dialog_driver.exe, another process) types user name and password and presses OK, and the
    run is accepted as that user. A picture of the filled dialog is left in --pictures."""
    if ctx.display is None or ctx.dialog_driver is None:
        raise it.Skip("no X display (DISPLAY) or no --dialog-driver")
    env = dict(ctx.env)
    env["DISPLAY"] = ctx.display
    with freeradius(ctx, [20]) as server:
        person = None
        person_output = ""

        def attempt(tries):
            nonlocal person, person_output
            filled = os.path.join(ctx.folder, "filled-%d" % tries)
            go = os.path.join(ctx.folder, "go-%d" % tries)
            argv = [ctx.client, "--server", "127.0.0.1:%d" % server.ports[20], "--secret-file", ctx.secret_file]
            person = subprocess.Popen(ctx.wine_command(ctx.dialog_driver, USER, PASSWORD, filled, go),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True, errors="replace", env=env)
            client = None
            try:
                client = subprocess.Popen(ctx.wine_command(*argv), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True, errors="replace", env=env)
                deadline = time.monotonic() + 60
                while not os.path.exists(filled) and person.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.05)
                if tries == 0 and os.path.exists(filled) and ctx.pictures is not None:
                    picture = os.path.join(ctx.pictures, "client-identity-dialog.png")
                    shot = subprocess.run(["import", "-display", ctx.display, "-window", "root", picture],
                                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
                    failures.check(shot.returncode == 0, "no picture of the dialog: " + shot.stderr)
                open(go, "w").close()
                out, err = client.communicate(timeout=120)
                return it.Run(argv, subprocess.CompletedProcess(argv, client.returncode, out, err))
            finally:
                # The person gives up by itself (60 s) when no dialog comes; one that does not is
                # ended, and so is a client still running, so that the case's end finds neither.
                try:
                    person_output = "".join(person.communicate(timeout=120))
                except subprocess.TimeoutExpired:
                    person.kill()
                    person_output = "".join(person.communicate())
                if client is not None and client.poll() is None:
                    client.kill()
                    client.communicate()

        run, _ = it.retry_past_server_failures("identity dialog", server, attempt)
        failures.check(person.returncode == 0, "the person at the dialog did not press OK: " + person_output)
        if it.check_accepted(failures, run, 20, "identity dialog"):
            print("identity dialog: %s" % run.last)
        failures.check("authenticated as %s" % USER in run.stdout, "the dialog's user name was not used", run)
        it.check_no_secrets(failures, ctx, run, "identity dialog")
        it.report_server(failures, server)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--cpack")
    parser.add_argument("--package-config")
    parser.add_argument("--dialog-driver")
    parser.add_argument("--pictures", help="the folder for the picture of the filled identity dialog")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    wine_run = os.path.abspath(args.wine_run)
    prefix = os.path.abspath(args.prefix)

    def wine_run_quietly(*argv, **kw):
        subprocess.run([wine_run, "--prefix=" + prefix] + list(argv), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)

    def prepare():
        wine_run_quietly("--init", check=True, timeout=180)
        # The helper processes the first program starts (services.exe and the rest) keep its
        # output: let that be a warm-up program's, on /dev/null, never a case's.
        wine_run_quietly("reg", "query", r"HKCU\Software\Wine", timeout=180)

    # The prefix is made ready and its server started with every stream on /dev/null; its Wine
    # processes are ended however the case ends.
    return it.run_case(CASES[args.case],
                       lambda folder: WineContext(os.path.abspath(args.client), folder, wine_run, prefix,
                                                  args.cpack, args.package_config, args.dialog_driver,
                                                  args.pictures),
                       "eappwd-wine-interop-", prepare=prepare,
                       clean_up=lambda: wine_run_quietly("--stop"))

if __name__ == "__main__":
    sys.exit(main())
