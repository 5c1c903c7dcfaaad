// The C interface: a handle around ortix::decoder that keeps the last
// results and error text, so that the pointers it hands out stay valid.
#include <new>

#include "ortix/ortix.h"
#include "ortix/ortix_c.h"

struct ortix_decoder {
  std::optional<ortix::decoder> d;
  std::string error;
  ortix::identity id;
  ortix::raw_image raw;
  ortix::picture pic;
  std::optional<ortix::thumbnail> thumb;
};

namespace {

ortix::picture_options convert(const ortix_options* o) {
  ortix::picture_options p;
  if (!o) return p;
  p.auto_white_balance = o->auto_white_balance;
  p.camera_white_balance = o->camera_white_balance;
  p.red_scale = o->red_scale;
  p.blue_scale = o->blue_scale;
  p.brightness = o->brightness;
  p.black = o->black;
  p.clip = o->clip;
  p.keep_camera_rgb = o->keep_camera_rgb;
  p.document = o->document;
  p.quality = o->quality;
  p.half_size = o->half_size;
  p.four_color = o->four_color;
  p.bilateral_domain = o->bilateral_domain;
  p.bilateral_range = o->bilateral_range;
  p.fuji_rotate = o->fuji_rotate;
  p.secondary = o->secondary;
  p.flip = o->flip;
  p.margins = o->margins;
  p.bits = o->bits;
  return p;
}

// Runs body with the handle's error text kept up to date.
template <class Body> ortix_status guarded(ortix_decoder* h, ortix_status failure, Body body) {
  if (!h) return ORTIX_ERROR_ARGUMENT;
  h->error.clear();
  try {
    return body();
  } catch (const ortix::error& e) {
    h->error = e.what();
    return failure;
  } catch (const std::bad_alloc&) {
    h->error = "out of memory";
    return ORTIX_ERROR_MEMORY;
  } catch (const std::exception& e) {
    h->error = e.what();
    return failure;
  }
}

ortix_status need_file(ortix_decoder* h) {
  h->error = "no file opened";
  return ORTIX_ERROR_ARGUMENT;
}

} // namespace

extern "C" {

const char* ortix_version(void) {
  return ortix::version();
}

void ortix_options_init(ortix_options* o) {
  if (!o) return;
  const ortix::picture_options p;
  *o = ortix_options{};
  o->red_scale = p.red_scale;
  o->blue_scale = p.blue_scale;
  o->brightness = p.brightness;
  o->black = p.black;
  o->clip = p.clip;
  o->quality = p.quality;
  o->fuji_rotate = p.fuji_rotate;
  o->flip = p.flip;
  o->bits = p.bits;
}

ortix_decoder* ortix_new(void) {
  return new (std::nothrow) ortix_decoder();
}

void ortix_free(ortix_decoder* h) {
  delete h;
}

ortix_status ortix_open_file(ortix_decoder* h, const char* path) {
  if (!path) return ORTIX_ERROR_ARGUMENT;
  return guarded(h, ORTIX_ERROR_OPEN, [&] {
    h->d.reset();
    h->d.emplace(ortix::decoder::open_file(path));
    return ORTIX_OK;
  });
}

ortix_status ortix_open_memory(ortix_decoder* h, const char* name, const void* data, size_t size) {
  if (!name || (!data && size)) return ORTIX_ERROR_ARGUMENT;
  return guarded(h, ORTIX_ERROR_OPEN, [&] {
    const auto* bytes = static_cast<const uint8_t*>(data);
    h->d.reset();
    h->d.emplace(ortix::decoder::open_memory(name, std::vector<uint8_t>(bytes, bytes + size)));
    return ORTIX_OK;
  });
}

ortix_status ortix_identify(ortix_decoder* h, const ortix_options* options, ortix_identity* out) {
  if (!out) return ORTIX_ERROR_ARGUMENT;
  return guarded(h, ORTIX_ERROR_DECODE, [&] {
    if (!h->d) return need_file(h);
    h->id = h->d->identify(convert(options));
    const ortix::identity& id = h->id;
    *out = ortix_identity{};
    out->filename = id.filename.c_str();
    out->timestamp = id.timestamp;
    out->shot_number = id.shot_number;
    out->make = id.make.c_str();
    out->model = id.model.c_str();
    out->iso_speed = id.iso_speed;
    out->shutter = id.shutter;
    out->aperture = id.aperture;
    out->focal_length = id.focal_length;
    out->raw_colors = id.raw_colors;
    out->filter_pattern = id.filter_pattern;
    out->filter_letters = id.filter_letters.c_str();
    out->multiplier_count = static_cast<int>(id.daylight_multipliers.size());
    for (size_t c = 0; c < id.daylight_multipliers.size() && c < 4; c++)
      out->daylight_multipliers[c] = id.daylight_multipliers[c];
    for (size_t c = 0; c < id.camera_multipliers.size() && c < 4; c++)
      out->camera_multipliers[c] = id.camera_multipliers[c];
    out->raw_width = id.raw_width;
    out->raw_height = id.raw_height;
    out->image_width = id.image_width;
    out->image_height = id.image_height;
    out->output_width = id.output_width;
    out->output_height = id.output_height;
    out->has_thumbnail = id.has_thumbnail;
    return ORTIX_OK;
  });
}

ortix_status ortix_decode_raw(ortix_decoder* h, const ortix_options* options, ortix_raw* out) {
  if (!out) return ORTIX_ERROR_ARGUMENT;
  return guarded(h, ORTIX_ERROR_DECODE, [&] {
    if (!h->d) return need_file(h);
    h->raw = h->d->decode_raw(convert(options));
    out->width = h->raw.width;
    out->height = h->raw.height;
    out->cells = h->raw.cells.data();
    return ORTIX_OK;
  });
}

ortix_status ortix_decode(ortix_decoder* h, const ortix_options* options, ortix_picture* out) {
  if (!out) return ORTIX_ERROR_ARGUMENT;
  return guarded(h, ORTIX_ERROR_DECODE, [&] {
    if (!h->d) return need_file(h);
    h->pic = h->d->decode(convert(options));
    const ortix::picture& p = h->pic;
    out->width = p.width;
    out->height = p.height;
    out->bits = p.bits;
    out->max_value = p.max_value;
    if (p.bits == 16) {
      out->data = p.data16.data();
      out->size = p.data16.size() * sizeof(uint16_t);
    } else {
      out->data = p.data8.data();
      out->size = p.data8.size();
    }
    return ORTIX_OK;
  });
}

ortix_status ortix_thumbnail_get(ortix_decoder* h, ortix_thumbnail* out) {
  if (!out) return ORTIX_ERROR_ARGUMENT;
  return guarded(h, ORTIX_ERROR_DECODE, [&] {
    if (!h->d) return need_file(h);
    h->thumb = h->d->thumbnail();
    if (!h->thumb) {
      h->error = "no thumbnail";
      return ORTIX_ERROR_NO_THUMBNAIL;
    }
    out->is_jpeg = h->thumb->kind == ortix::thumbnail::format::jpeg;
    out->data = h->thumb->bytes.data();
    out->size = h->thumb->bytes.size();
    return ORTIX_OK;
  });
}

const char* ortix_last_error(const ortix_decoder* h) {
  return h ? h->error.c_str() : "no handle";
}

} // extern "C"
