"""Stream sources against real casters on loopback: RTKLIB's str2str as an NTRIP 1.0 caster serving
a real RTCM 3 recording, and a small NTRIP 2.0 caster written here (chunked HTTP/1.1, a source table
that wants the rover's position). The bytes arrive as sent; a wrong mountpoint, refused credentials
and a lost caster give one clear line or a reconnect, never a hang."""

import datetime
import os
import shutil
import socket
import subprocess
import threading
import time

import pytest

from conftest import free_port, rtklib_caster
from vardoln_tools.sources import ntrip

STREAM = "rtcm/rtklib/testglo.rtcm3"


@pytest.fixture
def caster(shared_file):
    """str2str serving the recording at ntrip://user:pass@127.0.0.1:PORT/MOUNT, fed by the test."""
    data = shared_file(STREAM).read_bytes()
    with rtklib_caster(data) as (port, process, listening):
        listening.set()
        yield port, data, process


def take(chunks, count):
    received = b""
    for chunk in chunks:
        received += chunk
        if len(received) >= count:
            return received
    return received


@pytest.mark.parametrize("version", [1, 2])
def test_a_real_caster_relays_the_stream_and_refuses_clearly(caster, version):
    port, data, _ = caster
    good = ntrip.parse_source(f"ntrip://user:pass@127.0.0.1:{port}/MOUNT").ntrip
    received = take(ntrip.connect(good, version, timeout=5), 20_000)
    assert len(received) >= 20_000 and received[:10_000] in data + data  # a stretch of the stream, unchanged

    wrong = ntrip.NtripAddress("127.0.0.1", port, "NOPE", "user", "pass")
    with pytest.raises(ntrip.NtripError, match=r"does not serve mountpoint 'NOPE' .*mountpoints: MOUNT"):
        take(ntrip.connect(wrong, version, timeout=5), 1)
    refused = ntrip.NtripAddress("127.0.0.1", port, "MOUNT", "user", "wrong")
    with pytest.raises(ntrip.NtripError, match="refused the credentials"):
        take(ntrip.connect(refused, version, timeout=5), 1)


def test_a_lost_caster_is_reported_and_tried_again_with_growing_pauses(caster):
    port, _, process = caster
    source = ntrip.parse_source(f"ntrip://user:pass@127.0.0.1:{port}/MOUNT")
    waits = []
    events = ntrip.stream(source, timeout=2, sleep=waits.append)
    assert take((event for event in events if isinstance(event, bytes)), 5_000)
    process.kill()
    process.wait()
    notes = []
    for event in events:
        if isinstance(event, ntrip.Disconnected):
            notes.append(event)
        if len(notes) == 3:
            break
    assert [note.wait_s for note in notes] == list(ntrip.BACKOFF_S[:3])
    assert waits == list(ntrip.BACKOFF_S[:2])  # the third pause follows the note just read
    assert "cannot connect" in notes[-1].reason


class SmallCaster:
    """An NTRIP 2.0 caster on loopback: a source table whose mountpoint wants a GGA sentence, and the
    payload in chunks whose size lines and data are cut across sends."""

    def __init__(self, payload):
        self.payload = payload
        self.requests = []
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                request = b""
                while b"\r\n\r\n" not in request:
                    request += connection.recv(4096)
                self.requests.append(request.decode("latin-1"))
                if request.startswith(b"GET / "):
                    table = "STR;LIVE;Live;RTCM 3.3;1077(1);2;GPS;NET;DNK;55.0;12.0;1;0;caster;none;B;N;9600;\r\n"
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\n"
                                       + table.encode() + b"ENDSOURCETABLE\r\n")
                    continue
                body = b""
                for at in range(0, len(self.payload), 700):
                    piece = self.payload[at:at + 700]
                    body += f"{len(piece):x}\r\n".encode() + piece + b"\r\n"
                body += b"0\r\n\r\n"
                try:
                    connection.sendall(b"HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n")
                    for at in range(0, len(body), 333):  # cut anywhere: inside size lines and data alike
                        connection.sendall(body[at:at + 333])
                        time.sleep(0.001)
                except OSError:  # the client went away
                    continue

    def close(self):
        self.server.close()


def test_ntrip2_chunked_stream_with_the_rovers_position(shared_file):
    payload = shared_file(STREAM).read_bytes()
    caster = SmallCaster(payload)
    try:
        address = ntrip.NtripAddress("127.0.0.1", caster.port, "LIVE")
        assert ntrip.needs_gga(address, timeout=5)
        gga = ntrip.gga_sentence(55.6, 12.45, 40.0, datetime.datetime(2026, 12, 9, 14, 3, 7))
        received = b""
        with pytest.raises(ntrip.StreamLost, match="ended the stream"):
            for chunk in ntrip.connect(address, 2, gga, timeout=5):
                received += chunk
        assert received == payload
        [request] = [text for text in caster.requests if text.startswith("GET /LIVE ")]
        assert "Ntrip-Version: Ntrip/2.0" in request and f"Ntrip-GGA: {gga.strip()}" in request
    finally:
        caster.close()


def test_source_addresses_and_gga():
    source = ntrip.parse_source("ntrip://me:se%40cret@caster.example:2102/MOUNT1")
    assert source.ntrip == ntrip.NtripAddress("caster.example", 2102, "MOUNT1", "me", "se@cret")
    assert source.text == "ntrip://me@caster.example:2102/MOUNT1"  # no password in messages
    assert ntrip.parse_source("ntrip://caster.example/M").ntrip.port == ntrip.DEFAULT_PORT
    assert (ntrip.parse_source("tcp://127.0.0.1:5000").kind, ntrip.parse_source("-").kind,
            ntrip.parse_source("day.rtcm3").kind) == ("tcp", "stdin", "file")
    for bad in ("ntrip://caster.example/", "ntrip://h:99999/M", "tcp://host", "udp://host:1"):
        with pytest.raises(ValueError, match=bad.split("/")[0]):
            ntrip.parse_source(bad)
    sentence = ntrip.gga_sentence(-33.8688, 151.2093, 58.0, datetime.datetime(2026, 1, 2, 3, 4, 5))
    body, checksum = sentence[1:].strip().split("*")
    assert body.startswith("GPGGA,030405.00,3352.12800,S,15112.55800,E,1,")
    expected = 0
    for character in body.encode():
        expected ^= character
    assert int(checksum, 16) == expected
