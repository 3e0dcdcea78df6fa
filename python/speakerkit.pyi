# Type stubs of the compiled module speakerkit.
import os
from typing import Iterable, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike]
_Samples = Union[npt.NDArray[np.int16], npt.NDArray[np.uint8]]

def read_wav(path: _Path) -> Tuple[_Samples, int]:
    """Reads a PCM WAVE file as the programs do: (samples, rate)."""

def features(samples: _Samples, rate: float) -> npt.NDArray[np.float32]:
    """Cepstral features (frames x 26), bit for bit what wave2feat writes."""

def kept_frames(samples: _Samples, rate: float, silence_ratio: float) -> npt.NDArray[np.bool_]:
    """Per frame of features(samples, rate): True where RERIvoz keeps it."""

def scored_frames(samples: _Samples, rate: float, silence_ratio: float) -> npt.NDArray[np.float32]:
    """The frames RERIvoz scores (frames x 26): the kept features after their six-decimal
    round trip through the test feature file; score() of them is the Scores.tsv value."""

def pitch_track(samples: _Samples, rate: float, *, floor: float = 50.0, ceiling: float = 600.0) -> np.ndarray:
    """Structured array with fields time_s, voicing, raw_hz, voiced, pitch_hz, confidence."""

class GaussianMixture:
    @staticmethod
    def load(path: _Path) -> "GaussianMixture": ...
    def save(self, path: _Path) -> None: ...
    def score(self, frames: npt.NDArray[np.float32]) -> float: ...
    def score_samples(self, frames: npt.NDArray[np.float32]) -> npt.NDArray[np.float64]: ...
    @property
    def n_states(self) -> int: ...
    @property
    def dim(self) -> int: ...
    @property
    def priors(self) -> npt.NDArray[np.float32]: ...
    @property
    def means(self) -> npt.NDArray[np.float32]: ...
    @property
    def variances(self) -> npt.NDArray[np.float32]: ...
    @property
    def iterations(self) -> Optional[int]: ...

def train(frames: npt.NDArray[np.float32], states: int, max_iterations: int = 200) -> GaussianMixture:
    """Fits a diagonal mixture with the EM of RERIvoz-train."""

def train_background(frames: npt.NDArray[np.float32], states: int = 128,
                     max_frames: int = 400000) -> GaussianMixture:
    """The background model of RERIvoz-train --ubm: the frames pooled as the trainer
    pools them (evenly spaced beyond max_frames), then its EM (at most 20 iterations)."""

def map_adapt(ubm: GaussianMixture, frames: npt.NDArray[np.float32], relevance: float = 16.0) -> GaussianMixture:
    """A speaker's model by MAP adaptation of the background means, as RERIvoz-train --ubm-model."""

def llr_scores(frames: npt.NDArray[np.float32], ubm: GaussianMixture, models: Iterable[GaussianMixture],
               top: int = 5) -> npt.NDArray[np.float64]:
    """Mean per-frame log-likelihood ratio of every model against the background model
    (top: 0 for every state, up to 1048576; others are refused as RERIvoz-verify --top)."""

DEFAULT_THRESHOLD: float
DEFAULT_THRESHOLD_WITHOUT_PITCH: float

class Verifier:
    """The trials of RERIvoz-verify against the models of a working folder (UBM/UBM_GMM.txt,
    Proc_Train, UBM/Cohort, UBM/Held_Out, UBM/Pitch; pitch=False: RERIvoz-verify --no-pitch)."""
    def __init__(self, working_folder: _Path, pitch: bool = True) -> None: ...
    def score(self, model: Union[str, bytes], samples: _Samples, rate: float, silence_ratio: float,
              top: int = 5) -> float:
        """The score column of Trials.tsv for the utterance against model, bit for bit."""
    def scores(self, samples: _Samples, rate: float, silence_ratio: float, top: int = 5) -> npt.NDArray[np.float64]:
        """The scores against every model, in the order of models."""
    @property
    def models(self) -> List[str]: ...
    @property
    def cohort(self) -> List[str]: ...

def calibrated_llr(score: float, calibration: _Path) -> float:
    """The calibrated_llr column of RERIvoz-verify --calibration FILE for that score."""
