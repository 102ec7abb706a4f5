"""Real EAP-pwd servers on loopback for the interoperability tests and the demo.

FreeRADIUS and hostapd are run as black boxes from generated configurations written after their
own documentation and shipped examples (/etc/freeradius/3.0, /usr/share/doc/hostapd/examples).
Each server process is started with a parent-death signal, so that it cannot outlive the
process that started it, and is stopped by its process id on every path.

  FreeRADIUS: one process, one eap module instance and one virtual server per EAP-pwd group,
  each listening on 127.0.0.1 at a port of its own; the passwords come from a `files` module
  that a further virtual server runs (the pwd sub-module's virtual_server).

  hostapd: its RADIUS server binds every address, with no option to bind one, so it runs in a
  private network namespace that has nothing but loopback; one configuration file (one
  "interface" with driver=none) per group, each with its own port, in one process.

Command line (for scripts/demo.sh):
  servers.py write-freeradius DIR --secret-file F --user NAME --password-file F --group G:PORT...
writes a FreeRADIUS configuration folder DIR for `freeradius -f -d DIR`.
"""

import argparse
import ctypes
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import time

FREERADIUS = "/usr/sbin/freeradius"
HOSTAPD = "/usr/sbin/hostapd"
FREERADIUS_DICTIONARY = "/etc/freeradius/3.0/dictionary"

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """Runs in the child before exec: SIGKILL when the parent goes."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _quote(text):
    """A double-quoted string for either server's configuration."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def free_udp_ports(count, address="127.0.0.1"):
    """Distinct UDP ports that are free on address right now (the kernel's choice)."""
    held = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((address, 0))
            held.append(s)
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def write_freeradius_config(folder, secret, users, group_ports, called_station=None, users_encoding="utf-8",
                            fragment_size=1020, reply=None):
    """A minimal raddb in folder: radiusd.conf, the dictionary, a users file.

    users: {name: password}; group_ports: {group: port}. With called_station, every request
    whose Called-Station-Id is not that text (or that has none) is rejected before EAP.
    Status-Server (RFC 5997) is answered on every port. Every reply carries a
    Message-Authenticator (the server signs one it finds in the reply list), as servers have
    sent since Blast-RADIUS and as the client requires. users_encoding: the bytes the server
    compares names and passwords as. fragment_size: the pwd module's largest EAP-pwd message
    before it fragments (its smallest allowed value is 100). reply: unlang assignments
    ("&Session-Timeout := 3600") added to every Access-Accept.
    """
    policy = ""
    if called_station is not None:
        policy = """
		if (!&Called-Station-Id || (&Called-Station-Id != {value})) {{
			update reply {{
				&Message-Authenticator := 0x00
			}}
			reject
		}}""".format(value=_quote(called_station))
    os.makedirs(os.path.join(folder, "log"), exist_ok=True)
    os.makedirs(os.path.join(folder, "run"), exist_ok=True)
    shutil.copy(FREERADIUS_DICTIONARY, os.path.join(folder, "dictionary"))
    with open(os.path.join(folder, "users"), "w", encoding=users_encoding) as f:
        for name, password in users.items():
            f.write("%s\tCleartext-Password := %s\n" % (_quote(name), _quote(password)))

    post_auth = ""
    if reply:
        post_auth = """
	post-auth {{
		update reply {{
{lines}
		}}
	}}""".format(lines="\n".join("\t\t\t" + line for line in reply))
    modules = []
    servers = []
    for group, port in sorted(group_ports.items()):
        modules.append("""
	eap eap{g} {{
		default_eap_type = pwd
		timer_expire = 60
		ignore_unknown_eap_types = no
		max_sessions = ${{max_requests}}
		pwd {{
			group = {g}
			server_id = pwd{g}@example.com
			fragment_size = {fragment_size}
			virtual_server = "pwd-passwords"
		}}
	}}""".format(g=group, fragment_size=fragment_size))
        servers.append("""
server pwd{g} {{
	listen {{
		type = auth
		ipaddr = 127.0.0.1
		port = {port}
	}}
	authorize {{{policy}
		eap{g}
		# Only this section sees a Status-Server; "ok" answers it.
		Autz-Type Status-Server {{
			update reply {{
				&Message-Authenticator := 0x00
			}}
			ok
		}}
	}}
	authenticate {{
		eap{g}
	}}{post_auth}
}}""".format(g=group, port=port, policy=policy, post_auth=post_auth))

    conf = """# Generated: EAP-pwd on 127.0.0.1, one virtual server per group.
prefix = /usr
exec_prefix = /usr
sysconfdir = /etc
localstatedir = /var
sbindir = ${{exec_prefix}}/sbin
logdir = {folder}/log
raddbdir = {folder}
radacctdir = ${{logdir}}/radacct
name = freeradius
confdir = ${{raddbdir}}
modconfdir = ${{confdir}}/mods-config
certdir = ${{confdir}}/certs
cadir = ${{confdir}}/certs
run_dir = {folder}/run
db_dir = ${{raddbdir}}
libdir = /usr/lib/freeradius
pidfile = ${{run_dir}}/${{name}}.pid
max_request_time = 30
cleanup_delay = 5
# Every request is kept cleanup_delay seconds after its reply, and none beyond max_requests is
# taken: room for the load runs' thousands of requests a second.
max_requests = 65536
hostname_lookups = no
log {{
	destination = files
	colourise = no
	file = ${{logdir}}/radius.log
}}
security {{
	allow_core_dumps = no
	max_attributes = 200
	reject_delay = 0
	status_server = yes
}}
proxy_requests = no
client loopback {{
	ipaddr = 127.0.0.1
	secret = {secret}
	require_message_authenticator = yes
}}
thread pool {{
	start_servers = 2
	max_servers = 4
	min_spare_servers = 1
	max_spare_servers = 4
	max_requests_per_server = 0
}}
modules {{
	files {{
		filename = ${{confdir}}/users
	}}
	# The fixed return codes of the policies (mods-available/always).
	always reject {{
		rcode = reject
	}}
	always ok {{
		rcode = ok
	}}
{modules}
}}
# The pwd sub-module runs only this authorize section to find the user's password.
server pwd-passwords {{
	authorize {{
		files
	}}
}}
{servers}
""".format(folder=folder, secret=_quote(secret), modules="\n".join(modules), servers="\n".join(servers))
    with open(os.path.join(folder, "radiusd.conf"), "w") as f:
        f.write(conf)


class ServerError(Exception):
    pass


def _wait_for_log(process, log_path, marker, count, timeout):
    """Waits until marker appears count times in the log, the process ends, or time runs out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with open(log_path, errors="replace") as f:
                if f.read().count(marker) >= count:
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return False


class _Process:
    """A server process started by this one and stopped by its process id."""

    def __init__(self, name):
        self.name = name
        self.process = None
        self.log_path = None

    def _spawn(self, argv, log_path, cwd):
        self.log_path = log_path
        log = open(log_path, "ab")
        try:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                            cwd=cwd, preexec_fn=_die_with_parent)
        finally:
            log.close()

    def stop(self):
        p = self.process
        self.process = None
        if p is None or p.poll() is not None:
            return
        p.terminate()
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

    def log_tail(self, lines=40):
        if self.log_path is None:
            return ""
        try:
            with open(self.log_path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except FileNotFoundError:
            return ""

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class FreeRadius(_Process):
    """FreeRADIUS with one port per EAP-pwd group on 127.0.0.1 (in namespace when given)."""

    def __init__(self, folder, secret, users, groups, namespace=None, called_station=None, users_encoding="utf-8",
                 fragment_size=1020, reply=None):
        super().__init__("FreeRADIUS")
        self.reply = reply
        self.called_station = called_station
        self.fragment_size = fragment_size
        self.folder = folder
        self.secret = secret
        self.users = users
        self.users_encoding = users_encoding
        self.namespace = namespace
        # In a namespace of its own any port is free; on the host's loopback the kernel picks.
        ports = free_udp_ports(len(groups)) if namespace is None else [18100 + i for i in range(len(groups))]
        self.ports = dict(zip(groups, ports))

    def start(self):
        # A port free a moment ago may be taken by the time the server binds it: then the
        # server is started again on ports picked afresh, a few times.
        for attempt in range(3):
            write_freeradius_config(self.folder, self.secret, self.users, self.ports, self.called_station,
                                    self.users_encoding, self.fragment_size, self.reply)
            log_path = os.path.join(self.folder, "log", "radius.log")
            if os.path.exists(log_path):
                os.remove(log_path)
            argv = [FREERADIUS, "-f", "-x", "-d", self.folder, "-l", log_path]
            if self.namespace is not None:
                argv = self.namespace.wrap(argv)
            self._spawn(argv, os.path.join(self.folder, "log", "console.log"), self.folder)
            if _wait_for_log(self.process, log_path, "Ready to process requests", 1, 20):
                return self
            log = self.log_tail()
            self.stop()
            if "Failed binding" not in log or self.namespace is not None or attempt == 2:
                raise ServerError("FreeRADIUS did not start:\n" + log + self._console())
            self.ports = dict(zip(self.ports, free_udp_ports(len(self.ports))))
        return self

    def count(self, text):
        """How often text occurs in the server's log so far."""
        try:
            with open(os.path.join(self.folder, "log", "radius.log"), errors="replace") as f:
                return f.read().count(text)
        except FileNotFoundError:
            return 0

    def wait_count(self, text, count, timeout=2.0):
        """Whether text occurs count times in the log within timeout seconds (the log may lag
        the reply it tells of)."""
        deadline = time.monotonic() + timeout
        while True:
            if self.count(text) >= count:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)

    def _console(self):
        try:
            with open(os.path.join(self.folder, "log", "console.log"), errors="replace") as f:
                return f.read()[-3000:]
        except FileNotFoundError:
            return ""

    def log_tail(self, lines=40):
        try:
            with open(os.path.join(self.folder, "log", "radius.log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except FileNotFoundError:
            return ""


def write_hostapd_config(folder, secret, users, group_ports, fragment_size=None, max_auth_rounds=10):
    """One hostapd configuration file per group; returns their paths. fragment_size: the EAP
    server's largest message before it fragments (hostapd's own default when None);
    max_auth_rounds: the EAP requests of one authentication, fragments and acknowledgements
    included, after which the server gives up."""
    user_file = os.path.join(folder, "hostapd.eap_user")
    with open(user_file, "w") as f:
        for name, password in users.items():
            f.write("%s\tPWD\t%s\n" % (_quote(name), _quote(password)))
    clients_file = os.path.join(folder, "hostapd.radius_clients")
    with open(clients_file, "w") as f:
        f.write("127.0.0.1/32\t%s\n" % secret)
    paths = []
    for group, port in sorted(group_ports.items()):
        path = os.path.join(folder, "hostapd-%d.conf" % group)
        with open(path, "w") as f:
            f.write("""# Generated: hostapd as a RADIUS server for EAP-pwd in group {g} only.
driver=none
interface=pwd{g}
logger_stdout=-1
logger_stdout_level=1
eap_server=1
eap_user_file={users}
radius_server_clients={clients}
radius_server_auth_port={port}
radius_server_acct_port=0
pwd_group={g}
max_auth_rounds={rounds}
max_auth_rounds_short={rounds}
""".format(g=group, users=user_file, clients=clients_file, port=port, rounds=max_auth_rounds))
            if fragment_size is not None:
                f.write("fragment_size=%d\n" % fragment_size)
        paths.append(path)
    return paths


class Hostapd(_Process):
    """hostapd's RADIUS server, one port per group, inside namespace."""

    def __init__(self, folder, secret, users, groups, namespace, fragment_size=None, max_auth_rounds=10):
        super().__init__("hostapd")
        self.fragment_size = fragment_size
        self.max_auth_rounds = max_auth_rounds
        self.folder = folder
        self.secret = secret
        self.users = users
        self.namespace = namespace
        self.ports = {g: 18200 + i for i, g in enumerate(groups)}

    def start(self):
        if "\n" in self.secret:
            raise ServerError("hostapd's client file takes a secret of one line")
        paths = write_hostapd_config(self.folder, self.secret, self.users, self.ports, self.fragment_size,
                                     self.max_auth_rounds)
        log_path = os.path.join(self.folder, "hostapd.log")
        self._spawn(self.namespace.wrap([HOSTAPD, "-d"] + paths), log_path, self.folder)
        if not _wait_for_log(self.process, log_path, "AP-ENABLED", len(paths), 20):
            log = self.log_tail()
            self.stop()
            raise ServerError("hostapd did not start:\n" + log)
        return self


class Namespace:
    """A private network namespace with nothing but loopback, removed on exit."""

    PREFIX = "eappwd-"

    def __init__(self, tag):
        self.name = "%s%s-%d-%s" % (self.PREFIX, tag, os.getpid(), secrets.token_hex(3))

    @classmethod
    def remove_stale(cls):
        """Namespaces of earlier runs whose process is gone (a run killed before it could clean up)."""
        try:
            names = os.listdir("/run/netns")
        except FileNotFoundError:
            return
        for name in names:
            parts = name.split("-")
            if not name.startswith(cls.PREFIX) or len(parts) < 4 or not parts[-2].isdigit():
                continue
            if not os.path.exists("/proc/%s" % parts[-2]):
                subprocess.run(["ip", "netns", "del", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
        try:
            subprocess.run(["ip", "netns", "exec", self.name, "ip", "link", "set", "lo", "up"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except BaseException:
            self.delete()
            raise
        return self

    def __exit__(self, *exc):
        self.delete()
        return False

    def delete(self):
        subprocess.run(["ip", "netns", "del", self.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wrap(self, argv):
        return ["ip", "netns", "exec", self.name] + list(argv)


def namespaces_available():
    """Why private namespaces cannot be made here, or None when they can."""
    if os.geteuid() != 0:
        return "private network namespaces need root"
    if shutil.which("ip") is None:
        return "the ip command (iproute2) is not installed"
    return None


def _read_first_line(path):
    with open(path) as f:
        return f.readline().rstrip("\r\n")


def main(argv):
    parser = argparse.ArgumentParser(prog="servers.py")
    sub = parser.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write-freeradius", help="write a FreeRADIUS configuration folder")
    w.add_argument("folder")
    w.add_argument("--secret-file", required=True)
    w.add_argument("--user", required=True)
    w.add_argument("--password-file", required=True)
    w.add_argument("--group", action="append", required=True, help="GROUP:PORT")
    args = parser.parse_args(argv)
    ports = {}
    for item in args.group:
        group, port = item.split(":")
        ports[int(group)] = int(port)
    write_freeradius_config(os.path.abspath(args.folder), _read_first_line(args.secret_file),
                            {args.user: _read_first_line(args.password_file)}, ports)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
