"""The benchmark's figures for posts from other machines through an MQTT broker.

A private mosquitto on 127.0.0.1 (a password file and the ACL of the README: each machine writes
only its own posts and reads only its own answers), the desktop's agent connected to it as the
user "desktop", and "machines" that are runs of the built tool with a centre, a configuration
and a broker user of their own. What the desktop shows is followed with `wrenly-centre watch`,
whose "shown" events carry the group of each post ("MACHINE:GROUP" for a post from MACHINE), so
that every post can be counted: all shown, none twice, none lost.
"""

import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

DESKTOP_USER = "desktop"
PASSWORD = "benchmark-password"

MOSQUITTO_CONFIGURATION = """per_listener_settings true
persistence false
user root
log_dest stderr
log_type error
log_type warning
listener {port} 127.0.0.1
allow_anonymous false
password_file {directory}/passwords
acl_file {directory}/acl
max_queued_messages 100000
"""

ACCESS_CONTROL = """pattern write wrenly/post/%u/#
pattern read wrenly/reply/%u/#
user desktop
topic read wrenly/post/#
topic write wrenly/reply/#
"""


def unavailable():
    for program in ("mosquitto", "mosquitto_passwd"):
        if shutil.which(program) is None and not os.access(f"/usr/sbin/{program}", os.X_OK):
            return f"{program} is not installed (mosquitto)"
    return None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class PrivateBroker:
    def __init__(self, work, users):
        self.directory = work / "broker"
        self.users = users
        self.process = None
        self.port = 0

    def start(self, error_type):
        self.directory.mkdir(mode=0o700)
        passwords = self.directory / "passwords"
        for index, user in enumerate(self.users):
            arguments = ["mosquitto_passwd", "-b"] + (["-c"] if index == 0 else []) + [str(passwords), user, PASSWORD]
            subprocess.run(arguments, check=True, capture_output=True)
        (self.directory / "acl").write_text(ACCESS_CONTROL)
        mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        for _ in range(5):
            self.port = free_port()
            configuration = self.directory / "mosquitto.conf"
            configuration.write_text(MOSQUITTO_CONFIGURATION.format(port=self.port, directory=self.directory))
            self.process = subprocess.Popen([mosquitto, "-c", str(configuration)], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return
                except OSError:
                    time.sleep(0.05)
            self.stop()
        raise error_type("mosquitto did not come up on a free port of 127.0.0.1")

    def configuration(self, user, role=None):
        """The broker.conf of one user, as the README shows it."""
        text = f"[broker]\nurl = mqtt://127.0.0.1:{self.port}\nusername = {user}\npassword = {PASSWORD}\n"
        return text + (f"role = {role}\n" if role else "")

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait()
            self.process = None


class ShownEvents:
    """`wrenly-centre watch` on the desktop: the time at which each group was first shown, and how often."""

    def __init__(self, centre, environment):
        self.process = subprocess.Popen([centre, "watch"], env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        self.first_shown = {}
        self.shown_count = {}
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put((time.perf_counter(), line))

    def take(self, until):
        """Takes the events that arrive until `until()` holds or 60 s pass without one."""
        while not until():
            try:
                at, line = self.lines.get(timeout=60)
            except queue.Empty:
                return
            event = json.loads(line)
            if event.get("event") != "shown" or "group" not in event:
                continue
            group = event["group"]
            self.first_shown.setdefault(group, at)
            self.shown_count[group] = self.shown_count.get(group, 0) + 1

    def stop(self):
        self.process.terminate()
        self.process.wait()


def settle_dunst(environment, seconds=300):
    """Clears the private dunst after the load and waits until it has nothing displayed or waiting: with
    two loads' posts still expiring it answers a new post late, past the agent's limit."""
    def count(which):
        result = subprocess.run(["dunstctl", "count", which], env=environment, capture_output=True, text=True,
                                timeout=seconds)
        return int(result.stdout.strip() or 0) if result.returncode == 0 else 0

    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        subprocess.run(["dunstctl", "close-all"], env=environment, capture_output=True, timeout=seconds)
        if count("displayed") == 0 and count("waiting") == 0:
            return
        time.sleep(0.5)


def broker_figures(benchmark, error_type, machines=20, posts=50):
    """Publish-to-shown time of one post, then `machines` × `posts` posted at once, through the broker
    and locally, all followed on the desktop."""
    reason = unavailable()
    if reason:
        benchmark.record("posts through an MQTT broker", f"not measured: {reason}")
        return
    names = [f"machine{index}" for index in range(machines)]
    broker = PrivateBroker(benchmark.work, [DESKTOP_USER] + names)
    broker.start(error_type)
    watch = None
    measured = False
    try:
        desktop_configuration = Path(benchmark.environment["XDG_CONFIG_HOME"]) / "wrenly-notifier"
        desktop_configuration.mkdir(parents=True, exist_ok=True)
        (desktop_configuration / "broker.conf").write_text(broker.configuration(DESKTOP_USER, "desktop"))
        (desktop_configuration / "broker.conf").chmod(0o600)
        # An agent reads its configuration when it starts: the next local post starts one that connects.
        benchmark.restart_agent()
        watch = ShownEvents(benchmark.centre, benchmark.environment)

        def machine_environment(name):
            home = benchmark.work / "machines" / name
            (home / "config" / "wrenly-notifier").mkdir(parents=True, exist_ok=True)
            configuration = home / "config" / "wrenly-notifier" / "broker.conf"
            configuration.write_text(broker.configuration(name, "machine"))
            configuration.chmod(0o600)
            environment = benchmark.embedded_environment(home / "centre")
            environment.update(XDG_CONFIG_HOME=str(home / "config"), WRENLY_PRESENTER="broker")
            return environment

        environments = {name: machine_environment(name) for name in names}

        # The agent subscribes a moment after it starts: the first post waits for it, then one at a time.
        first = names[0]
        benchmark.run([benchmark.tool, "-message", "first", "-group", "warm"], environments[first])
        watch.take(lambda: f"{first}:warm" in watch.first_shown)
        if f"{first}:warm" not in watch.first_shown:
            raise error_type("the desktop showed no post from the broker within 60 s")
        latencies = []
        for index in range(benchmark.settings.activation_runs):
            group = f"latency{index}"
            start = time.perf_counter()
            benchmark.run([benchmark.tool, "-message", f"post {index}", "-group", group], environments[first])
            watch.take(lambda: f"{first}:{group}" in watch.first_shown)
            if f"{first}:{group}" not in watch.first_shown:
                raise error_type(f"post {index} through the broker was not shown within 60 s")
            latencies.append(watch.first_shown[f"{first}:{group}"] - start)
        mean = sum(latencies) / len(latencies)
        benchmark.record("a post through the MQTT broker, from the machine's run until shown on the desktop",
                         f"{mean * 1000:.1f} ms (mean of {len(latencies)})", publish_to_shown_ms=round(mean * 1000, 2))

        def load(jobs, expected_groups):
            """Runs every machine's posts at once; the rate at which the desktop showed them."""
            start = time.perf_counter()
            workers = [subprocess.Popen(["sh", "-c", command], env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                       for command, environment in jobs]
            failures = [worker.stderr.read().strip() for worker in workers if worker.wait() != 0]
            if failures:
                raise error_type(f"a machine's posts failed: {failures[0]}")
            watch.take(lambda: all(group in watch.first_shown for group in expected_groups))
            shown = [group for group in expected_groups if group in watch.first_shown]
            twice = [group for group in expected_groups if watch.shown_count.get(group, 0) > 1]
            last = max((watch.first_shown[group] for group in shown), default=start)
            return len(shown), len(twice), len(expected_groups) / max(last - start, 1e-9)

        # The private desktop's dunst lets only this title expire (after 1 s): hundreds of notifications
        # on screen at once would make it, not the posts, the measure.
        def posts_of(tag):
            return (f'i=0; while [ $i -lt {posts} ]; do "{benchmark.tool}" -title "Expires soon" -message "{tag} $i" '
                    f'-group "{tag}-$i" || exit 1; i=$((i+1)); done')

        total = machines * posts
        shown, twice, broker_rate = load(
            [(posts_of(f"{name}-load"), environments[name]) for name in names],
            [f"{name}:{name}-load-{index}" for name in names for index in range(posts)])
        local_environment = dict(benchmark.environment)
        local_environment.pop("WRENLY_PRESENTER", None)
        local_shown, local_twice, local_rate = load(
            [(posts_of(f"{name}-local"), local_environment) for name in names],
            [f"{name}-local-{index}" for name in names for index in range(posts)])
        benchmark.record(f"{machines} machines × {posts} posts through the broker at once vs the same posted locally",
                         f"{shown}/{total} shown, {twice} twice, {total - shown} lost; {broker_rate:.0f} posts/s "
                         f"vs {local_rate:.0f} posts/s locally ({local_shown}/{total} shown, {local_twice} twice)",
                         "all shown once", shown == total and twice == 0,
                         shown=shown, twice=twice, rate=round(broker_rate, 1), local_rate=round(local_rate, 1))
        measured = True
    finally:
        if watch is not None:
            watch.stop()
        (Path(benchmark.environment["XDG_CONFIG_HOME"]) / "wrenly-notifier" / "broker.conf").unlink(missing_ok=True)
        broker.stop()
        try:
            settle_dunst(benchmark.environment)
            benchmark.restart_agent()
        except error_type as error:
            # Not over an error that ended the figures above, which says more.
            if measured:
                raise
            print(f"benchmark: {error}", file=sys.stderr)
