"""Stream sources: NTRIP 1.0 and 2.0 clients, a TCP client, files and standard input.

A source is named by one text: `ntrip://[user[:password]@]host[:port]/MOUNTPOINT`, `tcp://host:port`,
a file path, or `-` for standard input. `stream()` yields the bytes of an NTRIP or TCP source as they
arrive and, when the connection is lost, a `Disconnected` note before it tries again after a
growing pause; a failure that trying again cannot mend (an unknown mountpoint, refused credentials,
a server that is no caster) raises `NtripError` with one clear line. Everything read from the
network is bounded: the answer's header lines, a source table, a chunk-size line.
"""

from __future__ import annotations

import base64
import datetime
import socket
import time
import urllib.parse
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import Literal

from .._version import __version__

DEFAULT_PORT = 2101
AGENT = f"NTRIP vardoln_tools/{__version__}"
MAX_HEADER_BYTES = 16 * 1024
MAX_SOURCE_TABLE_BYTES = 1024 * 1024
MAX_CHUNK_LINE_BYTES = 64
READ_BYTES = 64 * 1024
# Pauses before each new attempt after a lost connection, in seconds; the last one repeats.
BACKOFF_S = (1.0, 2.0, 4.0, 8.0, 16.0, 30.0, 60.0)


class NtripError(Exception):
    """A failure that trying again would not mend; the message is one line naming the source."""


class StreamLost(Exception):
    """The connection could not be made, was closed, or stalled: worth trying again."""


@dataclass(frozen=True)
class NtripAddress:
    host: str
    port: int
    mountpoint: str
    user: str | None = None
    password: str | None = None

    def text(self) -> str:
        """The address as given, without the password."""
        user = f"{self.user}@" if self.user else ""
        return f"ntrip://{user}{self.host}:{self.port}/{self.mountpoint}"


@dataclass(frozen=True)
class Source:
    kind: Literal["ntrip", "tcp", "file", "stdin"]
    text: str  # as shown in messages (no password)
    ntrip: NtripAddress | None = None
    host: str = ""
    port: int = 0
    path: str = ""


def parse_source(text: str) -> Source:
    """The source named by `text`; ValueError with a line saying what is wrong."""
    if text == "-":
        return Source("stdin", "-")
    if text.startswith("ntrip://"):
        parts = urllib.parse.urlsplit(text)
        mountpoint = parts.path.lstrip("/")
        if not parts.hostname or not mountpoint or "/" in mountpoint:
            raise ValueError(f"{text}: expected ntrip://[user[:password]@]host[:port]/MOUNTPOINT")
        try:
            port = parts.port or DEFAULT_PORT
        except ValueError:
            raise ValueError(f"{text}: the port is not a number from 1 to 65535") from None
        address = NtripAddress(parts.hostname, port, urllib.parse.unquote(mountpoint),
                               None if parts.username is None else urllib.parse.unquote(parts.username),
                               None if parts.password is None else urllib.parse.unquote(parts.password))
        return Source("ntrip", address.text(), ntrip=address, host=address.host, port=address.port)
    if text.startswith("tcp://"):
        parts = urllib.parse.urlsplit(text)
        try:
            tcp_port = parts.port
        except ValueError:
            tcp_port = None
        if not parts.hostname or tcp_port is None or parts.path not in ("", "/"):
            raise ValueError(f"{text}: expected tcp://host:port")
        return Source("tcp", text, host=parts.hostname, port=tcp_port)
    if "://" in text:
        raise ValueError(f"{text}: unknown kind of source (ntrip://, tcp://, a file or - for standard input)")
    return Source("file", text, path=text)


# ---------------------------------------------------------------------------------------------------
# NMEA GGA, for casters that want the rover's position

def gga_sentence(latitude: float, longitude: float, height: float, when: datetime.datetime) -> str:
    """A GGA sentence (with its checksum and CR LF) placing the receiver at latitude and longitude in
    degrees and `height` metres, at the UTC time `when`: what a network caster needs to pick its
    nearest station."""
    if not (-90.0 <= latitude <= 90.0 and -180.0 <= longitude <= 180.0):
        raise ValueError(f"latitude {latitude} or longitude {longitude} out of range")

    def angle(value: float, degree_digits: int) -> str:
        degrees = int(abs(value))
        minutes = (abs(value) - degrees) * 60.0
        if round(minutes, 5) >= 60.0:  # 59.999999 minutes written as 60.00000
            degrees, minutes = degrees + 1, 0.0
        return f"{degrees:0{degree_digits}d}{minutes:08.5f}"

    body = (f"GPGGA,{when:%H%M%S}.00,{angle(latitude, 2)},{'N' if latitude >= 0 else 'S'},"
            f"{angle(longitude, 3)},{'E' if longitude >= 0 else 'W'},1,10,1.0,{height:.3f},M,0.000,M,,")
    checksum = 0
    for character in body.encode("ascii"):
        checksum ^= character
    return f"${body}*{checksum:02X}\r\n"


# ---------------------------------------------------------------------------------------------------
# Source tables

@dataclass(frozen=True)
class Mountpoint:
    name: str
    format: str
    needs_gga: bool  # the caster wants the rover's position (NMEA field 1)
    latitude: float | None = None  # the stream's position as the table gives it, degrees
    longitude: float | None = None


def _degrees(fields: list[str], index: int, limit: float) -> float | None:
    try:
        value = float(fields[index])
    except (IndexError, ValueError):
        return None
    return value if -limit <= value <= limit else None


def parse_source_table(text: str) -> list[Mountpoint]:
    """The STR records of a source table: name, format, whether a GGA sentence is wanted and the
    stream's position."""
    mountpoints = []
    for line in text.splitlines():
        fields = line.split(";")
        if fields[0] != "STR" or len(fields) < 2 or not fields[1]:
            continue
        mountpoints.append(Mountpoint(fields[1], fields[3] if len(fields) > 3 else "",
                                      len(fields) > 11 and fields[11].strip() == "1",
                                      _degrees(fields, 9, 90.0), _degrees(fields, 10, 360.0)))
    return mountpoints


# ---------------------------------------------------------------------------------------------------
# The connection

class _Dechunker:
    """The body of an HTTP/1.1 chunked answer, fed in pieces of any size."""

    def __init__(self) -> None:
        self._line = b""
        self._left = 0  # bytes of the current chunk still to come
        self._after = 0  # CR LF after a chunk still to skip
        self.ended = False

    def feed(self, data: bytes) -> bytes:
        out = bytearray()
        at = 0
        while at < len(data) and not self.ended:
            if self._left:
                take = min(self._left, len(data) - at)
                out += data[at:at + take]
                at += take
                self._left -= take
                if not self._left:
                    self._after = 2
            elif self._after:
                skip = min(self._after, len(data) - at)
                at += skip
                self._after -= skip
            else:
                end = data.find(b"\n", at)
                piece = data[at:] if end < 0 else data[at:end]
                self._line += piece
                if len(self._line) > MAX_CHUNK_LINE_BYTES:
                    raise StreamLost("a chunk-size line longer than any caster writes")
                if end < 0:
                    break
                at = end + 1
                size_text = self._line.split(b";")[0].strip()
                self._line = b""
                try:
                    self._left = int(size_text, 16)
                except ValueError:
                    raise StreamLost(f"a chunk size that is no number: {size_text[:20]!r}") from None
                if self._left == 0:
                    self.ended = True
        return bytes(out)


def request_text(address: NtripAddress, version: int, gga: str | None = None) -> bytes:
    """The request of an NTRIP `version` (1 or 2) client for the mountpoint."""
    path = "/" + urllib.parse.quote(address.mountpoint)
    lines = [f"GET {path} HTTP/1.1" if version == 2 else f"GET {path} HTTP/1.0", f"User-Agent: {AGENT}"]
    if version == 2:
        lines += [f"Host: {address.host}:{address.port}", "Ntrip-Version: Ntrip/2.0", "Connection: close"]
    if address.user is not None:
        credentials = f"{address.user}:{address.password or ''}".encode()
        lines.append(f"Authorization: Basic {base64.b64encode(credentials).decode('ascii')}")
    if gga is not None and version == 2:
        lines.append(f"Ntrip-GGA: {gga.strip()}")
    text = "\r\n".join(lines) + "\r\n\r\n"
    if gga is not None and version == 1:
        text += gga  # an NTRIP 1.0 caster reads the sentence after the request
    return text.encode("ascii")


def _open(host: str, port: int, timeout: float) -> socket.socket:
    try:
        return socket.create_connection((host, port), timeout=timeout)
    except OSError as error:
        raise StreamLost(f"cannot connect to {host}:{port}: {error.strerror or error}") from None


def _receive(connection: socket.socket) -> bytes:
    try:
        return connection.recv(READ_BYTES)
    except socket.timeout:
        raise StreamLost("no data for the timeout") from None
    except OSError as error:
        raise StreamLost(str(error.strerror or error)) from None


def _read_head(connection: socket.socket, source: str) -> tuple[list[bytes], bytes]:
    """The answer's status and header lines, and the bytes read past them."""
    data = b""
    while True:
        for marker in (b"\r\n\r\n", b"\n\n"):
            end = data.find(marker)
            if end >= 0:
                return data[:end].splitlines(), data[end + len(marker):]
        # An NTRIP 1.0 caster sends "ICY 200 OK" and then the data, without a blank line.
        if data.startswith(b"ICY 200 OK") and b"\n" in data:
            first, rest = data.split(b"\n", 1)
            return [first.rstrip(b"\r")], rest
        if len(data) > MAX_HEADER_BYTES:
            raise NtripError(f"{source}: not an NTRIP caster (no end of its answer's header)")
        piece = _receive(connection)
        if not piece:
            if not data:
                raise StreamLost("the caster closed the connection without an answer")
            if data.startswith((b"HTTP/", b"ICY ", b"SOURCETABLE ")):  # a refusal closed after its status
                return data.splitlines(), b""
            raise NtripError(f"{source}: not an NTRIP caster (answered {data[:60]!r})")
        data += piece


def _read_rest(connection: socket.socket, data: bytes, limit: int) -> bytes:
    while len(data) < limit:
        try:
            piece = connection.recv(READ_BYTES)
        except OSError:
            break
        if not piece:
            break
        data += piece
    return data[:limit]


def connect(address: NtripAddress, version: int = 2, gga: str | None = None,
            timeout: float = 10.0) -> Iterator[bytes]:
    """The stream of one mountpoint, as it arrives; StreamLost when the connection ends or stalls
    for `timeout` seconds, NtripError for an answer that no retry changes."""
    source = address.text()
    connection = _open(address.host, address.port, timeout)
    with connection:
        try:
            connection.sendall(request_text(address, version, gga))
        except OSError as error:
            raise StreamLost(f"cannot send the request: {error.strerror or error}") from None
        head, rest = _read_head(connection, source)
        status = head[0].decode("latin-1").strip() if head else ""
        headers = {}
        for line in head[1:]:
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        words = status.split()
        code = words[1] if len(words) > 1 else ""
        if status.startswith("SOURCETABLE") or "sourcetable" in headers.get("content-type", ""):
            table = parse_source_table(_read_rest(connection, rest, MAX_SOURCE_TABLE_BYTES).decode("latin-1"))
            served = ", ".join(entry.name for entry in table[:20]) or "none"
            raise NtripError(f"{source}: the caster does not serve mountpoint {address.mountpoint!r} "
                             f"(it answered with its source table; mountpoints: {served})")
        if code == "401":
            raise NtripError(f"{source}: the caster refused the credentials" if address.user is not None
                             else f"{source}: the caster wants credentials (ntrip://user:password@...)")
        if code == "404":
            raise NtripError(f"{source}: the caster does not serve mountpoint {address.mountpoint!r}")
        if code != "200":
            raise NtripError(f"{source}: the caster answered {status[:80]!r}")
        chunked = "chunked" in headers.get("transfer-encoding", "").lower()
        body = _Dechunker() if chunked else None
        while True:
            data = body.feed(rest) if body is not None else rest
            if data:
                yield data
            if body is not None and body.ended:
                raise StreamLost("the caster ended the stream")
            rest = _receive(connection)
            if not rest:
                raise StreamLost("the caster closed the connection")


def connect_tcp(host: str, port: int, timeout: float = 10.0) -> Iterator[bytes]:
    """The bytes a TCP server sends, as they arrive (StreamLost when it closes or stalls)."""
    connection = _open(host, port, timeout)
    with connection:
        while True:
            data = _receive(connection)
            if not data:
                raise StreamLost(f"{host}:{port} closed the connection")
            yield data


def mountpoint_entry(address: NtripAddress, timeout: float = 10.0) -> Mountpoint | None:
    """The caster's source-table record of the mountpoint, or None when it lists none."""
    table_address = NtripAddress(address.host, address.port, "", address.user, address.password)
    connection = _open(address.host, address.port, timeout)
    with connection:
        try:
            connection.sendall(request_text(table_address, 1))
        except OSError as error:
            raise StreamLost(f"cannot send the request: {error.strerror or error}") from None
        head, rest = _read_head(connection, address.text())
        text = _read_rest(connection, rest, MAX_SOURCE_TABLE_BYTES).decode("latin-1")
    return next((entry for entry in parse_source_table(text) if entry.name == address.mountpoint), None)


def needs_gga(address: NtripAddress, timeout: float = 10.0) -> bool:
    """Whether the caster's source table marks the mountpoint as wanting the rover's position."""
    entry = mountpoint_entry(address, timeout)
    return entry is not None and entry.needs_gga


@dataclass(frozen=True)
class Disconnected:
    """The connection of a source was lost; the next attempt follows after `wait_s` seconds."""

    reason: str
    wait_s: float


def stream(source: Source, gga: str | Callable[[], str | None] | None = None, version: int = 2,
           timeout: float = 10.0, sleep: Callable[[float], None] = time.sleep) -> Iterator[bytes | Disconnected]:
    """The bytes of an NTRIP or TCP source for as long as the caller reads, connecting again after
    each loss with growing pauses (reset once data arrive again); a Disconnected note precedes each
    pause. NtripError ends it. `gga` is the sentence to send, or a function asked for it at each
    connection (the position may become known while the stream runs)."""
    attempt = 0
    while True:
        try:
            if source.kind == "ntrip":
                assert source.ntrip is not None
                chunks = connect(source.ntrip, version, gga() if callable(gga) else gga, timeout)
            elif source.kind == "tcp":
                chunks = connect_tcp(source.host, source.port, timeout)
            else:
                raise ValueError(f"{source.text}: not a network source")
            for chunk in chunks:
                attempt = 0
                yield chunk
        except StreamLost as lost:
            wait = BACKOFF_S[min(attempt, len(BACKOFF_S) - 1)]
            attempt += 1
            yield Disconnected(str(lost), wait)
            sleep(wait)
