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
import secrets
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
                 pictures=None, console_event=None, marker_dll=None, search_probe=None, unload_loop=None,
                 file_version=None, version=None, symbols=None, signing=None, msi=None):
        super().__init__(client, folder)
        self.msi = msi
        self.osslsigncode, self.sign_script, self.cmake, self.signed_with = signing or (None, None, None, None)
        self.file_version = file_version
        self.version = version
        self.symbols = symbols
        self.unload_loop = unload_loop
        self.console_event = console_event
        self.marker_dll = marker_dll
        self.search_probe = search_probe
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


@case("trace_restore")
def trace_restore(ctx, failures):
    """--trace puts back the switches it changed however its run ends: a write that fails after
    another succeeded (the seam's EAPPWD_FAIL_REGISTRY_WRITE_AT), and a console's Ctrl-C,
    Ctrl-Break or close during a run that waits for a server that never answers (console_event.exe
    delivers the event as the system does, once the switch is on). Before each run the key holds
    switches of an administrator's own, or is absent."""
    if ctx.console_event is None:
        raise it.Skip("no --console-event program")
    mine = {"EnableDebugConsoleLogging": ("REG_DWORD", "0x0"), "FileTracingMask": ("REG_DWORD", "0xffff0000")}

    def set_before(values):
        ctx.reg("delete", TRACE_KEY, "/f")
        for name, (kind, data) in values.items():
            added = ctx.reg("add", TRACE_KEY, "/v", name, "/t", kind, "/d", data, "/f")
            failures.check(added.returncode == 0, "reg add %s failed: %s" % (name, added.stderr))

    def check_after(label, before, run):
        query = ctx.reg("query", TRACE_KEY)
        # reg query exits 1 when the key is absent; anything else is a failure of the check itself.
        failures.check(query.returncode in (0, 1), "%s: reg query exited %d: %s" % (label, query.returncode, query.stderr))
        after = {k: v for k, v in registry_values(query.stdout).items() if k in
                 ("EnableDebugConsoleLogging", "FileTracingMask", "EnableFileTracing")}
        failures.check({k: (t, d.lower()) for k, (t, d) in after.items()} == before,
                       "%s: the switches were not put back: %s, before %s" % (label, after, before), run)

    with fr.FakeServer(ctx.secret.encode(), lambda request, n: []) as fake:
        for before in (mine, {}):
            set_before(before)
            env = dict(ctx.env)
            env["EAPPWD_FAIL_REGISTRY_WRITE_AT"] = "2"
            run = ctx.run(fake.address, "--trace", password_file=ctx.password_file, env=env, timeout=0.3, retries=0)
            label = "second switch write fails (%s before)" % ("switches" if before else "no key")
            failures.check(run.code != 0 and "cannot turn the trace switches on" in run.stderr,
                           "%s: the run did not fail on it" % label, run)
            check_after(label, before, run)
        for event in ("c", "break", "close"):
            set_before(mine)
            argv = [ctx.console_event, event, TRACE_KEY.split("\\", 1)[1], "EnableDebugConsoleLogging",
                    ctx.client, "--server", fake.address, "--secret-file", ctx.secret_file, "--identity", USER,
                    "--password-file", ctx.password_file, "--timeout", "30", "--retries", "0", "--trace"]
            run = it.Run(argv, ctx.wine(*argv))
            label = "console event %s" % event
            failures.check(run.code == 0 and "delivered: yes" in run.stdout,
                           "%s: not delivered, or the client did not end" % label, run)
            check_after(label, mine, run)


def windows_path(path):
    """A path of this machine as Wine's programs name it (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@case("planted")
def planted(ctx, failures):
    """Neither the client nor the library loads a DLL by a search: with marker DLLs named
    EAP-PWD.dll and EAP-PWD-RES.DLL in the current folder and in a folder on PATH, the library
    (beside which no resource library lies) asks for its resources, and a client whose folder
    holds no EAP-PWD.dll is started; no marker runs. First the markers are shown to run when a
    host does search for them."""
    if ctx.marker_dll is None or ctx.search_probe is None:
        raise it.Skip("no --marker-dll or --search-probe program")
    library = os.path.join(os.path.dirname(ctx.client), "EAP-PWD.dll")
    installed = os.path.join(ctx.folder, "installed")
    alone = os.path.join(ctx.folder, "client alone")
    current = os.path.join(ctx.folder, "current")
    on_path = os.path.join(ctx.folder, "on path")
    for folder in (installed, alone, current, on_path):
        os.makedirs(folder)
    shutil.copy(ctx.client, installed)
    shutil.copy(library, installed)
    shutil.copy(ctx.client, alone)
    for folder in (current, on_path):
        for name in ("EAP-PWD.dll", "EAP-PWD-RES.DLL"):
            shutil.copy(ctx.marker_dll, os.path.join(folder, name))
    marker_file = os.path.join(ctx.folder, "markers-loaded")
    env = dict(ctx.env)
    env["EAPPWD_MARKER_FILE"] = windows_path(marker_file)
    env["WINEPATH"] = windows_path(on_path)

    def markers():
        if not os.path.exists(marker_file):
            return []
        with open(marker_file, "rb") as f:
            text = f.read().decode("utf-16-le", "replace")
        os.remove(marker_file)
        return [line for line in text.split("\n") if line]

    def run(argv, cwd):
        full = ctx.wine_command(*argv)
        done = subprocess.run(full, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", env=env, timeout=120)
        return it.Run(argv, done)

    for name, folder in (("EAP-PWD-RES.DLL", current), ("EAP-PWD.dll", current), ("EAP-PWD-RES.DLL", on_path)):
        hidden = current if folder == on_path else None
        if hidden is not None:  # the one in the current folder would be found first
            os.rename(os.path.join(hidden, name), os.path.join(hidden, name + ".away"))
        control = run([ctx.search_probe, "--bare", name], current)
        if hidden is not None:
            os.rename(os.path.join(hidden, name + ".away"), os.path.join(hidden, name))
        loaded = markers()
        failures.check(control.code == 0 and len(loaded) == 1 and os.path.basename(folder) in loaded[0],
                       "control: a search for %s did not run the marker in %s: %s" % (name, folder, loaded), control)
    for where in ("in the current folder and on PATH", "on PATH alone"):
        if where == "on PATH alone":
            for name in ("EAP-PWD.dll", "EAP-PWD-RES.DLL"):
                os.remove(os.path.join(current, name))
        probe = run([ctx.search_probe, windows_path(os.path.join(installed, "EAP-PWD.dll"))], current)
        failures.check(probe.code == 0 and "RasEapInvokeConfigUI returned 0" in probe.stdout,
                       "the settings entry point was not called", probe)
        loaded = markers()
        failures.check(not loaded, "markers %s: the library's resource load ran one: %s" % (where, loaded), probe)
        client = run([os.path.join(alone, os.path.basename(ctx.client)), "--server", "127.0.0.1:1812",
                      "--secret-file", ctx.secret_file, "--identity", USER, "--password-file", ctx.password_file],
                     current)
        loaded = markers()
        failures.check(not loaded, "markers %s: the client without a library beside it ran one: %s" % (where, loaded),
                       client)
        failures.check(client.code != 0 and "cannot load the method library" in client.stderr and
                       "client alone" in client.stderr, "the client did not refuse, naming its own folder", client)


@case("unload")
def unload(ctx, failures):
    """What 200 load-and-unload cycles of the DLL (LoadLibraryW, RasEapGetInfo, FreeLibrary, as a
    dialog process does) leave behind, with the tracing key absent and present: no handle (the
    switches' watch gives back its event and key handles; no local static's guard gives the
    loading thread a runtime record) and under 1 KiB a cycle (the static C++ runtime's
    exception pool is given back)."""
    if ctx.unload_loop is None:
        raise it.Skip("no --unload-loop program")
    library = windows_path(os.path.join(os.path.dirname(ctx.client), "EAP-PWD.dll"))
    cycles = 200
    for state in ("absent", "present"):
        ctx.reg("delete", TRACE_KEY, "/f")
        if state == "present":
            ctx.reg("add", TRACE_KEY, "/v", "EnableDebugConsoleLogging", "/t", "REG_DWORD", "/d", "0", "/f")
        done = ctx.wine(ctx.unload_loop, library, str(cycles))
        found = re.search(r"handles (\d+) -> (\d+), private bytes (\d+) -> (\d+)", done.stdout)
        if not failures.check(done.returncode == 0 and found is not None,
                              "tracing key %s: the load loop did not run: %s%s" % (state, done.stdout, done.stderr)):
            continue
        handles = int(found.group(2)) - int(found.group(1))
        kib = (int(found.group(4)) - int(found.group(3))) / 1024.0
        print("tracing key %s: %d cycles left %d handles (%.2f a cycle) and %.0f KiB (%.2f KiB a cycle)" %
              (state, cycles, handles, handles / cycles, kib, kib / cycles))
        failures.check(handles <= 0, "tracing key %s: %d handles left by %d cycles" % (state, handles, cycles))
        failures.check(kib < cycles, "tracing key %s: %.0f KiB left by %d cycles" % (state, kib, cycles))
    ctx.reg("delete", TRACE_KEY, "/f")


def pe_sections(path):
    """The section names of a PE file. A name longer than 8 characters is "/offset" in the
    section table, the offset into the string table that follows the COFF symbols."""
    with open(path, "rb") as f:
        data = f.read()
    number = lambda at, size: int.from_bytes(data[at:at + size], "little")
    pe = number(0x3C, 4)
    count, symbols, symbol_count, optional = number(pe + 6, 2), number(pe + 12, 4), number(pe + 16, 4), number(pe + 20, 2)
    strings = symbols + 18 * symbol_count
    table = pe + 24 + optional
    names = []
    for i in range(count):
        name = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit() and symbols != 0:
            start = strings + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode("ascii", "replace")
        names.append(name)
    return names


@case("file_metadata")
def file_metadata(ctx, failures):
    """What an administrator's Windows shows of the two files: a VERSIONINFO of the project's
    version (file and product version, description, product and original file name), the same
    image version in the PE header, the client's manifest (asInvoker, supported systems); both
    stripped, their symbols in the symbols zip."""
    if ctx.file_version is None or ctx.version is None:
        raise it.Skip("no --file-version program or --version")
    parts = (ctx.version.split(".") + ["0", "0", "0"])[:4]
    dotted = ".".join(parts)
    folder = os.path.dirname(ctx.client)
    for name, description in (("EAP-PWD.dll", "EAP-pwd (RFC 5931) method for the RAS EAP host"),
                              ("eap-pwd-client.exe", "EAP-pwd RADIUS test client")):
        shown = ctx.wine(ctx.file_version, windows_path(os.path.join(folder, name)))
        values = dict(l.split("=", 1) for l in shown.stdout.splitlines() if "=" in l)
        expected = {"FileVersion": dotted, "ProductVersion": dotted, "fixed": dotted, "FileDescription": description,
                    "ProductName": "EAP-pwd", "OriginalFilename": name,
                    "image": "%s.%s" % (parts[0], parts[1])}
        if name.endswith(".exe"):
            expected.update({"manifest": "asInvoker", "supportedOS": "4"})
        else:
            expected["manifest"] = "none"
        wrong = {k: (values.get(k), v) for k, v in expected.items() if values.get(k) != v}
        failures.check(shown.returncode == 0 and not wrong, "%s shows (found, wanted): %s" % (name, wrong), shown)
        sections = pe_sections(os.path.join(folder, name))
        failures.check(not any(s.startswith(".debug") for s in sections),
                       "%s is not stripped: sections %s" % (name, sections))
        failures.check(".gnu_debuglink" in sections, "%s does not name its symbols file" % name)
    if ctx.symbols is not None:
        with zipfile.ZipFile(ctx.symbols) as archive:
            names = sorted(archive.namelist())
        failures.check(names == ["EAP-PWD.dll.debug", "eap-pwd-client.exe.debug"],
                       "the symbols zip holds %s" % names)


def make_signer(folder, name="EAP-pwd test signer"):
    """A throwaway code-signing certificate: (certificate PEM, key PEM, .pfx, password file)."""
    cert, key, pfx, password = (os.path.join(folder, n) for n in ("signer.pem", "signer.key", "signer.pfx",
                                                                   "signer.password"))
    with open(password, "w") as f:
        f.write(secrets.token_hex(8) + "\n")
    for argv in (["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                  "-addext", "extendedKeyUsage=codeSigning", "-keyout", key, "-out", cert],
                 ["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
                  "-passout", "file:" + password]):
        subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=60)
    return cert, key, pfx, password


@case("signatures")
def signatures(ctx, failures):
    """Authenticode signatures with osslsigncode through cmake/sign.cmake, with a throwaway
    certificate: a .pfx with its password file, and a PEM certificate with its key, each
    verified against the certificate, for the DLL, the client and the MSI; a changed byte fails
    verification; a signed DLL still loads and registers. With --signed-with the build's own files
    (signed when it was built) are verified against that certificate."""
    if not ctx.osslsigncode or ctx.sign_script is None or shutil.which("openssl") is None:
        raise it.Skip("no osslsigncode (Debian's osslsigncode package), or no openssl to make a certificate")
    cert, key, pfx, password = make_signer(ctx.folder)
    folder = os.path.dirname(ctx.client)

    def verify(path, ca):
        done = subprocess.run([ctx.osslsigncode, "verify", "-CAfile", ca, "-in", path], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace", timeout=60)
        return done.returncode == 0 and "Signature verification: ok" in done.stdout, done.stdout + done.stderr

    signed = {}
    sources = {"EAP-PWD.dll": os.path.join(folder, "EAP-PWD.dll"),
               "eap-pwd-client.exe": os.path.join(folder, "eap-pwd-client.exe")}
    if ctx.msi is not None:
        sources["EAP-PWD.msi"] = ctx.msi[0]
    for name, how in (("EAP-PWD.dll", ["-DPKCS12=" + pfx, "-DPASSWORD_FILE=" + password]),
                      ("eap-pwd-client.exe", ["-DCERTIFICATE=" + cert, "-DKEY=" + key]),
                      ("EAP-PWD.msi", ["-DPKCS12=" + pfx, "-DPASSWORD_FILE=" + password])):
        if name not in sources:
            continue
        copy = os.path.join(ctx.folder, name)
        shutil.copy(sources[name], copy)
        done = subprocess.run([ctx.cmake, "-DFILE=" + copy, "-DOSSLSIGNCODE=" + ctx.osslsigncode,
                               "-DDESCRIPTION=EAP-pwd"] + how + ["-P", ctx.sign_script], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
        if not failures.check(done.returncode == 0, "sign.cmake could not sign %s: %s" % (name, done.stderr)):
            continue
        ok, text = verify(copy, cert)
        failures.check(ok, "%s: the signature does not verify:\n%s" % (name, it.indent(text)))
        signed[name] = copy
        if name.endswith(".msi"):
            continue  # a byte of the MSI's compound file may lie in a sector's unhashed slack
        # A third into the file: inside the code section, which the signature covers.
        with open(copy, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 3] ^= 0x01
        changed = copy + ".changed"
        with open(changed, "wb") as f:
            f.write(data)
        ok, text = verify(changed, cert)
        failures.check(not ok, "%s: a changed byte still verifies" % name)
    if "EAP-PWD.dll" in signed:
        # A signed copy beside the client: it loads and registers as the unsigned one does.
        registered = ctx.wine("regsvr32", "/s", windows_path(signed["EAP-PWD.dll"]))
        failures.check(registered.returncode == 0, "regsvr32 of the signed DLL: exit %d" % registered.returncode)
        ctx.wine("regsvr32", "/s", "/u", windows_path(signed["EAP-PWD.dll"]))
    if ctx.signed_with is not None:
        for name, path in sources.items():
            ok, text = verify(path, ctx.signed_with)
            failures.check(ok, "the build's %s does not verify against %s:\n%s" % (name, ctx.signed_with,
                                                                                  it.indent(text)))


UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


def installed_products(ctx):
    """{display version: product key} of the installed products named EAP-pwd, the version with
    four parts (Wine shows some with three)."""
    query = ctx.reg("query", UNINSTALL_KEY, "/s")
    products, key, name = {}, None, None
    for line in query.stdout.splitlines():
        if line.startswith("HKEY_"):
            key, name = line.strip(), None
            continue
        value = line.strip().split(None, 2)
        if len(value) == 3 and value[0] == "DisplayName":
            name = value[2]
        if len(value) == 3 and value[0] == "DisplayVersion" and name == "EAP-pwd":
            products[".".join((value[2].split(".") + ["0"] * 4)[:4])] = key
    return products


@case("msi")
def msi(ctx, failures):
    """The MSI as an administrator uses it, msiexec /qn each time, the machine checked after each
    step: an install of a lower version made from the same files, the build's MSI over it (a
    major upgrade: one product left, the new one), the method's registration equal to what
    DllRegisterServer writes, the tracing key there with tracing off, the installed client
    accepted by FreeRADIUS with no error line in the debugger output, a repair that puts back a
    deleted DLL and value, and msiexec /x leaving no file, folder or key of its own."""
    if ctx.msi is None:
        raise it.Skip("no MSI: the build found no wixl (Debian's wixl package)")
    installed = os.path.join(ctx.prefix, "drive_c", "Program Files", "EAP-pwd")
    folder = r"C:\Program Files\EAP-pwd"
    dll = folder + r"\EAP-PWD.dll"
    wanted_files = ["EAP-PWD.dll", "README-Windows.txt", "eap-pwd-client.exe"]
    msi_path, wixl, make_msi, wxs, readme = ctx.msi
    built = os.path.dirname(ctx.client)
    lower = os.path.join(ctx.folder, "EAP-PWD-0.9-win64.msi")
    made = subprocess.run([ctx.cmake, "-DWIXL=" + wixl, "-DWXS=" + wxs, "-DVERSION=0.9.0",
                           "-DLIBRARY=" + os.path.join(built, "EAP-PWD.dll"),
                           "-DCLIENT=" + os.path.join(built, "eap-pwd-client.exe"), "-DREADME=" + readme,
                           "-DOUTPUT=" + lower, "-P", make_msi], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)
    if not failures.check(made.returncode == 0, "the lower version's MSI was not made: " + made.stderr):
        return

    def msiexec(*argv):
        done = ctx.wine("msiexec", *argv, "/qn")
        failures.check(done.returncode == 0, "msiexec %s: exit %d\n%s" % (" ".join(argv), done.returncode,
                                                                          it.indent(done.stdout + done.stderr)))
        return done

    def files():
        return sorted(os.listdir(installed)) if os.path.isdir(installed) else None

    def method_values():
        return {k: (t, d.lower()) for k, (t, d) in registry_values(ctx.reg("query", METHOD_KEY).stdout).items()}

    for key in (METHOD_KEY, TRACE_KEY):
        ctx.reg("delete", key, "/f")
    try:
        msiexec("/i", windows_path(lower))
        failures.check(files() == wanted_files, "after installing 0.9: %s in %s" % (files(), folder))
        failures.check(list(installed_products(ctx)) == ["0.9.0.0"],
                       "after installing 0.9 the products are %s" % installed_products(ctx))

        msiexec("/i", windows_path(msi_path))
        version = ".".join((ctx.version.split(".") + ["0"] * 4)[:4]) if ctx.version else None
        products = installed_products(ctx)
        failures.check(list(products) == [version], "after the upgrade the products are %s, not %s" % (products, version))
        failures.check(files() == wanted_files, "after the upgrade: %s in %s" % (files(), folder))
        # The older version cannot go back over the newer one.
        older = ctx.wine("msiexec", "/i", windows_path(lower), "/qn")
        failures.check(older.returncode != 0 and list(installed_products(ctx)) == [version],
                       "the lower version installed over the newer: exit %d, products %s" %
                       (older.returncode, installed_products(ctx)))
        with open(os.path.join(installed, "EAP-PWD.dll"), "rb") as f, \
             open(os.path.join(built, "EAP-PWD.dll"), "rb") as g:
            failures.check(f.read() == g.read(), "the installed DLL is not the build's")

        # The Registry table's values against DllRegisterServer's own, for the installed DLL.
        by_msi = method_values()
        failures.check(by_msi.get("Path") == ("REG_SZ", dll.lower()), "Path after the MSI: %r" % (by_msi.get("Path"),))
        ctx.reg("delete", METHOD_KEY, "/f")
        registered = ctx.wine("regsvr32", "/s", dll)
        by_dll = method_values()
        failures.check(registered.returncode == 0 and by_msi == by_dll,
                       "the MSI's registration differs from DllRegisterServer's:\n  MSI %s\n  DLL %s" % (by_msi, by_dll))
        traced = registry_values(ctx.reg("query", TRACE_KEY).stdout)
        failures.check(traced.get("EnableDebugConsoleLogging") == ("REG_DWORD", "0x0") and
                       traced.get("FileTracingMask") == ("REG_DWORD", "0x0"),
                       "the MSI made no tracing key with tracing off: %s" % traced)

        # The installed client, by the path an administrator types, with the debugger output shown.
        ctx.client = folder + r"\eap-pwd-client.exe"
        env = dict(ctx.env)
        env["EAPPWD_WINEDEBUG"] = "-all,+debugstr"
        with freeradius(ctx, [19]) as server:
            run, _ = accepted_run(ctx, server, 19, "installed client", failures, password_file=ctx.password_file,
                                  env=env)
            failures.check("Error open registry" not in run.stderr,
                           "the installed library reports a missing tracing key", run)
            it.report_server(failures, server)

        # A repair (Wine's msiexec /f answers 1605 for a package path or product code; the same
        # reinstall through its properties): a deleted DLL and a deleted value come back.
        os.remove(os.path.join(installed, "EAP-PWD.dll"))
        ctx.reg("delete", METHOD_KEY, "/v", "Path", "/f")
        msiexec("/i", windows_path(msi_path), "REINSTALL=ALL", "REINSTALLMODE=amus")
        failures.check(files() == wanted_files, "after the repair: %s in %s" % (files(), folder))
        failures.check(method_values().get("Path") == ("REG_SZ", dll.lower()),
                       "the repair did not put Path back: %r" % (method_values().get("Path"),))

        msiexec("/x", windows_path(msi_path))
        failures.check(not os.path.exists(installed), "after msiexec /x %s is still there: %s" % (folder, files()))
        for key in (METHOD_KEY, TRACE_KEY):
            failures.check(ctx.reg("query", key).returncode == 1, "after msiexec /x %s is still there" % key)
        failures.check(not installed_products(ctx), "after msiexec /x the products are %s" % installed_products(ctx))
    finally:
        for package in (msi_path, lower):
            ctx.wine("msiexec", "/x", windows_path(package), "/qn")
        for key in (METHOD_KEY, TRACE_KEY):
            ctx.reg("delete", key, "/f")
        shutil.rmtree(installed, ignore_errors=True)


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
    install.cmd registers the DLL and makes the tracing key with tracing off, the packaged client
    authenticates with the DLL beside it; a copy in a folder whose name holds cmd's special
    characters installed over it says which registration it replaces, and the first folder's
    uninstall.cmd then leaves that registration alone; the copy's removes it; install.cmd reports
    a DLL that does not load."""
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

    # A folder name with cmd's special characters (Wine's cmd mishandles "!" and "%" in names
    # where Windows' does not, so those two stay out).
    odd_name = "EAP-PWD A&B (x86)"
    odd_folder = "C:\\" + odd_name
    odd_path = os.path.join(ctx.prefix, "drive_c", odd_name)
    typed = os.path.join(ctx.prefix, "drive_c", "eappwd-typed.cmd")

    def script(name, where):
        """The script as an administrator types its quoted path at a command prompt."""
        with open(typed, "w", newline="\r\n") as f:
            f.write('@"%s\\%s"\n' % (where, name))
        done = ctx.wine("cmd", "/c", "C:\\eappwd-typed.cmd")
        done.text = done.stdout + done.stderr
        return done

    try:
        ctx.reg("delete", METHOD_KEY, "/f")
        ctx.reg("delete", TRACE_KEY, "/f")
        installed = script("install.cmd", folder)
        failures.check(installed.returncode == 0 and "registered %s\\EAP-PWD.dll" % folder in installed.stdout and
                       "replaces" not in installed.stdout,
                       "install.cmd failed (%d):\n%s" % (installed.returncode, it.indent(installed.text)))
        failures.check("with tracing off" in installed.stdout, "install.cmd did not say it made the tracing key")
        traced = registry_values(ctx.reg("query", TRACE_KEY).stdout)
        failures.check(traced.get("EnableDebugConsoleLogging") == ("REG_DWORD", "0x0") and
                       traced.get("FileTracingMask") == ("REG_DWORD", "0x0"),
                       "install.cmd made no tracing key with tracing off: %s" % traced)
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

        # The same package in a second folder, installed over the first.
        shutil.rmtree(odd_path, ignore_errors=True)
        shutil.copytree(os.path.join(ctx.prefix, "drive_c", top), odd_path)
        again = script("install.cmd", odd_folder)
        failures.check(again.returncode == 0 and
                       "this replaces the registration of %s\\EAP-PWD.dll" % folder in again.stdout and
                       "registered %s\\EAP-PWD.dll" % odd_folder in again.stdout and
                       "kept %s as it is" % TRACE_KEY in again.stdout,
                       "install.cmd in %s (%d):\n%s" % (odd_folder, again.returncode, it.indent(again.text)))
        path = registry_values(ctx.reg("query", METHOD_KEY).stdout).get("Path", ("", ""))[1]
        failures.check(path.lower() == (odd_folder + "\\EAP-PWD.dll").lower(), "Path after the second install: " + path)
        left = script("uninstall.cmd", folder)
        failures.check(left.returncode == 6 and "registered to %s\\EAP-PWD.dll" % odd_folder in left.stderr,
                       "uninstall.cmd of the replaced folder (%d):\n%s" % (left.returncode, it.indent(left.text)))
        path = registry_values(ctx.reg("query", METHOD_KEY).stdout).get("Path", ("", ""))[1]
        failures.check(path.lower() == (odd_folder + "\\EAP-PWD.dll").lower(),
                       "the replaced folder's uninstall.cmd changed the registration: Path " + path)

        uninstalled = script("uninstall.cmd", odd_folder)
        failures.check(uninstalled.returncode == 0 and "removed" in uninstalled.stdout and
                       "the folder %s\\ can be deleted" % odd_folder in uninstalled.stdout,
                       "uninstall.cmd failed (%d):\n%s" % (uninstalled.returncode, it.indent(uninstalled.text)))
        failures.check(ctx.reg("query", METHOD_KEY).returncode == 1, "the method key is still there after uninstall.cmd")
        nothing = script("uninstall.cmd", folder)
        failures.check(nothing.returncode == 0 and "nothing to remove" in nothing.stdout,
                       "uninstall.cmd with nothing registered (%d):\n%s" % (nothing.returncode, it.indent(nothing.text)))

        # A DLL that does not load: regsvr32's exit status 3, reported and passed on.
        with open(os.path.join(ctx.prefix, "drive_c", top, "EAP-PWD.dll"), "wb") as f:
            f.write(b"not a DLL")
        broken = script("install.cmd", folder)
        failures.check(broken.returncode == 3 and "exit status 3" in broken.stderr,
                       "install.cmd with a DLL that does not load: exit %d\n%s" % (broken.returncode,
                                                                                 it.indent(broken.stderr)))
    finally:
        ctx.reg("delete", METHOD_KEY, "/f")
        ctx.reg("delete", TRACE_KEY, "/f")
        shutil.rmtree(os.path.join(ctx.prefix, "drive_c", top), ignore_errors=True)
        shutil.rmtree(odd_path, ignore_errors=True)
        if os.path.exists(typed):
            os.remove(typed)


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

def in_namespace_server(ctx, native_case, failures):
    """A native case whose client runs are in hostapd's private network namespace, each under
    Wine. Wine makes a program's sockets in its wineserver, so the prefix needs a server inside
    the namespace: one of this case's own, found under a TMPDIR of its own, which the first
    client run there starts and the end of the case stops."""
    ctx.env["TMPDIR"] = os.path.join(ctx.folder, "wine-in-namespace")
    os.makedirs(ctx.env["TMPDIR"])
    try:
        native_case(ctx, failures)
    finally:
        subprocess.run(ctx.wine_command("--stop"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=ctx.env)


@case("hostapd")
def hostapd(ctx, failures):
    """hostapd's RADIUS server in groups 19, 20 and 21, in a private network namespace: the native
    case itself, each client run under Wine."""
    in_namespace_server(ctx, it.hostapd_accept, failures)


# EAP-pwd fragments both ways, the native cases with each client run under Wine: FreeRADIUS with
# fragment_size = 100 in every group, hostapd with its smallest fragment_size in 19, 20 and 21.
CASES["fragments"] = it.freeradius_fragments


@case("hostapd_fragments")
def hostapd_fragments(ctx, failures):
    in_namespace_server(ctx, it.hostapd_fragments, failures)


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
    parser.add_argument("--console-event", help="console_event.exe, which ends a program as its console does")
    parser.add_argument("--marker-dll", help="marker_dll.dll, which tells when it is loaded")
    parser.add_argument("--file-version", help="file_version.exe, which shows a file's version resource")
    parser.add_argument("--version", help="the project's version")
    parser.add_argument("--symbols", help="the symbols zip of the build")
    parser.add_argument("--osslsigncode")
    parser.add_argument("--sign-script", help="cmake/sign.cmake")
    parser.add_argument("--cmake", help="cmake, to run the sign script")
    parser.add_argument("--signed-with", help="the certificate (PEM) the build signed its files with, if it did")
    parser.add_argument("--msi", nargs=5, metavar=("MSI", "WIXL", "MAKE_MSI", "WXS", "README"),
                        help="the build's MSI, wixl, cmake/make-msi.cmake, the .wxs and README-Windows.txt")
    parser.add_argument("--unload-loop", help="unload_loop.exe, which loads and unloads a DLL")
    parser.add_argument("--search-probe", help="search_probe.exe, a host that makes the library load its resources")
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
                                                  args.pictures, args.console_event, args.marker_dll,
                                                  args.search_probe, args.unload_loop, args.file_version,
                                                  args.version, args.symbols,
                                                  (args.osslsigncode, args.sign_script, args.cmake,
                                                   args.signed_with or None), args.msi),
                       "eappwd-wine-interop-", prepare=prepare,
                       clean_up=lambda: wine_run_quietly("--stop"))

if __name__ == "__main__":
    sys.exit(main())
