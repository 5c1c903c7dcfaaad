// SPDX-License-Identifier: MIT
// The TIFF writers.  The rows are those of the render step, as the PPM
// writers get them: the 8-bit pixels are the PPM's to the bit, the 16-bit
// ones the PPM's scaled so that its white is 65535, since a TIFF declares no
// maximum.  The strips are Deflate-compressed with the horizontal predictor.
// The shot's metadata goes into an EXIF directory, written ahead of the
// picture's own directory, which points at it.
//
// libtiff writes through client procedures over the stream the driver hands
// over.  A stream that cannot seek (a pipe on standard output) or that
// appends whatever the position gets the file assembled in memory first,
// since a TIFF's header is completed after its directory.
#include "output/tiff_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <lcms2.h>
#include <memory>
#include <string>
#include <tiffio.h>
#include <unistd.h>

#include "core/readers.h"
#include "core/workers.h"
#include "output/render.h"

namespace ortix {

namespace {

const char* const software_name = "ortix " ORTIX_VERSION;

// Where libtiff's bytes go, and whether anything went wrong on the way.
struct tiff_sink {
  const context* ctx = nullptr;
  std::FILE* file = nullptr; // null: assembled in memory
  off_t base = 0;            // where the TIFF starts in file
  std::vector<uint8_t> memory;
  uint64_t pos = 0;
  uint64_t size = 0;
  bool failed = false;
  bool reported = false; // a message has been printed
};

// Ends the file; says why unless libtiff has said it already.
[[noreturn]] void give_up(const tiff_sink& s, const char* what) {
  if (!s.reported)
    std::fprintf(s.ctx->err, "%s: TIFF output: %s\n", s.ctx->fs.in_name.c_str(), what);
  throw abandon_file();
}

bool can_seek(std::FILE* f) {
  const int fd = fileno(f);
  if (fd < 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND)) return false;
  return ftello(f) >= 0 && fseeko(f, 0, SEEK_CUR) == 0;
}

tmsize_t sink_read(thandle_t, void*, tmsize_t) {
  return 0; // the writers never read back
}

tmsize_t sink_write(thandle_t handle, void* data, tmsize_t n) {
  tiff_sink& s = *static_cast<tiff_sink*>(handle);
  if (n < 0) return -1;
  const uint64_t count = uint64_t(n);
  if (s.file) {
    if (fseeko(s.file, s.base + off_t(s.pos), SEEK_SET) != 0 ||
        std::fwrite(data, 1, size_t(count), s.file) != size_t(count)) {
      s.failed = true;
      return -1;
    }
  } else {
    if (s.pos + count > s.memory.size()) {
      try {
        s.memory.resize(size_t(s.pos + count));
      } catch (const std::bad_alloc&) {
        s.failed = true;
        return -1;
      }
    }
    if (count) std::memcpy(s.memory.data() + s.pos, data, size_t(count));
  }
  s.pos += count;
  s.size = std::max(s.size, s.pos);
  return n;
}

toff_t sink_seek(thandle_t handle, toff_t off, int whence) {
  tiff_sink& s = *static_cast<tiff_sink*>(handle);
  const int64_t from = whence == SEEK_CUR   ? int64_t(s.pos)
                       : whence == SEEK_END ? int64_t(s.size)
                                            : 0;
  const int64_t to = from + int64_t(off);
  if (to < 0) return toff_t(-1);
  s.pos = uint64_t(to);
  return s.pos;
}

int sink_close(thandle_t) {
  return 0;
}

toff_t sink_size(thandle_t handle) {
  return static_cast<tiff_sink*>(handle)->size;
}

int sink_map(thandle_t, void**, toff_t*) {
  return 0;
}

void sink_unmap(thandle_t, void*, toff_t) {}

// libtiff's complaints go to the error stream under the input's name.
int report_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  tiff_sink& s = *static_cast<tiff_sink*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  // The first complaint tells why; the rest follow from it.
  if (!s.reported)
    std::fprintf(s.ctx->err, "%s: TIFF output: %s\n", s.ctx->fs.in_name.c_str(), text);
  s.failed = s.reported = true;
  return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Closes with TIFFClose when the picture is complete; an abandoned file is
// only released.
struct tiff_closer {
  void operator()(TIFF* tif) const { TIFFCleanup(tif); }
};
using tiff_ptr = std::unique_ptr<TIFF, tiff_closer>;

std::string exif_time(int32_t seconds) {
  const time_t t = seconds;
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return {};
  char text[96];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool positive(float v) {
  return v > 0 && std::isfinite(v);
}

// Writes the EXIF directory and stores its offset, 0 when the shot tells
// nothing; false when it could not be written.
bool write_exif(TIFF* tif, const file_state& fs, uint64_t& offset) {
  offset = 0;
  const bool any = fs.capture_time || positive(fs.exposure_time) || positive(fs.f_number) ||
                   positive(fs.iso_value) || positive(fs.focal_length_mm) || fs.lens_model[0];
  if (!any) return true;
  if (TIFFCreateEXIFDirectory(tif) != 0) return false;
  TIFFSetField(tif, EXIFTAG_EXIFVERSION, "0231");
  if (fs.capture_time) {
    const std::string when = exif_time(fs.capture_time);
    if (!when.empty()) TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, when.c_str());
  }
  if (positive(fs.exposure_time)) TIFFSetField(tif, EXIFTAG_EXPOSURETIME, double(fs.exposure_time));
  if (positive(fs.f_number)) TIFFSetField(tif, EXIFTAG_FNUMBER, double(fs.f_number));
  if (positive(fs.iso_value)) {
    // The tag holds 16 bits; higher speeds are written as its largest value.
    uint16_t iso = uint16_t(std::clamp(std::lround(fs.iso_value), 1L, 65535L));
    TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, uint16_t(1), &iso);
  }
  if (positive(fs.focal_length_mm))
    TIFFSetField(tif, EXIFTAG_FOCALLENGTH, double(fs.focal_length_mm));
  if (fs.lens_model[0]) TIFFSetField(tif, EXIFTAG_LENSMODEL, text(fs.lens_model));
  return TIFFWriteCustomDirectory(tif, &offset) && offset;
}

// The pixels are sRGB unless color conversion left the camera's own colors
// in them (option -m, or a camera without a matrix); gray is sRGB too.
bool pixels_are_srgb(const file_state& fs) {
  return fs.matrix_ready || fs.color_count == 1 || fs.foveon_flag;
}

// The file's own spelling when it has one (less the blanks that pad it to
// its field's size), else the name identification settled on.
void set_text_field(TIFF* tif, uint32_t tag, const text64& own, const text64& settled) {
  std::string name(text(own), strnlen(own.data(), own.size()));
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.empty()) name.assign(text(settled), strnlen(settled.data(), settled.size()));
  if (!name.empty()) TIFFSetField(tif, tag, name.c_str());
}

// The picture's directory and strips, the rows of pic.
void write_picture(const context& ctx, std::FILE* out, const char* where,
                   const rendered_picture& pic) {
  const file_state& fs = ctx.fs;
  const bool wide = pic.depth() != render_depth::gamma8;
  const int bits = wide ? 16 : 8;
  // A TIFF's sizes are 32-bit; the picture limit keeps them far below.
  const uint32_t width = uint32_t(pic.width()), height = uint32_t(pic.height());
  const size_t samples = pic.row_samples();
  const size_t row_bytes = samples * size_t(bits / 8);
  const uint32_t rows_per_strip = uint32_t(
      std::clamp<uint64_t>(65536 / std::max<size_t>(row_bytes, 1), 1, std::max(height, 1u)));
  std::vector<uint8_t> strip8 =
      wide ? std::vector<uint8_t>{}
           : alloc_buffer<uint8_t>(ctx, uint64_t(samples) * rows_per_strip, where);
  std::vector<uint16_t> strip16 =
      wide ? alloc_buffer<uint16_t>(ctx, uint64_t(samples) * rows_per_strip, where)
           : std::vector<uint16_t>{};
  void* strip = wide ? static_cast<void*>(strip16.data()) : static_cast<void*>(strip8.data());
  const std::vector<uint8_t> profile = output_profile(fs, wide);

  tiff_sink sink;
  sink.ctx = &ctx;
  std::fflush(out);
  if (can_seek(out)) {
    sink.file = out;
    sink.base = ftello(out);
  }
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) out_of_memory(ctx, where);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, report_error, &sink);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, ignore_warning, &sink);
  // "b": big-endian, the byte order of the rows.
  tiff_ptr tif(TIFFClientOpenExt(fs.in_name.c_str(), "wb", &sink, sink_read, sink_write, sink_seek,
                                 sink_close, sink_size, sink_map, sink_unmap, opts));
  TIFFOpenOptionsFree(opts);
  if (!tif) give_up(sink, "cannot start the file");

  uint64_t exif = 0;
  if (!write_exif(tif.get(), fs, exif) || sink.failed)
    give_up(sink, "cannot write the EXIF directory");
  if (exif) {
    // The EXIF directory's values are released before the picture's
    // directory takes its place.
    TIFFFreeDirectory(tif.get());
    if (TIFFCreateDirectory(tif.get()) != 0) give_up(sink, "cannot start the picture");
  }
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
  TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  // Flipping has already turned the picture upright.
  TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
  // No physical size is known; the pixels are square.
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_NONE));
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 1.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 1.0);
  set_text_field(t, TIFFTAG_MAKE, fs.file_make, fs.camera_make);
  set_text_field(t, TIFFTAG_MODEL, fs.file_model, fs.camera_model);
  TIFFSetField(t, TIFFTAG_SOFTWARE, software_name);
  if (fs.capture_time) {
    const std::string when = exif_time(fs.capture_time);
    if (!when.empty()) TIFFSetField(t, TIFFTAG_DATETIME, when.c_str());
  }
  if (!profile.empty())
    TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
  if (exif) TIFFSetField(t, TIFFTAG_EXIFIFD, exif);

  // The strips are made on the threads, row by row; libtiff takes 16-bit
  // samples in the host's order and stores them big-endian.
  for (uint32_t first = 0, index = 0; first < height; first += rows_per_strip, index++) {
    const uint32_t count = std::min(rows_per_strip, height - first);
    parallel_for(ctx, count, 1, [&](size_t begin, size_t end) {
      for (size_t r = begin; r < end; r++)
        if (wide)
          pic.row16(int64_t(first + r), strip16.data() + r * samples);
        else
          pic.row8(int64_t(first + r), strip8.data() + r * samples);
    });
    if (TIFFWriteEncodedStrip(t, index, strip, tmsize_t(row_bytes * count)) < 0 || sink.failed)
      give_up(sink, "cannot write the picture");
  }
  if (!TIFFWriteDirectory(t) || sink.failed) give_up(sink, "cannot write the directory");
  TIFFClose(tif.release());
  if (sink.failed) give_up(sink, "cannot finish the file");
  if (!sink.file && !sink.memory.empty())
    std::fwrite(sink.memory.data(), 1, size_t(sink.size), out);
  else if (sink.file)
    fseeko(out, sink.base + off_t(sink.size), SEEK_SET);
  // A file that did not reach the disk (a full one) is a failure, not a
  // picture written.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(ctx.err, "%s: TIFF output: %s\n", fs.in_name.c_str(), std::strerror(errno));
    throw abandon_file();
  }
}

} // namespace

std::vector<uint8_t> srgb_icc_profile(bool linear) {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
  // The gamma output's curve, from code to light: the inverse of
  // v = 1.099 r^0.45 - 0.099 above r = 0.018 (v = 0.081) and v = 4.5 r below,
  // i.e. r = ((v + 0.099) / 1.099)^(1 / 0.45) and r = v / 4.5.  A reader takes
  // code c as c / 255; the output level is the truncated 256 v, and c / 255
  // lies within that step.
  const double video[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
  cmsToneCurve* curve =
      linear ? cmsBuildGamma(nullptr, 1.0) : cmsBuildParametricToneCurve(nullptr, 4, video);
  if (!curve) return {};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (!profile) return {};
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  if (description) {
    cmsMLUsetASCII(description, "en", "US",
                   linear ? "Linear sRGB" : "sRGB primaries, 0.45 curve with linear toe");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
  }
  std::vector<uint8_t> bytes;
  cmsUInt32Number size = 0;
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size >= 128) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  if (bytes.size() >= 128) {
    // The header's creation date and time (six big-endian 16-bit numbers):
    // fixed, so that the same picture always gives the same file.
    const uint16_t fixed[6] = {2026, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; i++) {
      bytes[size_t(24 + 2 * i)] = uint8_t(fixed[i] >> 8);
      bytes[size_t(25 + 2 * i)] = uint8_t(fixed[i]);
    }
  }
  return bytes;
}

std::vector<uint8_t> output_profile(const file_state& fs, bool linear_output) {
  if (!pixels_are_srgb(fs)) return {};
  return srgb_icc_profile(linear_output || !fs.use_gamma);
}

void write_tiff(const context& ctx, std::FILE* out) {
  const rendered_picture pic(ctx, render_depth::gamma8, "write_tiff()");
  write_picture(ctx, out, "write_tiff()", pic);
}

void write_tiff16(const context& ctx, std::FILE* out) {
  const rendered_picture pic(ctx, render_depth::full16, "write_tiff16()");
  write_picture(ctx, out, "write_tiff16()", pic);
}

} // namespace ortix
