// The command-line driver: options, the per-file loop and its modes.
#pragma once

#include <cstdio>
#include <string>

#include "core/context.h"

namespace ortix {

// Parses argv into ctx.opt.  Returns 0 and sets first_file on success; on an
// option error prints its message and returns the exit status (1).  Returns
// -1 once --help or --version has printed its text: the program ends there,
// successfully.
int parse_options(context& ctx, int argc, char** argv, int& first_file);

// The whole program: returns the exit status of the last file.
int run(int argc, char** argv);

// Handles one file argument; returns its exit status.
int process_file(context& ctx, const char* name);
// The same for a file already in memory (name is used in messages and for
// output names).
int process_stream(context& ctx, const char* name, in_stream input);
// The steps after identification, for a file whose state the caller has
// settled (ctx.fs and ctx.in_file as identification would leave them).
int process_identified(context& ctx, const char* name);

// The name of an output (".ppm", ".psd") or dump (".bin") beside the input:
// the text up to the last "." of the whole argument, then ext.
std::string output_name(const std::string& in_name, const std::string& ext);

// Writes the ".bin" layout: grid width and height, then every cell's four
// channels, all little-endian.  False when the stream reported an error.
bool write_dump(const context& ctx, std::FILE* out);

// The demosaic stage for a picture at the given quality: none for a picture
// without a mosaic (half-size ones included) or in document mode.
enum class demosaic_stage { none, bilinear, vng, ahd };
demosaic_stage choose_demosaic(const context& ctx, int quality);

// Folds angles (90, 180, 270) into flip codes.
int fold_orientation(int orientation);

// Identify-mode report and timestamp mode.
void print_identify_report(context& ctx);
int timestamp_mode(context& ctx);

// Width and height of the picture that decoding would write.
void predict_output_size(const context& ctx, int& width, int& height);

} // namespace ortix
