"""The monitor on real streams: window results through a real NTRIP caster equal the offline
analysis of the same epochs, alarms and outages as the events of a stream, and bad sources
reported without a crash or a hang."""

import datetime
import json
import math
import subprocess
import sys
import threading
import time

import pytest

from conftest import REPO_ROOT, rtklib_caster
from vardoln_tools.judge import assessment, settings
from vardoln_tools.monitor import Monitor, StreamSpec, live
from vardoln_tools.tables import rtcm

STREAM = "rtcm/rtklib/testglo.rtcm3"  # 2009-12-18 23:07:00 to 23:10:05 GPS time, 1 Hz
STREAM_DAY = datetime.date(2009, 12, 18)
STREAM_WEEK = 1562
UNIX_MS_AT_GPS_EPOCH = 315_964_800_000


def offline_window(data, start_ms, end_ms):
    """What `analyze --from --to` shows for a window: the whole stream read once (with every
    ephemeris it carries), the window's epochs cut from it, judged."""
    whole = rtcm.read(data, gps_week=STREAM_WEEK)
    part = whole.between((start_ms + UNIX_MS_AT_GPS_EPOCH) * 1_000_000, (end_ms + UNIX_MS_AT_GPS_EPOCH) * 1_000_000)
    judged = assessment.assess(part, config=settings.analysis_config(), detector=settings.DetectorSettings())
    return judged.verdicts(), judged.quality.grade, [event.as_dict() for event in judged.events]


def gps_ms(text):
    when = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    return live.gps_ms_of(when)


def from_gps_epoch(data, when):
    """The stream from the first GPS MSM (types 1074 to 1077, sent first in each epoch of these
    streams) of the epoch at `when` (GPS time)."""
    time_of_week_ms = (live.gps_ms_of(when.replace(tzinfo=datetime.timezone.utc))) % live.WEEK_MS
    at = 0
    while at + 6 <= len(data):
        if data[at] != 0xD3:
            at += 1
            continue
        length = int.from_bytes(data[at + 1:at + 3]) & 0x3FF
        head = int.from_bytes(data[at + 3:at + 10])  # type (12 bits), station (12), time of week (30)
        if 1074 <= head >> 44 <= 1077 and (head >> 2) & 0x3FFFFFFF == time_of_week_ms:
            return data[at:]
        at += length + 6
    raise AssertionError(f"no GPS MSM at {when}")


def run_until(monitor, done, timeout_s):
    """The monitor's events, read on a thread until `done(monitor)` holds, then stopped."""
    events = []
    thread = threading.Thread(target=lambda: events.extend(monitor.events()), daemon=True)
    thread.start()
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline and not done(monitor):
        time.sleep(0.05)
    monitor.stop()
    thread.join(30)
    assert not thread.is_alive()
    return events


def test_windows_through_a_real_caster_equal_the_offline_analysis(plain_file, tmp_path):
    from vardoln_tools import _native

    data = plain_file(STREAM).read_bytes()
    # Every window judged with all the stream's ephemerides, as the offline reading has them (the
    # monitor alone would use those received so far).
    nav = tmp_path / "stream.nav"
    nav.write_text(_native.write_rinex_nav(rtcm.read(data, gps_week=STREAM_WEEK).native))
    with rtklib_caster(data, repeat=False) as (port, _, listening):
        monitor = Monitor([StreamSpec("GLO1", f"ntrip://user:pass@127.0.0.1:{port}/MOUNT")], window_s=60.0,
                          date=STREAM_DAY, nav_paths=[str(nav)])

        def done(monitor):
            [(_, status, _)] = monitor.statuses()
            if status.get("skipped_bytes", 0) > 0:  # connected: the caster's zero bytes arrive
                listening.set()
            return status.get("epochs", 0) >= 186

        events = run_until(monitor, done, 60)
    windows = [event for event in events if event["kind"] == "window"]
    assert [(window["start"], window["epochs"], window["partial"]) for window in windows] == [
        ("2009-12-18T23:07:00.000Z", 60, False), ("2009-12-18T23:08:00.000Z", 60, False),
        ("2009-12-18T23:09:00.000Z", 60, False), ("2009-12-18T23:10:00.000Z", 6, True)]
    for window in windows:
        verdicts, grade, found = offline_window(data, gps_ms(window["start"]), gps_ms(window["end"]))
        assert (window["verdicts"], window["grade"], window["events"]) == (verdicts, grade, found)
        assert window["stream"] == "GLO1"
    assert not [event for event in events if event["kind"] in ("alarm", "error")]


def test_bad_sources_are_reported_and_end(tmp_path, plain_file):
    data = plain_file(STREAM).read_bytes()
    # Cut frames, flipped bits and random bytes: counted and passed over, the rest judged.
    damaged = bytearray(data)
    for at in range(100, len(damaged), 997):
        damaged[at] ^= 0x40
    noisy = tmp_path / "noisy.rtcm3"
    noisy.write_bytes(bytes(range(256)) * 10 + bytes(damaged[: len(damaged) // 2]) + b"\xd3\x03\xff" + bytes(damaged))
    with rtklib_caster(data) as (port, _, listening):
        listening.set()
        monitor = Monitor([StreamSpec("noisy", str(noisy)),
                           StreamSpec("wrong", f"ntrip://user:pass@127.0.0.1:{port}/NOPE"),
                           StreamSpec("refused", f"ntrip://user:nope@127.0.0.1:{port}/MOUNT")],
                          window_s=60.0, date=STREAM_DAY)
        events = run_until(monitor, lambda monitor: all(feed.ended for _, _, feed in monitor.statuses()), 60)
    errors = {event["stream"]: event["message"] for event in events if event["kind"] == "error"}
    assert "does not serve mountpoint 'NOPE'" in errors["wrong"]
    assert "refused the credentials" in errors["refused"]
    [(_, status, _)] = [entry for entry in monitor.statuses() if entry[0] == "noisy"]
    assert status["bad_frames"] > 0 and status["skipped_bytes"] > 2560
    # Half way through, the stream runs back in time: the epochs it repeats are left out.
    assert 0 < status["epochs"] < 186
    assert any(event["kind"] == "window" and event["stream"] == "noisy" for event in events)


def test_the_command_prints_a_line_per_event_and_writes_them_as_json_lines(tmp_path, plain_file, capsys):
    from vardoln_tools import commands

    path = plain_file(STREAM)
    events = tmp_path / "events.jsonl"
    hook = tmp_path / "hook.jsonl"
    code = commands.main(["monitor", str(path), "--date", "2009-12-18", "--window", "2", "--events", str(events),
                          "--on-event", f"cat >> {hook}; echo >> {hook}"])
    out, err = capsys.readouterr()
    assert (code, err) == (0, "")
    lines = out.splitlines()
    assert lines[0].startswith("testglo.rtcm3  window 2009-12-18T23:06:00.000Z .. 2009-12-18T23:08:00.000Z (partial): "
                               "60 epochs, grade ")
    assert len(lines) == 3 and "23:10:00.000Z .. 2009-12-18T23:12:00.000Z (partial): 6 epochs" in lines[2]
    written = [json.loads(line) for line in events.read_text().splitlines()]
    assert [event["epochs"] for event in written] == [60, 120, 6]
    assert not hook.exists()  # no alarm, no outage


@pytest.mark.parametrize("relative, day", [("gnss-converters/missing-beidou-STR17.rtcm3", "2018/07/18"),
                                           ("gnss-converters/dropped-packets-STR24.rtcm3", "2018/07/12")])
def test_real_streams_through_the_caster_equal_analyze_on_rinex_another_tool_made(relative, day, tmp_path, capsys):
    from vardoln_tools import commands

    from conftest import require_real_file

    path = require_real_file(f"rtcm/{relative}")
    obs, nav = tmp_path / "stream.obs", tmp_path / "stream.nav"
    # RTKLIB's converter, from the same package as the caster.
    subprocess.run(["convbin", "-r", "rtcm3", "-tr", f"{day} 00:00:00", "-v", "3.04", "-od", "-os", "-o", str(obs),
                    "-n", str(nav), str(path)], check=True, capture_output=True)
    # It leaves out a stream's first epochs (here up to three) before it writes any: the caster
    # is sent the stream from the first epoch it wrote.
    first = next(line for line in obs.read_text().splitlines() if line.startswith(">"))
    data = from_gps_epoch(path.read_bytes(), datetime.datetime.strptime(first[2:21], "%Y %m %d %H %M %S"))
    with rtklib_caster(data, repeat=False, pause_s=0.002) as (port, _, listening):
        monitor = Monitor([StreamSpec("STA", f"ntrip://user:pass@127.0.0.1:{port}/MOUNT")], window_s=300.0,
                          nav_paths=[str(nav)], date=datetime.date.fromisoformat(day.replace("/", "-")))
        sent = rtcm.read(data, gps_week=live.gps_ms_of(datetime.datetime.fromisoformat(
            day.replace("/", "-") + "T12:00:00+00:00")) // live.WEEK_MS)

        def done(monitor):
            [(_, status, _)] = monitor.statuses()
            if status.get("skipped_bytes", 0) > 0:
                listening.set()
            return status.get("epochs", 0) >= sent.native.obs.num_epochs

        events = run_until(monitor, done, 120)
    windows = [event for event in events if event["kind"] == "window"]
    assert sum(window["epochs"] for window in windows) == sent.native.obs.num_epochs
    for window in windows:
        summary = tmp_path / "summary.json"
        code = commands.main(["analyze", str(obs), "--nav", str(nav), "--from", window["start"], "--to", window["end"],
                              "--summary-json", str(summary)])
        capsys.readouterr()
        assert code == 0
        record = json.loads(summary.read_text())
        assert window["verdicts"] == record["verdicts"], window["start"]
        assert window["grade"] == record["quality"]["grade"], window["start"]
        shown = [(event["type"], event["start"], event["end"], event["satellites"]) for event in window["events"]]
        assert shown == [(event["type"], event["start"], event["end"], event["satellites"])
                         for event in record["events"]]


@pytest.mark.parametrize("relative, first, last", [
    ("gnss-converters/week-rollover-STR17.rtcm3", "2018-07-14T23:50:18.000Z", "2018-07-15T00:09:03.000Z"),
    # This stream opens inside the epoch of 23:50:09 (its GLONASS, Galileo, QZSS and BeiDou
    # messages, as pyrtcm reads their times too); its first GPS message is of 23:50:10.
    ("gnss-converters/week-rollover-STR24.rtcm3", "2018-07-14T23:50:09.000Z", "2018-07-15T00:09:02.000Z")])
def test_streams_across_the_gps_week_change_are_dated_on_both_sides(relative, first, last):
    from conftest import require_real_file

    path = require_real_file(f"rtcm/{relative}")
    monitor = Monitor([StreamSpec("STA", str(path))], date=datetime.date(2018, 7, 14))
    windows = [event for event in monitor.events() if event["kind"] == "window"]
    assert [window["start"] for window in windows] == ["2018-07-14T23:45:00.000Z", "2018-07-15T00:00:00.000Z"]
    assert (windows[0]["first"], windows[-1]["last"]) == (first, last)
    assert all(window["verdicts"] is not None for window in windows)


SAMPLE_OBS = REPO_ROOT / "samples" / "SEPT265G.21O"  # 2021-09-22 06:30:00 to 06:35:59, 1 Hz, G E J
SAMPLE_NAV = REPO_ROOT / "samples" / "SEPT2650.21P"


def rewrite_cn0(text, change):
    """RINEX 3 observation text with every C/N0 value v of a satellite, code and epoch replaced by
    change(satellite, code, epoch, v)."""
    codes, system, epoch, out = {}, None, None, []
    lines = iter(text.splitlines(keepends=True))
    for line in lines:
        out.append(line)
        if line[60:].startswith("SYS / # / OBS TYPES"):
            system = line[0] if line[0] != " " else system
            codes.setdefault(system, []).extend(line[7:58].split())
        if line[60:].startswith("END OF HEADER"):
            break
    for line in lines:
        if line.startswith(">"):
            epoch = datetime.datetime(*map(int, line[2:19].split()), int(float(line[19:29])))
            out.append(line)
            continue
        body = line.rstrip("\n").ljust(3 + 16 * len(codes[line[0]]))
        for index, code in enumerate(codes[line[0]]):
            start = 3 + 16 * index
            if code.startswith("S") and body[start:start + 14].strip():
                value = change(line[:3], code, epoch, float(body[start:start + 14]))
                body = body[:start] + f"{value:14.3f}" + body[start + 14:]
        out.append(body.rstrip() + "\n")
    return "".join(out)


def analyze_window(obs, nav, window, tmp_path):
    """What `analyze --from --to` shows for a window's span of a file: verdicts, grade, events."""
    from vardoln_tools import commands

    summary = tmp_path / "summary.json"
    assert commands.main(["analyze", str(obs), "--nav", str(nav), "--from", window["start"], "--to", window["end"],
                          "--summary-json", str(summary)]) == 0
    record = json.loads(summary.read_text())
    return record["verdicts"], record["quality"]["grade"], record["events"]


def test_a_recording_encoded_and_served_by_the_caster_is_judged_as_analyze_judges_it(tmp_path, capsys):
    from vardoln_tools import commands

    stream = tmp_path / "sept.rtcm3"
    assert commands.main(["rtcm", str(SAMPLE_OBS), "--nav", str(SAMPLE_NAV), "--msm", "4", "-o", str(stream)]) == 0
    # MSM4 sends whole dB-Hz, rounded half away from zero: the source with its C/N0 rounded so.
    rounded = tmp_path / "rounded.rnx"
    rounded.write_text(rewrite_cn0(SAMPLE_OBS.read_text(), lambda sat, code, epoch, value: math.floor(value + 0.5)))
    written = tmp_path / "rinex"
    with rtklib_caster(stream.read_bytes(), repeat=False, pause_s=0.002) as (port, _, listening):
        monitor = Monitor([StreamSpec("SEPT", f"ntrip://user:pass@127.0.0.1:{port}/MOUNT")], window_s=120.0,
                          nav_paths=[str(SAMPLE_NAV)], date=datetime.date(2021, 9, 22), rinex_dir=str(written))

        def done(monitor):
            [(_, status, _)] = monitor.statuses()
            if status.get("skipped_bytes", 0) > 0:
                listening.set()
            return status.get("epochs", 0) >= 360

        events = run_until(monitor, done, 60)
    capsys.readouterr()
    windows = [event for event in events if event["kind"] == "window"]
    assert [(window["start"], window["epochs"]) for window in windows] == [
        ("2021-09-22T06:30:00.000Z", 120), ("2021-09-22T06:32:00.000Z", 120), ("2021-09-22T06:34:00.000Z", 120)]
    [hourly] = sorted(written.glob("SEPT_*_01H_MO.rnx"))
    for window in windows:
        shown = (window["verdicts"], window["grade"], window["events"])
        assert shown == analyze_window(hourly, SAMPLE_NAV, window, tmp_path), window["start"]
        assert shown[::2] == analyze_window(rounded, SAMPLE_NAV, window, tmp_path)[::2], window["start"]


def test_an_episode_injected_into_a_real_recording_raises_one_alarm_at_its_first_epoch(tmp_path):
    from vardoln_tools import _native

    onset = datetime.datetime(2021, 9, 22, 6, 32)
    text = SAMPLE_OBS.read_text()
    # Every L1-band signal of every satellite 10 dB down for three minutes.
    injected = rewrite_cn0(text, lambda sat, code, epoch, value: value - 10.0 if (
        _native.band(sat[0], code, 3.04) == "L1" and onset <= epoch < onset + datetime.timedelta(minutes=3)) else value)
    results = {}
    for name, content in (("untouched", text), ("injected", injected)):
        stream = tmp_path / f"{name}.rtcm3"
        stream.write_bytes(_native.write_rtcm((f"{name}.rnx", content.encode()), 7))
        monitor = Monitor([StreamSpec(name, str(stream))], window_s=360.0, nav_paths=[str(SAMPLE_NAV)],
                          date=datetime.date(2021, 9, 22))
        results[name] = list(monitor.events())
    assert not [event for event in results["untouched"] if event["kind"] == "alarm"]
    [untouched_window] = [event for event in results["untouched"] if event["kind"] == "window"]
    assert untouched_window["verdicts"]["jamming"] == "not detected"

    alarms = [event for event in results["injected"] if event["kind"] == "alarm"]
    assert [(alarm["state"], alarm["type"], alarm["epoch"]) for alarm in alarms] == [
        ("start", "jamming", "2021-09-22T06:32:00.000Z"), ("end", "jamming", "2021-09-22T06:34:59.000Z")]
    # The source itself has a few short dips of its own in L2 inside the three minutes, which join
    # the run; the drop is the injected one.
    assert alarms[0]["bands"][0] == "L1" and alarms[0]["drop_db"] == pytest.approx(10.0, abs=1.0)
    [window] = [event for event in results["injected"] if event["kind"] == "window"]
    assert window["verdicts"]["jamming"].startswith("DETECTED")
    assert [event["type"] for event in window["events"]] == ["jamming"]


def test_a_caster_that_wants_the_rovers_position_gets_the_tables_then_the_streams(plain_file):
    from test_ntrip import SmallCaster

    caster = SmallCaster(plain_file(STREAM).read_bytes())  # NTRIP 2.0, chunked, ends each stream
    try:
        monitor = Monitor([StreamSpec("LIVE", f"ntrip://127.0.0.1:{caster.port}/LIVE")], date=STREAM_DAY)
        requests = lambda: [text for text in caster.requests if text.startswith("GET /LIVE ")]  # noqa: E731
        events = run_until(monitor, lambda monitor: len(requests()) >= 2, 30)
    finally:
        caster.close()
    first, again = requests()[:2]
    # Before the stream said where it is, the source table's position (55.0 N, 12.0 E) ...
    assert "Ntrip-GGA: $GPGGA," in first and ",5500.00000,N,01200.00000,E," in first
    # ... and on the next connection the stream's own antenna position (its 1005).
    [(_, status, _)] = monitor.statuses()
    latitude, longitude, _ = status["geodetic"]
    assert f",{int(latitude):02d}{(latitude % 1) * 60:08.5f},N," in again
    assert [event["kind"] for event in events if event["kind"] == "connection"][:1] == ["connection"]


def test_streams_named_in_a_sources_file_and_standard_input_are_monitored_together(tmp_path, plain_file):
    path = plain_file(STREAM)
    sources = tmp_path / "streams.txt"
    sources.write_text(f"# station source\nGLO1 {path}\nGLO2 -\n")
    events = tmp_path / "events.jsonl"
    done = subprocess.run([sys.executable, "-m", "vardoln_tools", "monitor", "--sources", str(sources), "--date",
                           "2009-12-18", "--window", "2", "--events", str(events)],
                          input=path.read_bytes(), capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    written = [json.loads(line) for line in events.read_text().splitlines()]
    by_stream = {name: [event["epochs"] for event in written if event["stream"] == name] for name in ("GLO1", "GLO2")}
    assert by_stream == {"GLO1": [60, 120, 6], "GLO2": [60, 120, 6]}


def test_rtcm_read_gives_a_streams_epochs_as_the_observation_tables(plain_file):
    from vardoln_tools import load_observations
    from vardoln_tools import rtcm as public

    path = plain_file(STREAM)
    frame = public.read(path, gps_week=STREAM_WEEK)
    assert frame.equals(load_observations(rtcm.read(path, gps_week=STREAM_WEEK)))
    cn0 = frame[frame.code.astype(str).str.startswith("S")]
    assert frame.time.nunique() == 186 and len(cn0) > 0
    assert ((cn0.value * 4) % 1 == 0).all()  # the legacy messages' quarter dB-Hz


def test_a_file_replayed_in_real_time_takes_its_recorded_span(tmp_path):
    import time

    from vardoln_tools import _native

    # Six epochs at 1 Hz: five seconds of stream time.
    text = _native.write_rinex_obs(_native.load(str(SAMPLE_OBS)), first=0, last=5, date="20261209 000000 UTC")
    stream = tmp_path / "six.rtcm3"
    stream.write_bytes(_native.write_rtcm(("six.rnx", text.encode()), 7))
    spans = {}
    for rate in ("max", "realtime"):
        start = time.monotonic()
        [window] = [event for event in Monitor([StreamSpec("S", str(stream))], rate=rate,
                                               date=datetime.date(2021, 9, 22)).events() if event["kind"] == "window"]
        spans[rate] = time.monotonic() - start
        assert window["epochs"] == 6
    assert spans["realtime"] >= 4.5 and spans["max"] < spans["realtime"] - 2.0
