/* SPDX-License-Identifier: MIT */
// The ortix library: identify and decode camera raw files from a program.
//
//   ortix::decoder d = ortix::decoder::open_file("IMG_0001.CRW");
//   ortix::identity id = d.identify();
//   ortix::picture p = d.decode();            // 8-bit sRGB, as "ortix" writes it
//   std::optional<ortix::thumbnail> t = d.thumbnail();
//   ortix::write_result r = d.write_picture();  // IMG_0001.ppm, as "ortix IMG_0001.CRW"
//
// Decoding once and using the picture several times:
//
//   ortix::picture_info info = d.decode_picture();
//   std::vector<uint8_t> rows(d.picture_size());
//   d.copy_picture(rows.data(), rows.size());
//   d.write_decoded({.format = ortix::file_format::tiff});
//
// The file is identified once per decoder (again only when options that
// identification reads change); the results do not depend on the calls made
// before.  A decoder is used by
// one thread at a time; different decoders may run at once on different
// threads.  Failures throw ortix::error with the messages the command line
// prints for the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ortix/settings.h"
#include "ortix/version.h"

#define ORTIX_API __attribute__((visibility("default")))

namespace ortix {

// A file that could not be opened, identified or decoded.  what() holds the
// messages, one per line without the line end.
// What went wrong, as a code; what() says it in words.
enum class error_code {
  file_unreadable = 1, // the file could not be opened or read
  not_decodable,       // identification or decoding failed: the program's messages
  no_picture,          // copy_picture or write_decoded before decode_picture
  buffer_too_small,    // copy_picture's buffer is below picture_size()
  depth_mismatch,      // write_decoded of a format the picture was not decoded for
  no_file,             // set_file_date of a decoder opened from memory
  record_size,         // a C record of another version's size
  bad_setting,         // a setting of a value no writer takes (bits other than 8 or 16)
  // A file that failed with one of the program's messages:
  out_of_memory,   // memory for what the file asks could not be had
  size_limit,      // the file asks for more than the limits allow
  table_overflow,  // a decoding table of the file overflowed
  empty_picture,   // the picture has no cells
  input_overwrite, // the output would replace the input
  output_taken,    // the output would replace an earlier file's
  output_failed,   // the output could not be written
  stream_failed,   // the output stream reported an error
  no_thumbnail,    // the file has no thumbnail
  no_timestamp,    // the file has no timestamp
  date_not_set,    // the file's date could not be set
};

class ORTIX_API error : public std::runtime_error {
public:
  explicit error(const std::string& messages, error_code code = error_code::not_decodable)
      : std::runtime_error(messages), code_(code) {}
  error_code code() const { return code_; }

private:
  error_code code_;
};

// The sizes beyond which a file is refused, as if memory had run out ("...:
// Out of memory in ..."), so that a damaged or hostile file cannot make the
// library allocate or work without bound.  Lower them for untrusted input.
// The fields and their defaults are those of ORTIX_LIMIT_SETTINGS
// (ortix/settings.h).
struct decode_limits {
  ORTIX_LIMIT_SETTINGS(ORTIX_SETTING_CXX_FIELD)
};

// The choices the command-line options make about the picture: the fields,
// defaults and options of ORTIX_PICTURE_SETTINGS (ortix/settings.h), and the
// limits.
struct picture_options {
  ORTIX_PICTURE_SETTINGS(ORTIX_SETTING_CXX_FIELD)
  decode_limits limits;
};

// A file as the system knows it, whatever the path that names it.
struct file_id {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const file_id& o) const { return device == o.device && inode == o.inode; }
};

// How the calls that write (write_picture and the others below) do it, the
// choices of the command-line options that do not shape the picture.
// Outputs are named after the input as the command line names them
// ("IMG_0001.CRW" gives "IMG_0001.ppm", ".psd", ".tiff", ".bin",
// ".thumb.jpg"), written under a temporary name and renamed into place
// complete; the input file itself is never replaced.
struct output_options {
  file_format format = file_format::ppm;
  // The stream for the reports, and with to_stream for the picture or the
  // preview (-c); null: the standard output.  It is flushed at the end of
  // the call, and a failed write there fails the call.
  std::FILE* out = nullptr;
  // The flags of ORTIX_OUTPUT_SETTINGS (ortix/settings.h): to_stream (-c),
  // verbose (-v), dump_raw (-O), dump_scaled (-P), no_picture (-U).
  ORTIX_OUTPUT_SETTINGS(ORTIX_SETTING_CXX_FIELD)
  // Where the messages go as they are made; null: into write_result::messages.
  std::FILE* messages = nullptr;
  // Files the call must not replace (the outputs of the earlier files of a
  // run, so that two inputs naming the same output do not silently lose one).
  std::vector<file_id> keep;
  // write_decoded only: the file to write; empty: the name beside the input.
  std::string path;
};

// What a call that writes did.
struct write_result {
  // 0 done; 1 failed (nothing half-written is left); 2 written from data
  // that ended early or was missing in part.
  int status = 1;
  // The messages, as the command line prints them (each line ended), when
  // output_options::messages is null.
  std::string messages;
  std::vector<file_id> written; // the files written, in order
};

// What identification found: the fields of the full identify report.
struct identity {
  std::string filename;
  int64_t timestamp = 0; // seconds since 1970-01-01 UTC; 0 = unknown
  int shot_number = 0;
  std::string make;
  std::string model;
  float iso_speed = 0;
  float shutter = 0; // seconds
  float aperture = 0;
  float focal_length = 0; // millimetres
  int raw_colors = 0;
  uint32_t filter_pattern = 0; // 0: every cell holds all colors
  std::string filter_letters;  // the 16 letters of the report; empty without a mosaic
  std::vector<float> daylight_multipliers;
  std::vector<float> camera_multipliers; // empty when the camera recorded none
  int raw_width = 0, raw_height = 0;
  int image_width = 0, image_height = 0;
  int output_width = 0, output_height = 0; // of decode() with the same options
  bool has_thumbnail = false;
};

// The decoded sensor data, as "ortix -O" dumps it: width x height cells,
// row-major, four 16-bit channel values per cell.
struct raw_image {
  int width = 0;
  int height = 0;
  bool incomplete = false;     // the data ended early or was missing in part
  std::vector<uint16_t> cells; // 4 x width x height values
};

// The finished picture: rows of red, green and blue samples, 8-bit or (in
// host byte order) 16-bit.
struct picture {
  int width = 0;
  int height = 0;
  int bits = 8;
  int max_value = 255;          // the full-scale sample value
  bool incomplete = false;      // made from data that ended early or was missing in part
  std::vector<uint8_t> data8;   // 3 x width x height bytes when bits is 8
  std::vector<uint16_t> data16; // 3 x width x height values when bits is 16
};

// The picture decode_picture keeps: its size and depth as copy_picture
// hands out its samples.
struct picture_info {
  int width = 0;
  int height = 0;
  int bits = 8;
  int max_value = 255;
  bool incomplete = false; // made from data that ended early or was missing in part
};

// The embedded preview, as "ortix -e" writes it.
struct thumbnail {
  enum class format { jpeg, ppm };
  format kind = format::jpeg;
  std::vector<uint8_t> bytes; // a JPEG as the file holds it, or a binary PPM
  std::string extension;      // ".thumb.jpg" or ".thumb.ppm"
};

class ORTIX_API decoder {
public:
  // Maps the file into memory for the decoder's lifetime; throws error when
  // it cannot be read.
  static decoder open_file(const std::string& path);
  // A file already in memory; name stands for it in messages.
  static decoder open_memory(const std::string& name, std::vector<uint8_t> bytes);

  decoder(decoder&&) noexcept;
  decoder& operator=(decoder&&) noexcept;
  ~decoder();

  // The identify report's fields (output size as decode(options) makes it).
  identity identify(const picture_options& options = {});
  // The report "ortix -i" prints (with verbose, "ortix -i -v").
  std::string report(bool verbose, const picture_options& options = {});
  // The sensor data after the decoder, before any stage.
  raw_image decode_raw(const picture_options& options = {});
  // The finished picture (decode_picture, then copy_picture).
  picture decode(const picture_options& options = {});

  // Decodes the finished picture and keeps it in the decoder; a later call
  // with the same options keeps the same picture without decoding again.
  // Throws error when the file cannot be decoded (the picture kept before
  // is then gone).
  picture_info decode_picture(const picture_options& options = {});
  // The bytes copy_picture fills: width x height x 3 samples of bits / 8
  // bytes; 0 while no picture is kept.
  size_t picture_size() const;
  // Copies the kept picture's rows, top to bottom, into buffer: samples as
  // the PPM of that depth holds them, 16-bit ones in host byte order.
  // Throws error when no picture is kept or size is below picture_size().
  void copy_picture(void* buffer, size_t size);
  // Writes the kept picture as output.format to output.path (or the name
  // beside the input, or output.out with to_stream), as write_picture would
  // with the options it was decoded with, without decoding again.  A 16-bit
  // format (PSD) of a picture decoded for 8 bits with a brightness other
  // than 1 needs a decode with bits 16: that fails.  Status 2 when the
  // picture was made from incomplete data.
  write_result write_decoded(const output_options& output = {});
  // The embedded preview, when the file has one.
  std::optional<ortix::thumbnail> thumbnail();

  // The calls that do what the command line does with the file, writing as
  // `output` says.  They report failures in their result instead of
  // throwing (only std::bad_alloc may escape).
  //
  // The dumps (dump_raw, dump_scaled) and, unless no_picture, the picture:
  // "ortix [-O] [-P] [-U] [-3|-4|-T] [-c] ...".
  write_result write_picture(const picture_options& options = {},
                             const output_options& output = {});
  // The embedded preview as the file holds it: "ortix -e".  Without one, the
  // verdict of identification and "... has no thumbnail." are the messages.
  write_result write_thumbnail(const picture_options& options = {},
                               const output_options& output = {});
  // The identify report to output.out: "ortix -i" (verbose: "-i -v").
  write_result write_report(const picture_options& options = {}, const output_options& output = {});
  // The camera timestamp, shot number and name as one line to output.out:
  // "ortix -i -z".
  write_result write_timestamp(const picture_options& options = {},
                               const output_options& output = {});
  // Sets the input file's access and modification times to the camera's
  // timestamp: "ortix -z".
  write_result set_file_date(const picture_options& options = {},
                             const output_options& output = {});

  // Messages of the last call that did not make it fail (empty mostly).
  const std::vector<std::string>& warnings() const;

  struct state;

private:
  explicit decoder(std::unique_ptr<state> s);
  std::unique_ptr<state> state_;
};

// The library's version, ORTIX_VERSION_STRING of the library that runs (the
// header's macros give the version a program was built against).
ORTIX_API const char* version();

} // namespace ortix
