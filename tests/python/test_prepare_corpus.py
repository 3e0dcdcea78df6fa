"""scripts/prepare_corpus on small trees and lists made with sox."""
import os
import pty
import shutil
import signal
import subprocess
import time
import wave

import numpy as np
import pytest

from conftest import SOURCE, program

SCRIPT = os.path.join(SOURCE, "scripts", "prepare_corpus")


def sox(*args):
    subprocess.run(["sox", *args], check=True, stderr=subprocess.DEVNULL)


def prepare(*args, cwd=None, stderr=subprocess.PIPE):
    return subprocess.run([SCRIPT, *map(str, args)], cwd=cwd, stdout=subprocess.PIPE, stderr=stderr, text=True)


def table(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    assert lines[-1] == ""
    return [line.split("\t") for line in lines[:-1]]


def tables(dest):
    """The folder of a run's tables, beside DEST."""
    return dest.parent / (dest.name + ".tables")


def pcm(path):
    """(rate, samples) of a file that must be 16-bit mono PCM WAVE."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE" and int.from_bytes(data[20:22], "little") == 1
    with wave.open(str(path), "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2
        return w.getframerate(), np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


@pytest.fixture
def mixed_tree(tmp_path):
    """FLAC, 24-bit stereo 44.1 kHz, float, 8-bit, a file already in the
    target format, a broken file and a text file, under hostile names."""
    src = tmp_path / "src"
    for name in ("ann lee", "bob", ".carl", "-dora", "e\tf\ng"):
        os.makedirs(src / name)
    sox("-n", "-r", "44100", "-c", "1", "-b", "16", src / "ann lee" / "one.flac", "synth", "1.5", "sine", "220")
    sox("-n", "-r", "44100", "-c", "2", "-b", "24", src / "ann lee" / "two three.wav", "synth", "0.8", "sine", "300",
        "sine", "500")
    sox("-n", "-r", "22050", "-c", "1", "-e", "floating-point", "-b", "32", src / "bob" / "-x.wav", "synth", "0.5",
        "sine", "180")
    sox("-n", "-r", "16000", "-c", "1", "-b", "16", src / "bob" / "ready.wav", "synth", "0.25", "sine", "140")
    sox("-n", "-r", "8000", "-c", "1", "-b", "8", src / ".carl" / "$(touch pwned).wav", "synth", "0.4", "sine", "250")
    os.makedirs(src / "-dora" / "session 1")
    sox("-n", "-r", "48000", "-c", "1", "-b", "16", src / "-dora" / "session 1" / "a.aiff", "synth", "0.3", "sine", "90")
    sox("-n", "-r", "16000", "-c", "1", "-b", "16", src / "-dora" / "a b.wav", "synth", "0.2", "sine", "90")
    sox("-n", "-r", "16000", "-c", "1", "-b", "16", src / "-dora" / "a_b.wav", "synth", "0.2", "sine", "95")
    sox("-n", "-r", "16000", "-c", "1", "-b", "16", src / "e\tf\ng" / "n.wav", "synth", "0.2", "sine", "95")
    open(src / "bob" / "broken.flac", "wb").write(b"fLaC this is not a stream")
    open(src / "bob" / "notes.txt", "w").write("not audio\n")
    return tmp_path


def test_mixed_tree_gives_the_layout_the_manifest_and_the_failures(mixed_tree):
    done = prepare("src", "out", cwd=mixed_tree)
    assert done.returncode == 1, done.stderr
    out = mixed_tree / "out"
    assert not os.path.exists(mixed_tree / "pwned") and not os.path.exists(out / "pwned")
    expected = {("ann_lee", "one.wav"): ("src/ann lee/one.flac", 1.5),
                ("ann_lee", "two_three.wav"): ("src/ann lee/two three.wav", 0.8),
                ("bob", "_x.wav"): ("src/bob/-x.wav", 0.5),
                ("bob", "ready.wav"): ("src/bob/ready.wav", 0.25),
                ("_carl", "__touch_pwned_.wav"): ("src/.carl/$(touch pwned).wav", 0.4),
                ("_dora", "session_1_a.wav"): ("src/-dora/session 1/a.aiff", 0.3),
                ("_dora", "a_b.wav"): ("src/-dora/a_b.wav", 0.2),
                ("_dora", "a_b_2.wav"): ("src/-dora/a b.wav", 0.2),
                ("e_f_g", "n.wav"): ("src/e\\tf\\ng/n.wav", 0.2)}
    rows = table(tables(out) / "manifest.tsv")
    assert rows[0] == ["source", "speaker", "utterance", "duration_s", "converted"]
    got = {(r[1], r[2]): (r[0], float(r[3])) for r in rows[1:]}
    assert got.keys() == expected.keys()
    for key, (source, seconds) in expected.items():
        assert got[key][0] == source and abs(got[key][1] - seconds) < 0.002, key
        rate, samples = pcm(out / key[0] / key[1])
        assert rate == 16000 and abs(samples.size / rate - seconds) < 0.002
    converted = {(r[1], r[2]): r[4] for r in rows[1:]}
    assert converted[("bob", "ready.wav")] == "none"
    assert "2 channels mixed to 1" in converted[("ann_lee", "two_three.wav")]
    assert "44100 Hz to 16000 Hz" in converted[("ann_lee", "two_three.wav")]
    assert "24-bit" in converted[("ann_lee", "two_three.wav")]
    # The tables lie beside DEST, where no program takes them for a speaker.
    assert sorted(os.listdir(out)) == ["_carl", "_dora", "ann_lee", "bob", "e_f_g"]
    assert sorted(os.listdir(tables(out))) == ["failed.tsv", "manifest.tsv", "names.tsv"]
    assert not [f for _, _, files in os.walk(out) for f in files if f.startswith(".")]

    failed = table(tables(out) / "failed.tsv")
    assert failed[0] == ["source", "reason"]
    assert sorted(r[0] for r in failed[1:]) == ["src/bob/broken.flac", "src/bob/notes.txt"]
    assert done.stderr.count("cannot read") == 2 and "src/bob/broken.flac" in done.stderr
    assert "files done" not in done.stderr  # not a terminal
    names = table(tables(out) / "names.tsv")
    assert names[0] == ["kind", "source_name", "name"]
    assert sorted(map(tuple, names[1:])) == sorted([
        ("speaker", ".carl", "_carl"), ("speaker", "-dora", "_dora"), ("speaker", "ann lee", "ann_lee"),
        ("speaker", "e\\tf\\ng", "e_f_g"), ("utterance", "$(touch pwned).wav", "__touch_pwned_.wav"),
        ("utterance", "-x.wav", "_x.wav"), ("utterance", "a b.wav", "a_b_2.wav"),
        ("utterance", "session 1/a.aiff", "session_1_a.wav"), ("utterance", "two three.wav", "two_three.wav")])

    # The programs read the result as a corpus.
    pitch = subprocess.run([program("redarazeruva"), str(out), str(mixed_tree / "pitch")], stdout=subprocess.PIPE,
                           text=True)
    assert pitch.returncode == 0 and "Pitch Extraction is Done for all Speakers" in pitch.stdout
    assert "Skipping" not in pitch.stdout


@pytest.mark.parametrize("channel,loud", [("left", 0), ("right", 1), ("mix", None)])
def test_channel_and_rate(tmp_path, channel, loud):
    os.makedirs(tmp_path / "src" / "s")
    # Left a tone, right silent: the channel asked is the one written.
    sox("-n", "-r", "44100", "-c", "2", "-b", "16", tmp_path / "src" / "s" / "t.wav", "synth", "0.5", "sine", "300",
        "sine", "300", "remix", "1", "2v0")
    done = prepare("src", "out", "--rate", "8000", "--channel", channel, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    rate, samples = pcm(tmp_path / "out" / "s" / "t.wav")
    assert rate == 8000 and samples.size == 4000
    rms = np.sqrt(np.mean(samples.astype(float) ** 2))
    if loud == 0:
        assert rms > 10000
    elif loud == 1:
        assert rms < 2  # the dither of the source's silent channel
    else:
        assert 5000 < rms < 15000


@pytest.mark.parametrize("channel", ["mix", "left", "right"])
def test_one_sox_run_per_file_and_mono_files_keep_their_one_channel(tmp_path, channel):
    """Every file is converted by one sox run that also reports its header;
    only the right channel of a mono file takes a second run. A mono file
    comes out as its samples whatever channel is asked."""
    src = tmp_path / "src" / "s"
    os.makedirs(src)
    sox("-n", "-r", "16000", "-c", "1", "-b", "16", src / "mono.wav", "synth", "0.3", "sine", "300")
    sox("-n", "-r", "44100", "-c", "1", "-b", "24", src / "mono44.flac", "synth", "0.3", "sine", "310")
    sox("-n", "-r", "44100", "-c", "2", "-b", "16", src / "stereo.flac", "synth", "0.3", "sine", "300", "sine", "300",
        "remix", "1", "2v0.5")
    log = tmp_path / "sox.log"
    wrapper = tmp_path / "bin" / "sox"
    os.makedirs(wrapper.parent)
    wrapper.write_text(f'#!/bin/sh\necho "$1" >> "{log}"\nexec "{shutil.which("sox")}" "$@"\n')
    wrapper.chmod(0o755)
    env = dict(os.environ, PATH=f"{wrapper.parent}:{os.environ['PATH']}")
    done = subprocess.run([SCRIPT, "--channel", channel, "src", "out"], cwd=tmp_path, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr
    runs = log.read_text().split()
    assert runs.count("-h") == 1 and "--i" not in runs  # the list of types, then conversions only
    assert len(runs) - 1 == (5 if channel == "right" else 3)
    rate, samples = pcm(tmp_path / "out" / "s" / "mono.wav")
    with wave.open(str(src / "mono.wav"), "rb") as w:
        assert rate == 16000 and samples.tobytes() == w.readframes(w.getnframes())
    converted = {r[2]: r[4] for r in table(tmp_path / "out.tables" / "manifest.tsv")[1:]}
    assert converted["mono.wav"] == "none"
    assert converted["mono44.wav"] == "44100 Hz to 16000 Hz; flac (24-bit FLAC) to 16-bit PCM WAVE"
    picked = {"mix": "2 channels mixed to 1", "left": "left channel of 2", "right": "right channel of 2"}[channel]
    assert converted["stereo.wav"] == f"{picked}; 44100 Hz to 16000 Hz; flac (16-bit FLAC) to 16-bit PCM WAVE"
    loud = np.sqrt(np.mean(pcm(tmp_path / "out" / "s" / "stereo.wav")[1].astype(float) ** 2))
    assert {"mix": 0.75, "left": 1.0, "right": 0.5}[channel] == pytest.approx(loud / (32767 / np.sqrt(2)), abs=0.03)


def test_names_cannot_pose_as_the_header_sox_reports(tmp_path):
    """A name holding characters that split lines in some readings (file and
    group separators, a Unicode line separator) or a line end, followed by
    header text: the manifest tells what the file is."""
    src = tmp_path / "src" / "s"
    os.makedirs(src)
    names = ["a\x1cSample Rate    : 8000\x1c.wav", "b\u2028Channels       : 2\u2028.wav",
             "c\nSample Rate    : 8000\n.wav"]
    for name in names:
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", src / name, "synth", "0.2", "sine", "200")
    done = prepare("src", "out", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    rows = table(tmp_path / "out.tables" / "manifest.tsv")[1:]
    assert len(rows) == 3 and [r[4] for r in rows] == ["none"] * 3


def test_kaldi_lists(tmp_path):
    os.makedirs(tmp_path / "audio")
    for utt, f0 in (("u1", 200), ("u2", 220), ("u3", 240)):
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", tmp_path / "audio" / f"{utt}.flac", "synth", "0.3", "sine",
            str(f0))
    open(tmp_path / "wav.scp", "w").write(
        "spk1-u1 audio/u1.flac\n"
        f"spk1-u2 {tmp_path}/audio/u2.flac\n"
        "spk2-u3 audio/u3.flac\n"
        "spk2-u4 touch pwned |\n"
        "spk3-u5 audio/missing.flac\n"
        "spk1-u1 audio/u3.flac\n"
        "lost audio/u3.flac\n")
    open(tmp_path / "utt2spk", "w").write("spk1-u1 spk1\nspk1-u2 spk1\nspk2-u3 spk$2\nspk2-u4 spk2\nspk3-u5 spk3\n")
    done = prepare(tmp_path, tmp_path / "out", "--wav-scp", tmp_path / "wav.scp", "--utt2spk", tmp_path / "utt2spk",
                   cwd=tmp_path / "audio")
    assert done.returncode == 1, done.stderr
    assert not os.path.exists(tmp_path / "pwned") and not os.path.exists(tmp_path / "audio" / "pwned")
    rows = table(tmp_path / "out.tables" / "manifest.tsv")[1:]
    assert sorted((r[1], r[2]) for r in rows) == [("spk1", "spk1-u1.wav"), ("spk1", "spk1-u2.wav"),
                                                       ("spk_2", "spk2-u3.wav")]
    reasons = {r[0].split()[0]: r[1] for r in table(tmp_path / "out.tables" / "failed.tsv")[1:]}
    assert set(reasons) == {"spk2-u4", "spk3-u5", "spk1-u1", "lost"}
    assert "not run" in reasons["spk2-u4"] and "more than once" in reasons["spk1-u1"]
    assert "utt2spk" in reasons["lost"]
    assert sorted(os.listdir(tmp_path / "out")) == ["spk1", "spk_2"]
    assert table(tmp_path / "out.tables" / "names.tsv")[1:] == [["speaker", "spk$2", "spk_2"]]


def test_progress_on_a_terminal_only(tmp_path):
    os.makedirs(tmp_path / "src" / "s")
    for i in range(3):
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", tmp_path / "src" / "s" / f"{i}.wav", "synth", "0.1", "sine", "99")
    main, other = pty.openpty()
    try:
        done = prepare("src", "out", cwd=tmp_path, stderr=other)
        os.close(other)
        other = None
        shown = b""
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(main)
        if other is not None:
            os.close(other)
    assert done.returncode == 0
    assert b"3 of 3 files done" in shown
    assert done.stdout == "3 of 3 files converted into out\n"


def test_refusals(tmp_path):
    os.makedirs(tmp_path / "src" / "s")
    os.makedirs(tmp_path / "full")
    open(tmp_path / "full" / "x", "w").write("x")
    os.makedirs(tmp_path / "taken.tables")
    open(tmp_path / "taken.tables" / "manifest.tsv", "w").write("x")
    cases = [(["src", "full"], "not an empty folder"), (["nowhere", "out"], "not a folder"),
             (["src", "src/s/out"], "inside SOURCE"), (["src", "out", "--rate", "44100"], "invalid choice"),
             (["src", "out", "--wav-scp", "x"], "go together"), (["src"], "required"),
             (["src", "taken"], "the tables' folder taken.tables exists and is not an empty folder")]
    for args, message in cases:
        done = prepare(*args, cwd=tmp_path)
        assert done.returncode == 2 and message in done.stderr, (args, done.stderr)
    assert os.listdir(tmp_path / "full") == ["x"] and not os.path.exists(tmp_path / "out")
    assert os.listdir(tmp_path / "taken.tables") == ["manifest.tsv"]


def test_names_that_are_not_utf8_or_collide(tmp_path):
    src = os.fsencode(str(tmp_path / "src"))
    for speaker in (b"\xff\xfe", b"a b", b"a_b"):
        os.makedirs(os.path.join(src, speaker))
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", os.path.join(src, speaker, b"\xe9t\xe9.wav"), "synth", "0.1",
            "sine", "99")
    done = prepare("src", "out", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(tmp_path / "out")) == ["__", "a_b", "a_b_2"]
    for speaker in ("__", "a_b", "a_b_2"):
        assert os.listdir(tmp_path / "out" / speaker) == ["_t_.wav"]
    names = table(tmp_path / "out.tables" / "names.tsv")[1:]
    assert ["speaker", "\\xff\\xfe", "__"] in names and ["speaker", "a b", "a_b_2"] in names
    assert ["utterance", "\\xe9t\\xe9.wav", "_t_.wav"] in names
    sources = sorted(r[0] for r in table(tmp_path / "out.tables" / "manifest.tsv")[1:])
    assert sources == sorted(["src/a b/\\xe9t\\xe9.wav", "src/a_b/\\xe9t\\xe9.wav", "src/\\xff\\xfe/\\xe9t\\xe9.wav"])


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
@pytest.mark.parametrize("to_group", [False, True])
def test_a_stop_signal_finishes_the_files_begun_and_writes_no_table(tmp_path, sig, to_group):
    """The signal to the script alone, or (as Ctrl-C on a terminal sends
    it) to its whole process group: the sox runs under way finish their
    files either way."""
    os.makedirs(tmp_path / "src" / "s")
    for i in range(40):
        sox("-n", "-r", "44100", "-c", "2", "-b", "16", tmp_path / "src" / "s" / f"{i:02d}.flac", "synth", "1",
            "sine", str(100 + i))
    run = subprocess.Popen([SCRIPT, "-j", "1", "src", "out"], cwd=tmp_path, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, start_new_session=to_group)
    out = tmp_path / "out" / "s"
    while run.poll() is None and not (out.is_dir() and any(n.endswith(".wav") for n in os.listdir(out))):
        time.sleep(0.005)
    if to_group:
        os.killpg(run.pid, sig)
    else:
        run.send_signal(sig)
    stdout, stderr = run.communicate()
    assert run.returncode == 128 + sig and stderr == "prepare_corpus: stopped: no manifest written\n"
    names = os.listdir(out)
    assert 0 < len(names) < 40 and all(n.endswith(".wav") and not n.startswith(".") for n in names)
    assert sorted(os.listdir(tmp_path / "out")) == ["s"] and not os.path.exists(tmp_path / "out.tables")
    for name in names:
        assert pcm(out / name)[1].size == 16000  # whole files only


def logged_sox(tmp_path):
    """An environment whose sox logs its first argument to tmp_path/sox.log."""
    log = tmp_path / "sox.log"
    wrapper = tmp_path / "bin" / "sox"
    os.makedirs(wrapper.parent, exist_ok=True)
    wrapper.write_text(f'#!/bin/sh\necho "$1" >> "{log}"\nexec "{shutil.which("sox")}" "$@"\n')
    wrapper.chmod(0o755)
    return dict(os.environ, PATH=f"{wrapper.parent}:{os.environ['PATH']}"), log


def test_help_does_nothing_else_and_unknown_options_are_refused_first(tmp_path):
    os.makedirs(tmp_path / "src" / "s")
    sox("-n", "-r", "16000", "-c", "1", "-b", "16", tmp_path / "src" / "s" / "a.wav", "synth", "0.1", "sine", "99")
    env, log = logged_sox(tmp_path)
    for flag in ("-h", "--help"):
        for args in ([flag], ["src", "out", flag]):
            done = subprocess.run([SCRIPT, *args], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
            assert done.returncode == 0 and done.stderr == "", (args, done.stderr)
            # The usage says where everything goes.
            for text in ("usage: prepare_corpus", "DEST.tables", "test_and_unknown", "--flat", "Exit status"):
                assert text in done.stdout, text
    # A misspelt or shortened option, or a word too many, is refused before
    # sox is asked anything or DEST is made.
    for args in (["--bogus", "src", "out"], ["src", "out", "extra"], ["--rat", "8000", "src", "out"],
                 ["src", "out", "--chan", "left"], ["--flat", "src", "out", "--wav-scp", "w", "--utt2spk", "u"]):
        done = subprocess.run([SCRIPT, *args], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        assert done.returncode == 2 and done.stderr.startswith("usage: prepare_corpus"), (args, done.stderr)
        assert done.stdout == ""
    assert not log.exists()
    assert sorted(os.listdir(tmp_path)) == ["bin", "src"]


CUTTER = """#!/usr/bin/python3
# sox, but a conversion of a file named cut* loses its end as on a full
# disk (with sox's FAIL line and status 0 for cutloud*, silently for cutquiet*).
import os, subprocess, sys
args = sys.argv[1:]
done = subprocess.run([{sox!r}] + args)
if "-V3" in args:
    start = args.index("--") + 1
    name, out = os.path.basename(args[start]), args[args.index("-r", start + 1) + 2]
    if name.startswith("cut"):
        os.truncate(out, 44 + 2000)
    if name.startswith("cutloud"):
        sys.stderr.write("sox FAIL sox: `" + out + "' error writing output file: No space left on device\\n")
sys.exit(done.returncode)
"""


def test_files_cut_short_are_failed_with_their_reason(tmp_path):
    """A converted file that lost its end (sox's FAIL line with status 0, a
    header that promises more samples than the file holds) or that is
    shorter than its input says (an input cut short) is a failure with a
    reason, never a converted file; whole files, MP3s among them, are kept."""
    src = tmp_path / "src" / "s"
    os.makedirs(src)
    for name in ("whole.flac", "cutloud.flac", "cutquiet.flac", "short.wav"):
        sox("-n", "-r", "44100", "-c", "2", "-b", "16", src / name, "synth", "1", "sine", "300")
    os.truncate(src / "short.wav", 44 + 4 * 11025)  # a quarter of its samples
    mp3 = "mp3" in subprocess.run(["sox", "-h"], stdout=subprocess.PIPE, text=True).stdout.split("FORMATS:")[1]
    if mp3:
        sox("-n", "-r", "44100", "-c", "2", src / "coded.mp3", "synth", "3", "sine", "300")
    wrapper = tmp_path / "bin" / "sox"
    os.makedirs(wrapper.parent)
    wrapper.write_text(CUTTER.format(sox=shutil.which("sox")))
    wrapper.chmod(0o755)
    env = dict(os.environ, PATH=f"{wrapper.parent}:{os.environ['PATH']}")
    done = subprocess.run([SCRIPT, "src", "out"], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    assert done.returncode == 1, done.stderr
    kept = {r[2] for r in table(tmp_path / "out.tables" / "manifest.tsv")[1:]}
    assert kept == ({"whole.wav", "coded.wav"} if mp3 else {"whole.wav"})
    assert sorted(os.listdir(tmp_path / "out" / "s")) == sorted(kept)
    reasons = {os.path.basename(r[0]): r[1] for r in table(tmp_path / "out.tables" / "failed.tsv")[1:]}
    assert set(reasons) == {"cutloud.flac", "cutquiet.flac", "short.wav"}
    assert reasons["cutloud.flac"] == "sox FAIL sox: `%s' error writing output file: No space left on device" % (
        tmp_path / "out" / "s" / "cutloud.wav")
    assert reasons["cutquiet.flac"] == "the converted file is cut short: 1000 of its 16000 samples reached the disk"
    assert reasons["short.wav"].startswith("the converted file is shorter than the input: 0.250 s of 1.000 s")


def test_a_full_disk_keeps_whole_files_only(tmp_path):
    """DEST on a 100 kB tmpfs: the first file fits, the second is cut off by
    the full disk (sox says FAIL and ends with status 0), the others find no
    room; every failure has its reason, and the tables fit once the cut
    files are removed. Needs root, to mount the tmpfs."""
    os.makedirs(tmp_path / "src" / "s")
    for i in range(4):
        sox("-n", "-r", "44100", "-c", "2", "-b", "16", tmp_path / "src" / "s" / f"{i}.flac", "synth", "2", "sine",
            str(200 + 10 * i))
    disk = tmp_path / "disk"
    os.makedirs(disk)
    mount = ["mount", "-t", "tmpfs", "-o", "size=100k", "tmpfs", str(disk)]
    if not shutil.which("mount") or subprocess.run(mount, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("cannot mount a tmpfs (needs root)")
    try:
        done = prepare("-j", "1", "src", disk / "out", cwd=tmp_path)
        assert done.returncode == 1, done.stderr
        rows = table(disk / "out.tables" / "manifest.tsv")[1:]
        failed = table(disk / "out.tables" / "failed.tsv")[1:]
        assert len(rows) >= 1 and len(failed) >= 1 and len(rows) + len(failed) == 4
        for r in rows:
            assert pcm(disk / "out" / r[1] / r[2])[1].size == 32000 and r[3] == "2.000000"
        assert sorted(os.listdir(disk / "out" / "s")) == sorted(r[2] for r in rows)
        for source, reason in failed:
            assert "No space left on device" in reason, reason
    finally:
        subprocess.run(["umount", str(disk)])


def test_speaker_folders_named_like_the_tables(tmp_path):
    for name in ("manifest.tsv", "failed.tsv", "names.tsv"):
        os.makedirs(tmp_path / "src" / name)
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", tmp_path / "src" / name / "a.wav", "synth", "0.1", "sine", "99")
    done = prepare("src", "out", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(tmp_path / "out")) == ["failed.tsv", "manifest.tsv", "names.tsv"]
    assert all(os.listdir(tmp_path / "out" / name) == ["a.wav"] for name in os.listdir(tmp_path / "out"))
    rows = table(tmp_path / "out.tables" / "manifest.tsv")[1:]
    assert sorted(r[1] for r in rows) == ["failed.tsv", "manifest.tsv", "names.tsv"]
    assert len(table(tmp_path / "out.tables" / "failed.tsv")) == 1
    assert done.stdout == "3 of 3 files converted into out\n"


def test_a_folder_reached_twice_is_taken_once_under_its_own_name(tmp_path):
    """A link to a speaker folder (named before it), a link inside another
    speaker's folder to it, and a link to the corpus itself: the folder is
    taken once, as itself, and each other path is a failure naming it. A
    speaker folder that is a link to a folder outside is an ordinary speaker."""
    src = tmp_path / "src"
    for speaker, f0 in (("bob", 120), ("carol", 220)):
        os.makedirs(src / speaker)
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", src / speaker / f"{speaker}1.wav", "synth", "0.2", "sine",
            str(f0))
    os.makedirs(tmp_path / "elsewhere" / "dan")
    sox("-n", "-r", "16000", "-c", "1", "-b", "16", tmp_path / "elsewhere" / "dan" / "d1.wav", "synth", "0.2",
        "sine", "150")
    os.symlink("bob", src / "aaalias")
    os.symlink("../bob", src / "carol" / "more")
    os.symlink("..", src / "carol" / "up")
    os.symlink(tmp_path / "elsewhere" / "dan", src / "dan")
    done = prepare("src", "out", cwd=tmp_path)
    assert done.returncode == 1, done.stderr
    out = tmp_path / "out"
    assert sorted(os.listdir(out)) == ["bob", "carol", "dan"]
    assert [os.listdir(out / s) for s in ("bob", "carol", "dan")] == [["bob1.wav"], ["carol1.wav"], ["d1.wav"]]
    failed = table(tmp_path / "out.tables" / "failed.tsv")[1:]
    assert sorted(map(tuple, failed)) == [
        ("src/aaalias", "the same folder as src/bob: taken once, under that name"),
        ("src/carol/more", "the same folder as src/bob: taken once, under that name"),
        ("src/carol/up", "the same folder as src: taken once, under that name")]
    assert done.stderr.count("cannot read src/aaalias: the same folder as src/bob") == 1


def feed_fifo(fifo, run):
    """A descriptor writing into fifo once the process run has opened it."""
    while True:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            assert run.poll() is None, run.communicate()
            time.sleep(0.005)


def list_run(tmp_path, dest):
    """A run on a Kaldi-style list whose utt2spk is a FIFO: it holds DEST
    (made, empty) while it waits for the list, until the test writes it."""
    sox("-n", "-r", "16000", "-c", "1", "-b", "16", tmp_path / "u1.wav", "synth", "0.2", "sine", "99")
    (tmp_path / "wav.scp").write_text("u1 u1.wav\n")
    os.mkfifo(tmp_path / "utt2spk")
    run = subprocess.Popen([SCRIPT, tmp_path, dest, "--wav-scp", tmp_path / "wav.scp", "--utt2spk",
                            tmp_path / "utt2spk"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return run, feed_fifo(tmp_path / "utt2spk", run)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_a_stop_signal_while_the_lists_are_read_gives_one_line(tmp_path, sig):
    run, fifo = list_run(tmp_path, tmp_path / "out")
    try:
        os.write(fifo, b"u1 alice\n")  # the list is not at its end yet
        run.send_signal(sig)
        stdout, stderr = run.communicate()
    finally:
        os.close(fifo)
    assert run.returncode == 128 + sig and stderr == "prepare_corpus: stopped: no manifest written\n"
    assert stdout == "" and not os.path.exists(tmp_path / "out.tables")


def test_a_second_run_into_the_same_dest_is_refused(tmp_path):
    os.makedirs(tmp_path / "src" / "s")
    sox("-n", "-r", "16000", "-c", "1", "-b", "16", tmp_path / "src" / "s" / "a.wav", "synth", "0.1", "sine", "99")
    first, fifo = list_run(tmp_path, tmp_path / "out")
    try:
        # The first run has made DEST and holds it, still empty.
        second = prepare("src", "out", cwd=tmp_path)
        assert second.returncode == 2 and second.stdout == "", second.stderr
        assert second.stderr == ("prepare_corpus: another prepare_corpus run is writing into DEST out: wait for it "
                                 "to end, or choose another DEST\n")
        assert os.listdir(tmp_path / "out") == [] and not os.path.exists(tmp_path / "out.tables")
        os.write(fifo, b"u1 alice\n")
    finally:
        os.close(fifo)
    stdout, stderr = first.communicate()
    assert first.returncode == 0, stderr
    assert os.listdir(tmp_path / "out") == ["alice"] and os.listdir(tmp_path / "out" / "alice") == ["u1.wav"]
    # Once it is done, DEST is refused as a folder in use.
    again = prepare("src", "out", cwd=tmp_path)
    assert again.returncode == 2 and "exists and is not an empty folder" in again.stderr


def test_bad_utt2spk_lines_are_failures_with_their_line(tmp_path):
    for utt in ("u1", "u2", "u3", "u6"):
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", tmp_path / f"{utt}.wav", "synth", "0.1", "sine", "99")
    (tmp_path / "wav.scp").write_text("u1 u1.wav\nu2 u2.wav\nu3 u3.wav\nu6 u6.wav\n")
    (tmp_path / "utt2spk").write_text("u1 alice\nu2 bob\n\nu1 bob\nu3 carol\nu6 bob extra words\nu2 bob\n")
    done = prepare(tmp_path, tmp_path / "out", "--wav-scp", tmp_path / "wav.scp", "--utt2spk", tmp_path / "utt2spk")
    assert done.returncode == 1, done.stderr
    rows = table(tmp_path / "out.tables" / "manifest.tsv")[1:]
    assert sorted((r[1], r[2]) for r in rows) == [("bob", "u2.wav"), ("carol", "u3.wav")]
    assert sorted(os.listdir(tmp_path / "out")) == ["bob", "carol"]
    assert table(tmp_path / "out.tables" / "failed.tsv")[1:] == [
        ["u1 bob", "utt2spk line 4: u1 has speaker alice on line 1: it is not converted"],
        ["u6 bob extra words", "utt2spk line 6: more than one word for the speaker (a speaker name is one word): "
                               "u6 is not converted"]]
    assert done.stdout.startswith("2 of 4 files converted")


def speakers_of(folder):
    return {s: sorted(os.listdir(folder / s)) for s in os.listdir(folder)}


def test_a_root_laid_out_by_use(tmp_path):
    """train/, test/, unknown/, background/ in one run: the same folders in
    DEST with the same speaker names in train and test, the open-set test
    folder test_and_unknown, an unknown speaker renamed where an enrolled
    one holds its name, the tables beside DEST with a part column."""
    src = tmp_path / "src"
    layout = {"train": {"ann lee": ["t1", "t2"], "bob": ["t1"]}, "test": {"ann lee": ["x"], "bob": ["x", "y"]},
              "unknown": {"bob": ["u"], "zed": ["u"]}, "background": {"bg1": ["b"], "bg2": ["b"]}}
    for part, speakers in layout.items():
        for speaker, utts in speakers.items():
            os.makedirs(src / part / speaker)
            for u in utts:
                sox("-n", "-r", "22050", "-c", "2", "-b", "16", src / part / speaker / f"{u}.flac", "synth", "0.3",
                    "sine", "200")
    (src / "README").write_text("notes\n")
    (src / "train" / "list.txt").write_text("notes\n")
    done = prepare("src", "out", cwd=tmp_path)
    assert done.returncode == 1, done.stderr
    assert done.stdout == ("10 of 12 files converted into out: train 2 speakers, 3 files; test 2 speakers, 3 files; "
                           "unknown 2 speakers, 2 files; background 2 speakers, 2 files; "
                           "test_and_unknown 4 speakers, 5 files\n")
    out = tmp_path / "out"
    assert sorted(os.listdir(out)) == ["background", "test", "test_and_unknown", "train", "unknown"]
    assert speakers_of(out / "train") == {"ann_lee": ["t1.wav", "t2.wav"], "bob": ["t1.wav"]}
    assert speakers_of(out / "test") == {"ann_lee": ["x.wav"], "bob": ["x.wav", "y.wav"]}
    assert speakers_of(out / "unknown") == {"bob_2": ["u.wav"], "zed": ["u.wav"]}
    assert speakers_of(out / "background") == {"bg1": ["b.wav"], "bg2": ["b.wav"]}
    assert speakers_of(out / "test_and_unknown") == {"ann_lee": ["x.wav"], "bob": ["x.wav", "y.wav"],
                                                      "bob_2": ["u.wav"], "zed": ["u.wav"]}
    assert os.path.samefile(out / "test_and_unknown" / "bob_2" / "u.wav", out / "unknown" / "bob_2" / "u.wav")
    assert os.path.samefile(out / "test_and_unknown" / "bob" / "y.wav", out / "test" / "bob" / "y.wav")
    tables = tmp_path / "out.tables"
    assert sorted(os.listdir(tables)) == ["failed.tsv", "manifest.tsv", "names.tsv"]
    manifest = table(tables / "manifest.tsv")
    assert manifest[0] == ["part", "source", "speaker", "utterance", "duration_s", "converted"]
    assert ["unknown", "src/unknown/bob/u.flac", "bob_2", "u.wav", "0.300000",
            "2 channels mixed to 1; 22050 Hz to 16000 Hz; flac (16-bit FLAC) to 16-bit PCM WAVE"] in manifest
    assert [r[0] for r in manifest[1:]] == ["train"] * 3 + ["test"] * 3 + ["unknown"] * 2 + ["background"] * 2
    assert table(tables / "names.tsv") == [["part", "kind", "source_name", "name"],
                                           ["train", "speaker", "ann lee", "ann_lee"],
                                           ["test", "speaker", "ann lee", "ann_lee"],
                                           ["unknown", "speaker", "bob", "bob_2"]]
    assert sorted(map(tuple, table(tables / "failed.tsv")[1:])) == [
        ("src/README", "not inside a folder train, test, unknown, background"),
        ("src/train/list.txt", "not inside a speaker folder")]
    # The programs take every folder for a speaker: nothing else is there.
    pitch = subprocess.run([program("redarazeruva"), str(out / "test_and_unknown"), str(tmp_path / "pitch")],
                           stdout=subprocess.PIPE, text=True)
    assert pitch.returncode == 0 and "Skipping" not in pitch.stdout
    assert sorted(os.listdir(tmp_path / "pitch")) == ["Pitch_Mean.txt", "Pitch_Summary.tsv", "ann_lee", "bob",
                                                      "bob_2", "zed"]


def test_part_folders_beside_other_folders(tmp_path):
    """A root holding train/ beside a speaker folder is refused before any
    work; --flat takes every folder of it as a speaker."""
    for folder in ("train/alice", "test/alice", "carol"):
        os.makedirs(tmp_path / "src" / folder)
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", tmp_path / "src" / folder / "a.wav", "synth", "0.1", "sine",
            "99")
    done = prepare("src", "out", cwd=tmp_path)
    assert done.returncode == 2 and not os.path.exists(tmp_path / "out")
    assert done.stderr == ("prepare_corpus: SOURCE src holds train, test beside other folders (carol): give a folder "
                           "of speaker folders or of the folders train, test, unknown, background (--flat takes every "
                           "folder as a speaker)\n")
    done = prepare("--flat", "src", "out", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert speakers_of(tmp_path / "out") == {"carol": ["a.wav"], "test": ["alice_a.wav"], "train": ["alice_a.wav"]}
    # Only test/ and unknown/ together make the open-set folder.
    shutil.rmtree(tmp_path / "src" / "carol")
    done = prepare("src", "out2", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(tmp_path / "out2")) == ["test", "train"]
    assert done.stdout == "2 of 2 files converted into out2: train 1 speaker, 1 file; test 1 speaker, 1 file\n"
