// The command-line driver: options, the per-file loop and its modes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "core/context.h"

namespace ortix {

// Parses argv into ctx.opt.  Returns 0 and sets first_file on success; on an
// option error prints its message and returns the exit status (1).  Returns
// -1 once --help or --version has printed its text: the program ends there,
// successfully.
int parse_options(context& ctx, int argc, char** argv, int& first_file);

// The whole program.  Returns the worst status of its files (see
// worse_status), or the option error's.
int run(int argc, char** argv);

// File statuses: 0 handled, 1 failed, 2 picture written from incomplete
// data.  The worse of two is a failure if either failed, else incomplete
// data if either had it.
int worse_status(int a, int b);

// The decoding pipeline in its steps, for callers that take the picture
// elsewhere than the writers.  After identification: settle_geometry (flip,
// half size, margins, grid size); load_raw (the grid and the decoder: the -O
// data); scale_raw (bad pixels, black override, scaling or the Foveon stage:
// the -P data), which returns the demosaic quality; finish_picture (demosaic
// to flipping), which leaves the finished picture in ctx.fs.pixels, ready
// for a writer, and closes the input.
void settle_geometry(context& ctx);
void load_raw(context& ctx);
int scale_raw(context& ctx);
void finish_picture(context& ctx, int quality);

// Runs handler with the per-file recovery: an abandoned file (out of memory,
// decoding-table overflow) ends with status 1 and its message on ctx.err,
// and everything the file opened is closed and released afterwards.
int recover(context& ctx, const char* name, const std::function<int()>& handler);

// Handles the file arguments, ctx.opt.opt_jobs of them at once (0: one per
// core in the affinity mask), with the output and messages of a serial run;
// returns the run's exit status.
int process_files(context& ctx, char** files, int count);
int default_jobs();

// What is done with a file, as the options choose it: -z (with -i, the
// timestamp line), -e, -i, else the dumps and the picture.
enum class file_job { timestamp, thumbnail, report, picture };
file_job choose_job(const options& o);
// Runs the job on a context holding the open file (ctx.in_file and
// ctx.fs.in_name) as recover's handler; returns the file's status.  The
// library's writing calls run their job through it.
int run_job(context& ctx, file_job job);

// Handles one file argument through the library's decoder, with the run's
// options, streams and outputs written so far; returns its exit status.
int process_file(context& ctx, const char* name);
// The job of the options for a file already in memory, on ctx itself, so
// that its limits hold (name is used in messages and for output names).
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
