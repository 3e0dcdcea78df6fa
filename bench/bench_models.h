// Seeded random diagonal mixtures and frames drawn from them, shared by the
// benchmark programs.
#pragma once

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "gmm/gmr.h"

namespace speakerkit {

// The trainer's settings in the benchmarks: those of RERIvoz-train (limit
// 200, no per-iteration line), so the timings are the trainer's.
constexpr EmOptions kBenchEmOptions{200, false};

// Every float of an open raw float32 file, which it closes.
inline std::vector<float> ReadFloats(FILE* f) {
  std::vector<float> values;
  float buf[4096];
  size_t got;
  while ((got = std::fread(buf, sizeof(float), 4096, f)) > 0) values.insert(values.end(), buf, buf + got);
  std::fclose(f);
  return values;
}

struct RandomDiagModel {
  int states = 0;
  int dim = 0;
  std::vector<float> mean;   // states x dim
  std::vector<float> var;    // states x dim
  std::vector<float> prior;  // states, summing to 1 up to rounding
};

// Means spread like cepstra (normal, deviation 2), variances 0.3 to 3.
inline RandomDiagModel MakeRandomDiagModel(std::mt19937& rng, int states, int dim) {
  std::normal_distribution<float> mean(0.0f, 2.0f);
  std::uniform_real_distribution<float> var(0.3f, 3.0f), weight(0.5f, 1.5f);
  RandomDiagModel m;
  m.states = states;
  m.dim = dim;
  for (int j = 0; j < states * dim; j++) {
    m.mean.push_back(mean(rng));
    m.var.push_back(var(rng));
  }
  float total = 0.0f;
  for (int k = 0; k < states; k++) {
    m.prior.push_back(weight(rng));
    total += m.prior.back();
  }
  for (float& p : m.prior) p /= total;
  return m;
}

// rows frames, each drawn from a state picked by the priors.
inline std::vector<float> SampleFrames(std::mt19937& rng, const RandomDiagModel& m, size_t rows) {
  std::discrete_distribution<int> pick(m.prior.begin(), m.prior.end());
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> x(rows * static_cast<size_t>(m.dim));
  for (size_t r = 0; r < rows; r++) {
    const int k = pick(rng);
    for (int i = 0; i < m.dim; i++) {
      const size_t j = static_cast<size_t>(k) * m.dim + i;
      x[r * m.dim + i] = m.mean[j] + std::sqrt(m.var[j]) * noise(rng);
    }
  }
  return x;
}

// Copies a random model into an (empty) GaussianMixture.
inline void FillMixture(const RandomDiagModel& m, GaussianMixture* g) {
  g->nbStates = m.states;
  g->dim = m.dim;
  g->mu.Resize(m.states, m.dim, false);
  delete[] g->sigma;
  delete[] g->priors;
  g->sigma = new Matrix[m.states];
  g->priors = new float[m.states];
  for (int k = 0; k < m.states; k++) {
    g->priors[k] = m.prior[k];
    g->sigma[k].Resize(m.dim, m.dim, false);
    g->sigma[k].Zero();
    for (int i = 0; i < m.dim; i++) {
      g->mu(k, i) = m.mean[k * m.dim + i];
      g->sigma[k](i, i) = m.var[k * m.dim + i];
    }
  }
}

}  // namespace speakerkit
