// Number format of the module's text files. Internal to the model module.
#pragma once

#include <ios>
#include <locale>

namespace speakerkit {

// The classic "C" locale with the default float format (%g, six
// significant digits).
inline void PrepareStream(std::ios& stream) { stream.imbue(std::locale::classic()); }

}  // namespace speakerkit
