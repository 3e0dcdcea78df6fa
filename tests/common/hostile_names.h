// Names a shell or a careless option parser would trip over, for every test
// that checks a program takes names literally: leading dashes, quotes,
// command substitutions (which would create files named pwned..., PWNED...),
// bytes that are not UTF-8, blanks and newlines.
#pragma once

#include <string>
#include <vector>

// Speaker folder names. None holds white space, so they stay single tokens
// in "Results.txt".
const std::vector<std::string> kHostileSpeakerNames = {
    "-dash'single\"double",
    "$(touch${IFS}pwned);`touch${IFS}pwned2`",
    "\xff\xfe-latin1-\xe9",
    "s$(touch${IFS}PWNED3);`touch${IFS}PWNED4`'\"|&>o",
};
// Utterance file names: blanks, newlines, quotes, command substitutions.
const std::vector<std::string> kHostileUtteranceNames = {
    "a b 'c'.wav",
    "$(touch pwned) `touch pwned2`.wav",
    "-x;y\nnew line.wav",
    "u $(touch PWNED5); `touch PWNED6` '\"\nw.wav",
};
// Corpus and output folder names.
const std::vector<std::string> kHostileFolderNames = {
    "-corpus $(touch pwned) 'q'",
    "-out `touch pwned2`;",
    "train $(touch pwned)",
    "-test `touch pwned2` ;'\"",
    "my corpus; $(touch PWNED1) `touch PWNED2` 'q\"\nx",
};
