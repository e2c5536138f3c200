#!/usr/bin/env python3
"""Measures the built programs against the programs that do the same job on a Linux desktop.

    scripts/benchmark.py [BUILD] [--quick] [--json FILE]      (BUILD defaults to build)

Each figure is a ratio of two mean times that hyperfine measures with the same warm-up, the
short commands in rounds that take each in turn, so that it holds on a noisy machine; peak
memory comes from /usr/bin/time. Everything runs on the tests' private desktop, which the
script starts and stops with the build's tests/private-desktop (Xvfb, a session bus whose only
service is the built agent, dunst), with private XDG directories and centre, so the user's own
notifications and centre are never touched; the build needs -DWRENLY_TESTS=ON.

--quick runs every figure with a few runs and 1,000 stored notifications instead of 100,000:
it checks that the benchmark still works, and its figures mean little. The table goes to
standard output and, with --json, to FILE as well. Needs what
`scripts/install-dependencies.sh --tests` installs. Ends with status 1 when the benchmark
itself fails, never because a figure misses its goal.
"""

import argparse
import json
import os
import pwd
import shlex
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchmark_broker import broker_figures

SENDER = "org.wrenly.notifier"
AGENT_NAME = "org.wrenly.NotificationCentre"
REQUIRED_PROGRAMS = ["hyperfine", "sqlite3", "Xvfb", "dbus-daemon", "dbus-send", "dunst", "notify-send"]
PEAK_MEMORY_PROGRAM = "/usr/bin/time"
MIB = 1024 * 1024
MIN_RUNS_PER_ROUND = 10


class BenchmarkError(Exception):
    pass


class Settings:
    def __init__(self, quick):
        self.quick = quick
        self.stored = 1_000 if quick else 100_000
        self.warmup = 1 if quick else 5
        self.short_runs = 3 if quick else 60  # commands of a few milliseconds
        self.rounds = 1 if quick else 6  # of the runs of a few milliseconds (Benchmark.hyperfine)
        self.long_runs = 2 if quick else 10  # commands over the stored notifications
        self.activation_runs = 2 if quick else 20
        self.clicks = 2 if quick else 20
        self.agent_deliveries = 200 if quick else 10_000


def wait_for(condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return False


SSHD_CONFIGURATION = """# A private server for the benchmark: loopback only, its own host key, key logins for one account.
ListenAddress 127.0.0.1
Port {port}
HostKey {directory}/host_key
PidFile none
AllowUsers {user}
AuthorizedKeysFile {directory}/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AllowStreamLocalForwarding yes
StreamLocalBindUnlink yes
UseDNS no
"""


class SshForward:
    """`ssh -R FAR:NEAR` to a private sshd on 127.0.0.1, as `wrenly-centre ssh` forwards the agent's
    remote socket: the far end is a socket that sshd makes, and what arrives there crosses sshd and
    the ssh client to NEAR, as from another machine."""

    def __init__(self, work):
        self.directory = work / "ssh"
        self.processes = []

    @staticmethod
    def unavailable():
        if not os.access("/usr/sbin/sshd", os.X_OK) or not shutil.which("ssh") or not shutil.which("ssh-keygen"):
            return "sshd, ssh or ssh-keygen is not installed (openssh-server, openssh-client)"
        if os.geteuid() != 0 and not Path("/run/sshd").is_dir():
            return "sshd needs /run/sshd, which only root can make"
        return None

    def start(self, near, far):
        self.directory.mkdir(mode=0o700)
        for key in ("host_key", "client_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(self.directory / key)], check=True)
        (self.directory / "authorized_keys").write_text((self.directory / "client_key.pub").read_text())
        Path("/run/sshd").mkdir(mode=0o755, exist_ok=True)
        user = pwd.getpwuid(os.geteuid()).pw_name
        for port in range(23000 + os.getpid() % 2000, 23000 + os.getpid() % 2000 + 5):
            configuration = self.directory / "sshd_config"
            configuration.write_text(SSHD_CONFIGURATION.format(port=port, directory=self.directory, user=user))
            server = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", str(configuration)],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.3)
            if server.poll() is not None:
                continue
            self.processes.append(server)
            client = subprocess.Popen(
                ["ssh", "-N", "-p", str(port), "-i", str(self.directory / "client_key"), "-o", "IdentitiesOnly=yes",
                 "-o", "IdentityAgent=none", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                 "-o", "UserKnownHostsFile=/dev/null", "-o", "GlobalKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                 "-o", "ExitOnForwardFailure=yes", "-R", f"{far}:{near}", f"{user}@127.0.0.1"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.processes.append(client)
            if wait_for(Path(far).exists):
                return
            raise BenchmarkError(f"ssh did not forward {near} to {far}")
        raise BenchmarkError("sshd found no free port")

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait()
        self.processes = []


class Desktop:
    """The tests' private desktop (Xvfb, a private session bus that activates the built agent, and
    dunst, on which nothing expires), started by the build's tests/private-desktop; it stops
    everything that it started, the agent included, when its standard input ends."""

    def __init__(self, build):
        self.launcher = build / "tests" / "private-desktop"
        self.process = None
        self.environment = {}

    def start(self):
        """The environment of the desktop's private world: home, XDG directories, centre, DISPLAY, bus."""
        if not os.access(self.launcher, os.X_OK):
            raise BenchmarkError(f"{self.launcher} is not built (configure the build with -DWRENLY_TESTS=ON)")
        self.process = subprocess.Popen([str(self.launcher)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        for line in self.process.stdout:
            if line == "\n":
                return self.environment
            name, _, value = line.rstrip("\n").partition("=")
            self.environment[name] = value
        raise BenchmarkError(f"the private desktop did not come up: {self.process.stderr.read().strip()}")

    def bus_call(self, method, name):
        result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", f"org.freedesktop.DBus.{method}", f"string:{name}"],
                                env=self.environment, capture_output=True, text=True)
        return result.stdout.split()[-1] if result.returncode == 0 else None

    def agent_pid(self):
        pid = self.bus_call("GetConnectionUnixProcessID", AGENT_NAME)
        return int(pid) if pid else None

    def processor_seconds(self):
        """The processor time used so far by the desktop's processes: the launcher's descendants."""
        children, times = {}, {}
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                # The fields after the command's name, which may hold spaces and parentheses.
                fields = (entry / "stat").read_text().rpartition(")")[2].split()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append(int(entry.name))
            times[int(entry.name)] = int(fields[11]) + int(fields[12])
        total, pending = 0, [self.process.pid]
        while pending:
            pid = pending.pop()
            total += times.get(pid, 0)
            pending += children.get(pid, [])
        return total / os.sysconf("SC_CLK_TCK")

    def wait_until_quiet(self, seconds=60.0, window=1.0, share=0.02):
        """Waits until the desktop's processes use at most `share` of a core over `window` seconds:
        after hundreds of notifications, the server and the X server go on drawing and closing them
        for seconds, beside what is timed next. False if they never settle within `seconds`."""
        deadline = time.monotonic() + seconds
        used = self.processor_seconds()
        while time.monotonic() < deadline:
            time.sleep(window)
            now = self.processor_seconds()
            if now - used <= share * window:
                return True
            used = now
        return False

    def stop(self):
        if self.process is None:
            return
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait()


class Benchmark:
    def __init__(self, build, settings, work):
        self.build = build
        self.settings = settings
        self.work = work
        self.tool = str(build / "wrenly-notifier")
        self.centre = str(build / "wrenly-centre")
        self.rows = []
        self.desktop = Desktop(build)
        self.environment = {}

    # --- running and measuring -------------------------------------------------------------

    def run(self, command, environment=None, check=True):
        result = subprocess.run(command, env=environment or self.environment, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise BenchmarkError(f"{shlex.join(command)} ended with status {result.returncode}: "
                                 f"{result.stderr.strip()}")
        return result.stdout

    def hyperfine(self, commands, runs, prepare=None, environment=None):
        """The mean times in seconds of the commands. hyperfine takes all of one command's runs before
        the next command's, so that a load that came or went in between (a server still closing the
        last figure's notifications, say) would weigh on one of them alone: the runs are taken in
        rounds, one hyperfine each, the commands in turn and in the other order every other round,
        and every round counts alike."""
        rounds = self.settings.rounds if runs >= self.settings.rounds * MIN_RUNS_PER_ROUND else 1
        totals = [0.0] * len(commands)
        for index in range(rounds):
            order = list(range(len(commands)))
            if index % 2:
                order.reverse()
            means = self.hyperfine_round([commands[position] for position in order], -(-runs // rounds), prepare,
                                         environment)
            for position, mean in zip(order, means):
                totals[position] += mean / rounds
        return totals

    def hyperfine_round(self, commands, runs, prepare, environment):
        export = self.work / "hyperfine.json"
        arguments = ["hyperfine", "--style", "none", "--shell", "none", "--warmup", str(self.settings.warmup),
                     "--runs", str(runs), "--export-json", str(export)]
        if prepare:
            arguments += ["--prepare", prepare]
        result = subprocess.run(arguments + commands, env=environment or self.environment, capture_output=True,
                                text=True)
        if result.returncode != 0:
            raise BenchmarkError(f"hyperfine failed on {commands}: {result.stderr.strip()}")
        return [entry["mean"] for entry in json.loads(export.read_text())["results"]]

    def peak_memory(self, command, environment=None, prepare=None):
        """The command's peak resident memory in bytes."""
        if prepare:
            subprocess.run(shlex.split(prepare), env=environment or self.environment, check=True)
        output = self.work / "peak"
        self.run([PEAK_MEMORY_PROGRAM, "-f", "%M", "-o", str(output)] + shlex.split(command), environment)
        return int(output.read_text().split()[-1]) * 1024

    def record(self, figure, measured, goal=None, passed=None, **details):
        self.rows.append({"figure": figure, "measured": measured, "goal": goal or "reported",
                          "result": "reported" if passed is None else ("pass" if passed else "short"),
                          **details})
        print(f"  {figure}: {measured}", file=sys.stderr, flush=True)

    def compare(self, figure, ours, theirs, ratio_goal, memory_goal_mib=None, runs=None, prepare=None,
                environment=None, name_of_theirs=None):
        """Records ours/theirs as a ratio of mean times and, with a memory goal, our peak memory."""
        ours_mean, theirs_mean = self.hyperfine([ours, theirs], runs or self.settings.short_runs, prepare,
                                                environment)
        ratio = ours_mean / theirs_mean
        measured = f"{ratio:.2f}× ({ours_mean * 1000:.1f} ms vs {theirs_mean * 1000:.1f} ms)"
        goals = [f"≤ {ratio_goal}×"]
        passed = ratio <= ratio_goal
        details = {"ratio": round(ratio, 3), "ours_ms": round(ours_mean * 1000, 2),
                   "theirs_ms": round(theirs_mean * 1000, 2), "theirs": name_of_theirs or theirs.split()[0]}
        if memory_goal_mib is not None:
            peak = self.peak_memory(ours, environment, prepare)
            theirs_peak = self.peak_memory(theirs, environment, prepare)
            measured += f", {peak / MIB:.1f} MiB (theirs {theirs_peak / MIB:.1f} MiB)"
            goals.append(f"≤ {memory_goal_mib} MiB")
            passed = passed and peak <= memory_goal_mib * MIB
            details.update(peak_mib=round(peak / MIB, 2), theirs_peak_mib=round(theirs_peak / MIB, 2))
        self.record(figure, measured, ", ".join(goals), passed, **details)

    # --- the centres -------------------------------------------------------------------------

    def tool_command(self, *arguments, centre=None):
        """A run of the tool, as hyperfine runs it without a shell; `centre` picks another centre."""
        prefix = ["env", f"WRENLY_CENTRE_DIR={centre}"] if centre else []
        return shlex.join(prefix + [self.tool, *arguments])

    def embedded_environment(self, centre=None):
        environment = dict(self.environment, WRENLY_PRESENTER="none")
        environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if centre:
            environment["WRENLY_CENTRE_DIR"] = str(centre)
        return environment

    def create_centre(self, centre, stored):
        """A centre made by the tool, then filled with `stored` notifications in 100 groups by SQLite directly."""
        self.run([self.tool, "-message", "creates the store", "-group", "first"], self.embedded_environment(centre))
        store = centre / "centre.db"
        with sqlite3.connect(store) as database:
            database.executemany(
                "INSERT INTO notifications (sender, group_id, title, message, command, delivered_at) "
                "VALUES (?, ?, 'Title', ?, ?, ?)",
                ((SENDER, f"bulk{i % 100}", f"Message {i}", f"echo {i}", 1797440964000000 + i) for i in range(stored)))
        with sqlite3.connect(store) as database:
            database.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        return store

    def restart_agent(self):
        """Ends the desktop's agent and starts a new one, which reads its configuration anew, with a local post."""
        pid = self.desktop.agent_pid()
        if pid:
            os.kill(pid, signal.SIGTERM)
            if not wait_for(lambda: self.desktop.agent_pid() is None, 30):
                raise BenchmarkError(f"the agent (process {pid}) did not end within 30 s")
        self.run([self.tool, "-message", "starts the agent", "-group", "restart"])

    # --- the figures -------------------------------------------------------------------------

    def presented_delivery(self):
        notify_id = self.run(["notify-send", "-p", "benchmark", "first"]).strip()
        self.run([self.tool, "-message", "warms the agent up", "-group", "presented"])
        ours = self.tool_command("-message", "presented", "-group", "presented")
        theirs = shlex.join(["notify-send", "-r", notify_id, "benchmark", "presented"])
        self.compare("presented delivery into one group, agent running, vs notify-send -r ID", ours, theirs, 0.75)

        stop_agent = self.work / "stop-agent"
        stop_agent.write_text(f"""#!/bin/sh
pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\
    org.freedesktop.DBus.GetConnectionUnixProcessID string:{AGENT_NAME} 2>/dev/null | awk '/uint32/ {{print $2}}')
[ -n "$pid" ] || exit 0
kill "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
""")
        stop_agent.chmod(0o700)
        ours_mean, theirs_mean = self.hyperfine([ours, theirs], self.settings.activation_runs, prepare=str(stop_agent))
        self.record("the same with the agent not yet running (bus activation)",
                    f"{ours_mean * 1000:.1f} ms ({ours_mean / theirs_mean:.2f}× notify-send -r ID)",
                    ours_ms=round(ours_mean * 1000, 2), theirs_ms=round(theirs_mean * 1000, 2))

    def remote_delivery(self):
        """A post from another machine's tool, until the desktop's agent has acknowledged it, beside a local
        presented one: first on the agent's socket directly, then through a real SSH forward of it (the
        network's own round trip between two machines is not in it)."""
        socket = Path(self.environment["XDG_RUNTIME_DIR"]) / "wrenly-notifier" / "remote.sock"
        self.run([self.tool, "-message", "warms the agent up", "-group", "presented"])
        if not wait_for(socket.exists):
            raise BenchmarkError(f"the agent does not listen on {socket}")
        far = self.work / "far-centre"
        environment = dict(self.embedded_environment(far), WRENLY_REMOTE_SOCKET=str(socket))
        environment.pop("WRENLY_PRESENTER")
        self.run([self.tool, "-message", "creates the far store", "-group", "remote"], environment)
        remote = self.tool_command("-message", "remote", "-group", "remote")
        local = shlex.join(["env", "-u", "WRENLY_REMOTE_SOCKET",
                            f"DBUS_SESSION_BUS_ADDRESS={self.environment['DBUS_SESSION_BUS_ADDRESS']}",
                            f"WRENLY_CENTRE_DIR={self.environment['WRENLY_CENTRE_DIR']}",
                            self.tool, "-message", "presented", "-group", "presented"])
        remote_mean, local_mean = self.hyperfine([remote, local], self.settings.short_runs, environment=environment)
        self.record("remote post over the agent's socket, until acknowledged, vs a local presented delivery",
                    f"{remote_mean * 1000:.1f} ms vs {local_mean * 1000:.1f} ms ({remote_mean / local_mean:.2f}×)",
                    remote_ms=round(remote_mean * 1000, 2), local_ms=round(local_mean * 1000, 2))

        unavailable = SshForward.unavailable()
        if unavailable:
            self.record("remote post over an SSH forward, until acknowledged", f"not measured: {unavailable}")
            return
        forward = SshForward(self.work)
        far_socket = self.work / "forwarded.sock"
        try:
            forward.start(socket, far_socket)
            environment["WRENLY_REMOTE_SOCKET"] = str(far_socket)
            forwarded_mean, local_mean = self.hyperfine([remote, local], self.settings.short_runs,
                                                        environment=environment)
        finally:
            forward.stop()
        self.record("remote post over an SSH forward (private sshd on 127.0.0.1), until acknowledged, "
                    "vs a local presented delivery",
                    f"{forwarded_mean * 1000:.1f} ms vs {local_mean * 1000:.1f} ms "
                    f"({forwarded_mean / local_mean:.2f}×)",
                    forwarded_ms=round(forwarded_mean * 1000, 2), local_ms=round(local_mean * 1000, 2))

    def embedded_delivery(self):
        centre = self.work / "embedded-centre"
        environment = self.embedded_environment(centre)
        self.run([self.tool, "-message", "creates the store", "-group", "embedded"], environment)
        ours = self.tool_command("-message", "embedded", "-group", "embedded")
        self.compare("embedded delivery (WRENLY_PRESENTER=none) vs /bin/true", ours, "/bin/true", 2.5,
                     memory_goal_mib=6, environment=environment)

        store = self.work / "sqlite3-wal.db"
        self.run(["sqlite3", str(store), "PRAGMA journal_mode = WAL; CREATE TABLE notifications "
                  "(id INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT NOT NULL, group_id TEXT, message TEXT, "
                  "user_info TEXT NOT NULL, delivered_at INTEGER NOT NULL)"])
        # As the tool writes: a commit in WAL mode without an fsync, and a close that leaves the WAL.
        theirs = shlex.join(["sqlite3", "-cmd", ".dbconfig no_ckpt_on_close on", str(store),
                             "PRAGMA synchronous = NORMAL; INSERT INTO notifications (sender, group_id, message, "
                             "user_info, delivered_at) VALUES ('sender', 'embedded', 'embedded', '{}', 1)"])
        self.compare("embedded delivery vs sqlite3 inserting one row into a WAL database", ours, theirs, 1.25,
                     environment=environment, name_of_theirs="sqlite3")
        self.delivery_statements_alone(centre, ours, environment)

    def delivery_statements_alone(self, centre, ours, environment):
        """The floor under an embedded delivery: its SQL statements alone, from a C program linked to
        SQLite and nothing else, with the shared library, with the static one, and linked wholly
        static as the tool is, beside the tool and /bin/true in the same rounds."""
        floors = [(self.build / "tests" / program, f"its SQL statements alone, in C, {linking}")
                  for program, linking in (("delivery-statements-alone", "shared SQLite"),
                                           ("delivery-statements-alone-static", "static SQLite"),
                                           ("delivery-statements-alone-static-pie", "all static (-static-pie)"))]
        floors = [(program, name) for program, name in floors if program.exists()]
        if not floors:
            return
        commands = [ours] + [shlex.join([str(program), str(centre / "centre.db"), "org.wrenly.notifier", "embedded",
                                         "embedded"]) for program, _ in floors] + ["/bin/true"]
        means = self.hyperfine(commands, self.settings.short_runs, environment=environment)
        true_mean = means[-1]
        for floor, mean in zip(["the tool"] + [name for _, name in floors], means[:-1]):
            self.record(f"embedded delivery's floor: {floor} vs /bin/true (same rounds)",
                        f"{mean / true_mean:.2f}× ({mean * 1000:.1f} ms vs {true_mean * 1000:.1f} ms)",
                        ratio=round(mean / true_mean, 3), ours_ms=round(mean * 1000, 2),
                        theirs_ms=round(true_mean * 1000, 2))

    def stored_centre_figures(self):
        stored = self.settings.stored
        empty = self.work / "empty-centre"
        full = self.work / "full-centre"
        self.create_centre(empty, 0)
        store = self.create_centre(full, stored)
        environment = self.embedded_environment(full)
        self.compare(f"delivery into a group with {stored:,} stored vs an empty centre",
                     self.tool_command("-message", "into a full centre", "-group", "bulk7", centre=full),
                     self.tool_command("-message", "into an empty centre", "-group", "bulk7", centre=empty), 1.1,
                     environment=environment, name_of_theirs="the tool into an empty centre")

        # The deliveries above replaced one notification in its group: the count stays.
        database = shlex.quote(str(store))
        columns = ("group_id, title, ifnull(subtitle, '(null)'), message, "
                   "strftime('%Y-%m-%d %H:%M:%S +0000', delivered_at / 1000000, 'unixepoch')")
        self.compare(f"-list ALL of {stored:,} vs sqlite3 -tabs", self.tool_command("-list", "ALL"),
                     f"sqlite3 -tabs {database} \"SELECT {columns} FROM notifications WHERE sender = '{SENDER}' "
                     "ORDER BY id\"", 1.2, memory_goal_mib=16, runs=self.settings.long_runs, environment=environment,
                     name_of_theirs="sqlite3")
        self.compare(f"wrenly-centre list of {stored:,} vs sqlite3 -json", shlex.join([self.centre, "list"]),
                     f"sqlite3 -json {database} 'SELECT * FROM notifications ORDER BY id'", 1.5, memory_goal_mib=16,
                     runs=self.settings.long_runs, environment=environment, name_of_theirs="sqlite3")

        # Every removal starts from the same centre, copied back before each run.
        with sqlite3.connect(store) as connection:
            connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        kept = self.work / "full-centre.db"
        shutil.copyfile(store, kept)
        # hyperfine runs it without a shell, as it runs the commands. The copy is written to the disk
        # before the run: a run's checkpoint syncs the store, and would otherwise wait for the
        # copy's own writeback, which the run before left to the one after.
        restore = shlex.join(["sh", "-c", f"rm -f {database}-wal {database}-shm && cp {shlex.quote(str(kept))} {database} "
                              "&& sync"])
        self.compare(f"-remove ALL of {stored:,} vs sqlite3 DELETE", self.tool_command("-remove", "ALL"),
                     f"sqlite3 {database} \"DELETE FROM notifications WHERE sender = '{SENDER}' "
                     "RETURNING id, group_id, delivered_at\"", 1.5, memory_goal_mib=16, runs=self.settings.long_runs,
                     prepare=restore, environment=environment, name_of_theirs="sqlite3")

    def million_removals(self):
        """The removals of 1,000,000 notifications, in the full run only: their memory must not grow with them."""
        if self.settings.quick:
            return
        stored = 1_000_000
        million = self.work / "million-centre"
        store = self.create_centre(million, stored)
        environment = self.embedded_environment(million)
        kept = self.work / "million-centre.db"
        shutil.copyfile(store, kept)
        database = shlex.quote(str(store))
        # Written to the disk before the run, as above.
        restore = shlex.join(["sh", "-c", f"rm -f {database}-wal {database}-shm && cp {shlex.quote(str(kept))} {database} "
                              "&& sync"])
        theirs = (f"sqlite3 {database} \"DELETE FROM notifications WHERE sender = '{SENDER}' "
                  "RETURNING id, group_id, delivered_at\"")
        for name, ours in ((f"-remove ALL of {stored:,} vs sqlite3 DELETE", self.tool_command("-remove", "ALL")),
                           (f"wrenly-centre remove ALL of {stored:,} vs sqlite3 DELETE",
                            shlex.join([self.centre, "remove", "ALL"]))):
            self.compare(name, ours, theirs, 1.5, memory_goal_mib=16, runs=2, prepare=restore, environment=environment,
                         name_of_theirs="sqlite3")

    def click(self):
        touched = self.work / "clicked"
        times = []
        for index in range(self.settings.clicks):
            self.run([self.tool, "-message", f"click {index}", "-group", "clicked", "-execute",
                      f"touch {shlex.quote(str(touched))}"])
            listed = json.loads(self.run([self.centre, "list"]))
            identifier = max(entry["id"] for entry in listed if entry["userInfo"].get("groupID") == "clicked")
            touched.unlink(missing_ok=True)
            start = time.perf_counter()
            click = subprocess.Popen([self.centre, "click", str(identifier)], env=self.environment,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while not touched.exists():
                if click.poll() not in (None, 0):
                    raise BenchmarkError(f"wrenly-centre click {identifier} ended with status {click.returncode}")
                if time.perf_counter() - start > 30:
                    raise BenchmarkError(f"the click of notification {identifier} did not run its command")
                time.sleep(0.0005)
            times.append(time.perf_counter() - start)
            click.wait()
        mean = sum(times) / len(times)
        self.record("a click (wrenly-centre click ID) until its -execute has touched a file",
                    f"{mean * 1000:.1f} ms (mean of {len(times)})", ours_ms=round(mean * 1000, 2))

    def agent_memory(self):
        def deliver(count):
            for index in range(count):
                self.run([self.tool, "-message", f"delivery {index}", "-group", f"agent{index % 10}"])

        def resident():
            pid = self.desktop.agent_pid()
            if pid is None:
                raise BenchmarkError("the agent is not running")
            for line in Path(f"/proc/{pid}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    return pid, int(line.split()[1]) * 1024
            raise BenchmarkError(f"no VmRSS for the agent (pid {pid})")

        deliver(10)
        first_pid, after_ten = resident()
        deliver(self.settings.agent_deliveries - 10)
        pid, after_all = resident()
        if pid != first_pid:
            raise BenchmarkError("the agent was restarted during the deliveries")
        ratio = after_all / after_ten
        count = self.settings.agent_deliveries
        self.record(f"agent's resident memory after {count:,} deliveries vs after 10",
                    f"{ratio:.2f}× ({after_all / MIB:.1f} MiB vs {after_ten / MIB:.1f} MiB)", "≤ 1.1×", ratio <= 1.1,
                    ratio=round(ratio, 3))

    def run_all(self):
        try:
            # The desktop's private world, with this one's PATH, so that every program measured is found.
            self.environment = dict(self.desktop.start(), PATH=os.environ.get("PATH", "/usr/bin:/bin"))
            self.presented_delivery()
            self.remote_delivery()
            broker_figures(self, BenchmarkError, posts=10 if self.settings.quick else 50)
            if not self.desktop.wait_until_quiet():
                print("benchmark: the private desktop was still busy a minute after the broker's figures; "
                      "the figures below were timed beside it", file=sys.stderr, flush=True)
            self.embedded_delivery()
            self.stored_centre_figures()
            self.million_removals()
            self.click()
            self.agent_memory()
        finally:
            self.desktop.stop()


def table(rows):
    header = ("figure", "measured", "goal", "result")
    lines = [[row["figure"], row["measured"], row["goal"], row["result"]] for row in rows]
    widths = [max(len(line[column]) for line in [list(header)] + lines) for column in range(len(header))]
    render = lambda cells: "| " + " | ".join(cell.ljust(width) for cell, width in zip(cells, widths)) + " |"
    return "\n".join([render(header), render(["-" * width for width in widths])] + [render(line) for line in lines])


def main():
    parser = argparse.ArgumentParser(description="Measures the built programs against notify-send and sqlite3.")
    parser.add_argument("build", nargs="?", default="build", help="the build directory (default: build)")
    parser.add_argument("--quick", action="store_true", help="few runs and 1,000 stored notifications")
    parser.add_argument("--json", metavar="FILE", help="also write the figures as JSON to FILE")
    arguments = parser.parse_args()

    build = Path(arguments.build).resolve()
    for program in ("wrenly-notifier", "wrenly-centre"):
        if not os.access(build / program, os.X_OK):
            sys.exit(f"benchmark: {build / program} is not built")
    missing = [program for program in REQUIRED_PROGRAMS if shutil.which(program) is None]
    if not os.access(PEAK_MEMORY_PROGRAM, os.X_OK):
        missing.append(PEAK_MEMORY_PROGRAM)
    if missing:
        sys.exit(f"benchmark: missing {', '.join(missing)} (scripts/install-dependencies.sh --tests installs them)")

    settings = Settings(arguments.quick)
    with tempfile.TemporaryDirectory(prefix="wrenly-benchmark-") as work:
        benchmark = Benchmark(build, settings, Path(work))
        try:
            benchmark.run_all()
        except BenchmarkError as error:
            sys.exit(f"benchmark: {error}")
    print(table(benchmark.rows))
    document = {"quick": settings.quick, "stored": settings.stored, "figures": benchmark.rows}
    print(json.dumps(document, indent=2, ensure_ascii=False))
    if arguments.json:
        Path(arguments.json).write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
