// The model record and its text files: construction and state arrays, the
// model parameter file (loadParams, saveParams), the data matrix files.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gmm/gmr.h"
#include "gmm/stream_format.h"

namespace {

bool IsDirectory(const char* fileName) {
  struct stat info;
  return stat(fileName, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

GaussianMixture::GaussianMixture() : nbStates(0), dim(0), sigma(NULL), priors(NULL) {}

GaussianMixture::GaussianMixture(const EmOptions& options) : GaussianMixture() { em = options; }

GaussianMixture::~GaussianMixture() {
  delete[] sigma;
  delete[] priors;
}

void GaussianMixture::AllocateStates(int K, unsigned int D) {
  delete[] sigma;
  delete[] priors;
  nbStates = K;
  dim = static_cast<int>(D);
  priors = new float[static_cast<size_t>(K)];
  sigma = new Matrix[static_cast<size_t>(K)];
  mu.Resize(static_cast<unsigned int>(K), D, false);
  mu.Zero();
}

int GaussianMixture::loadParams(const char* fileName) {
  if (fileName == NULL || IsDirectory(fileName)) return 0;
  std::ifstream file(fileName);
  if (!file.is_open()) return 0;
  std::ostringstream whole;
  whole << file.rdbuf();
  const std::string content = whole.str();
  file.close();

  std::istringstream in(content);
  PrepareStream(in);

  bool ok = true;
  int d = 0, k = 0;
  std::vector<float> newPriors;
  Matrix newMu;
  Matrix* newSigma = NULL;

  if (!(in >> d >> k) || d <= 0 || k <= 0) {
    ok = false;
  } else {
    // Every number takes at least one character and one separator before
    // it, so the counts cannot promise more than half the remaining bytes.
    const std::streamoff pos = in.tellg();
    const double remaining =
        pos < 0 ? 0.0 : static_cast<double>(content.size()) - static_cast<double>(pos);
    const double dd = static_cast<double>(d);
    const double needed = static_cast<double>(k) * (1.0 + dd + dd * dd);
    if (2.0 * needed > remaining || static_cast<double>(k) * dd > 4294967295.0 ||
        dd * dd > 4294967295.0) {
      ok = false;
    }
  }
  if (ok) {
    const unsigned int K = static_cast<unsigned int>(k), D = static_cast<unsigned int>(d);
    newPriors.assign(K, 0.0f);
    for (unsigned int i = 0; ok && i < K; i++) ok = static_cast<bool>(in >> newPriors[i]);
    newMu.Resize(K, D, false);
    newMu.Zero();
    for (unsigned int r = 0; ok && r < K; r++)
      for (unsigned int c = 0; ok && c < D; c++) ok = static_cast<bool>(in >> newMu(r, c));
    if (ok) {
      newSigma = new Matrix[K];
      for (unsigned int s = 0; ok && s < K; s++) {
        newSigma[s].Resize(D, D, false);
        newSigma[s].Zero();
        for (unsigned int r = 0; ok && r < D; r++)
          for (unsigned int c = 0; ok && c < D; c++) ok = static_cast<bool>(in >> newSigma[s](r, c));
      }
    }
  }

  delete[] sigma;
  delete[] priors;
  sigma = NULL;
  priors = NULL;
  if (!ok) {
    delete[] newSigma;
    nbStates = 0;
    dim = 0;
    mu.Release();
    std::printf("Model file %s is malformed\n", fileName);
    std::fflush(stdout);
    return 0;
  }
  nbStates = k;
  dim = d;
  mu = newMu;
  sigma = newSigma;
  priors = new float[static_cast<size_t>(k)];
  for (int i = 0; i < k; i++) priors[i] = newPriors[static_cast<size_t>(i)];
  return 1;
}

void GaussianMixture::saveParams(const char* fileName) { TrySaveParams(fileName); }

bool GaussianMixture::TrySaveParams(const char* fileName) {
  std::ofstream out(fileName);
  if (!out.is_open()) return false;
  PrepareStream(out);
  out << dim << "  " << nbStates << "\n";
  for (int k = 0; k < nbStates; k++) out << priors[k] << "  ";
  out << "\n";
  for (int k = 0; k < nbStates; k++) {
    for (int i = 0; i < dim; i++) out << mu(k, i) << "  ";
    out << "\n";
  }
  for (int k = 0; k < nbStates; k++) {
    for (int l = 0; l < dim; l++) {
      for (int r = 0; r < dim; r++) out << sigma[k](r, l) << "  ";
      out << "\n";
    }
  }
  out.close();
  return !out.fail();
}

void GaussianMixture::debug() {
  std::cout << "Nb state : " << nbStates << std::endl;
  std::cout << "Dimensions : " << dim << std::endl;
  std::cout << "Priors : ";
  for (int k = 0; k < nbStates; k++) std::cout << priors[k] << " ";
  std::cout << std::endl;
  std::cout << "Means :";
  mu.Print();
  std::cout << "Covariance Matrices :";
  for (int k = 0; k < nbStates; k++) sigma[k].Print();
}

Matrix GaussianMixture::loadDataFile(const char* fileName) {
  Matrix result;
  ExitOnFailure(TryLoadDataFile(fileName, &result));
  return result;
}

GmmStatus GaussianMixture::TryLoadDataFile(const char* fileName, Matrix* data) {
  std::ifstream file;
  if (fileName != NULL && !IsDirectory(fileName)) file.open(fileName);
  if (!file.is_open()) {
    return GmmStatus{std::string("\nError opening file ") + (fileName == NULL ? "" : fileName) + "\n"};
  }
  // Counting pass: every line, including a last one without a line feed.
  std::string line;
  unsigned int rows = 0, columns = 0;
  while (std::getline(file, line)) {
    if (rows == 0) {
      std::istringstream first(line);
      PrepareStream(first);
      float value;
      while (first >> value) columns++;
    }
    rows++;
  }
  Matrix result(rows, columns, true);
  if (result.RowSize() == 0) {
    *data = result;
    return GmmStatus::Ok();
  }

  file.clear();
  file.seekg(0);
  for (unsigned int r = 0; r < rows && std::getline(file, line); r++) {
    std::istringstream in(line);
    PrepareStream(in);
    for (unsigned int c = 0; c < columns; c++) {
      float value;
      if (!(in >> value)) break;
      result(r, c) = value;
    }
  }
  *data = result;
  return GmmStatus::Ok();
}

int GaussianMixture::saveDataFile(const char* fileName, Matrix data) {
  std::ofstream out(fileName);
  if (!out.is_open()) return 1;
  PrepareStream(out);
  for (unsigned int r = 0; r < data.RowSize(); r++) {
    for (unsigned int c = 0; c < data.ColumnSize(); c++) out << data(r, c) << " ";
    out << "\n";
  }
  return 1;
}
