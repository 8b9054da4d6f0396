#!/usr/bin/env python3
"""Hostile conditions: the helper run by a host that misbehaves, on a machine
that takes things away from it. Every case checks what every run must show the
host: nothing on standard error, only compact JSON messages, exactly one
closing message and nothing after it, and the exit status that message
promises (0 after "final" or "cancelled", 1 after "error"), never a signal.

usage: hostile_test.py HELPER SIM SCRIPTS_DIR CASE
Exits 0 on success, 1 on failure and 77 when a needed tool is missing.
"""

import json
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import (  # noqa: E402
    KEY_WORDS, Failure, PrivatePulse, Skip, check, eventually, is_closing, is_compact,
    render_sentence, require_tools, run_case)

STOP = b'{"command":"stop"}\n'
CANCEL = b'{"command":"cancel"}\n'
STARTING = {"type": "state", "state": "starting"}
LISTENING = {"type": "state", "state": "listening"}
STOPPING = {"type": "state", "state": "stopping"}
CANCELLED = {"type": "state", "state": "cancelled"}
FLOOD = 100_000

# A simulated dictation that keeps talking until it is stopped, and answers a
# stop with its final transcript a second later.
TALKING = {"recognition": [{"at": 0.05 * i, "partial": "word " * i} for i in range(1, 40)]
           + [{"afterEndAudio": 1, "final": "Meet me at noon."}]}
PROMPT_OPEN = {"speechPrompt": None}


class Host:
    """One helper process and the host's end of its three pipes. Standard
    output is read here, without a thread, so that the host can close it.
    `stdout`, when given, is what the helper writes to instead of a pipe the
    host reads (a file, or the write end of a pipe whose read end is
    `read_end`)."""

    def __init__(self, argv, env, preexec=None, stdout=None, read_end=None):
        self.raw = bytearray()
        self.lines = []
        self.output_closed = False
        self._stderr = bytearray()
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE if stdout is None else stdout,
                                        stderr=subprocess.PIPE, env=env, preexec_fn=preexec)
        if read_end is not None:
            self.process.stdout = os.fdopen(read_end, "rb", buffering=0)
        elif stdout is not None:
            self.output_closed = True  # nothing for the host to read
        self._stderr_thread = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_thread.start()

    def _read_stderr(self):
        for chunk in iter(lambda: self.process.stderr.read1(65536), b""):
            self._stderr.extend(chunk)

    def _fill(self, timeout):
        if self.output_closed:
            return False
        ready, _, _ = select.select([self.process.stdout], [], [], max(timeout, 0))
        if not ready:
            return True
        chunk = os.read(self.process.stdout.fileno(), 65536)
        if not chunk:
            self.close_output()
            return False
        self.raw.extend(chunk)
        while b"\n" in self.raw:
            line, _, rest = bytes(self.raw).partition(b"\n")
            self.raw = bytearray(rest)
            self.lines.append(line.decode("utf-8"))
        return True

    def wait_for(self, wanted, timeout):
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            for line in self.lines[seen:]:
                if wanted(json.loads(line)):
                    return
            seen = len(self.lines)
            remaining = deadline - time.monotonic()
            check(remaining > 0 and self._fill(remaining), f"nothing wanted within {timeout} s; got {self.lines}")

    def write(self, data):
        """Writes to standard input; False once the helper has stopped reading."""
        try:
            self.process.stdin.write(data)
            self.process.stdin.flush()
            return True
        except (BrokenPipeError, ValueError):
            return False

    def close_input(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def close_output(self):
        if not self.output_closed:
            self.process.stdout.close()
            self.output_closed = True

    def finish(self, timeout, status):
        """Reads the rest, waits for the exit and checks the rules of every run
        against what the host could still read."""
        deadline = time.monotonic() + timeout
        while self._fill(deadline - time.monotonic()) and time.monotonic() < deadline:
            pass
        try:
            code = self.process.wait(timeout=max(deadline - time.monotonic(), 0.1))
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure(f"helper still running after {timeout} s; got {self.lines}")
        self._stderr_thread.join(timeout=2)
        check(code >= 0, f"killed by signal {-code}; got {self.lines}")
        check(not self._stderr, f"standard error not empty: {bytes(self._stderr)!r}")
        check(not self.raw, f"unterminated output {bytes(self.raw)!r}")
        messages = []
        for line in self.lines:
            message = json.loads(line)
            check(isinstance(message, dict) and "type" in message and is_compact(line), f"not a message: {line!r}")
            messages.append(message)
        if not self.output_closed:
            closings = [i for i, message in enumerate(messages) if is_closing(message)]
            check(closings == [len(messages) - 1], f"closing lines misplaced: {self.lines}")
            promised = 1 if messages[-1]["type"] == "error" else 0
            check(code == promised, f"exit status {code} after {self.lines[-1]}")
        check(status is None or code == status, f"exit status {code}, wanted {status}; lines {self.lines}")
        shown = [line if len(line) < 200 else line[:60] + " ..." for line in self.lines]
        print("\n".join(shown) + f"\nexit status {code}")
        return messages

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def scenario_env(scenario, directory):
    """The environment that has the simulated helper play `scenario`."""
    path = os.path.join(directory, "scenario.json")
    with open(path, "w") as file:
        json.dump(scenario, file)
    return dict(os.environ, ORLIMBO_DICTATION_SCENARIO=path)


def sim_host(sim, scenario, directory, args=()):
    return Host([sim, *args], scenario_env(scenario, directory))


def kinds(messages):
    return [message.get("state", message["type"]) for message in messages]


def with_sim(test):
    def wrapped(helper, sim, scripts):
        with tempfile.TemporaryDirectory() as directory:
            test(sim, directory)
    return wrapped


def with_pulse(test):
    def wrapped(helper, sim, scripts):
        with PrivatePulse(scripts) as pulse:
            test(helper, pulse)
    return wrapped


# ---- standard output closed, and SIGPIPE

def output_closed_while_listening(make_host):
    """The host stops reading while messages are flowing, then stops: the
    helper's writes fail, but it neither dies of SIGPIPE nor hangs, and its
    exit status still tells the host how the run ended."""
    host = make_host()
    try:
        host.wait_for(lambda m: m == LISTENING, timeout=15)
        host.close_output()
        time.sleep(0.5)  # interims are written into the closed pipe meanwhile
        host.write(STOP)
        host.finish(timeout=15, status=0)
    finally:
        host.kill()


@with_sim
def sim_output_closed(sim, directory):
    output_closed_while_listening(lambda: sim_host(sim, TALKING, directory))


@with_pulse
def real_output_closed(helper, pulse):
    output_closed_while_listening(lambda: Host([helper, "--locale", "en-US"], pulse.client_env()))


@with_pulse
def real_sigpipe_while_listening(helper, pulse):
    host = Host([helper, "--locale", "en-US"], pulse.client_env())
    try:
        host.wait_for(lambda m: m == LISTENING, timeout=15)
        host.process.send_signal(signal.SIGPIPE)
        time.sleep(0.2)
        host.write(STOP)
        messages = host.finish(timeout=15, status=0)
    finally:
        host.kill()
    check(kinds(messages)[-2:] == ["stopping", "final"], f"lines {host.lines}")


# ---- standard input flooded

def flood(host, line, count=FLOOD):
    """Writes `count` copies of `line` in blocks; False once the helper left."""
    block = line * 1000
    return all(host.write(block) for _ in range(count // 1000))


@with_sim
def sim_flood_then_cancel(sim, directory):
    host = sim_host(sim, PROMPT_OPEN, directory)
    try:
        host.wait_for(lambda m: m == STARTING, timeout=10)
        junk = [b'{"command":"pause"}\n', b'{"command":1}\n', b"[]\n", b"\n", b'{"command":"STOP"}\r\n']
        for line in junk:
            check(flood(host, line, FLOOD // len(junk)), "the helper stopped reading during the flood")
        host.write(CANCEL)
        messages = host.finish(timeout=30, status=0)
    finally:
        host.kill()
    check(messages == [STARTING, CANCELLED], f"lines {host.lines}")


def stop_talking_sim(sim, directory, stop):
    """Runs TALKING until it listens, lets `stop(host)` stop it, and checks that
    the host saw one "stopping" and then the scenario's final."""
    host = sim_host(sim, TALKING, directory)
    try:
        host.wait_for(lambda m: m == LISTENING, timeout=10)
        stop(host)
        messages = host.finish(timeout=30, status=0)
    finally:
        host.kill()
    check(kinds(messages).count("stopping") == 1, f"lines {host.lines}")
    check(messages[-1] == {"type": "final", "text": "Meet me at noon."}, f"lines {host.lines}")


@with_sim
def sim_flood_of_stops(sim, directory):
    stop_talking_sim(sim, directory, lambda host: flood(host, STOP))


@with_sim
def sim_stop_then_garbage(sim, directory):
    def stop(host):
        host.write(STOP)
        garbage = bytes(range(256)).replace(b"\n", b"") + b"\n"
        flood(host, garbage)  # may end early: the helper exits after its final

    stop_talking_sim(sim, directory, stop)


# ---- stop, then the end of input at once

@with_pulse
def real_stop_and_close_at_once(helper, pulse):
    host = Host([helper, "--locale", "en-US"], pulse.client_env())
    try:
        host.wait_for(lambda m: m == LISTENING, timeout=15)
        host.write(STOP)
        host.close_input()
        messages = host.finish(timeout=15, status=0)
    finally:
        host.kill()
    check(messages[-2:] == [STOPPING, CANCELLED], f"lines {host.lines}")
    check("final" not in kinds(messages), f"lines {host.lines}")


# ---- the microphone goes away

def microphone_vanishes(take_away):
    """Takes the microphone away while the helper listens. The helper must not
    crash, write to standard error or hang, and must not wait for the host:
    the run ends by itself as a stop ends it, with "stopping" and the final."""
    @with_pulse
    def test(helper, pulse):
        host = Host([helper, "--locale", "en-US"], pulse.client_env())
        try:
            host.wait_for(lambda m: m == LISTENING, timeout=15)
            take_away(pulse)
            host.wait_for(lambda m: m == STOPPING, timeout=10)
            messages = host.finish(timeout=15, status=0)
        finally:
            host.kill()
        check(kinds(messages)[-2:] == ["stopping", "final"], f"lines {host.lines}")
    return test


def unload_microphone(pulse):
    subprocess.run(["pactl", "unload-module", "module-null-sink"], env=pulse.client_env(),
                   check=True, timeout=10)


def kill_server(pulse):
    with open(os.path.join(pulse._dir, "pulse", "pid")) as file:
        os.kill(int(file.read().split()[0]), signal.SIGKILL)


@with_sim
def sim_capture_ends(sim, directory):
    """The microphone goes away: the run ends by itself, with the text so far."""
    scenario = {"microphone": {"endsAfter": 0.5},
                "recognition": [{"at": 0.1, "partial": "Meet me"},
                                {"afterEndAudio": 0.2, "final": "Meet me at noon."}]}
    host = sim_host(sim, scenario, directory)
    try:
        messages = host.finish(timeout=15, status=0)
    finally:
        host.kill()
    check(kinds(messages) == ["starting", "listening", "interim", "stopping", "final"],
          f"lines {host.lines}")
    check(messages[-1]["text"] == "Meet me at noon.", f"lines {host.lines}")


# ---- a host that stops reading

FILLER = b'{"type":"filler"}\n'


def fill_output_pipe(pid):
    """Fills the helper's standard output pipe from the host's side, a line at
    a time (each write of it is atomic), so that the helper's next line does
    not fit and its write blocks."""
    if not os.path.isdir(f"/proc/{pid}/fd"):
        raise Skip("no /proc here to reach the helper's output pipe through")
    fd = os.open(f"/proc/{pid}/fd/1", os.O_WRONLY | os.O_NONBLOCK)
    try:
        while True:
            os.write(fd, FILLER)
    except BlockingIOError:
        pass
    finally:
        os.close(fd)


@with_sim
def sim_host_not_reading(sim, directory):
    """While the host reads nothing, interims that cannot be written replace
    each other instead of piling up, and the host's stop is still obeyed. With
    --levels, the levels that cannot be written give way to every other line:
    at most the one the helper was writing when the pipe filled reaches the
    host after it."""
    for args in ((), ("--levels",)):
        host = sim_host(sim, TALKING, directory, args)
        try:
            host.wait_for(lambda m: m == LISTENING, timeout=10)
            fill_output_pipe(host.process.pid)
            time.sleep(2.5)  # every partial of the scenario has been reported
            host.write(STOP)
            time.sleep(1.5)  # and its final too
            check(host.process.poll() is None, "the helper did not wait for the host to read")
            messages = host.finish(timeout=10, status=0)
        finally:
            host.kill()
        filled = max(i for i, m in enumerate(messages) if m["type"] == "filler")
        spoken = [m for m in messages if m["type"] != "filler"]
        after = kinds(messages[filled + 1 :])
        check(kinds(spoken)[-2:] == ["stopping", "final"], f"{args}: lines {host.lines[-5:]}")
        check(kinds(spoken).count("interim") <= 3, f"{args}: interims not replaced: {kinds(spoken)}")
        check(after.count("level") <= 1, f"{args}: levels not dropped: {after}")
        check(args or "level" not in kinds(spoken), f"levels without --levels: {kinds(spoken)}")


# How long the helper waits at its end for a host that does not read.
EXIT_DRAIN = 2.0
STARTING_LINE = len(json.dumps(STARTING, separators=(",", ":"))) + 1


def full_pipe_host(argv, env, room=STARTING_LINE):
    """Starts the helper on a one-page output pipe that the host has filled
    but for `room` bytes and does not read: "starting" fits, "listening" and
    every line after it do not."""
    import fcntl
    if not hasattr(fcntl, "F_SETPIPE_SZ"):
        raise Skip("pipes cannot be sized here")
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    size = fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ)
    padding = size - room - len(b'{"type":"filler","pad":""}\n')
    os.write(write_end, b'{"type":"filler","pad":"' + b"x" * padding + b'"}\n')
    # ThreadSanitizer sleeps a second in every exit by default, which would
    # hide whether a request ended the wait for the host at once.
    env = dict(env, TSAN_OPTIONS=env.get("TSAN_OPTIONS", "") + ":atexit_sleep_ms=0")
    try:
        return Host(argv, env, stdout=write_end, read_end=read_end)
    finally:
        os.close(write_end)


def ended_within(host, seconds):
    """Waits up to `seconds` for the helper to end without reading a byte."""
    try:
        host.process.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def not_reading_checks(host, streams):
    """What a host that read nothing sees once it reads again: the lines that
    fitted, and at most one closing line, last."""
    messages = host.finish(timeout=5, status=host.process.returncode)
    spoken = [m for m in messages if m["type"] != "filler"]
    closings = [i for i, m in enumerate(spoken) if is_closing(m)]
    check(closings in ([], [len(spoken) - 1]), f"closing lines misplaced: {host.lines}")
    check(not streams(), "a recording stream outlived the helper")
    return spoken


# While the host reads nothing (its output pipe is full from "listening" on),
# what it does and how soon the helper must have ended after it: at once,
# but for the bounded wait for the closing line.
NOT_READING_ACTIONS = [
    ("cancel", lambda host: host.write(CANCEL), EXIT_DRAIN + 1.5),
    ("end of input", lambda host: host.close_input(), EXIT_DRAIN + 1.5),
    ("SIGTERM", lambda host: host.process.send_signal(signal.SIGTERM), EXIT_DRAIN + 1.5),
    ("stop", lambda host: host.write(STOP), 3 + EXIT_DRAIN + 1.5),
    # A second request ends the wait for the closing line at once.
    ("cancel, then SIGTERM", lambda host: (host.write(CANCEL), time.sleep(0.5),
                                           host.process.send_signal(signal.SIGTERM)), 1.0),
    ("SIGTERM twice", lambda host: (host.process.send_signal(signal.SIGTERM), time.sleep(0.5),
                                    host.process.send_signal(signal.SIGTERM)), 1.0),
]


def full_pipe_at_listening(make_host, listening, streams):
    for name, action, within in NOT_READING_ACTIONS:
        host = make_host()
        try:
            check(listening(host), f"{name}: never listened")
            action(host)
            check(ended_within(host, within), f"{name}: still running {within} s later")
            check(host.process.returncode == 0, f"{name}: exit status {host.process.returncode}")
            not_reading_checks(host, streams)
        finally:
            host.kill()


@with_pulse
def real_full_pipe_at_listening(helper, pulse):
    full_pipe_at_listening(
        lambda: full_pipe_host([helper, "--locale", "en-US"], pulse.client_env()),
        lambda host: eventually(pulse.recording_streams, timeout=15), pulse.recording_streams)


@with_sim
def sim_full_pipe_at_listening(sim, directory):
    full_pipe_at_listening(lambda: full_pipe_host([sim], scenario_env(TALKING, directory)),
                           lambda host: time.sleep(0.5) or True, lambda: [])
    # A run that fails while the host reads nothing ends with status 1.
    failing = {"recognition": [{"at": 0.5, "error": True}]}
    host = full_pipe_host([sim], scenario_env(failing, directory))
    try:
        check(ended_within(host, 0.5 + EXIT_DRAIN + 1.5), "a failed run did not end")
        check(host.process.returncode == 1, f"exit status {host.process.returncode} after an error")
        not_reading_checks(host, lambda: [])
    finally:
        host.kill()


@with_pulse
def real_host_not_reading(helper, pulse):
    """The host reads nothing from "listening" on, while the user speaks, and
    the helper is stopped for a while (SIGSTOP, then SIGCONT). The 60-second
    cap must still end the recording on time, and the helper end by itself
    with the bounded wait for the host: its exit status tells the run's end."""
    with tempfile.TemporaryDirectory() as directory:
        wav = render_sentence(directory)
        host = full_pipe_host([helper, "--locale", "en-US"], pulse.client_env())
        try:
            check(eventually(pulse.recording_streams, timeout=15), "never recorded")
            listening_at = time.monotonic()
            pulse.play(wav)
            host.process.send_signal(signal.SIGSTOP)
            time.sleep(10)
            host.process.send_signal(signal.SIGCONT)
            for _ in range(2):
                pulse.play(wav)
            time.sleep(max(listening_at + 61 - time.monotonic(), 0))
            check(not pulse.recording_streams(), "still recording after the 60-second cap")
            check(ended_within(host, listening_at + 60 + 3 + EXIT_DRAIN + 1 - time.monotonic()),
                  "the helper did not end by itself")
            check(host.process.returncode == 0, f"exit status {host.process.returncode}")
            not_reading_checks(host, pulse.recording_streams)
        finally:
            host.kill()


# ---- standard streams closed at start

def close_fd(fd):
    return lambda: os.close(fd)


def standard_fds(pid):
    return [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in range(3)]


@with_pulse
def real_standard_streams_closed(helper, pulse):
    """A host (or a shell's `<&-`) that starts the helper with a standard
    stream closed. Whatever the helper opens later (libpulse's wake-up pipe)
    must not land there: a closed input is the end of input, a closed output
    or error stream is the null device, and the exit status stays right."""
    host = Host([helper, "--locale", "en-US"], pulse.client_env(), preexec=close_fd(0))
    try:
        messages = host.finish(timeout=5, status=0)
    finally:
        host.kill()
    check(messages[-1] == CANCELLED, f"closed input not taken as its end: {host.lines}")

    for fd in (1, 2):
        host = Host([helper, "--locale", "en-US"], pulse.client_env(), preexec=close_fd(fd))
        try:
            if fd == 2:
                host.wait_for(lambda m: m == LISTENING, timeout=15)
            else:
                check(eventually(pulse.recording_streams, timeout=15), "never recorded")
            fds = standard_fds(host.process.pid)
            check(fds[fd] == "/dev/null", f"fd {fd} closed at start is now {fds[fd]}")
            check(fds[0].startswith("pipe:"), f"standard input is now {fds[0]}")
            host.write(STOP)
            host.finish(timeout=15, status=0)
        finally:
            host.kill()


# ---- an audio server that never answers

class SilentServer:
    """A unix socket that accepts connections and never says a word, as a
    hung or stopped audio server does."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "silent")
        self._socket = socket.socket(socket.AF_UNIX)
        self._socket.bind(self.path)
        self._socket.listen(16)
        self._accepted = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self._accepted.append(self._socket.accept()[0])
            except OSError:
                return

    def close(self):
        self._socket.close()
        for connection in self._accepted:
            connection.close()


class HangingUpServer(SilentServer):
    """A unix socket that reads the client's first bytes and then hangs up,
    as a server that crashes during the handshake does."""

    def _accept(self):
        while True:
            try:
                connection = self._socket.accept()[0]
            except OSError:
                return
            connection.recv(64)
            connection.close()


SOON = 1.5  # seconds within which a command at 0.3 s must have taken effect


def answered_at_once(env, action, wanted_last, status=0):
    """Starts the real helper in `env`, does `action(host)` at 0.3 s and checks
    that the run ends with `wanted_last` within SOON seconds."""
    def run(helper):
        host = Host([helper, "--locale", "en-US"], env)
        try:
            time.sleep(0.3)
            action(host)
            started = time.monotonic()
            messages = host.finish(timeout=10, status=status)
            took = time.monotonic() - started
        finally:
            host.kill()
        check(messages[-1] == wanted_last, f"lines {host.lines}")
        check(took < SOON, f"took {took:.2f} s to end; lines {host.lines}")
    return run


HOST_ACTIONS = [
    (lambda host: host.write(CANCEL), CANCELLED),
    (lambda host: host.write(STOP), {"type": "final", "text": ""}),
    (lambda host: host.close_input(), CANCELLED),
]


NO_MICROPHONE = {"type": "error", "message": "No usable microphone was found."}
MICROPHONE_START_FAILED = {"type": "error", "message": "The microphone could not start. Check its connection and your sound settings."}
# The helper's bounds on a server's answer (5 s) and on taking its audio loop
# back from libpulse (2 s), and a margin for a busy machine.
SERVER_BOUND = 5 + 2 + 3


def real_silent_server(helper, sim, scripts):
    with tempfile.TemporaryDirectory() as directory:
        server = SilentServer(directory)
        try:
            env = dict(os.environ, PULSE_SERVER="unix:" + server.path)
            for action, last in HOST_ACTIONS:
                answered_at_once(env, action, last)(helper)
            # Left alone, the run gives up on the server by itself.
            ends_by_itself(helper, env, MICROPHONE_START_FAILED, SERVER_BOUND)
        finally:
            server.close()


def real_server_hangs_up(helper, sim, scripts):
    with tempfile.TemporaryDirectory() as directory:
        server = HangingUpServer(directory)
        try:
            env = dict(os.environ, PULSE_SERVER="unix:" + server.path)
            ends_by_itself(helper, env, NO_MICROPHONE, SERVER_BOUND)
        finally:
            server.close()


@with_pulse
def real_dictations_at_once(helper, pulse):
    """Two, then five helpers dictate at once on one server: each records,
    each ends with its own final, and no recording is left behind."""
    for count in (2, 5):
        hosts = [Host([helper, "--locale", "en-US"], pulse.client_env()) for _ in range(count)]
        try:
            for host in hosts:
                host.wait_for(lambda m: m == LISTENING, timeout=30)
            check(len(pulse.recording_streams()) == count, f"{count} at once: {pulse.recording_streams()}")
            for host in hosts:
                host.write(STOP)
            for host in hosts:
                messages = host.finish(timeout=15, status=0)
                check(messages[-1]["type"] == "final", f"{count} at once: lines {host.lines}")
        finally:
            for host in hosts:
                host.kill()
        check(not pulse.recording_streams(), f"{count} at once: still recording")


def ends_by_itself(helper, env, wanted_last, within):
    """Starts the real helper in `env` and checks that, with nobody steering
    it, the run ends with `wanted_last` within `within` seconds."""
    host = Host([helper, "--locale", "en-US"], env)
    try:
        started = time.monotonic()
        messages = host.finish(timeout=within + 10, status=1 if wanted_last["type"] == "error" else 0)
        took = time.monotonic() - started
    finally:
        host.kill()
    check(messages[-1] == wanted_last, f"lines {host.lines}")
    check(took < within, f"took {took:.2f} s to end; lines {host.lines}")


def real_client_config_spins(helper, sim, scripts):
    """libpulse reads a client configuration of /dev/zero for ever; the host
    must still be heard."""
    env = dict(os.environ, PULSE_CLIENTCONFIG="/dev/zero")
    for action, last in HOST_ACTIONS:
        answered_at_once(env, action, last)(helper)


# ---- signals

def each_termination_signal(make_host, ready, check_after):
    """Each of the three termination signals, sent once `ready` holds, ends the
    run as a cancel does: the closing "cancelled" and exit status 0."""
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        host = make_host()
        try:
            host.wait_for(ready, timeout=15)
            host.process.send_signal(number)
            messages = host.finish(timeout=10, status=0)
        finally:
            host.kill()
        check_after(number, host, messages)


@with_pulse
def real_signals(helper, pulse):
    def check_after(number, host, messages):
        check(messages[-1] == CANCELLED, f"signal {number}: lines {host.lines}")
        check(not pulse.recording_streams(), f"signal {number}: still recording")

    each_termination_signal(lambda: Host([helper, "--locale", "en-US"], pulse.client_env()),
                            lambda m: m == LISTENING, check_after)


@with_sim
def sim_signals(sim, directory):
    """A signal while a permission prompt is open, before anything listens."""
    def check_after(number, host, messages):
        check(messages == [STARTING, CANCELLED], f"signal {number}: lines {host.lines}")

    each_termination_signal(lambda: sim_host(sim, PROMPT_OPEN, directory),
                            lambda m: m == STARTING, check_after)


def pending_at_start(number):
    """Spawns the helper with `number` blocked and already pending, as a host
    that blocks the termination signals around its spawn and is asked to end
    at that moment: the request is there before the helper's first
    instruction."""
    def preexec():
        signal.pthread_sigmask(signal.SIG_BLOCK, [number])
        os.kill(os.getpid(), number)
    return preexec


def signal_then(wanted_kinds):
    return lambda number, host, messages: check(
        kinds(messages)[-len(wanted_kinds):] == wanted_kinds, f"signal {number}: lines {host.lines}")


def phase_cases(helper, sim, pulse, directory):
    """A termination signal at each phase of a run: (name, make_host, what the
    host waits for, then does before the signal, the kinds the run ends with)."""
    def real(preexec=None):
        return lambda: Host([helper, "--locale", "en-US"], pulse.client_env(), preexec=preexec)

    def simulated(scenario, preexec=None):
        return lambda: Host([sim], scenario_env(scenario, directory), preexec=preexec)

    def nothing(host):
        pass

    def stop_then_stopping(host):
        host.write(STOP)
        host.wait_for(lambda m: m == STOPPING, timeout=10)

    return [
        ("real, pending before the first instruction", real(pending_at_start(signal.SIGTERM)),
         None, nothing, ["cancelled"]),
        ("sim, pending before the first instruction", simulated(TALKING, pending_at_start(signal.SIGHUP)),
         None, nothing, ["cancelled"]),
        ("real, while the model loads", real(), lambda m: m == STARTING, nothing,
         ["starting", "cancelled"]),
        ("sim, in the stop grace", simulated(TALKING), lambda m: m == LISTENING, stop_then_stopping,
         ["stopping", "cancelled"]),
        ("real, two in a row while listening", real(), lambda m: m == LISTENING,
         lambda host: host.process.send_signal(signal.SIGINT), ["listening", "cancelled"]),
    ]


@with_pulse
def real_signal_phases(helper, pulse):
    sim = os.path.join(os.path.dirname(helper), "orlimbo-dictation-sim")
    with tempfile.TemporaryDirectory() as directory:
        for name, make_host, ready, before, wanted in phase_cases(helper, sim, pulse, directory):
            host = make_host()
            try:
                if ready is not None:
                    host.wait_for(ready, timeout=15)
                    before(host)
                    host.process.send_signal(signal.SIGTERM)
                messages = host.finish(timeout=10, status=0)
            finally:
                host.kill()
            check(kinds(messages)[-len(wanted):] == wanted, f"{name}: lines {host.lines}")
            if ready is None:
                check(kinds(messages) == wanted, f"{name}: lines {host.lines}")
            check(not pulse.recording_streams(), f"{name}: still recording")


# ---- standard output that takes nothing

def with_file_size_limit(limit):
    import resource
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def tmpfs_argv(directory, argv):
    """Runs `argv` in a mount namespace of its own with standard output on a
    file of a tmpfs of one page that is full already."""
    mount = os.path.join(directory, "full")
    os.makedirs(mount, exist_ok=True)
    script = ('mount -t tmpfs -o size=4k tmpfs "$0" && head -c 65536 /dev/zero > "$0/fill" 2>/dev/null;'
              ' test -s "$0/fill" && exec "$@" > "$0/out"')
    return ["unshare", "-m", "sh", "-c", script, mount, *argv]


def output_cases(directory):
    """Where standard output goes when the host cannot read it: (name, stdout,
    preexec, argv wrapper)."""
    unwrapped = lambda argv: argv  # noqa: E731
    small = os.path.join(directory, "small")
    return [
        ("/dev/full", "/dev/full", None, unwrapped),
        ("a file past RLIMIT_FSIZE", small, with_file_size_limit(100), unwrapped),
        ("a full tmpfs", None, None, lambda argv: tmpfs_argv(directory, argv)),
    ]


def output_unusable(argv, env, listening, streams, directory):
    """Each run is stopped once it listens and must end on time with status 0,
    nothing on standard error, no signal."""
    if not os.path.exists("/dev/full"):
        raise Skip("no /dev/full here")
    for name, target, preexec, wrap in output_cases(directory):
        if name == "a full tmpfs" and subprocess.run(
                ["unshare", "-m", "mount", "-t", "tmpfs", "tmpfs", "/mnt"], capture_output=True).returncode:
            print(f"{name}: skipped, no private mount here")
            continue
        stdout = open(target, "wb") if target else subprocess.DEVNULL
        try:
            host = Host(wrap(argv), env, preexec=preexec, stdout=stdout)
        finally:
            if target:
                stdout.close()
        try:
            check(listening(), f"{name}: never recorded")
            host.write(STOP)
            messages = host.finish(timeout=3 + EXIT_DRAIN + 5, status=0)
        finally:
            host.kill()
        check(not messages, f"{name}: lines {host.lines}")
        check(not streams(), f"{name}: still recording")


@with_pulse
def real_output_unusable(helper, pulse):
    with tempfile.TemporaryDirectory() as directory:
        output_unusable([helper, "--locale", "en-US"], pulse.client_env(),
                        lambda: eventually(pulse.recording_streams, timeout=15),
                        pulse.recording_streams, directory)


@with_sim
def sim_output_unusable(sim, directory):
    output_unusable([sim], scenario_env(TALKING, directory),
                    lambda: time.sleep(0.5) or True, lambda: [], directory)


@with_pulse
def real_file_size_limit(helper, pulse):
    """Below 64 MiB, libpulse cannot size its shared memory pool; capture must
    still work (or end with the microphone sentence), never die of SIGXFSZ."""
    # ThreadSanitizer's runtime sizes a file of its own before main.
    require_plain_build(helper, "under a file-size limit", runtimes="t")
    with tempfile.TemporaryDirectory() as directory:
        wav = render_sentence(directory)
        for limit in (0, 4096, 1 << 20, 63 << 20):
            host = Host([helper, "--locale", "en-US"], pulse.client_env(),
                        preexec=with_file_size_limit(limit))
            try:
                host.wait_for(lambda m: m == LISTENING or is_closing(m), timeout=15)
                if host.lines and json.loads(host.lines[-1]) == LISTENING:
                    pulse.play(wav)
                    # Words heard: the audio came through.
                    host.wait_for(lambda m: m["type"] == "interim", timeout=30)
                    host.write(STOP)
                messages = host.finish(timeout=15, status=None)
            finally:
                host.kill()
            check(messages[-1]["type"] == "final" and messages[-1]["text"]
                  or messages[-1] == {"type": "error", "message": "No usable microphone was found."},
                  f"limit {limit}: lines {host.lines}")
            check(not pulse.recording_streams(), f"limit {limit}: still recording")


def with_descriptors(limit):
    import resource
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))


@with_pulse
def real_few_descriptors(helper, pulse):
    """With 4 to 8 descriptors the helper cannot have everything it needs; it
    must still end with one closing line and never hang. With 3, the standard
    streams take them all and the system's loader cannot even open the
    helper's libraries: it says so on standard error and exits 127 before the
    helper runs."""
    # UBSan's type checks open files of their own, and report when they cannot.
    require_plain_build(helper, "with a handful of descriptors")
    loader = subprocess.run([helper, "--locale", "en-US"], input=b"", capture_output=True,
                            env=pulse.client_env(), preexec_fn=with_descriptors(3), timeout=15)
    check(loader.returncode == 127 and not loader.stdout, f"3 descriptors: {loader}")
    for limit in range(4, 9):
        host = Host([helper, "--locale", "en-US"], pulse.client_env(), preexec=with_descriptors(limit))
        try:
            time.sleep(0.5)
            host.write(STOP)
            messages = host.finish(timeout=15, status=None)
        finally:
            host.kill()
        check(messages, f"{limit} descriptors: no closing line, exit {host.process.returncode}")
        check(not pulse.recording_streams(), f"{limit} descriptors: still recording")
        print(f"{limit} descriptors: {kinds(messages)}")


# ---- limits: threads that cannot start, tiny stacks, oversized settings

def require_plain_build(binary, reason, runtimes="at"):
    """Sanitizer runtimes reserve terabytes of address space up front and
    multiply the size of every stack frame. `runtimes` names the ones (a for
    ASan, t for TSan) that cannot run the case."""
    if carries_sanitizer(binary, runtimes):
        raise Skip(f"a sanitizer build cannot run {reason}")


def carries_sanitizer(binary, runtimes):
    libraries = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return re.search(rf"lib[{runtimes}]san", libraries) is not None


def with_address_space(limit):
    import resource
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


@with_sim
def sim_threads_refused(sim, directory):
    """Lowers the address-space limit step by step until the helper cannot
    have a thread; every run before that is a whole run, and that one ends
    with the error line instead of an abort."""
    require_plain_build(sim, "under an address-space limit")
    if sys.platform == "darwin":
        raise Skip("macOS does not enforce an address-space limit")
    path = os.path.join(directory, "scenario.json")
    with open(path, "w") as file:
        json.dump({}, file)
    env = dict(os.environ, ORLIMBO_DICTATION_SCENARIO=path)
    for megabytes in range(64, 4, -1):
        host = Host([sim], env, preexec=with_address_space(megabytes << 20))
        try:
            time.sleep(0.2)
            host.write(STOP)
            messages = host.finish(timeout=10, status=None)
        finally:
            host.kill()
        if messages and messages[-1]["type"] == "error":
            check("out of resources" in messages[-1]["message"], f"at {megabytes} MiB: {host.lines}")
            check(host.process.returncode == 1, f"at {megabytes} MiB: exit {host.process.returncode}")
            return
        check(messages and messages[-1]["type"] == "final", f"at {megabytes} MiB: {host.lines}")
    raise Failure("no limit refused a thread")


def refusing_threads(env, allowed):
    """`env` with pthread_create failing after `allowed` threads of the process."""
    shim = os.environ.get("ORLIMBO_REFUSE_THREADS")
    if not shim or not os.path.exists(shim):
        raise Skip("the thread-refusing shim was not built")
    options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return dict(env, LD_PRELOAD=shim, ORLIMBO_THREADS_ALLOWED=str(allowed), ASAN_OPTIONS=options)


OUT_OF_RESOURCES = {"type": "error",
                    "message": "Dictation could not start because the system is out of resources. Try again."}


@with_pulse
def real_threads_refused(helper, pulse):
    """The system refuses every thread past the first few: whichever thread
    that is (the command reader, the audio worker, libpulse's loop, the model
    loader, the recognition), the run ends with the out-of-resources sentence,
    at once and with the microphone released, or runs whole once every thread
    it needs was granted. It never hangs at "starting" nor ignores the host."""
    refused = 0
    for allowed in range(0, 14):
        host = Host([helper, "--locale", "en-US"], refusing_threads(pulse.client_env(), allowed))
        try:
            host.wait_for(lambda m: m == LISTENING or is_closing(m), timeout=15)
            if host.lines and json.loads(host.lines[-1]) == LISTENING:
                host.write(STOP)
            messages = host.finish(timeout=15, status=None)
        finally:
            host.kill()
        check(not pulse.recording_streams(), f"{allowed} threads: still recording")
        if messages[-1] == OUT_OF_RESOURCES:
            refused += 1
            check("listening" not in kinds(messages), f"{allowed} threads: lines {host.lines}")
        else:
            check(messages[-1]["type"] == "final", f"{allowed} threads: lines {host.lines}")
    check(refused > 0, "no run was refused a thread")
    check(messages[-1]["type"] == "final", "even the most threads were not enough")


@with_pulse
def real_tiny_stack(helper, pulse):
    """glibc sizes thread stacks from RLIMIT_STACK; the helper's threads (the
    model loader, the decoder) must not inherit a few kilobytes. Where the
    hard limit allows, the main thread's stack may grow as usual; where it
    does not (32 KB hard), the main thread makes do with it."""
    require_plain_build(helper, "on a stack of a few kilobytes")
    import resource
    _, hard = resource.getrlimit(resource.RLIMIT_STACK)
    # execve allows arguments and environment a quarter of the stack limit.
    env = {"PULSE_SERVER": pulse.client_env()["PULSE_SERVER"]}
    for soft, hard in ((16 << 10, hard), (32 << 10, 32 << 10)):
        host = Host([helper, "--locale", "en-US"], env,
                    preexec=lambda limits=(soft, hard): resource.setrlimit(resource.RLIMIT_STACK, limits))
        try:
            host.wait_for(lambda m: m == LISTENING, timeout=15)
            time.sleep(1)
            host.write(STOP)
            messages = host.finish(timeout=15, status=0)
        finally:
            host.kill()
        check(messages[-1]["type"] == "final", f"stack {soft}/{hard}: lines {host.lines}")


@with_pulse
def real_huge_client_property(helper, pulse):
    """A client property of 64 KiB or more (PULSE_PROP) kept libpulse's loop
    busy with deferred events for ever, so that bounds kept by libpulse's own
    timers never fired: the run must still end, within the helper's bound on
    the server, with an error, and leave no recording behind."""
    for size in (64 << 10, (128 << 10) - 64):
        env = dict(pulse.client_env(), PULSE_PROP="media.name=" + "x" * size)
        host = Host([helper, "--locale", "en-US"], env)
        try:
            started = time.monotonic()
            messages = host.finish(timeout=SERVER_BOUND + 10, status=1)
            took = time.monotonic() - started
        finally:
            host.kill()
        check(messages[-1] in (MICROPHONE_START_FAILED, NO_MICROPHONE), f"{size} bytes: lines {host.lines}")
        check(took < SERVER_BOUND, f"{size} bytes: took {took:.2f} s")
        check(not pulse.recording_streams(), f"{size} bytes: still recording")


@with_pulse
def real_long_server_list(helper, pulse):
    """libpulse aborts on a server list of more than about 10 KB. A status
    probe and a dictation agree on such a list, even when its first entry is
    a server that works."""
    no_microphone = {"type": "error", "message": "No usable microphone was found."}
    for servers in ("a" * 11000, pulse.server + " " + "unix:/nonexistent " * 600):
        env = dict(os.environ, PULSE_SERVER=servers)
        host = Host([helper, "--locale", "en-US"], env)
        try:
            messages = host.finish(timeout=15, status=1)
        finally:
            host.kill()
        check(messages[-1] == no_microphone, f"lines {host.lines}")
        status = subprocess.run([helper, "--status", "--locale", "en-US"], env=env,
                                capture_output=True, timeout=15)
        check(json.loads(status.stdout)["reason"] == no_microphone["message"],
              f"the status disagrees: {status.stdout!r}")


# ---- scenario files that are not files

@with_sim
def sim_scenario_not_a_file(sim, directory):
    fifo = os.path.join(directory, "fifo")
    os.mkfifo(fifo)
    for path in ("/dev/zero", fifo, directory):
        host = Host([sim], dict(os.environ, ORLIMBO_DICTATION_SCENARIO=path))
        try:
            messages = host.finish(timeout=10, status=1)
        finally:
            host.kill()
        check(len(messages) == 1 and messages[0]["type"] == "error", f"{path}: lines {host.lines}")


# ---- a damaged install: the backend module beside a copy of the helper

MODULE = "orlimbo-dictation-backend.so"


def libc_path():
    """A shared object that every process has loaded, without the entry point."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if re.search(r"/libc[.-][^/]*so", path):
                return path
    raise Skip("libc not found in /proc/self/maps")


def write_bytes(data):
    def damage(path):
        with open(path, "wb") as file:
            file.write(data)
    return damage


def garbled_after_header(module):
    """The module's own ELF header followed by as many bytes of noise."""
    return module[:64] + random.Random(23).randbytes(len(module) - 64)


DAMAGED_MODULES = {
    "truncated_4k": lambda module: write_bytes(module[:4 << 10]),
    "truncated_64k": lambda module: write_bytes(module[:64 << 10]),
    "short_by_one": lambda module: write_bytes(module[:-1]),
    "garbage_after_header": lambda module: write_bytes(garbled_after_header(module)),
    "not_a_module": lambda module: write_bytes(b"#!/bin/sh\nexit 0\n"),
    "no_entry_point": lambda module: lambda path: os.symlink(libc_path(), path),
    "fifo": lambda module: os.mkfifo,
    "directory": lambda module: os.mkdir,
}


def copy_of_helper(helper, directory):
    """A copy of the helper alone in `directory`, which it searches for its module."""
    copy = os.path.join(directory, os.path.basename(helper))
    shutil.copy(helper, copy)
    return copy


def status_line(helper, env, trace):
    """The one line of `--status`, checked as every status run must be."""
    try:
        done = subprocess.run(trace.wrap([helper, "--status", "--locale", "en-US"]),
                              stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("--status did not answer within 10 s")
    check(done.returncode == 0 and not done.stderr, f"--status: {done}")
    lines = done.stdout.decode().splitlines()
    check(len(lines) == 1 and is_compact(lines[0]), f"--status printed {lines}")
    trace.check("--status")
    return json.loads(lines[0])


def ends_without_microphone(helper, env, trace):
    """A dictation and the status probe both say there is no microphone."""
    host = Host(trace.wrap([helper, "--locale", "en-US"]), env)
    try:
        messages = host.finish(timeout=10, status=1)
    finally:
        host.kill()
    check(messages == [STARTING, NO_MICROPHONE], f"lines {host.lines}")
    trace.check("the dictation")
    status = status_line(helper, env, trace)
    check(status["available"] is False and status["reason"] == NO_MICROPHONE["message"], f"status {status}")


def damaged_module(name):
    """The module beside the helper, damaged as DAMAGED_MODULES[name] says. An
    audio server answers, so that only the module stands in the way."""
    @with_pulse
    def test(helper, pulse):
        with open(os.path.join(os.path.dirname(helper), MODULE), "rb") as file:
            module = file.read()
        with tempfile.TemporaryDirectory() as directory:
            copy = copy_of_helper(helper, directory)
            DAMAGED_MODULES[name](module)(os.path.join(directory, MODULE))
            ends_without_microphone(copy, desktop_env(pulse, directory), WriteTrace(directory))
    return test


# ---- a damaged install: the speech model, under a mount namespace of its own

MODEL_ROOT = "/usr/share/pocketsphinx/model"
RECOGNITION_FAILED = ("On-device dictation could not recognize speech. "
                      "Check your microphone and your sound settings, then try again.")
NO_RECOGNIZER = "Speech recognition is unavailable for en-US."
# Peak resident memory of a whole dictation; a normal one needs about a tenth.
MOST_MEMORY_KB = 1 << 20


def replaced(make):
    """Removes the file and lets `make(path)` put something else there; the
    file is never changed in place."""
    def damage(path):
        os.unlink(path)
        make(path)
    return damage


def cut_to(size):
    def make(path, original):
        with open(path, "wb") as file:
            file.write(original[:size])
    return make


def rewritten(make):
    def damage(path):
        with open(path, "rb") as file:
            original = file.read()
        os.unlink(path)
        make(path, original)
    return damage


def looping_link(path):
    """Unreadable even for root: opening it fails as a link that points at itself."""
    os.symlink(os.path.basename(path), path)


# The damaged file, under the model root, and the closing error it must give.
DAMAGED_MODELS = {
    "definition_cut_short": ("en-us/en-us/mdef", rewritten(cut_to(100_000)), RECOGNITION_FAILED),
    "weights_cut_short": ("en-us/en-us/sendump", rewritten(cut_to(1024)), RECOGNITION_FAILED),
    "definition_missing": ("en-us/en-us/mdef", os.unlink, RECOGNITION_FAILED),
    "definition_unreadable": ("en-us/en-us/mdef", replaced(looping_link), RECOGNITION_FAILED),
    "definition_fifo": ("en-us/en-us/mdef", replaced(os.mkfifo), RECOGNITION_FAILED),
    "dictionary_directory": ("en-us/cmudict-en-us.dict", replaced(os.mkdir), RECOGNITION_FAILED),
    "language_model_missing": ("en-us/en-us.lm.bin", os.unlink, NO_RECOGNIZER),
}


def require_private_mounts():
    require_tools("unshare", "mount")
    if not os.path.isdir(os.path.join(MODEL_ROOT, "en-us")):
        raise Skip("pocketsphinx-en-us is not installed")
    probe = ["unshare", "-m", "mount", "--bind", MODEL_ROOT, MODEL_ROOT]
    if subprocess.run(probe, capture_output=True).returncode != 0:
        raise Skip("not permitted here: a private mount namespace")


def over_model_root(root, argv):
    """`argv`, run with `root` mounted over the model root in a mount
    namespace of its own: the helper's model root is fixed, and nothing
    outside this process sees the damage."""
    script = f'mount --bind "$1" {MODEL_ROOT} && shift && exec "$@"'
    return ["unshare", "-m", "sh", "-c", script, "sh", root, *argv]


def damaged_model(name):
    """A copy of the installed model, damaged in one file, stands in for it
    while the user speaks: the run ends with one error, never a crash, a hang
    or a transcript made without the model."""
    @with_pulse
    def test(helper, pulse):
        require_private_mounts()
        relative, damage, sentence = DAMAGED_MODELS[name]
        import resource
        with tempfile.TemporaryDirectory() as directory:
            wav = render_sentence(directory)
            root = os.path.join(directory, "model")
            shutil.copytree(MODEL_ROOT, root)
            damage(os.path.join(root, relative))
            trace = WriteTrace(directory)
            host = Host(over_model_root(root, trace.wrap([helper, "--locale", "en-US"])),
                        desktop_env(pulse, directory))
            try:
                host.wait_for(lambda m: m == LISTENING or is_closing(m), timeout=15)
                if host.process.poll() is None:
                    pulse.play(wav)
                    host.write(STOP)
                messages = host.finish(timeout=15, status=1)
            finally:
                host.kill()
            trace.check("the dictation")
        check(messages[-1] == {"type": "error", "message": sentence}, f"lines {host.lines}")
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        check(peak < MOST_MEMORY_KB, f"peak memory {peak} KB")
    return test


# ---- a source far wider than speech, while the model is slow to come

# Every open of the language model waits this long. The loader opens it twice
# (its check, then its read), so words spoken at once wait about twice as long
# for the model: a delay at the file's open, not a damaged or unusual model.
LANGUAGE_MODEL_OPEN_DELAY = 7
# Peak resident memory of that dictation. The model takes about 100 MB; raw
# audio of 32 channels at 384 kHz waiting for it would take about 40 MB a
# second. ThreadSanitizer's shadow of every byte the helper touches about
# triples its peak.
MOST_MEMORY_WIDE_SOURCE_KB = 320 << 10
THREAD_SANITIZER_MEMORY_FACTOR = 3


def slow_language_model(argv):
    """`argv`, with each open of the installed language model delayed."""
    require_tools("strace")
    if subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True).returncode:
        raise Skip("not permitted here: strace")
    path = os.path.join(MODEL_ROOT, "en-us", "en-us.lm.bin")
    if not os.path.exists(path):
        raise Skip("pocketsphinx-en-us is not installed")
    delay = f"delay_enter={LANGUAGE_MODEL_OPEN_DELAY * 1_000_000}"
    return ["strace", "-f", "-qq", "-o", os.devnull, "-P", path, "-e", "trace=open,openat",
            "-e", "inject=open,openat:" + delay, *argv]


def use_wide_source(pulse):
    """Makes a null sink of 32 channels at 384 kHz the default sink, and its
    monitor the default source. The server names its channels itself: front
    and rear channels, then auxiliary ones."""
    env = pulse.client_env()
    subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=orlimbo_wide",
                    "rate=384000", "channels=32", "norewinds=1"],
                   env=env, check=True, capture_output=True, timeout=10)
    for command in (["set-default-sink", "orlimbo_wide"],
                    ["set-default-source", "orlimbo_wide.monitor"]):
        subprocess.run(["pactl", *command], env=env, check=True, timeout=10)


def dictate_while_the_model_is_slow(helper, pulse, directory, hold_the_words):
    """Speaks the sentence as soon as the helper listens, while every open of
    the language model is delayed, and stops; when `hold_the_words`, first
    waits (within bounds) until the interims hold the sentence, as a user
    would wait for the words. Returns the lines and how long the first words
    waited for the model (None when none came)."""
    wav = render_sentence(directory)
    # A process has one tracer: the delay's, so this run is not traced for file writes.
    host = Host(slow_language_model([helper, "--locale", "en-US"]), desktop_env(pulse, directory))
    try:
        host.wait_for(lambda m: m == LISTENING, timeout=15)
        listening_at = time.monotonic()
        pulse.play(wav)
        waited = None
        try:
            host.wait_for(lambda m: m["type"] == "interim", timeout=5 * LANGUAGE_MODEL_OPEN_DELAY)
            waited = time.monotonic() - listening_at
        except Failure:
            if hold_the_words:
                raise
        if hold_the_words:
            host.wait_for(lambda m: m["type"] == "interim" and holds_key_words(m["text"]),
                          timeout=40)
        time.sleep(2)
        host.write(STOP)
        messages = host.finish(timeout=15, status=0)
    finally:
        host.kill()
    return messages, waited


@with_pulse
def real_slow_model(helper, pulse):
    """The user speaks while the model is still loading: the words wait for
    it, and are all in the transcript once it is there."""
    with tempfile.TemporaryDirectory() as directory:
        messages, waited = dictate_while_the_model_is_slow(helper, pulse, directory, True)
    print(f"words waited {waited:.1f} s for the model")
    check(messages[-1]["type"] == "final" and holds_key_words(messages[-1]["text"]),
          f"words lost while the model loaded: {messages}")
    check(not pulse.recording_streams(), "still recording")


@with_pulse
def real_wide_source(helper, pulse):
    """The user speaks into a source of 32 channels at 384 kHz while the model
    is still loading: the audio that waits for it takes bounded memory, and
    the run ends with its final. Neither the transcript nor even its first
    words are required: at 12 million samples a second the audio server
    drops what a busy machine does not take in time, and the helper cannot
    have it back."""
    import resource
    use_wide_source(pulse)
    with tempfile.TemporaryDirectory() as directory:
        messages, waited = dictate_while_the_model_is_slow(helper, pulse, directory, False)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print(f"words waited {waited} s for the model; peak memory {peak} KB")
    most = MOST_MEMORY_WIDE_SOURCE_KB
    if carries_sanitizer(helper, "t"):
        most *= THREAD_SANITIZER_MEMORY_FACTOR
    check(peak < most, f"peak memory {peak} KB, more than {most} KB")
    check(not pulse.recording_streams(), "still recording")
    check(messages[-1]["type"] == "final", f"no final from the wide source: {messages}")


def holds_key_words(text):
    words = re.findall(r"[a-z']+", text.lower())
    return all(word in words for word in KEY_WORDS)


# ---- no network, no socket but the audio server's, no file written

TRACED = "socket,connect,bind,open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2," \
         "unlink,unlinkat,link,linkat,symlink,symlinkat,truncate,memfd_create"
WRITE_FLAGS = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")
SANITIZER_SCRATCH = re.compile(r'"[^"]*/tsan\.rodata\.\d+"')
CHANGES_FILES = re.compile(r"^\d+ +(creat|mkdir|mkdirat|rename|renameat2?|unlink|unlinkat|link|linkat|symlink|symlinkat|truncate)\(")


def require_isolation():
    require_tools("unshare", "strace")
    for probe in (["unshare", "-n", "true"], ["strace", "-o", os.devnull, "true"]):
        if subprocess.run(probe, capture_output=True).returncode != 0:
            raise Skip(f"not permitted here: {' '.join(probe)}")


def trace_problems(trace_path):
    """Every traced call that reaches beyond the audio server's socket: a socket
    of another family, or a file opened for writing or changed."""
    problems = []
    with open(trace_path) as trace:
        for line in trace:
            # ThreadSanitizer's runtime maps a scratch file of its own in TMPDIR, at once unlinked.
            if SANITIZER_SCRATCH.search(line):
                continue
            if re.search(r"\bsocket\(", line) and "AF_UNIX" not in line:
                problems.append(line.strip())
            elif re.search(r"\bopen(at)?\(", line) and WRITE_FLAGS.search(line):
                path = re.search(r'"([^"]*)"', line)
                # The null device and the process's own /proc files are not files
                # of the user's; a failed open wrote nothing.
                if path and (path.group(1) == "/dev/null" or path.group(1).startswith("/proc/self/")
                             or re.search(r"= -1 E", line)):
                    continue
                problems.append(line.strip())
            elif CHANGES_FILES.search(line) and not re.search(r"= -1 E", line):
                problems.append(line.strip())
    return problems


def desktop_env(pulse, directory):
    """The audio client's environment with a desktop session's home, in which
    the audio server made the cookie long ago."""
    home = os.path.join(directory, "home")
    os.makedirs(os.path.join(home, ".config", "pulse"))
    with open(os.path.join(home, ".config", "pulse", "cookie"), "wb") as cookie:
        cookie.write(os.urandom(256))
    env = dict(pulse.client_env(), HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    return env


class WriteTrace:
    """Traces a run for files it opens for writing or changes, where strace is
    there and permitted; elsewhere the run goes untraced."""

    def __init__(self, directory):
        permitted = shutil.which("strace") is not None and subprocess.run(
            ["strace", "-o", os.devnull, "true"], capture_output=True).returncode == 0
        self.path = os.path.join(directory, "trace") if permitted else None

    def wrap(self, argv):
        if self.path is None:
            return argv
        return ["strace", "-f", "-qq", "-o", self.path, "-e", "trace=" + TRACED, *argv]

    def check(self, what):
        if self.path is not None:
            problems = trace_problems(self.path)
            check(not problems, f"{what} wrote files:\n" + "\n".join(problems))


@with_pulse
def offline_dictation(helper, pulse):
    require_isolation()
    with tempfile.TemporaryDirectory() as directory:
        wav = render_sentence(directory)
        env = desktop_env(pulse, directory)
        trace = os.path.join(directory, "trace")
        host = Host(["unshare", "-n", "strace", "-f", "-qq", "-o", trace, "-e", "trace=" + TRACED,
                     helper, "--locale", "en-US"], env)
        try:
            host.wait_for(lambda m: m == LISTENING, timeout=30)
            pulse.play(wav)
            host.wait_for(lambda m: m["type"] == "interim", timeout=30)
            time.sleep(2)
            host.write(STOP)
            messages = host.finish(timeout=20, status=0)
        finally:
            host.kill()
        words = re.findall(r"[a-z']+", messages[-1].get("text", "").lower())
        check(messages[-1]["type"] == "final" and all(w in words for w in KEY_WORDS),
              f"no transcript without a network: {host.lines}")
        problems = trace_problems(trace)
        check(not problems, "reached beyond the audio server:\n" + "\n".join(problems))


@with_pulse
def real_fresh_home(helper, pulse):
    """A home without a PulseAudio cookie: libpulse would make one there, and
    a dictation must leave nothing behind. The run still records."""
    with tempfile.TemporaryDirectory() as home:
        env = dict(pulse.client_env(), HOME=home)
        for name in ("XDG_CONFIG_HOME", "PULSE_COOKIE"):
            env.pop(name, None)
        host = Host([helper, "--locale", "en-US"], env)
        try:
            host.wait_for(lambda m: m == LISTENING, timeout=15)
            host.write(STOP)
            messages = host.finish(timeout=15, status=0)
        finally:
            host.kill()
        check(messages[-1]["type"] == "final", f"lines {host.lines}")
        left = [os.path.join(root, name) for root, dirs, files in os.walk(home) for name in dirs + files]
        check(not left, f"the run left files in the home: {left}")


CASES = {
    "sim_output_closed": sim_output_closed,
    "real_output_closed": real_output_closed,
    "real_sigpipe_while_listening": real_sigpipe_while_listening,
    "sim_flood_then_cancel": sim_flood_then_cancel,
    "sim_flood_of_stops": sim_flood_of_stops,
    "sim_stop_then_garbage": sim_stop_then_garbage,
    "real_stop_and_close_at_once": real_stop_and_close_at_once,
    "microphone_unloaded": microphone_vanishes(unload_microphone),
    "server_killed": microphone_vanishes(kill_server),
    "offline_dictation": offline_dictation,
    "real_fresh_home": real_fresh_home,
    "sim_capture_ends": sim_capture_ends,
    "real_host_not_reading": real_host_not_reading,
    "real_full_pipe_at_listening": real_full_pipe_at_listening,
    "sim_full_pipe_at_listening": sim_full_pipe_at_listening,
    "real_signal_phases": real_signal_phases,
    "real_output_unusable": real_output_unusable,
    "sim_output_unusable": sim_output_unusable,
    "real_file_size_limit": real_file_size_limit,
    "real_few_descriptors": real_few_descriptors,
    "sim_host_not_reading": sim_host_not_reading,
    "real_standard_streams_closed": real_standard_streams_closed,
    "real_silent_server": real_silent_server,
    "real_server_hangs_up": real_server_hangs_up,
    "real_dictations_at_once": real_dictations_at_once,
    "real_client_config_spins": real_client_config_spins,
    "real_signals": real_signals,
    "sim_signals": sim_signals,
    "sim_threads_refused": sim_threads_refused,
    "real_threads_refused": real_threads_refused,
    "real_tiny_stack": real_tiny_stack,
    "real_huge_client_property": real_huge_client_property,
    "real_long_server_list": real_long_server_list,
    "sim_scenario_not_a_file": sim_scenario_not_a_file,
    **{f"damaged_module_{name}": damaged_module(name) for name in DAMAGED_MODULES},
    **{f"damaged_model_{name}": damaged_model(name) for name in DAMAGED_MODELS},
    "real_slow_model": real_slow_model,
    "real_wide_source": real_wide_source,
}


def main(argv):
    if len(argv) != 5 or argv[4] not in CASES:
        print(__doc__ + "cases: " + ", ".join(CASES))
        return 2
    helper, sim, scripts, case = argv[1:]
    return run_case(lambda: CASES[case](helper, sim, scripts))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
