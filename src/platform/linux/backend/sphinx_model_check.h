// A look at a PocketSphinx model's files before the engine gets them. The
// engine trusts the counts in its binary files' headers: it maps the model
// definition (mdef) and the mixture weights (sendump) and points into them
// wherever the counts say, so a file cut short crashes the process, while
// loading or at the first frame of speech. The checks here compute from
// those same headers how long each file must be; the engine's own reading of
// the other files (means, variances, transition matrices, the language
// model) checks every read and fails cleanly.
//
// Called on the model's loading thread; reads headers and a few small tables
// with pread, never blocks on a file's opener, keeps no state, prints
// nothing.
#ifndef ORLIMBO_PLATFORM_LINUX_BACKEND_SPHINX_MODEL_CHECK_H_
#define ORLIMBO_PLATFORM_LINUX_BACKEND_SPHINX_MODEL_CHECK_H_

#include <string>

#include "platform/linux/sphinx_model_files.h"

namespace orlimbo {

// True when every file of the model that exists is a regular file (the
// acoustic model a directory), the dictionary holds at least one whole line,
// and the model definition and the mixture weights are as long as their
// headers declare, with counts that agree with each other and with the
// means. A model definition in the text format is left to the engine, whose
// text reader checks what it reads.
bool sphinxModelLooksWhole(const SphinxModelFiles& files);

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_BACKEND_SPHINX_MODEL_CHECK_H_
