"""The module's model reader refuses the models the programs refuse: a
variance at or below 0, a prior below 0 or a value that is not a finite
number, with the file, the state and the field named."""
import numpy as np
import pytest

import speakerkit as sk


def model_text(priors, means, variances):
    """A model file of len(priors) states (diagonal covariances)."""
    states, dim = len(priors), len(means[0])
    lines = [f"{dim}  {states}", "  ".join(priors)]
    lines += ["  ".join(row) for row in means]
    for row in variances:
        for l in range(dim):
            lines.append("  ".join(row[l] if r == l else "0" for r in range(dim)))
    return "\n".join(lines) + "\n"


USABLE = (["0.5", "0.5"], [["0", "1"], ["2", "3"]], [["1", "1"], ["2", "2"]])


@pytest.mark.parametrize("what,spoil,message", [
    ("zero variance", lambda p, m, v: v[1].__setitem__(0, "0"),
     "state 2 of 2: variance 1 is 0, a variance must be above 0"),
    ("negative variance", lambda p, m, v: v[0].__setitem__(1, "-1"),
     "state 1 of 2: variance 2 is -1, a variance must be above 0"),
    ("negative prior", lambda p, m, v: p.__setitem__(1, "-0.5"),
     "state 2 of 2: prior is -0.5, a prior must not be below 0"),
])
def test_load_refuses_unusable_values(tmp_path, what, spoil, message):
    priors, means, variances = (list(USABLE[0]), [list(r) for r in USABLE[1]], [list(r) for r in USABLE[2]])
    spoil(priors, means, variances)
    path = tmp_path / "m.txt"
    path.write_text(model_text(priors, means, variances))
    with pytest.raises(ValueError) as refused:
        sk.GaussianMixture.load(path)
    assert str(refused.value) == f"Model file {path}: {message}"


def test_a_usable_model_loads_and_adapts(tmp_path):
    path = tmp_path / "m.txt"
    path.write_text(model_text(*USABLE))
    ubm = sk.GaussianMixture.load(path)
    assert ubm.n_states == 2 and ubm.dim == 2
    adapted = sk.map_adapt(ubm, np.zeros((10, 2), np.float32))
    assert adapted.n_states == 2
