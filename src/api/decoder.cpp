// The library over the per-file pipeline: every call builds a context of its
// own around the file's bytes, runs identification and the pipeline steps it
// needs with the per-file recovery, and collects what the pipeline wrote to
// the message stream.  The writing calls are the command line's per-file
// jobs; the program handles its files through them.
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "core/capture.h"
#include "core/context.h"
#include "driver/driver.h"
#include "identify/identify.h"
#include "ortix/ortix.h"
#include "output/thumbnail.h"
#include "output/tiff_writer.h"
#include "output/writers.h"

namespace ortix {

struct decoder::state {
  std::string name;
  in_stream file; // the file read into memory, or the bytes given
  std::vector<std::string> warnings;
};

namespace {

writer_fn writer_for(file_format format, int bits) {
  switch (format) {
  case file_format::psd:
    return write_psd;
  case file_format::tiff:
    return bits == 16 ? write_tiff16 : write_tiff;
  case file_format::ppm:
    break;
  }
  return bits == 16 ? write_ppm16 : write_ppm;
}

const char* extension_for(file_format format) {
  switch (format) {
  case file_format::psd:
    return ".psd";
  case file_format::tiff:
    return ".tiff";
  case file_format::ppm:
    break;
  }
  return ".ppm";
}

void apply_options(context& ctx, const picture_options& p, file_format format) {
  options& o = ctx.opt;
  o.opt_auto_wb = p.auto_white_balance;
  o.opt_camera_wb = p.camera_white_balance;
  o.opt_red_scale = p.red_scale;
  o.opt_blue_scale = p.blue_scale;
  o.opt_brightness = p.brightness;
  o.opt_black = p.black;
  o.opt_clip = p.clip;
  o.opt_keep_camera_rgb = p.keep_camera_rgb;
  o.opt_document = p.document;
  o.opt_quality = p.quality;
  o.opt_half_size = p.half_size;
  o.opt_four_color = p.four_color || p.half_size;
  o.opt_bilateral_domain = p.bilateral_domain;
  o.opt_bilateral_range = p.bilateral_range;
  o.opt_fuji_rotate = p.fuji_rotate;
  o.opt_secondary = p.secondary;
  o.opt_flip = p.flip;
  o.opt_margins = p.margins;
  o.image_writer = writer_for(format, p.bits);
  o.output_ext = extension_for(format);
  ctx.worker_threads = p.threads;
}

void apply_output(options& o, const output_options& out) {
  o.opt_verbose = out.verbose;
  o.opt_stdout = out.to_stream;
  o.opt_dump_raw = out.dump_raw;
  o.opt_dump_scaled = out.dump_scaled;
  o.opt_no_output = out.no_picture;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// What a step hands back besides its status.
struct step_result {
  int status = 1;
  std::vector<std::string> messages;
  std::string out; // what the step wrote to the output stream
};

// Runs identification, then step on a fresh context holding the file.  With
// tolerant set, a failed identification still runs step (it sees the status
// in ctx.fs as identification left it and must look at `identified`).
template <class Step>
step_result run_step(const decoder::state& s, const picture_options& p, bool identify_mode,
                     bool tolerant, Step step) {
  auto ctx = std::make_unique<context>();
  apply_options(*ctx, p, file_format::ppm);
  ctx->opt.opt_identify = identify_mode;
  captured_stream err, out;
  if (!err.stream() || !out.stream()) throw std::bad_alloc();
  ctx->err = err.stream();
  ctx->out = out.stream();
  step_result r;
  r.status = recover(*ctx, s.name.c_str(), [&] {
    ctx->fs.in_name = s.name;
    ctx->in_file = in_stream::borrow(s.file.bytes());
    const int identified = identify_file(*ctx, 0);
    if (identified && !tolerant) return 1;
    if (!identified) settle_geometry(*ctx);
    return step(*ctx, identified);
  });
  r.messages = split_lines(err.text());
  r.out = out.text();
  return r;
}

// Runs one of the command line's jobs on a fresh context holding the file,
// with the messages, outputs and outputs to keep as `out` says.
write_result run_write(const decoder::state& s, const picture_options& p, const output_options& out,
                       file_job job, bool identify_mode) {
  captured_stream collected;
  std::FILE* err = out.messages ? out.messages : collected.stream();
  if (!err) throw std::bad_alloc();
  auto ctx = std::make_unique<context>();
  apply_options(*ctx, p, out.format);
  apply_output(ctx->opt, out);
  ctx->opt.opt_identify = identify_mode;
  ctx->err = err;
  ctx->out = out.out ? out.out : stdout;
  // Files of "another" file of the run: recover makes this call file 1.
  ctx->outputs_written.reserve(out.keep.size());
  for (const file_id& f : out.keep) ctx->outputs_written.push_back({f.device, f.inode, 0});
  write_result r;
  r.status = recover(*ctx, s.name.c_str(), [&] {
    ctx->fs.in_name = s.name;
    ctx->in_file = in_stream::borrow(s.file.bytes());
    return run_job(*ctx, job);
  });
  for (const written_output& w : ctx->outputs_written)
    if (w.file == ctx->file_number) r.written.push_back({w.device, w.inode});
  if (!out.messages) r.messages = collected.text();
  return r;
}

// The step's messages become the decoder's warnings; a failed step throws
// them.
void settle(decoder::state& s, step_result& r) {
  if (r.status) {
    if (r.messages.empty()) r.messages.push_back(s.name + ": cannot be decoded");
    throw error(join_lines(r.messages));
  }
  s.warnings = std::move(r.messages);
}

char pattern_letter(const file_state& fs, int color) {
  static const char letters[] = "RGBGMCYRGBE";
  int base = 0;
  if (fs.color_count != 3) base = std::strcmp(text(fs.camera_model), "DSC-F828") == 0 ? 7 : 3;
  return letters[base + (color & 3)];
}

// Reads the P6 header the writers put first ("P6\n%d %d\n%d\n"); the
// position after it, or 0.  The header ends at its third line end: the
// samples after it may begin with any byte.
size_t parse_ppm_header(const std::string& ppm, int& width, int& height, int& max_value) {
  size_t end = 0;
  for (int line = 0; line < 3; line++) {
    end = ppm.find('\n', end);
    if (end == std::string::npos) return 0;
    end++;
  }
  if (std::sscanf(ppm.substr(0, end).c_str(), "P6 %d %d %d", &width, &height, &max_value) < 3)
    return 0;
  return end;
}

} // namespace

decoder::decoder(std::unique_ptr<state> s) : state_(std::move(s)) {}
decoder::decoder(decoder&&) noexcept = default;
decoder& decoder::operator=(decoder&&) noexcept = default;
decoder::~decoder() = default;

decoder decoder::open_file(const std::string& path) {
  in_stream file;
  if (!file.open(path)) throw error(path + ": " + file.open_error());
  auto s = std::make_unique<state>();
  s->name = path;
  s->file = std::move(file);
  return decoder(std::move(s));
}

decoder decoder::open_memory(const std::string& name, std::vector<uint8_t> bytes) {
  auto s = std::make_unique<state>();
  s->name = name;
  s->file = in_stream(std::move(bytes));
  return decoder(std::move(s));
}

identity decoder::identify(const picture_options& options) {
  identity id;
  auto r = run_step(*state_, options, true, false, [&](context& ctx, int) {
    const file_state& fs = ctx.fs;
    id.filename = fs.in_name;
    id.timestamp = fs.capture_time;
    id.shot_number = fs.shot_number;
    id.make = text(fs.camera_make);
    id.model = text(fs.camera_model);
    id.iso_speed = fs.iso_value;
    id.shutter = fs.exposure_time;
    id.aperture = fs.f_number;
    id.focal_length = fs.focal_length_mm;
    id.raw_colors = fs.color_count;
    id.filter_pattern = fs.cfa_pattern;
    if (fs.cfa_pattern)
      for (int i = 0; i < 32; i += 2)
        id.filter_letters += pattern_letter(fs, static_cast<int>(fs.cfa_pattern >> i & 3));
    const int colors = fs.color_count < 0 ? 0 : fs.color_count > 4 ? 4 : fs.color_count;
    id.daylight_multipliers.assign(fs.pre_mul, fs.pre_mul + colors);
    if (fs.camera_mul[0] > 0) id.camera_multipliers.assign(fs.camera_mul, fs.camera_mul + colors);
    id.raw_width = fs.sensor_width;
    id.raw_height = fs.sensor_height;
    id.image_width = fs.image_width;
    id.image_height = fs.image_height;
    predict_output_size(ctx, id.output_width, id.output_height);
    id.has_thumbnail = !thumbnail_file(ctx).empty();
    return 0;
  });
  settle(*state_, r);
  return id;
}

std::string decoder::report(bool verbose, const picture_options& options) {
  auto r = run_step(*state_, options, true, false, [&](context& ctx, int) {
    ctx.opt.opt_verbose = verbose;
    print_identify_report(ctx);
    return 0;
  });
  settle(*state_, r);
  return r.out;
}

raw_image decoder::decode_raw(const picture_options& options) {
  raw_image raw;
  auto r = run_step(*state_, options, false, false, [&](context& ctx, int) {
    load_raw(ctx);
    const file_state& fs = ctx.fs;
    raw.width = fs.grid_width;
    raw.height = fs.grid_height;
    const size_t cells = std::min(fs.pixels.size(), static_cast<size_t>(fs.grid_width) *
                                                        static_cast<size_t>(fs.grid_height));
    raw.cells.reserve(cells * 4);
    for (size_t i = 0; i < cells; i++)
      raw.cells.insert(raw.cells.end(), fs.pixels[i].begin(), fs.pixels[i].end());
    return 0;
  });
  settle(*state_, r);
  return raw;
}

picture decoder::decode(const picture_options& options) {
  picture pic;
  auto r = run_step(*state_, options, false, false, [&](context& ctx, int) {
    load_raw(ctx);
    finish_picture(ctx, scale_raw(ctx));
    // The writer makes the picture the command line writes; its header
    // gives the size.
    captured_stream ppm;
    if (!ppm.stream()) throw std::bad_alloc();
    ctx.opt.image_writer(ctx, ppm.stream());
    const std::string bytes = ppm.text();
    const size_t start = parse_ppm_header(bytes, pic.width, pic.height, pic.max_value);
    const size_t samples = size_t(std::max(pic.width, 0)) * size_t(std::max(pic.height, 0)) * 3;
    pic.bits = ctx.opt.image_writer == write_ppm16 ? 16 : 8;
    const size_t need = samples * size_t(pic.bits / 8);
    if (!start || bytes.size() - start < need) {
      std::fprintf(ctx.err, "%s: the picture could not be made\n", ctx.fs.in_name.c_str());
      return 1;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + start);
    if (pic.bits == 8) {
      pic.data8.assign(p, p + samples);
    } else {
      pic.data16.resize(samples);
      for (size_t i = 0; i < samples; i++) pic.data16[i] = uint16_t(p[2 * i] << 8 | p[2 * i + 1]);
    }
    return 0;
  });
  settle(*state_, r);
  return pic;
}

std::optional<thumbnail> decoder::thumbnail() {
  std::optional<ortix::thumbnail> thumb;
  auto r = run_step(*state_, {}, false, true, [&](context& ctx, int status) {
    std::vector<uint8_t> bytes = thumbnail_file(ctx);
    if (bytes.empty()) return status;
    thumb.emplace();
    thumb->kind =
        ctx.fs.thumb_kind == thumb_format::rgb8 ? thumbnail::format::ppm : thumbnail::format::jpeg;
    thumb->bytes = std::move(bytes);
    thumb->extension = thumbnail_extension(ctx.fs);
    return 0;
  });
  // A preview does not need a decodable raw image; without one, the verdict
  // of identification counts.
  if (thumb) r.messages.clear();
  settle(*state_, r);
  return thumb;
}

write_result decoder::write_picture(const picture_options& options, const output_options& output) {
  return run_write(*state_, options, output, file_job::picture, false);
}

write_result decoder::write_thumbnail(const picture_options& options,
                                      const output_options& output) {
  return run_write(*state_, options, output, file_job::thumbnail, false);
}

write_result decoder::write_report(const picture_options& options, const output_options& output) {
  return run_write(*state_, options, output, file_job::report, true);
}

write_result decoder::write_timestamp(const picture_options& options,
                                      const output_options& output) {
  return run_write(*state_, options, output, file_job::timestamp, true);
}

write_result decoder::set_file_date(const picture_options& options, const output_options& output) {
  return run_write(*state_, options, output, file_job::timestamp, false);
}

const std::vector<std::string>& decoder::warnings() const {
  return state_->warnings;
}

const char* version() {
  return "7.94";
}

} // namespace ortix
