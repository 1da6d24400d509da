// The progress line of the long commands (standin/output/progress.h), as the
// command line names it.
#pragma once

#include "standin/output/progress.h"

namespace talvo::cli {

using standin::Progress;
using standin::ProgressWatch;

}  // namespace talvo::cli
