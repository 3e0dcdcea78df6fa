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
    rows = table(out / "manifest.tsv")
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
    assert sorted(os.listdir(out)) == ["_carl", "_dora", "ann_lee", "bob", "e_f_g", "failed.tsv", "manifest.tsv",
                                       "names.tsv"]
    assert not [f for _, _, files in os.walk(out) for f in files if f.startswith(".")]

    failed = table(out / "failed.tsv")
    assert failed[0] == ["source", "reason"]
    assert sorted(r[0] for r in failed[1:]) == ["src/bob/broken.flac", "src/bob/notes.txt"]
    assert done.stderr.count("cannot read") == 2 and "src/bob/broken.flac" in done.stderr
    assert "files done" not in done.stderr  # not a terminal
    names = table(out / "names.tsv")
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
    converted = {r[2]: r[4] for r in table(tmp_path / "out" / "manifest.tsv")[1:]}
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
    rows = table(tmp_path / "out" / "manifest.tsv")[1:]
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
    open(tmp_path / "utt2spk", "w").write("spk1-u1 spk1\nspk1-u2 spk1\nspk2-u3 spk 2\nspk2-u4 spk2\nspk3-u5 spk3\n")
    done = prepare(tmp_path, tmp_path / "out", "--wav-scp", tmp_path / "wav.scp", "--utt2spk", tmp_path / "utt2spk",
                   cwd=tmp_path / "audio")
    assert done.returncode == 1, done.stderr
    assert not os.path.exists(tmp_path / "pwned") and not os.path.exists(tmp_path / "audio" / "pwned")
    rows = table(tmp_path / "out" / "manifest.tsv")[1:]
    assert sorted((r[1], r[2]) for r in rows) == [("spk1", "spk1-u1.wav"), ("spk1", "spk1-u2.wav"),
                                                       ("spk_2", "spk2-u3.wav")]
    reasons = {r[0].split()[0]: r[1] for r in table(tmp_path / "out" / "failed.tsv")[1:]}
    assert set(reasons) == {"spk2-u4", "spk3-u5", "spk1-u1", "lost"}
    assert "not run" in reasons["spk2-u4"] and "more than once" in reasons["spk1-u1"]
    assert "utt2spk" in reasons["lost"]
    assert sorted(os.listdir(tmp_path / "out")) == ["failed.tsv", "manifest.tsv", "names.tsv", "spk1", "spk_2"]
    assert table(tmp_path / "out" / "names.tsv")[1:] == [["speaker", "spk 2", "spk_2"]]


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
    cases = [(["src", "full"], "not an empty folder"), (["nowhere", "out"], "not a folder"),
             (["src", "src/s/out"], "inside SOURCE"), (["src", "out", "--rate", "44100"], "invalid choice"),
             (["src", "out", "--wav-scp", "x"], "go together"), (["src"], "required")]
    for args, message in cases:
        done = prepare(*args, cwd=tmp_path)
        assert done.returncode == 2 and message in done.stderr, (args, done.stderr)
    assert os.listdir(tmp_path / "full") == ["x"] and not os.path.exists(tmp_path / "out")


def test_names_that_are_not_utf8_or_collide(tmp_path):
    src = os.fsencode(str(tmp_path / "src"))
    for speaker in (b"\xff\xfe", b"a b", b"a_b"):
        os.makedirs(os.path.join(src, speaker))
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", os.path.join(src, speaker, b"\xe9t\xe9.wav"), "synth", "0.1",
            "sine", "99")
    done = prepare("src", "out", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(tmp_path / "out")) == ["__", "a_b", "a_b_2", "failed.tsv", "manifest.tsv", "names.tsv"]
    for speaker in ("__", "a_b", "a_b_2"):
        assert os.listdir(tmp_path / "out" / speaker) == ["_t_.wav"]
    names = table(tmp_path / "out" / "names.tsv")[1:]
    assert ["speaker", "\\xff\\xfe", "__"] in names and ["speaker", "a b", "a_b_2"] in names
    assert ["utterance", "\\xe9t\\xe9.wav", "_t_.wav"] in names
    sources = sorted(r[0] for r in table(tmp_path / "out" / "manifest.tsv")[1:])
    assert sources == sorted(["src/a b/\\xe9t\\xe9.wav", "src/a_b/\\xe9t\\xe9.wav", "src/\\xff\\xfe/\\xe9t\\xe9.wav"])


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_a_stop_signal_finishes_the_files_begun_and_writes_no_table(tmp_path, sig):
    os.makedirs(tmp_path / "src" / "s")
    for i in range(40):
        sox("-n", "-r", "44100", "-c", "2", "-b", "16", tmp_path / "src" / "s" / f"{i:02d}.flac", "synth", "1",
            "sine", str(100 + i))
    run = subprocess.Popen([SCRIPT, "-j", "1", "src", "out"], cwd=tmp_path, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    out = tmp_path / "out" / "s"
    while run.poll() is None and not (out.is_dir() and any(n.endswith(".wav") for n in os.listdir(out))):
        time.sleep(0.005)
    run.send_signal(sig)
    stdout, stderr = run.communicate()
    assert run.returncode == 128 + sig and stderr.endswith("prepare_corpus: stopped: no manifest written\n")
    names = os.listdir(out)
    assert 0 < len(names) < 40 and all(n.endswith(".wav") and not n.startswith(".") for n in names)
    assert sorted(os.listdir(tmp_path / "out")) == ["s"]
    for name in names:
        assert pcm(out / name)[1].size == 16000  # whole files only
