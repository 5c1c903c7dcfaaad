// SPDX-License-Identifier: MIT
// The command-line driver: argv to options, then every file through the
// library, one or several at a time.
#pragma once

#include "core/context.h"
#include "pipeline/pipeline.h"

namespace ortix {

// Parses argv into ctx.opt.  Returns 0 and sets first_file on success; on an
// option error prints its message and returns the exit status (1).  Returns
// -1 once --help or --version has printed its text: the program ends there,
// successfully.
int parse_options(context& ctx, int argc, char** argv, int& first_file);

// The whole program.  Returns the worst status of its files (see
// worse_status), or the option error's.
int run(int argc, char** argv);

// Handles the file arguments, ctx.opt.opt_jobs of them at once (0: one per
// core in the affinity mask), with the output and messages of a serial run;
// returns the run's exit status.
int process_files(context& ctx, char** files, int count);
int default_jobs();

// Handles one file argument through the library's decoder, with the run's
// options, streams and outputs written so far; returns its exit status.
int process_file(context& ctx, const char* name);

} // namespace ortix
