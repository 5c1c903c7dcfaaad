// SPDX-License-Identifier: MIT
// The per-file pipeline: identification, geometry, loading, scaling, the
// stages, the job a file gets and its recovery, and the rules that keep the
// outputs safe.  The library and the command line both run files through it;
// it knows nothing of either.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "core/context.h"

namespace ortix {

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

// True when the identified file, its geometry settled, has a decoder and
// cells in its grid; else false, the reason reported.
bool decodable(context& ctx);

// The finished picture of an identified file whose geometry is settled: the
// checks the command line makes (a decoder, cells in the grid and in the
// picture), loading, scaling and the stages.  Returns the file's status (0,
// or 2 for incomplete data) with the picture in ctx.fs.pixels, or 1 (already
// reported).
int make_picture(context& ctx);

// Writes the finished picture with the writer of ctx.opt's format and depth
// (output/writer_table.h): to ctx.out with opt_stdout, else to path, or with
// an empty path to the name beside the input (the writer's extension), under
// the output-safety rules.  False (already
// reported, nothing left behind) when it could not be written.  With
// keep_picture the picture is left as it was, so that it can be written
// again, in any format, with the bytes a first writing would give.
bool write_picture(context& ctx, const std::string& path = {}, bool keep_picture = false);

// The finished picture as the PPM writer of that depth (8 or 16) gives its
// samples, without the header: width x height x 3 bytes, or 16-bit values in
// host order.  picture_rows_size gives the size (0 without cells) and the
// full-scale value; copy_picture_rows fills dst, which holds that many
// bytes.  Both leave the picture as it was.
struct picture_rows {
  int width = 0, height = 0, bits = 8, max_value = 255;
  size_t bytes() const;
};
picture_rows picture_rows_size(const context& ctx, int bits);
void copy_picture_rows(context& ctx, int bits, void* dst);

// Runs handler with the per-file recovery: an abandoned file (out of memory,
// decoding-table overflow) ends with status 1 and its message on ctx.err,
// and everything the file opened is closed and released afterwards.  With
// keep_picture a file that did not fail keeps its pixels (the input is
// closed all the same).
int recover(context& ctx, const char* name, const std::function<int()>& handler,
            bool keep_picture = false);

// What is done with a file, as the options choose it: -z (with -i, the
// timestamp line), -e, -i, else the dumps and the picture.
enum class file_job { timestamp, thumbnail, report, picture };
file_job choose_job(const options& o);
// Runs the job on a context holding the open file (ctx.in_file and
// ctx.fs.in_name) as recover's handler; returns the file's status.  The
// library's writing calls run their job through it.
int run_job(context& ctx, file_job job);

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
