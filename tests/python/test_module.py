"""The module's numbers against the programs' files on the same input, and
its refusals of arrays it cannot take."""
import os
import re
import shutil
import stat
import struct
import subprocess
import sys

import numpy as np
import pytest

import speakerkit as sk
from conftest import (SOURCE, SPEAKERS, program, read_features, read_text_frames, run, to_uint8, voice,
                      write_wav)


@pytest.mark.parametrize("rate,bits", [(8000, 16), (16000, 16), (8000, 8), (11025, 16)])
def test_features_are_the_bytes_wave2feat_writes(tmp_path, rate, bits):
    samples = voice(180.0, 1.3, rate, seed=rate + bits)
    if bits == 8:
        samples = to_uint8(samples)
    write_wav(tmp_path / "x.wav", samples, rate, bits)
    run([program("wave2feat"), "-mswav", "yes", "-wlen", "0.023200", "-nfilt", "31", "-lowerf", "200.000000",
         "-upperf", "3500.000000", "-nfft", "256", "-srate", f"{rate:f}", "-ncep", "26",
         "-i", str(tmp_path / "x.wav"), "-o", str(tmp_path / "x.mfc")])
    expected = read_features(tmp_path / "x.mfc")
    got = sk.features(samples, rate)
    assert got.dtype == np.float32 and got.shape[1] == 26 and got.shape[0] > 100
    assert got.tobytes() == expected.astype(np.float32).tobytes()
    read, read_rate = sk.read_wav(tmp_path / "x.wav")
    assert read_rate == rate and read.dtype == samples.dtype and np.array_equal(read, samples)


def test_kept_frames_and_features_give_the_test_file_and_score_gives_scores_tsv(corpus_runs):
    proc = corpus_runs / "GMM_Train" / "Proc_Test"
    rows = [line.split("\t") for line in open(corpus_runs / "GMM_Train" / "Scores.tsv").read().splitlines()[1:]]
    assert len(rows) == len(SPEAKERS) ** 2
    for name in SPEAKERS:
        samples, rate = sk.read_wav(corpus_runs / "test" / name / "u3.wav")
        kept = sk.kept_frames(samples, rate, 0.01)
        marks = np.frombuffer(open(proc / name / "u3.mrk", "rb").read(), dtype=np.uint8)
        assert np.array_equal(kept, marks == 0) and 0 < kept.sum() < kept.size
        frames = sk.features(samples, rate)[kept]
        text = "".join("".join(f"{v:f} " for v in row) + "\r\n" for row in frames.astype(np.float64))
        assert text == open(proc / name / f"{name}_test.txt", newline="").read()
        test = read_text_frames(proc / name / f"{name}_test.txt")
        for test_speaker, model, score, _ in rows:
            if test_speaker == name:
                gmm = sk.GaussianMixture.load(corpus_runs / "GMM_Train" / "Proc_Train" / model / f"{model}_GMM.txt")
                assert f"{gmm.score(test):.9g}" == score, (name, model)
        logs = gmm.score_samples(test)
        assert logs.shape == (test.shape[0],) and np.isclose(logs.mean(), gmm.score(test), rtol=1e-6)


def test_scored_frames_are_the_frames_rerivoz_scores(corpus_runs):
    """The frames of the test feature file, read back as RERIvoz reads them:
    a model's score of them is the Scores.tsv value, bit for bit, where the
    frames before their text round trip score differently."""
    work = corpus_runs / "GMM_Train"
    rows = [line.split("\t") for line in open(work / "Scores.tsv").read().splitlines()[1:]]
    moved = 0
    for name in SPEAKERS:
        samples, rate = sk.read_wav(corpus_runs / "test" / name / "u3.wav")
        frames = sk.scored_frames(samples, rate, 0.01)
        written = read_text_frames(work / "Proc_Test" / name / f"{name}_test.txt")
        assert frames.dtype == np.float32 and frames.shape == written.shape and frames.tobytes() == written.tobytes()
        unrounded = sk.features(samples, rate)[sk.kept_frames(samples, rate, 0.01)]
        # Within half a unit of the sixth decimal and the rounding to single
        # precision after it.
        assert (np.abs(frames - unrounded) <= 5e-7 + np.spacing(np.abs(unrounded))).all()
        assert not np.array_equal(frames, unrounded)
        for test_speaker, model, score, _ in (r for r in rows if r[0] == name):
            gmm = sk.GaussianMixture.load(work / "Proc_Train" / model / f"{model}_GMM.txt")
            assert f"{gmm.score(frames):.9g}" == score, (name, model)
            moved += f"{gmm.score(unrounded):.9g}" != score
    assert moved > 0


def test_scored_frames_of_several_utterances_join_in_the_order_rerivoz_lists_them(corpus_runs, tmp_path):
    """A speaker of three test utterances: the frames of each, joined in the
    listing order of the marks in Proc_Test/<speaker>, score as Scores.tsv."""
    os.makedirs(tmp_path / "test" / "ann")
    for seed in (5, 6, 7):
        write_wav(tmp_path / "test" / "ann" / f"v{seed}.wav", voice(SPEAKERS["ann"], 1.5, 8000, seed), 8000)
    work = tmp_path / "GMM_Train"
    shutil.copytree(corpus_runs / "GMM_Train" / "Proc_Train", work / "Proc_Train")
    os.symlink(program("wave2feat"), work / "wave2feat")
    run([program("RERIvoz"), "../test", "0.01"], cwd=work)
    listed = [n[:-len(".mrk")] for n in os.listdir(work / "Proc_Test" / "ann") if n.endswith(".mrk")]
    assert len(listed) == 3
    frames = np.concatenate([sk.scored_frames(*sk.read_wav(tmp_path / "test" / "ann" / f"{u}.wav"), 0.01)
                             for u in listed])
    assert frames.tobytes() == read_text_frames(work / "Proc_Test" / "ann" / "ann_test.txt").tobytes()
    rows = [line.split("\t") for line in open(work / "Scores.tsv").read().splitlines()[1:]]
    assert len(rows) == len(SPEAKERS)
    for _, model, score, _ in rows:
        gmm = sk.GaussianMixture.load(work / "Proc_Train" / model / f"{model}_GMM.txt")
        assert f"{gmm.score(frames):.9g}" == score, model


def test_train_gives_the_trainers_model_and_save_its_bytes(corpus_runs, tmp_path):
    for name in SPEAKERS:
        folder = corpus_runs / "GMM_Train" / "Proc_Train" / name
        frames = read_text_frames(folder / f"{name}_train.txt")
        model = sk.train(frames, 8)
        assert model.n_states == 8 and model.dim == 26 and 1 <= model.iterations <= 201
        model.save(tmp_path / f"{name}.txt")
        expected = open(folder / f"{name}_GMM.txt", "rb").read()
        assert open(tmp_path / f"{name}.txt", "rb").read() == expected
        loaded = sk.GaussianMixture.load(folder / f"{name}_GMM.txt")
        loaded.save(tmp_path / "again.txt")
        assert open(tmp_path / "again.txt", "rb").read() == expected
        assert loaded.iterations is None and np.isclose(loaded.priors.sum(), 1.0, atol=1e-4)
        assert loaded.means.shape == loaded.variances.shape == (8, 26) and (loaded.variances >= 0.01).all()
    assert [p for p in os.listdir(tmp_path) if p.startswith(".")] == []


def test_train_at_its_limit_writes_nothing_to_standard_output(corpus_runs, capfd):
    frames = read_text_frames(corpus_runs / "GMM_Train" / "Proc_Train" / "ann" / "ann_train.txt")
    model = sk.train(frames, 8, max_iterations=1)
    assert model.iterations == 2
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("options", [{}, {"floor": 130.0, "ceiling": 400.0}])
def test_pitch_track_holds_the_values_of_pitch_track_tsv(corpus_runs, tmp_path, options):
    out = corpus_runs / "pitch"
    if options:
        out = tmp_path / "pitch"
        run([program("redarazeruva"), corpus_runs / "test", out, "--floor", str(options["floor"]), "--ceiling",
             str(options["ceiling"])])
    for name in SPEAKERS:
        lines = open(out / name / "Pitch_Track.tsv").read().splitlines()
        header = lines[0].split("\t")
        table = {h: [row.split("\t")[i] for row in lines[1:]] for i, h in enumerate(header)}
        samples, rate = sk.read_wav(corpus_runs / "test" / name / "u3.wav")
        track = sk.pitch_track(samples, rate, **options)
        assert len(track) == len(lines) - 1
        assert track["voiced"].astype(int).tolist() == [int(v) for v in table["voiced"]]
        for field in ("time_s", "voicing", "raw_hz", "pitch_hz", "confidence"):
            np.testing.assert_allclose(track[field], np.array(table[field], dtype=float), rtol=0, atol=5e-7,
                                       err_msg=field)
        voiced = track["pitch_hz"][track["voiced"]]
        if options.get("floor", 0) < SPEAKERS[name]:
            assert 0.5 < track["voiced"].mean() < 1.0
            assert abs(np.median(voiced) / SPEAKERS[name] - 1) < 0.1
        if options:  # the range reaches the track
            assert not np.array_equal(track, sk.pitch_track(samples, rate))


def test_pitch_track_records_hold_no_stray_bytes():
    """The bytes between the fields of a record are zero, so two tracks of
    the same samples are the same bytes."""
    x = voice(150.0, 2.0, 8000, seed=3)
    track = sk.pitch_track(x, 8000)
    assert track.tobytes() == sk.pitch_track(x.copy(), 8000).tobytes()
    covered = np.zeros(track.dtype.itemsize, bool)
    for dtype, offset in track.dtype.fields.values():
        covered[offset:offset + dtype.itemsize] = True
    assert not covered.all()  # the layout has gaps, which must hold zeros
    raw = track.view(np.uint8).reshape(len(track), track.dtype.itemsize)
    assert len(track) > 100 and not raw[:, ~covered].any()


def _model():
    frames = sk.features(voice(150.0, 1.0, 8000, seed=5), 8000)
    return sk.train(frames, 2), frames


SAMPLE_CASES = [
    ("float samples", np.zeros(4000, np.float32), TypeError),
    ("int32 samples", np.zeros(4000, np.int32), TypeError),
    ("big-endian int16", np.zeros(4000, ">i2"), TypeError),
    ("a list", [0] * 4000, TypeError),
    ("stereo", np.zeros((2000, 2), np.int16), ValueError),
    ("one frame of many channels", np.zeros((1, 4000), np.int16), ValueError),
    ("no channel", np.zeros((4000, 0), np.int16), ValueError),
    ("a scalar array", np.array(3, np.int16), ValueError),
]


@pytest.mark.parametrize("label,samples,error", SAMPLE_CASES, ids=[c[0] for c in SAMPLE_CASES])
def test_bad_samples_raise(label, samples, error):
    for call in (lambda: sk.features(samples, 8000), lambda: sk.kept_frames(samples, 8000, 0.01),
                 lambda: sk.pitch_track(samples, 8000)):
        with pytest.raises(error):
            call()


def test_a_mono_column_is_taken_as_the_mono_array():
    """(N, 1), as a column of a frames x channels array, is one channel."""
    x = voice(150.0, 0.8, 8000, seed=13)
    stereo = np.stack([x, x[::-1]], axis=1)
    for mono in (x, to_uint8(x)):
        for column in (mono[:, None], np.stack([mono, mono], axis=1)[:, :1], np.asfortranarray(mono[:, None])):
            assert column.shape == (len(mono), 1)
            assert np.array_equal(sk.features(column, 8000), sk.features(mono, 8000))
            assert np.array_equal(sk.kept_frames(column, 8000, 0.01), sk.kept_frames(mono, 8000, 0.01))
            assert sk.pitch_track(column, 8000).tobytes() == sk.pitch_track(mono, 8000).tobytes()
    assert np.array_equal(sk.features(stereo[:, 1:], 8000), sk.features(x[::-1], 8000))


def test_bad_rates_raise_and_odd_layouts_work():
    x = voice(150.0, 0.5, 8000, seed=7)
    for rate in (0.0, -8000.0, float("nan"), float("inf")):
        for call in (sk.features, sk.pitch_track, lambda s, r: sk.kept_frames(s, r, 0.01)):
            with pytest.raises(ValueError):
                call(x, rate)
    with pytest.raises(ValueError, match="at least 100 Hz"):
        sk.pitch_track(x, 50.0)
    for floor, ceiling in ((300.0, 200.0), (5.0, 600.0), (50.0, 9000.0), (float("nan"), 600.0)):
        with pytest.raises(ValueError, match="bad pitch range"):
            sk.pitch_track(x, 8000, floor=floor, ceiling=ceiling)
    with pytest.raises(ValueError):
        sk.kept_frames(x, 8000, float("nan"))
    # A strided view gives the values of its copy; an empty array no frames.
    wide = np.repeat(x, 2)
    assert np.array_equal(sk.features(wide[::2], 8000), sk.features(x, 8000))
    assert np.array_equal(sk.kept_frames(wide[::2], 8000, 0.01), sk.kept_frames(x, 8000, 0.01))
    assert sk.features(np.zeros(0, np.int16), 8000).shape == (0, 26)
    assert sk.kept_frames(np.zeros(0, np.int16), 8000, 0.01).shape == (0,)
    assert len(sk.pitch_track(np.zeros(0, np.int16), 8000)) == 0


def test_bad_frames_raise():
    model, frames = _model()
    nan = frames.copy()
    nan[3, 4] = np.nan
    inf = frames.copy()
    inf[-1, 0] = -np.inf
    cases = [(frames.astype(np.float64), TypeError), (frames.astype(">f4"), TypeError), (frames[0], ValueError),
             (frames[None], ValueError), (nan, ValueError), (inf, ValueError),
             (np.zeros((5, 0), np.float32), ValueError), ("frames", TypeError)]
    for bad, error in cases:
        for call in (model.score, model.score_samples, lambda f: sk.train(f, 2)):
            with pytest.raises(error):
                call(bad)
    for call in (model.score, model.score_samples):
        with pytest.raises(ValueError, match="frames have 20 values, the model has dimension 26"):
            call(frames[:, :20])
    # Fortran order is scored as its C-ordered copy; no frames score nan.
    assert model.score(np.asfortranarray(frames)) == model.score(frames)
    assert np.isnan(model.score(np.zeros((0, 26), np.float32)))
    with pytest.raises(ValueError, match="only 1 usable frames for 2 states"):
        sk.train(frames[:1], 2)
    for states in (0, -1, 1025):
        with pytest.raises(ValueError):
            sk.train(frames, states)


@pytest.mark.parametrize("bad,first", [
    ([(0, 0, np.nan)], 0),
    ([(511, 25, np.inf)], 511),  # the last frame of a block of the scorer, then the next one
    ([(512, 0, -np.inf)], 512),
    ([(32767, 9, np.nan)], 32767),  # the last frame of a window, then the next window
    ([(40000, 3, np.inf), (32768, 1, np.nan)], 32768),
    ([(1000, 1, np.inf), (600, 2, np.nan), (69999, 0, np.nan)], 600),
    ([(69999, 25, -np.inf)], 69999),
])
def test_score_names_the_first_frame_that_is_not_finite(bad, first):
    model, frames = _model()
    many = np.tile(frames, (70000 // len(frames) + 1, 1))[:70000]
    for row, column, value in bad:
        many[row, column] = value
    for call in (model.score, model.score_samples, lambda f: sk.train(f, 2)):
        with pytest.raises(ValueError, match=f"^frame {first} holds a value that is not a finite number$"):
            call(many)


def test_unreadable_files_raise_with_the_readers_messages(tmp_path):
    good = tmp_path / "good.wav"
    write_wav(good, voice(150.0, 0.2, 8000, seed=9), 8000)
    data = open(good, "rb").read()
    cases = {"riff": (b"RIFX" + data[4:], "bad RIFF format"),
             "bits": (data[:34] + (24).to_bytes(2, "little") + data[36:], "bad wav nBitsPerSample"),
             "short": (data[:-100], "cant read wbuff"),
             "tiny": (data[:20], "cant read wav")}
    for name, (content, message) in cases.items():
        open(tmp_path / name, "wb").write(content)
        with pytest.raises(ValueError, match=message):
            sk.read_wav(tmp_path / name)
    with pytest.raises(OSError, match="cant open wav file"):
        sk.read_wav(tmp_path / "missing.wav")
    with pytest.raises(OSError):
        sk.GaussianMixture.load(tmp_path / "missing.txt")
    open(tmp_path / "model.txt", "w").write("26 4\nnot a model\n")
    with pytest.raises(ValueError, match="is malformed"):
        sk.GaussianMixture.load(tmp_path / "model.txt")
    model, _ = _model()
    with pytest.raises(OSError, match="cannot write"):
        model.save(tmp_path / "no" / "such" / "folder.txt")


def _wav_bytes(channels, rate, data):
    """A 16-bit PCM WAVE file with the given format fields."""
    fmt = struct.pack("<HHIIHH", 1, channels, rate, (rate * channels * 2) % 2**32, (channels * 2) % 2**16, 16)
    return b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + \
        struct.pack("<I", len(data)) + data


@pytest.mark.parametrize("channels,rate", [(1, 4000000000), (1, 2**32 - 1), (1, 2**31), (65535, 8000),
                                           (32768, 8000), (3, 2**31 + 5)])
def test_read_wav_takes_the_format_fields_as_unsigned(tmp_path, channels, rate):
    """Sample rate and channel count are unsigned fields of the format chunk."""
    values = (np.arange(2 * channels) % 2001 - 1000).astype("<i2")
    open(tmp_path / "x.wav", "wb").write(_wav_bytes(channels, rate, values.tobytes()))
    samples, read_rate = sk.read_wav(tmp_path / "x.wav")
    assert read_rate == rate and isinstance(read_rate, int)
    expected = values if channels == 1 else values.reshape(2, channels)
    assert samples.shape == expected.shape and np.array_equal(samples, expected)


def test_read_wav_refuses_a_file_without_channels(tmp_path):
    open(tmp_path / "x.wav", "wb").write(_wav_bytes(0, 8000, bytes(8)))
    with pytest.raises(ValueError, match=r"x\.wav: the format chunk gives 0 channels$"):
        sk.read_wav(tmp_path / "x.wav")


def _kind_of(path):
    return {"fifo": "a FIFO", "folder": "a folder", "device": "a character device"}[path.name.split(".")[0]]


def test_save_writes_through_links_and_refuses_what_is_not_a_regular_file(tmp_path):
    model, _ = _model()
    model.save(tmp_path / "plain.txt")
    expected = open(tmp_path / "plain.txt", "rb").read()
    # A link to a file, a chain of links (one absolute), a link into another
    # folder whose target does not exist yet: the target gets the model.
    os.makedirs(tmp_path / "sub")
    open(tmp_path / "target.txt", "w").write("an older file\n")
    os.symlink("target.txt", tmp_path / "link.txt")
    os.symlink(tmp_path / "link.txt", tmp_path / "sub" / "chain.txt")
    os.symlink("../new.txt", tmp_path / "sub" / "dangling.txt")
    for link, target in (("link.txt", "target.txt"), ("sub/chain.txt", "target.txt"),
                         ("sub/dangling.txt", "new.txt")):
        model.save(tmp_path / link)
        assert os.path.islink(tmp_path / link), link
        assert open(tmp_path / target, "rb").read() == expected, link
    # A folder, a FIFO, a device node, directly and through a link: refused,
    # each left as it was and nothing else made.
    refused = [tmp_path / "folder", tmp_path / "fifo"]
    os.makedirs(refused[0])
    os.mkfifo(refused[1])
    try:  # a node of the null device of our own (needs root)
        os.mknod(tmp_path / "device", stat.S_IFCHR | 0o666, os.makedev(1, 3))
        refused.append(tmp_path / "device")
    except PermissionError:
        pass
    for path in refused:
        os.symlink(path.name, tmp_path / f"{path.name}.link")
    before = sorted(os.listdir(tmp_path))
    for path in refused:
        kind = os.lstat(path).st_mode
        with pytest.raises(OSError, match=f"^cannot write {re.escape(str(path))}: it is {_kind_of(path)}, "
                                          "not a regular file$"):
            model.save(path)
        link = tmp_path / f"{path.name}.link"
        with pytest.raises(OSError, match=f"^cannot write {re.escape(str(link))}: its target "
                                          f"{re.escape(str(path))} is {_kind_of(path)}, not a regular file$"):
            model.save(link)
        assert os.lstat(path).st_mode == kind and os.path.islink(link)
    assert sorted(os.listdir(tmp_path)) == before and os.listdir(tmp_path / "folder") == []
    os.symlink("loop.txt", tmp_path / "loop.txt")
    with pytest.raises(OSError, match="cannot write .*loop.txt: .*symbolic links"):
        model.save(tmp_path / "loop.txt")
    with pytest.raises(OSError, match="cannot write .*: it names a folder"):
        model.save(str(tmp_path / "sub") + "/")


@pytest.mark.parametrize("mask", [0o022, 0o077, 0o002, 0o000])
def test_save_gives_the_permissions_the_umask_leaves(tmp_path, mask):
    model, _ = _model()
    open(tmp_path / "old.txt", "w").write("an older file\n")
    os.chmod(tmp_path / "old.txt", 0o600)
    old = os.umask(mask)
    try:
        model.save(tmp_path / "new.txt")
        model.save(tmp_path / "old.txt")
    finally:
        os.umask(old)
    for name in ("new.txt", "old.txt"):
        assert stat.S_IMODE(os.stat(tmp_path / name).st_mode) == 0o666 & ~mask, name


def test_llr_scores_refuses_the_tops_the_command_line_refuses():
    ubm, frames = _model()
    models = [sk.map_adapt(ubm, frames)]
    every = sk.llr_scores(frames, ubm, models, top=0)
    assert np.array_equal(sk.llr_scores(frames, ubm, models, top=2**20), every)
    for top in (-1, -5, 2**20 + 1, 2**40):
        with pytest.raises(ValueError, match=f"^Bad number of states '{top}' for top: a whole number from 0"):
            sk.llr_scores(frames, ubm, models, top=top)


@pytest.mark.parametrize("top,refused", [(-1, True), (2**20 + 1, True), (0, False), (2**20, False)])
def test_the_command_line_draws_the_line_for_top_where_the_module_does(tmp_path, top, refused):
    ubm, frames = _model()
    models = [sk.map_adapt(ubm, frames)]
    done = subprocess.run([program("RERIvoz-verify"), "test", "0.01", "--top", str(top)], cwd=tmp_path,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert (done.returncode == 2 and f"Bad number of states '{top}' for --top" in done.stdout) == refused, \
        done.stdout
    if refused:
        with pytest.raises(ValueError):
            sk.llr_scores(frames, ubm, models, top=top)
    else:
        assert sk.llr_scores(frames, ubm, models, top=top).shape == (1,)


def test_stereo_files_read_as_frames_by_channels(tmp_path):
    import wave
    left, right = voice(150.0, 0.3, 8000, seed=11), voice(220.0, 0.3, 8000, seed=12)
    with wave.open(str(tmp_path / "s.wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(np.stack([left, right], axis=1).astype("<i2").tobytes())
    samples, rate = sk.read_wav(tmp_path / "s.wav")
    assert rate == 8000 and samples.shape == (left.size, 2)
    assert np.array_equal(samples[:, 0], left) and np.array_equal(samples[:, 1], right)
    with pytest.raises(ValueError, match="Only support 1 channel"):
        sk.features(samples, rate)
    assert np.array_equal(sk.features(samples[:, 1], rate), sk.features(right, rate))


def test_train_background_pools_the_frames_as_the_trainer_does(tmp_path):
    """Background voices with more kept frames than the trainer pools (400000):
    on their frames in the trainer's order (voices by name, utterances by
    name) the module gives the trainer's UBM_GMM.txt bytes, and another model
    when told to take every frame. A small max_frames takes the frames
    ceil(j * total / max_frames)."""
    frames = []
    for v in range(6):  # one minute per voice, fifteen times under other names
        folder = tmp_path / "background" / f"v{v}"
        os.makedirs(folder)
        x = voice(110.0 + 25 * v, 60.0, 8000, seed=40 + v)
        write_wav(folder / "u01.wav", x, 8000)
        for u in range(2, 16):
            os.link(folder / "u01.wav", folder / f"u{u:02d}.wav")
        frames += [sk.features(x, 8000)[sk.kept_frames(x, 8000, 0.01)]] * 15
    frames = np.concatenate(frames)
    assert len(frames) > 400000
    for name, f0 in (("a", 150.0), ("b", 210.0)):
        os.makedirs(tmp_path / "train" / name)
        write_wav(tmp_path / "train" / name / "t.wav", voice(f0, 2.0, 8000, seed=7), 8000)
    work = tmp_path / "GMM_Train"
    os.makedirs(work)
    os.symlink(program("wave2feat"), work / "wave2feat")
    log = run([program("RERIvoz-train"), "../train", "0.01", "8", "--ubm", "../background", "--copies", "0"],
              cwd=work)
    assert f"Background voices: 6 speakers, {len(frames)} frames" in log and "8 states, 400000 frames" in log
    trainer = open(work / "UBM" / "UBM_GMM.txt", "rb").read()
    sk.train_background(frames, 8).save(tmp_path / "module.txt")
    assert open(tmp_path / "module.txt", "rb").read() == trainer
    sk.train_background(frames, 8, max_frames=len(frames)).save(tmp_path / "every.txt")
    assert open(tmp_path / "every.txt", "rb").read() != trainer

    few = frames[::50]
    picked = few[[(j * len(few) + 1233) // 1234 for j in range(1234)]]
    sk.train_background(few, 4, max_frames=1234).save(tmp_path / "capped.txt")
    sk.train_background(picked, 4).save(tmp_path / "picked.txt")
    assert open(tmp_path / "capped.txt", "rb").read() == open(tmp_path / "picked.txt", "rb").read()
    with pytest.raises(ValueError, match="max_frames"):
        sk.train_background(few, 8, max_frames=7)


def test_the_example_of_docs_python_md_runs_and_draws(tmp_path):
    pytest.importorskip("matplotlib", reason="the example draws with matplotlib (Debian's python3-matplotlib)")
    text = open(os.path.join(SOURCE, "docs", "python.md")).read()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(blocks) >= 4
    write_wav(tmp_path / "utterance.wav", voice(120.0, 3.0, 16000, seed=21), 16000)
    done = subprocess.run([sys.executable, "-c", "\n".join(blocks)], cwd=tmp_path, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, done.stdout
    assert "voiced, median" in done.stdout and "read back:" in done.stdout
    assert "score in Scores.tsv:" in done.stdout
    png = open(tmp_path / "pitch_track_python.png", "rb").read()
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 10000


def test_map_adapt_gives_the_trainers_models_and_llr_the_ratio(corpus_runs, tmp_path):
    proc = corpus_runs / "GMM_Train" / "Proc_Train"
    frames = {name: read_text_frames(proc / name / f"{name}_train.txt") for name in SPEAKERS}
    background = sk.train_background(np.concatenate(list(frames.values())), 8)
    assert background.n_states == 8 and 1 <= background.iterations <= 21
    background.save(tmp_path / "ubm.txt")
    ubm = sk.GaussianMixture.load(tmp_path / "ubm.txt")
    work = tmp_path / "GMM_Train"
    os.makedirs(work)
    os.symlink(program("wave2feat"), work / "wave2feat")
    run([program("RERIvoz-train"), corpus_runs / "train", "0.01", "8", "--copies", "0", "--ubm-model",
         tmp_path / "ubm.txt"], cwd=work)
    models = []
    for name in SPEAKERS:
        model = sk.map_adapt(ubm, frames[name])
        model.save(tmp_path / f"{name}.txt")
        assert open(tmp_path / f"{name}.txt", "rb").read() == \
            open(work / "Proc_Train" / name / f"{name}_GMM.txt", "rb").read(), name
        assert np.array_equal(model.priors, ubm.priors) and np.array_equal(model.variances, ubm.variances)
        models.append(model)
    test = read_text_frames(corpus_runs / "GMM_Train" / "Proc_Test" / "ann" / "ann_test.txt")
    exact = sk.llr_scores(test, ubm, models, top=0)
    for model, value in zip(models, exact):
        assert np.isclose(value, np.mean(model.score_samples(test) - ubm.score_samples(test)), rtol=1e-9)
    assert np.argmax(exact) == 0  # ann's own model
    assert sk.llr_scores(test, ubm, models).shape == (3,)
    assert np.isnan(sk.llr_scores(test[:0], ubm, models)).all()
    with pytest.raises(ValueError):
        sk.llr_scores(test, ubm, [sk.train(test, 2)])
    with pytest.raises(ValueError):
        sk.map_adapt(ubm, test, relevance=-1.0)
    with pytest.raises(TypeError):
        sk.llr_scores(test, ubm, ["not a model"])


def test_cmake_install_puts_module_and_stubs_into_the_site_packages_of_the_prefix(tmp_path):
    build = os.environ.get("SPEAKERKIT_BUILD")
    if not build:
        pytest.skip("SPEAKERKIT_BUILD names no build folder")
    done = subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", build, "--prefix", tmp_path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, done.stdout
    site = tmp_path / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages"
    assert sorted(n.split(".")[0] + "." + n.rsplit(".", 1)[1] for n in os.listdir(site)) == \
        ["speakerkit.pyi", "speakerkit.so"]
    found = subprocess.run([sys.executable, "-c", "import speakerkit; print(speakerkit.__file__)"], cwd=tmp_path,
                           env=dict(os.environ, PYTHONPATH=str(site)), stdout=subprocess.PIPE, text=True)
    assert found.stdout.startswith(str(site))


@pytest.fixture(scope="module")
def verify_folder(tmp_path_factory):
    """A working folder of RERIvoz-verify: three speakers (four utterances each,
    so that each has held-out scores and a pitch) MAP-adapted from a background
    model of four other voices, which are the cohort; test utterances of the
    three and of a voice that is not enrolled, one of them 8-bit."""
    root = tmp_path_factory.mktemp("verify")
    for i, (name, f0) in enumerate(SPEAKERS.items()):
        os.makedirs(root / "train" / name)
        for seed in range(4):
            write_wav(root / "train" / name / f"t{seed}.wav", voice(f0, 2.0, 8000, 100 + 10 * i + seed), 8000)
    for v, f0 in enumerate((100.0, 135.0, 185.0, 240.0)):
        os.makedirs(root / "background" / f"bg{v}")
        for seed in range(2):
            write_wav(root / "background" / f"bg{v}" / f"b{seed}.wav", voice(f0, 2.0, 8000, 200 + 10 * v + seed),
                      8000)
    for i, (name, f0) in enumerate(list(SPEAKERS.items()) + [("dan", 140.0)]):
        os.makedirs(root / "test" / name)
        for seed in range(2):
            samples = voice(f0 * (1.0 + 0.03 * seed), 2.0, 8000, 300 + 10 * i + seed)
            if name == "cyd" and seed == 1:
                write_wav(root / "test" / name / f"u{seed}.wav", to_uint8(samples), 8000, bits=8)
            else:
                write_wav(root / "test" / name / f"u{seed}.wav", samples, 8000)
    work = root / "GMM_Train"
    os.makedirs(work)
    os.symlink(program("wave2feat"), work / "wave2feat")
    run([program("RERIvoz-train"), "../train", "0.01", "8", "--ubm", "../background", "--copies", "0"], cwd=work)
    for folder in ("Cohort", "Held_Out", "Pitch"):
        assert os.listdir(work / "UBM" / folder), folder
    return root


def _verify_run(root, name, *options):
    """RERIvoz-verify over the test utterances in a working folder of its own
    beside the models; its Trials.tsv rows."""
    work = root / name
    os.makedirs(work)
    for entry in ("Proc_Train", "UBM"):
        os.symlink(root / "GMM_Train" / entry, work / entry)
    os.symlink(program("wave2feat"), work / "wave2feat")
    run([program("RERIvoz-verify"), root / "test", "0.01", *options], cwd=work)
    lines = open(work / "Trials.tsv").read().splitlines()
    return [dict(zip(lines[0].split("\t"), line.split("\t"))) for line in lines[1:]]


def _text(value):
    return "nan" if np.isnan(value) else f"{value:.6f}"


@pytest.mark.parametrize("pitch,top,floor", [(True, 5, None), (False, 0, None), (True, 3, None), (True, 5, 1.5)])
def test_verifier_scores_and_calibrates_every_trial_as_rerivoz_verify(verify_folder, tmp_path, pitch, top, floor):
    """Every row of a real run: the module's score and calibrated_llr against
    the program's columns. The calibration's scale is 2^40 (the product
    exact): its column's six decimals then tell apart two scores one bit
    apart, so equal text means equal bits; with a floor, scores below it
    count as the floor in both. llr_scores of the kept frames gives the raw
    ratio of the llr column."""
    calibration = tmp_path / "bits.tsv"
    calibration.write_text("parameter\tvalue\nscale\t1099511627776\noffset\t0\nprior\t0.5\n" +
                           ("" if floor is None else f"floor\t{floor}\n"))
    options = ["--top", str(top), "--calibration", calibration] + ([] if pitch else ["--no-pitch"])
    rows = _verify_run(verify_folder, f"run_{pitch}_{top}_{floor}", *options)
    verifier = sk.Verifier(verify_folder / "GMM_Train", pitch=pitch)
    assert verifier.models == list(SPEAKERS) and len(verifier.cohort) == 4
    proc = verify_folder / "GMM_Train" / "Proc_Train"
    ubm = sk.GaussianMixture.load(verify_folder / "GMM_Train" / "UBM" / "UBM_GMM.txt")
    models = [sk.GaussianMixture.load(proc / name / f"{name}_GMM.txt") for name in verifier.models]
    assert len(rows) == 3 * 8
    for row in rows:
        samples, rate = sk.read_wav(verify_folder / "test" / row["test_speaker"] / row["utterance"])
        score = verifier.score(row["model"], samples, rate, 0.01, top=top)
        assert _text(score) == row["score"], row
        floored = score if floor is None or np.isnan(score) else max(score, floor)
        assert sk.calibrated_llr(score, calibration) == floored * 2.0 ** 40
        assert _text(sk.calibrated_llr(score, calibration)) == row["calibrated_llr"], row
        assert verifier.scores(samples, rate, 0.01, top=top)[verifier.models.index(row["model"])] == score
        frames = sk.features(samples, rate)[sk.kept_frames(samples, rate, 0.01)]
        llr = sk.llr_scores(frames, ubm, models, top=top)[verifier.models.index(row["model"])]
        assert _text(llr) == row["llr"], row


def test_the_pitch_term_and_a_fitted_calibration_come_out_as_the_programs(verify_folder, tmp_path):
    """With and without the pitch term the module's scores differ where the
    program's do; a calibration RERIvoz-calibrate fitted gives the program's
    calibrated_llr column."""
    plain = _verify_run(verify_folder, "development")
    run([program("RERIvoz-calibrate"), verify_folder / "development" / "Trials.tsv", "--out",
         tmp_path / "fitted.tsv"])
    rows = _verify_run(verify_folder, "evaluation", "--calibration", tmp_path / "fitted.tsv")
    without = _verify_run(verify_folder, "no_pitch", "--no-pitch")
    with_pitch, no_pitch = sk.Verifier(verify_folder / "GMM_Train"), sk.Verifier(verify_folder / "GMM_Train", False)
    differ = 0
    for row, bare, other in zip(rows, plain, without):
        assert row["score"] == bare["score"]
        samples, rate = sk.read_wav(verify_folder / "test" / row["test_speaker"] / row["utterance"])
        score = with_pitch.score(row["model"], samples, rate, 0.01)
        assert _text(sk.calibrated_llr(score, tmp_path / "fitted.tsv")) == row["calibrated_llr"], row
        assert _text(no_pitch.score(row["model"], samples, rate, 0.01)) == other["score"], other
        differ += other["score"] != row["score"]
    assert differ > 0


def test_verifier_refuses_what_rerivoz_verify_refuses(verify_folder, tmp_path):
    """A folder without a background model, a model the folder does not have
    and a calibration file that is none: the program's lines."""
    os.makedirs(tmp_path / "empty")
    with pytest.raises(ValueError, match="No background model .*UBM/UBM_GMM.txt: train the models"):
        sk.Verifier(tmp_path / "empty")
    verifier = sk.Verifier(verify_folder / "GMM_Train")
    samples, rate = sk.read_wav(verify_folder / "test" / "ann" / "u0.wav")
    with pytest.raises(KeyError):
        verifier.score("dan", samples, rate, 0.01)
    with pytest.raises(ValueError, match="top"):
        verifier.score("ann", samples, rate, 0.01, top=-1)
    bad = tmp_path / "bad.tsv"
    bad.write_text("parameter\tvalue\nscale\t-1\noffset\t0\nprior\t0.5\n")
    work = tmp_path / "work"
    os.makedirs(work)
    done = subprocess.run([program("RERIvoz-verify"), verify_folder / "test", "0.01", "--calibration", bad],
                          cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 2
    with pytest.raises(ValueError) as refused:
        sk.calibrated_llr(1.0, bad)
    assert str(refused.value) == done.stdout.splitlines()[0]
    with pytest.raises(OSError):
        sk.calibrated_llr(1.0, tmp_path / "none.tsv")
