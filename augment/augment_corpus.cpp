/*
 * Makes the augmented copies of one utterance and writes them to a folder. ListTalkers builds the
 * pool, OtherSpeakers groups it into the talkers a copy may draw, and WriteCopiesOf then works out
 * a name, seed and slot for each copy, draws its recipe and saves it. WriteCopies only loads the
 * speech from its path first. Recipes hold talkers as indices into pool.paths, so the pool must
 * not change between the grouping and the loading.
 */
#include "augment/augment_corpus.h"

#include <algorithm>

#include "audio/corpus.h"

namespace speakerkit {

// Names are sorted before they are numbered, so {"b", "a"} gives a index 0 and b index 1. A
// speaker without files stays in speakers but has no entry in speaker_of or paths.
TalkerPool ListTalkers(const std::string& train_folder, const std::vector<std::string>& speaker_names) {
  TalkerPool pool;
  pool.speakers = speaker_names;
  std::sort(pool.speakers.begin(), pool.speakers.end());
  for (size_t s = 0; s < pool.speakers.size(); ++s) {
    const std::string folder = CorpusPath(train_folder, pool.speakers[s]);
    std::vector<std::string> files = ListUtterances(folder);
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      pool.speaker_of.push_back(s);
      pool.paths.push_back(CorpusPath(folder, f));
    }
  }
  return pool;
}

std::vector<std::vector<size_t>> OtherSpeakers(const TalkerPool& pool, const std::string& speaker) {
  std::vector<std::vector<size_t>> groups(pool.speakers.size());
  for (size_t i = 0; i < pool.paths.size(); ++i) groups[pool.speaker_of[i]].push_back(i);
  std::vector<std::vector<size_t>> others;
  for (size_t s = 0; s < groups.size(); ++s) {
    // Empty groups are dropped, so a group in the result has at least one utterance to draw.
    if (pool.speakers[s] != speaker && !groups[s].empty()) others.push_back(groups[s]);
  }
  return others;
}

uint64_t CopySeed(uint64_t seed, const std::string& speaker, const std::string& utterance, int copy) {
  return DeriveSeed(seed, speaker + "//" + utterance + "//" + std::to_string(copy));
}

std::string CopyName(const std::string& utterance, int copy, const std::set<std::string>& taken) {
  // Under three characters the stem is empty, as size() - 3 would wrap around: "ab" gives
  // "aug1.wav".
  const std::string stem = utterance.substr(0, utterance.size() >= 3 ? utterance.size() - 3 : 0);
  std::string name = stem + "aug" + std::to_string(copy) + ".wav";
  while (taken.count(name) != 0) name = "_" + name;
  return name;
}

Status WriteCopies(const AugmentSettings& settings, const TalkerPool& pool, const std::string& speaker,
                   const std::string& path, const std::string& utterance, const std::string& folder,
                   const std::set<std::string>& taken, std::vector<WrittenCopy>* written) {
  // Samples in 16 bits: the speech and the talkers are only read.
  CentredSpeech speech;
  const Status loaded = LoadCentred16(path, &speech.samples, &speech.rate, &speech.bits);
  if (!loaded.IsOk()) return Status::Fail(loaded.code, "cannot read " + path + ": " + loaded.message);
  return WriteCopiesOf(settings, pool, speaker, speech, utterance, folder, taken, written);
}

// The values are copied into the result, so the caller's buffer, which must hold count values, is
// not needed afterwards.
CentredSpeech CentredOf(const int16_t* file_values, size_t count, double rate, int bits) {
  CentredSpeech speech;
  speech.samples.resize(count);
  for (size_t i = 0; i < count; ++i) speech.samples[i] = Centred16(file_values[i], bits);
  speech.rate = rate;
  speech.bits = bits;
  return speech;
}

Status WriteCopiesOf(const AugmentSettings& settings, const TalkerPool& pool, const std::string& speaker,
                     const CentredSpeech& heard, const std::string& utterance, const std::string& folder,
                     const std::set<std::string>& taken, std::vector<WrittenCopy>* written) {
  const std::vector<int16_t>& speech = heard.samples;
  const double rate = heard.rate;
  const int bits = heard.bits;
  const std::vector<std::vector<size_t>> others = OtherSpeakers(pool, speaker);
  // The utterance's place among the speaker's utterances in name order (0
  // when it is not in the pool). Matched by file name: the pool may list
  // the speakers of a whole corpus while this speaker is read from a part
  // of it (a shard of links).
  int place = 0;
  // The leading "//" makes the whole file name match: without it "s1.wav" would also match
  // "as1.wav".
  const std::string tail = "//" + utterance;
  // seen counts this speaker's entries only: after three utterances of a, the second one of b is
  // at i = 4 but gets place 1.
  for (size_t i = 0, seen = 0; i < pool.paths.size(); ++i) {
    if (pool.speakers[pool.speaker_of[i]] != speaker) continue;
    const std::string& p = pool.paths[i];
    if (p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0) {
      place = static_cast<int>(seen);
      break;
    }
    ++seen;
  }
  for (int copy = 1; copy <= settings.copies; ++copy) {
    WrittenCopy c;
    c.name = CopyName(utterance, copy, taken);
    // SpreadSlot is given the copy number from 0, while CopySeed and CopyName take it from 1.
    const CopySlot slot = settings.stratify ? SpreadSlot(settings.seed, copy - 1, place, settings.copies) : CopySlot();
    c.recipe = DrawRecipe(settings, CopySeed(settings.seed, speaker, utterance, copy), others, slot);
    std::vector<std::vector<int16_t>> talkers;
    if (c.recipe.babble) {
      for (size_t index : c.recipe.talkers) {
        std::vector<int16_t> t;
        double tr = 0.0;
        int tb = 0;
        // A talker that cannot be read, or has another rate, is left out.
        if (!LoadCentred16(pool.paths[index], &t, &tr, &tb).IsOk() || tr != rate) t.clear();
        // A talker left out still adds an empty entry, so talkers[k] keeps matching
        // c.recipe.talkers[k].
        talkers.push_back(std::move(t));
      }
    }
    const Status saved = SaveRecipeCopy(folder + c.name, speech, rate, bits, c.recipe, talkers);
    if (!saved.IsOk()) return saved;
    // Listed only after its save succeeded, so when copy 3 fails, *written has gained copies 1 and
    // 2.
    written->push_back(std::move(c));
  }
  return Status::Ok();
}

}  // namespace speakerkit
