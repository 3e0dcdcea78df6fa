// The trainer's folders below the working folder.
#pragma once

// One folder per trained speaker, each whole: its model and features.
constexpr const char* kTrainDir = "Proc_Train";
// The speakers being trained, each in a folder of its own until it is
// whole and renamed into kTrainDir. It sits beside kTrainDir, not in it,
// because every folder in kTrainDir is taken for a model.
constexpr const char* kTrainStageDir = "Proc_Train.part";
