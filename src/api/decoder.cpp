// SPDX-License-Identifier: MIT
// The library over the per-file pipeline.  A decoder identifies its file
// once (again only when an option that identification reads changes) and
// keeps what identification found; every call starts from that on a context
// of its own, runs the pipeline steps it needs with the per-file recovery
// and collects what the pipeline wrote to the message stream.
// decode_picture keeps its context, holding the finished picture, for
// copy_picture and write_decoded.  The writing calls are the command line's
// per-file jobs; the program handles its files through them.
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "api/messages.h"
#include "api/settings.h"
#include "core/capture.h"
#include "core/context.h"
#include "core/readers.h"
#include "identify/identify.h"
#include "ortix/ortix.h"
#include "output/thumbnail.h"
#include "output/writer_table.h"
#include "pipeline/pipeline.h"

namespace ortix {

namespace {

// What identification left, for the next calls on the same file: the file
// state, the input's position and overrun and the messages.
struct identified {
  bool valid = false;
  int secondary = 0, verbose = 0;
  uint64_t max_cells = 0;
  int64_t max_tiff_walk_work = 0;
  int status = 1;
  file_state fs;
  int64_t position = 0;
  bool overran = false;
  std::string messages;
};

} // namespace

struct decoder::state {
  std::string name;
  in_stream file;       // the file read into memory, or the bytes given
  bool on_disk = false; // opened by name: there is a file whose date can be set
  std::vector<std::string> warnings;
  identified id;
  // The context of the last decode_picture, holding the finished picture,
  // with the options and status it was made with.
  std::unique_ptr<context> kept;
  picture_options kept_options;
  int kept_status = 1;
};

namespace {

// Identifies the file in ctx (its options set), or takes over what an
// earlier identification with the same options left; identification's
// messages go to ctx.err either way.  Returns identification's status.
int identify_once(decoder::state& s, context& ctx) {
  identified& id = s.id;
  if (id.valid && id.secondary == ctx.opt.opt_secondary && id.verbose == ctx.opt.opt_verbose &&
      id.max_cells == ctx.max_cells && id.max_tiff_walk_work == ctx.max_tiff_walk_work) {
    ctx.fs = id.fs;
    ctx.in_file.seek(id.position, SEEK_SET);
    if (id.overran) ctx.in_file.note_overrun();
    std::fputs(id.messages.c_str(), ctx.err);
    return id.status;
  }
  id.valid = false;
  captured_stream messages;
  if (!messages.stream()) throw std::bad_alloc();
  std::FILE* err = ctx.err;
  ctx.err = messages.stream();
  int status;
  try {
    status = identify_file(ctx, identify_scope::full);
  } catch (...) {
    ctx.err = err;
    std::fputs(messages.text().c_str(), err);
    throw;
  }
  ctx.err = err;
  id.messages = messages.text();
  std::fputs(id.messages.c_str(), err);
  id.secondary = ctx.opt.opt_secondary;
  id.verbose = ctx.opt.opt_verbose;
  id.max_cells = ctx.max_cells;
  id.max_tiff_walk_work = ctx.max_tiff_walk_work;
  id.status = status;
  id.fs = ctx.fs;
  id.position = ctx.in_file.tell();
  id.overran = ctx.in_file.overran();
  id.valid = true;
  return status;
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
  message_code failure = message_code::none; // the message that failed the file
  std::vector<std::string> messages;
  std::string out; // what the step wrote to the output stream
};

// Runs identification, then step on a fresh context holding the file.  With
// tolerant set, a failed identification still runs step (it sees the status
// in ctx.fs as identification left it and must look at `identified`).
template <class Step>
step_result run_step(decoder::state& s, const picture_options& p, bool identify_mode, bool tolerant,
                     Step step, std::unique_ptr<context>* keep = nullptr) {
  check_settings(p, file_format::ppm, s.name);
  auto ctx = std::make_unique<context>();
  apply_settings(*ctx, p, file_format::ppm);
  ctx->opt.opt_identify = identify_mode;
  captured_stream err, out;
  if (!err.stream() || !out.stream()) throw std::bad_alloc();
  ctx->err = err.stream();
  ctx->out = out.stream();
  step_result r;
  r.status = recover(
      *ctx, s.name.c_str(),
      [&] {
        ctx->fs.in_name = s.name;
        ctx->in_file = in_stream::borrow(s.file.bytes());
        const int identified = identify_once(s, *ctx);
        if (identified && !tolerant) return 1;
        if (!identified) settle_geometry(*ctx);
        return step(*ctx, identified);
      },
      keep != nullptr);
  r.failure = ctx->failure;
  r.messages = split_lines(err.text());
  r.out = out.text();
  ctx->err = stderr;
  ctx->out = stdout;
  if (keep && r.status != 1) *keep = std::move(ctx);
  return r;
}

// Runs one of the command line's jobs on a fresh context holding the file,
// with the messages, outputs and outputs to keep as `out` says.
write_result run_write(const decoder::state& s, const picture_options& p, const output_options& out,
                       file_job job, bool identify_mode) {
  captured_stream collected;
  std::FILE* err = out.messages ? out.messages : collected.stream();
  if (!err) throw std::bad_alloc();
  write_result r;
  try {
    check_settings(p, out.format, s.name);
  } catch (const error& e) {
    std::fprintf(err, "%s\n", e.what());
    if (!out.messages) r.messages = collected.text();
    return r;
  }
  auto ctx = std::make_unique<context>();
  apply_settings(*ctx, p, out.format);
  apply_settings(ctx->opt, out);
  ctx->opt.opt_identify = identify_mode;
  ctx->err = err;
  ctx->out = out.out ? out.out : stdout;
  // Files of "another" file of the run: recover makes this call file 1.
  ctx->outputs_written.reserve(out.keep.size());
  for (const file_id& f : out.keep) ctx->outputs_written.push_back({f.device, f.inode, 0});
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
  if (r.status == 1) {
    if (r.messages.empty())
      r.messages.push_back(message(error_code::not_decodable, s.name.c_str()));
    throw error(join_lines(r.messages), error_code_of(r.failure));
  }
  s.warnings = std::move(r.messages);
}

char pattern_letter(const file_state& fs, int color) {
  static const char letters[] = "RGBGMCYRGBE";
  int base = 0;
  if (fs.color_count != 3) base = std::strcmp(text(fs.camera_model), "DSC-F828") == 0 ? 7 : 3;
  return letters[base + (color & 3)];
}

// The kept picture, or error.
context& kept_picture(decoder::state& s) {
  if (!s.kept) throw error(message(error_code::no_picture, s.name.c_str()), error_code::no_picture);
  return *s.kept;
}

} // namespace

decoder::decoder(std::unique_ptr<state> s) : state_(std::move(s)) {}
decoder::decoder(decoder&&) noexcept = default;
decoder& decoder::operator=(decoder&&) noexcept = default;
decoder::~decoder() = default;

decoder decoder::open_file(const std::string& path) {
  in_stream file;
  if (!file.open(path))
    throw error(message(error_code::file_unreadable, path.c_str(), file.open_error().c_str()),
                error_code::file_unreadable);
  auto s = std::make_unique<state>();
  s->name = path;
  s->file = std::move(file);
  s->on_disk = true;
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
    if (!decodable(ctx)) return 1;
    load_raw(ctx);
    const file_state& fs = ctx.fs;
    raw.width = fs.grid_width;
    raw.height = fs.grid_height;
    const size_t cells = std::min(fs.pixels.size(), static_cast<size_t>(fs.grid_width) *
                                                        static_cast<size_t>(fs.grid_height));
    raw.cells.reserve(cells * 4);
    for (size_t i = 0; i < cells; i++)
      raw.cells.insert(raw.cells.end(), fs.pixels[i].begin(), fs.pixels[i].end());
    return fs.data_incomplete ? 2 : 0;
  });
  settle(*state_, r);
  raw.incomplete = r.status == 2;
  return raw;
}

picture_info decoder::decode_picture(const picture_options& options) {
  state& s = *state_;
  if (s.kept && same_settings(s.kept_options, options)) {
    const picture_rows rows = picture_rows_size(*s.kept, options.bits);
    return {rows.width, rows.height, rows.bits, rows.max_value, s.kept_status == 2};
  }
  s.kept.reset();
  std::unique_ptr<context> ctx;
  auto r = run_step(
      s, options, false, false, [&](context& c, int) { return make_picture(c); }, &ctx);
  settle(s, r);
  s.kept = std::move(ctx);
  s.kept_options = options;
  s.kept_status = r.status;
  const picture_rows rows = picture_rows_size(*s.kept, options.bits);
  return {rows.width, rows.height, rows.bits, rows.max_value, r.status == 2};
}

size_t decoder::picture_size() const {
  const state& s = *state_;
  return s.kept ? picture_rows_size(*s.kept, s.kept_options.bits).bytes() : 0;
}

void decoder::copy_picture(void* buffer, size_t size) {
  state& s = *state_;
  context& ctx = kept_picture(s);
  const size_t need = picture_size();
  if (!buffer || size < need)
    throw error(message(error_code::buffer_too_small, s.name.c_str(), size, need),
                error_code::buffer_too_small);
  captured_stream err;
  if (!err.stream()) throw std::bad_alloc();
  ctx.err = err.stream();
  int status = 0;
  message_code failure = message_code::none;
  try {
    copy_picture_rows(ctx, s.kept_options.bits, buffer);
  } catch (const abandon_file& abandoned) {
    status = 1;
    failure = abandoned.code;
  }
  ctx.err = stderr;
  if (status) {
    std::string text = err.text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    throw error(text.empty() ? s.name + ": the picture could not be made" : text,
                error_code_of(failure));
  }
}

write_result decoder::write_decoded(const output_options& output) {
  state& s = *state_;
  context& ctx = kept_picture(s);
  write_result r;
  captured_stream collected;
  std::FILE* err = output.messages ? output.messages : collected.stream();
  if (!err) throw std::bad_alloc();
  const picture_options& p = s.kept_options;
  options& o = ctx.opt;
  const writer_entry* writer = writer_for(output.format, p.bits);
  const writer_entry* decoded_with = find_writer(o);
  if (!writer || !decoded_with) {
    std::fprintf(
        err, "%s\n",
        message(error_code::bad_setting, s.name.c_str(), "format", int(output.format)).c_str());
    r.status = 1;
  } else if (writer->curve8 != decoded_with->curve8 && p.brightness != 1) {
    std::fprintf(
        err, "%s\n",
        message(error_code::depth_mismatch, s.name.c_str(), p.bits, p.bits == 8 ? 16 : 8).c_str());
    r.status = 1;
  } else {
    o.opt_format = writer->format;
    o.opt_bits = writer->bits;
    apply_settings(o, output);
    ctx.err = err;
    ctx.out = output.out ? output.out : stdout;
    ctx.outputs_written.clear();
    for (const file_id& f : output.keep) ctx.outputs_written.push_back({f.device, f.inode, 0});
    ctx.file_number = 1;
    errno = 0;
    bool written = false;
    try {
      written = ortix::write_picture(ctx, output.path, true);
    } catch (const abandon_file&) {
    } catch (const std::bad_alloc&) {
      print_message(err, message_code::out_of_memory, s.name.c_str(), "main()");
    }
    if (output.to_stream && std::fflush(ctx.out) != 0) written = false;
    r.status = written ? s.kept_status : 1;
    for (const written_output& w : ctx.outputs_written)
      if (w.file == ctx.file_number) r.written.push_back({w.device, w.inode});
    o.opt_format = decoded_with->format;
    o.opt_bits = decoded_with->bits;
    ctx.err = stderr;
    ctx.out = stdout;
  }
  if (!output.messages) r.messages = collected.text();
  return r;
}

picture decoder::decode(const picture_options& options) {
  const picture_info info = decode_picture(options);
  picture pic;
  pic.width = info.width;
  pic.height = info.height;
  pic.bits = info.bits;
  pic.max_value = info.max_value;
  pic.incomplete = info.incomplete;
  const size_t samples = size_t(info.width) * size_t(info.height) * 3;
  if (info.bits == 16) {
    pic.data16.resize(samples);
    copy_picture(pic.data16.data(), samples * 2);
  } else {
    pic.data8.resize(samples);
    copy_picture(pic.data8.data(), samples);
  }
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
  if (!state_->on_disk) {
    // The bytes came from memory: a file that happens to have the name is
    // not this one.
    write_result r;
    const std::string text = message(error_code::no_file, state_->name.c_str()) + "\n";
    if (output.messages)
      std::fputs(text.c_str(), output.messages);
    else
      r.messages = text;
    return r;
  }
  return run_write(*state_, options, output, file_job::timestamp, false);
}

const std::vector<std::string>& decoder::warnings() const {
  return state_->warnings;
}

const char* version() {
  return ORTIX_VERSION_STRING;
}

} // namespace ortix
