// RERIvoz-verify: speaker verification and open-set identification against
// the MAP models of Proc_Train and the background model UBM/UBM_GMM.txt of
// the working folder.
//
// Each trial (a test utterance against a model) is scored by the mean
// per-frame log-likelihood ratio of the model against the background model
// (gmm/llr_scorer.h), then T-normalised: minus the mean and divided by
// the standard deviation of the same utterance's ratios against the cohort
// models of UBM/Cohort; then measured against the model's bar from its
// held-out target scores of UBM/Held_Out (verify/held_out.h), less the
// pitch term of UBM/Pitch (verify/pitch_term.h). A trial is accepted
// when its score is at least the threshold.
#pragma once

namespace speakerkit {

// The threshold on the normalised score when the command line gives none.
constexpr double kDefaultThreshold = 2.6;
// The same for scores without the pitch term (--no-pitch): they lack the
// term's deduction, so the threshold chosen with it would accept more
// unknown voices; chosen the same way on the same development material.
constexpr double kDefaultThresholdWithoutPitch = 3.2;
// Background states kept per frame when the command line gives none.
constexpr int kDefaultTopStates = 5;

// The program: TEST_FOLDER SILENCE_RATIO [--trials FILE] [--threshold T]
// [--top C] [-j N]. Writes Proc_Verify/<speaker>/ (marks and features),
// Trials.tsv, OpenSet.tsv and Verify_Settings.tsv (together); prints the EER, minDCF and open-set lines.
// Returns 0, 2 for a wrong command line or trials file (nothing written), 255
// when the models, the test folder or a file fail, or another run holds the
// working folder. Stopped by SIGINT, SIGTERM or SIGHUP while it extracts,
// it stops its workers and extractors, removes the folders it made and ends
// by that signal.
int RunVerification(int argc, char** argv);

}  // namespace speakerkit
