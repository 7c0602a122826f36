"""Shared fixtures: the real recordings, and a writer of synthetic files (their text comes from
rinex_text)."""

import contextlib
import gzip
import os
import shutil
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

REPO_ROOT = Path(__file__).resolve().parents[2]
SHARED_DATA = REPO_ROOT.parent / "shared" / "data"
BUNDLED_DATA = REPO_ROOT / "tests" / "data" / "real"


def full_data_directories():
    """The directories that may hold the whole set of real recordings, in the order searched:
    $VARDOLN_TEST_DATA, then ../shared/data unless VARDOLN_NO_SHARED_DATA is set (to test as a
    clone without it would)."""
    directories = []
    if os.environ.get("VARDOLN_TEST_DATA"):
        directories.append(Path(os.environ["VARDOLN_TEST_DATA"]))
    if not os.environ.get("VARDOLN_NO_SHARED_DATA"):
        directories.append(SHARED_DATA)
    return directories


def real_file(relative):
    """A real recording by its path under the shared data folder, or None: from the full data
    directories, else the copy bundled in tests/data/real, plain or gzip-compressed (NAME.gz; the
    readers recognise gzip by content)."""
    for directory in full_data_directories():
        if (directory / relative).is_file():
            return directory / relative
    for candidate in (BUNDLED_DATA / relative, BUNDLED_DATA / f"{relative}.gz"):
        if candidate.is_file():
            return candidate
    return None


@pytest.fixture(scope="session")
def shared_data():
    """The directory of the whole set of real recordings, for tests that walk all of it; they skip
    on a clone without it. Tests that name their files use shared_file."""
    for directory in full_data_directories():
        if directory.is_dir():
            return directory
    pytest.skip("the full set of real recordings is not present")


def require_real_file(relative):
    """real_file(relative), skipping the test when that one file is nowhere."""
    path = real_file(relative)
    if path is None:
        pytest.skip(f"{relative} not present")
    return path


@pytest.fixture
def shared_file():
    """require_real_file as a fixture: shared_file("nav/SEPT2650.21P") is the path of that recording."""
    return require_real_file


@pytest.fixture
def plain_file(tmp_path):
    """shared_file, always as the plain text under the file's own name: where only the bundle's
    gzip-compressed NAME.gz holds it, that is expanded to tmp_path/plain/<relative>."""

    def plain(relative):
        path = require_real_file(relative)
        if path.name == Path(relative).name:
            return path
        target = tmp_path / "plain" / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(gzip.decompress(path.read_bytes()))
        return target

    return plain


@pytest.fixture
def write_rinex(tmp_path):
    """Writes lines (or text) to tmp_path/<name> and returns the path."""

    def write(lines, name="test.rnx"):
        path = tmp_path / name
        text = lines if isinstance(lines, str) else "\n".join(lines) + "\n"
        path.write_bytes(text.encode("latin-1"))
        return path

    return write


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def rtklib_caster(data, repeat=True, pause_s=0.01):
    """RTKLIB's str2str as an NTRIP 1.0 caster on loopback serving `data` (over and over, as a
    live stream never ends, or once) at ntrip://user:pass@127.0.0.1:PORT/MOUNT; yields (PORT, the
    caster's process, an Event). The data start when the test sets the event (a caster relays to
    the clients connected at the time); until then a few zero bytes go out now and then, which
    any RTCM reader passes over, so that a client can tell it is connected."""
    if shutil.which("str2str") is None:
        pytest.fail("str2str is missing: the setup installs Debian's rtklib package (scripts/apt-packages.txt)")
    feed = socket.create_server(("127.0.0.1", 0))
    port = free_port()
    # The caster is a program of its own: none of this process's preloads (the sanitizer run's).
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    process = subprocess.Popen(["str2str", "-in", f"tcpcli://127.0.0.1:{feed.getsockname()[1]}",
                                "-out", f"ntripc://user:pass@:{port}/MOUNT"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    feed.settimeout(20)
    connection, _ = feed.accept()
    stop = threading.Event()
    listening = threading.Event()

    def send():
        while not listening.wait(0.05) and not stop.is_set():
            try:
                connection.sendall(bytes(8))
            except OSError:
                return
        while not stop.is_set():
            for at in range(0, len(data), 4000):
                if stop.is_set():
                    return
                try:
                    connection.sendall(data[at:at + 4000])
                except OSError:
                    return
                time.sleep(pause_s)
            if not repeat:
                return

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:  # the caster listens once it is up
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    try:
        yield port, process, listening
    finally:
        stop.set()
        process.kill()
        process.wait()
        connection.close()
        feed.close()


def browser_environment():
    """The environment for a browser started by a test: without the sanitizer runtime that the
    sanitized test stage preloads into every process (a browser does not start under it)."""
    return {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
