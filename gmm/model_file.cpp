// The model record and its text files: construction and state arrays, the
// model parameter file (loadParams, saveParams), the data matrix files.
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gmm/gmr.h"
#include "base/number_text.h"
#include "base/whole_file.h"
#include "gmm/stream_format.h"

namespace speakerkit {

namespace {

bool IsDirectory(const char* file_name) {
  struct stat info;
  return stat(file_name, &info) == 0 && S_ISDIR(info.st_mode);
}

// The parts of a model parameter file.
struct ModelNumbers {
  int d = 0, k = 0;
  std::vector<float> priors;
  Matrix mu;
  std::vector<Matrix> sigma;
};

// Every number one can take at least one character and one separator, so
// counts that promise more than half the bytes after them are refused.
bool CountsFit(int d, int k, double remaining) {
  const double dd = static_cast<double>(d);
  const double needed = static_cast<double>(k) * (1.0 + dd + dd * dd);
  return !(2.0 * needed > remaining || static_cast<double>(k) * dd > 4294967295.0 || dd * dd > 4294967295.0);
}

// The file read as a classic-locale stream reads it; false when it is
// malformed.
bool ReadModelByStream(const std::string& content, ModelNumbers* m) {
  std::istringstream in(content);
  PrepareStream(in);
  if (!(in >> m->d >> m->k) || m->d <= 0 || m->k <= 0) return false;
  const std::streamoff pos = in.tellg();
  if (!CountsFit(m->d, m->k, pos < 0 ? 0.0 : static_cast<double>(content.size()) - static_cast<double>(pos)))
    return false;
  const unsigned int K = static_cast<unsigned int>(m->k), D = static_cast<unsigned int>(m->d);
  m->priors.assign(K, 0.0f);
  for (unsigned int i = 0; i < K; i++)
    if (!(in >> m->priors[i])) return false;
  m->mu.Resize(K, D, false);
  m->mu.Zero();
  for (unsigned int r = 0; r < K; r++)
    for (unsigned int c = 0; c < D; c++)
      if (!(in >> m->mu(r, c))) return false;
  m->sigma.assign(K, Matrix());
  for (unsigned int s = 0; s < K; s++) {
    m->sigma[s].Resize(D, D, false);
    m->sigma[s].Zero();
    for (unsigned int r = 0; r < D; r++)
      for (unsigned int c = 0; c < D; c++)
        if (!(in >> m->sigma[s](r, c))) return false;
  }
  return true;
}

// The same file read with the plain number scanner (number_text.h), which
// yields the stream's values wherever it accepts; false as soon as a number
// is not plain or missing, and the stream route then decides.
bool ReadModelPlain(const std::string& content, ModelNumbers* m) {
  const char* p = content.data();
  const char* const end = p + content.size();
  if (!ScanPlainInt(&p, end, &m->d) || !ScanPlainInt(&p, end, &m->k) || m->d <= 0 || m->k <= 0) return false;
  if (!CountsFit(m->d, m->k, static_cast<double>(end - p))) return false;
  const unsigned int K = static_cast<unsigned int>(m->k), D = static_cast<unsigned int>(m->d);
  m->priors.assign(K, 0.0f);
  for (unsigned int i = 0; i < K; i++)
    if (!ScanPlainFloat(&p, end, &m->priors[i])) return false;
  m->mu.Resize(K, D, false);
  float* mu = m->mu.Array();
  for (size_t i = 0; i < static_cast<size_t>(K) * D; i++)
    if (!ScanPlainFloat(&p, end, &mu[i])) return false;
  m->sigma.assign(K, Matrix());
  for (unsigned int s = 0; s < K; s++) {
    m->sigma[s].Resize(D, D, false);
    float* c = m->sigma[s].Array();
    for (size_t i = 0; i < static_cast<size_t>(D) * D; i++)
      if (!ScanPlainFloat(&p, end, &c[i])) return false;
  }
  return true;
}

// Appends v in the module's float format (%g, six significant digits).
void AppendGeneral(std::string* out, float v) {
  char buf[kNumberTextMax];
  out->append(buf, FormatGeneral6(buf, static_cast<double>(v)));
}

void AppendInt(std::string* out, int v) {
  char buf[16];
  out->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

}  // namespace speakerkit

using speakerkit::AppendGeneral;
using speakerkit::AppendInt;
using speakerkit::EmOptions;
using speakerkit::FailureCode;
using speakerkit::IsDirectory;
using speakerkit::ModelNumbers;
using speakerkit::PrepareStream;
using speakerkit::ReadModelByStream;
using speakerkit::ReadModelPlain;
using speakerkit::ReadWholeFile;
using speakerkit::Status;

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
  std::string notice;
  const int result = TryLoadParams(fileName, &notice);
  if (!notice.empty()) {
    std::fputs(notice.c_str(), stdout);
    std::fflush(stdout);
  }
  return result;
}

int GaussianMixture::TryLoadParams(const char* file_name, std::string* notice) {
  notice->clear();
  if (file_name == NULL || IsDirectory(file_name)) return 0;
  std::string content;
  if (!ReadWholeFile(file_name, &content)) return 0;

  ModelNumbers m;
  bool ok = ReadModelPlain(content, &m);
  if (!ok) {
    m = ModelNumbers();
    ok = ReadModelByStream(content, &m);
  }

  delete[] sigma;
  delete[] priors;
  sigma = NULL;
  priors = NULL;
  if (!ok) {
    nbStates = 0;
    dim = 0;
    mu.Release();
    *notice = std::string("Model file ") + file_name + " is malformed\n";
    return 0;
  }
  nbStates = m.k;
  dim = m.d;
  mu = m.mu;
  sigma = new Matrix[static_cast<size_t>(m.k)];
  for (int i = 0; i < m.k; i++) sigma[i] = m.sigma[static_cast<size_t>(i)];
  priors = new float[static_cast<size_t>(m.k)];
  for (int i = 0; i < m.k; i++) priors[i] = m.priors[static_cast<size_t>(i)];
  return 1;
}

void GaussianMixture::saveParams(const char* fileName) { TrySaveParams(fileName); }

bool GaussianMixture::TrySaveParams(const char* file_name) {
  std::ofstream out(file_name, std::ios::binary);
  if (!out.is_open()) return false;
  // The text a classic-locale stream writes (ints in decimal, floats as
  // %g with six digits), formatted by number_text.h.
  std::string text;
  AppendInt(&text, dim);
  text += "  ";
  AppendInt(&text, nbStates);
  text += "\n";
  for (int k = 0; k < nbStates; k++) {
    AppendGeneral(&text, priors[k]);
    text += "  ";
  }
  text += "\n";
  for (int k = 0; k < nbStates; k++) {
    for (int i = 0; i < dim; i++) {
      AppendGeneral(&text, mu(k, i));
      text += "  ";
    }
    text += "\n";
  }
  for (int k = 0; k < nbStates; k++) {
    for (int l = 0; l < dim; l++) {
      for (int r = 0; r < dim; r++) {
        AppendGeneral(&text, sigma[k](r, l));
        text += "  ";
      }
      text += "\n";
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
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
  ExitOnModelFailure(TryLoadDataFile(fileName, &result));
  return result;
}

namespace speakerkit {

namespace {

// The lines of a text as std::getline returns them: split at line feeds,
// a last line without one included when it is not empty.
std::vector<std::pair<const char*, const char*>> Lines(const std::string& text) {
  std::vector<std::pair<const char*, const char*>> lines;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* stop = p;
    while (stop < end && *stop != '\n') ++stop;
    lines.emplace_back(p, stop);
    p = stop < end ? stop + 1 : stop;
  }
  return lines;
}

bool OnlySpace(const char* p, const char* end) {
  for (; p < end; ++p)
    if (!(*p == ' ' || (*p >= '\t' && *p <= '\r'))) return false;
  return true;
}

// The data matrix read with the plain number scanner: false as soon as a
// line holds anything but plain numbers and white space where the stream
// route would look, which then decides.
bool ReadDataPlain(const std::string& text, Matrix* data) {
  const auto lines = Lines(text);
  unsigned int columns = 0;
  if (!lines.empty()) {
    const char* p = lines[0].first;
    float value;
    while (ScanPlainFloat(&p, lines[0].second, &value)) columns++;
    if (!OnlySpace(p, lines[0].second)) return false;
  }
  // Filled in place: a copy of a long training file's matrix would hold it
  // twice. A text that is not plain is read again by the caller, which
  // then sets *data anew.
  Matrix& result = *data;
  result.Resize(static_cast<unsigned int>(lines.size()), columns, false);
  if (result.RowSize() == 0) return true;
  result.Zero();
  for (unsigned int r = 0; r < lines.size(); r++) {
    const char* p = lines[r].first;
    for (unsigned int c = 0; c < columns; c++) {
      float value;
      if (!ScanPlainFloat(&p, lines[r].second, &value)) {
        if (!OnlySpace(p, lines[r].second)) return false;
        break;
      }
      result(r, c) = value;
    }
  }
  return true;
}

// The data matrix read line by line with the stream's rules, from the
// start of file: a counting pass (every line, a last one without a line
// feed included; the columns of the first), then the values.
void ReadDataStream(std::istream& file, Matrix* data) {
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
    return;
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
}

}  // namespace

void LoadDataText(const std::string& text, Matrix* data) {
  if (ReadDataPlain(text, data)) return;
  std::istringstream in(text);
  ReadDataStream(in, data);
}

}  // namespace speakerkit

using speakerkit::LoadDataText;
using speakerkit::ReadDataStream;

Status GaussianMixture::TryLoadDataFile(const char* file_name, Matrix* data) {
  std::ifstream file;
  if (file_name != NULL && !IsDirectory(file_name)) file.open(file_name);
  if (!file.is_open()) {
    return Status::Fail(FailureCode::kCannotRead,
                        std::string("\nError opening file ") + (file_name == NULL ? "" : file_name) + "\n");
  }
  // Read in one piece of the file's size: a stream's buffer grows by
  // doubling and is copied out, about three times the text of a long
  // training file at once.
  std::string whole;
  if (ReadWholeFile(file_name, &whole)) {
    LoadDataText(whole, data);
  } else {
    ReadDataStream(file, data);
  }
  return Status::Ok();
}

int GaussianMixture::saveDataFile(const char* fileName, Matrix data) {
  std::ofstream out(fileName, std::ios::binary);
  if (!out.is_open()) return 1;
  std::string text;
  for (unsigned int r = 0; r < data.RowSize(); r++) {
    for (unsigned int c = 0; c < data.ColumnSize(); c++) {
      AppendGeneral(&text, data(r, c));
      text += " ";
    }
    text += "\n";
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return 1;
}
