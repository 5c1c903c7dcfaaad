// SPDX-License-Identifier: MIT
// The C interface: a handle around ortix::decoder that keeps the last
// results and error text, so that the pointers it hands out stay valid.
#include <new>
#include <stdexcept>
#include <string>

#include "api/settings.h"
#include "ortix/ortix.h"
#include "ortix/ortix_c.h"

// Turns calls on a C handle into calls on the C++ decoder it holds, and exceptions into status
// codes and error text. Calls on an opened file go through on_file, which checks the arguments and
// then runs the work inside guarded. Results are stored in the handle before pointers into them go
// to the caller, so storing a new result of the same kind ends the life of the earlier pointers. A
// file has to be opened before anything can be identified, decoded or written.
struct ortix_decoder {
  std::optional<ortix::decoder> d;
  std::string error;
  ortix::identity id;
  ortix::raw_image raw;
  ortix::picture pic;
  std::optional<ortix::thumbnail> thumb;
  ortix::write_result written;
  // The C form of written.written, kept here because the caller gets a pointer to the array.
  std::vector<ortix_file_id> written_ids;
};

namespace {

// The C status of a library error.
ortix_status status_of(ortix::error_code code, ortix_status failure) {
  // There is no default label, so a compiler that checks enum switches can report a code added
  // later. The codes that break take the caller's failure: size_limit becomes ORTIX_ERROR_OPEN
  // while opening and ORTIX_ERROR_DECODE in the calls made through on_file.
  switch (code) {
  case ortix::error_code::file_unreadable:
    return ORTIX_ERROR_OPEN;
  case ortix::error_code::no_picture:
  case ortix::error_code::buffer_too_small:
  case ortix::error_code::record_size:
  case ortix::error_code::bad_setting:
    return ORTIX_ERROR_ARGUMENT;
  case ortix::error_code::not_decodable:
  case ortix::error_code::depth_mismatch:
  case ortix::error_code::no_file:
  case ortix::error_code::out_of_memory:
  case ortix::error_code::size_limit:
  case ortix::error_code::table_overflow:
  case ortix::error_code::empty_picture:
  case ortix::error_code::input_overwrite:
  case ortix::error_code::output_taken:
  case ortix::error_code::output_failed:
  case ortix::error_code::stream_failed:
  case ortix::error_code::no_thumbnail:
  case ortix::error_code::no_timestamp:
  case ortix::error_code::date_not_set:
    break;
  }
  return failure;
}

// Runs body with the handle's error text kept up to date.
template <class Body> ortix_status guarded(ortix_decoder* h, ortix_status failure, Body body) {
  // Without a handle there is nowhere to keep an error text, so only the status tells of it.
  if (!h) return ORTIX_ERROR_ARGUMENT;
  // Clearing first makes the text empty after a success and lets finished append to it.
  h->error.clear();
  // The handlers run from the specific to the general: ortix::error and std::bad_alloc both derive
  // from std::exception, and placed after it they would lose their own status codes.
  try {
    return body();
  } catch (const ortix::error& e) {
    h->error = e.what();
    return status_of(e.code(), failure);
  } catch (const std::bad_alloc&) {
    h->error = "out of memory";
    return ORTIX_ERROR_MEMORY;
  } catch (const std::exception& e) {
    h->error = e.what();
    return failure;
  }
}

// The calls on an opened file: null arguments and a handle without a file
// are refused, and body(decoder) runs guarded.
template <class Body> ortix_status on_file(ortix_decoder* h, const void* out, Body body) {
  // This returns before guarded runs, so the handle's error text stays as the previous call left
  // it.
  if (!out) return ORTIX_ERROR_ARGUMENT;
  return guarded(h, ORTIX_ERROR_DECODE, [&] {
    // The decoder is absent before the first open and also after an open that failed.
    if (!h->d) {
      h->error = "no file opened";
      return ORTIX_ERROR_ARGUMENT;
    }
    // The lambda's return type is deduced from both returns, so each body has to yield an
    // ortix_status.
    return body(*h->d);
  });
}

// ORTIX_INCOMPLETE, with the warnings as the handle's error text, for a
// result made from incomplete data.
ortix_status finished(ortix_decoder* h, bool incomplete) {
  if (!incomplete) return ORTIX_OK;
  // The warnings are joined by line ends with none at the end: "a" and "b" give "a\nb".
  for (const std::string& w : h->d->warnings()) h->error += (h->error.empty() ? "" : "\n") + w;
  return ORTIX_INCOMPLETE;
}

// Keeps a writing call's result in the handle and hands it out.
ortix_status hand_out(ortix_decoder* h, ortix::write_result r, ortix_write_result* out) {
  // The move comes before any pointer is taken, because the pointers in out must refer to the
  // handle's copy and not to the parameter, which ends with this call.
  h->written = std::move(r);
  h->written_ids.clear();
  // The array is filled completely before data() is read below, since push_back may move its
  // storage.
  for (const ortix::file_id& f : h->written.written) h->written_ids.push_back({f.device, f.inode});
  out->status = h->written.status;
  out->messages = h->written.messages.c_str();
  out->written = h->written_ids.data();
  out->written_count = h->written_ids.size();
  if (h->written.status == 0) return ORTIX_OK;
  if (h->written.status == 2) {
    // The error text drops the final line ends that the result's messages keep: "a\nb\n" becomes
    // "a\nb". It is empty when the messages are.
    h->error = h->written.messages;
    while (!h->error.empty() && h->error.back() == '\n') h->error.pop_back();
    return ORTIX_INCOMPLETE;
  }
  // Any status other than 0 and 2 counts as a failure, yet out is already filled and can still be
  // read.
  h->error = h->written.messages;
  while (!h->error.empty() && h->error.back() == '\n') h->error.pop_back();
  return ORTIX_ERROR_DECODE;
}

} // namespace

extern "C" {

const char* ortix_version(void) {
  return ortix::version();
}

void ortix_options_init(ortix_options* o) {
  if (o) *o = ortix::to_c();
}

ortix_decoder* ortix_new(void) {
  // The nothrow form gives a null pointer when the handle's memory cannot be had, instead of an
  // exception leaving a C function.
  return new (std::nothrow) ortix_decoder();
}

void ortix_free(ortix_decoder* h) {
  // A null handle is accepted, as delete ignores it.
  delete h;
}

ortix_status ortix_open_file(ortix_decoder* h, const char* path) {
  if (!path) return ORTIX_ERROR_ARGUMENT;
  return guarded(h, ORTIX_ERROR_OPEN, [&] {
    // The old decoder goes before the new file is opened, so a failed open leaves the handle
    // without a file instead of quietly working on the previous one. Stored results are not
    // touched.
    h->d.reset();
    h->d.emplace(ortix::decoder::open_file(path));
    return ORTIX_OK;
  });
}

ortix_status ortix_open_memory(ortix_decoder* h, const char* name, const void* data, size_t size) {
  // Null data is accepted with size 0, which gives an empty byte vector.
  if (!name || (!data && size)) return ORTIX_ERROR_ARGUMENT;
  return guarded(h, ORTIX_ERROR_OPEN, [&] {
    const auto* bytes = static_cast<const uint8_t*>(data);
    h->d.reset();
    h->d.emplace(ortix::decoder::open_memory(name, std::vector<uint8_t>(bytes, bytes + size)));
    return ORTIX_OK;
  });
}

ortix_status ortix_identify(ortix_decoder* h, const ortix_options* options, ortix_identity* out) {
  return on_file(h, out, [&](ortix::decoder& d) {
    // If this throws, neither the stored identity nor out has been changed.
    h->id = d.identify(ortix::from_c(options));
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
    // The bound of 4 keeps a longer list from running past the C array. A shorter one leaves the
    // zeros set above: three multipliers give a fourth entry of 0.
    for (size_t c = 0; c < id.daylight_multipliers.size() && c < 4; c++)
      out->daylight_multipliers[c] = id.daylight_multipliers[c];
    // An empty list leaves all four entries at 0.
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
  return on_file(h, out, [&](ortix::decoder& d) {
    h->raw = d.decode_raw(ortix::from_c(options));
    out->width = h->raw.width;
    out->height = h->raw.height;
    out->cells = h->raw.cells.data();
    // This comes after out is filled, so ORTIX_INCOMPLETE still delivers the cells.
    return finished(h, h->raw.incomplete);
  });
}

ortix_status ortix_decode(ortix_decoder* h, const ortix_options* options, ortix_picture* out) {
  return on_file(h, out, [&](ortix::decoder& d) {
    h->pic = d.decode(ortix::from_c(options));
    const ortix::picture& p = h->pic;
    out->width = p.width;
    out->height = p.height;
    out->bits = p.bits;
    out->max_value = p.max_value;
    // The depth tells which of the two vectors holds the samples. The size is in bytes: 100 x 50
    // pixels are 15000 samples, so 15000 bytes at 8 bits and 30000 at 16.
    if (p.bits == 16) {
      out->data = p.data16.data();
      out->size = p.data16.size() * sizeof(uint16_t);
    } else {
      out->data = p.data8.data();
      out->size = p.data8.size();
    }
    return finished(h, p.incomplete);
  });
}

ortix_status ortix_thumbnail_get(ortix_decoder* h, ortix_thumbnail* out) {
  return on_file(h, out, [&](ortix::decoder& d) {
    h->thumb = d.thumbnail();
    // A missing preview arrives as an empty optional and not as an exception, so the text and
    // status are set here.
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

void ortix_output_options_init(ortix_output_options* o) {
  if (o) *o = ortix::to_c(ortix::output_options{});
}

ortix_status ortix_write_picture(ortix_decoder* h, const ortix_options* options,
                                 const ortix_output_options* output, ortix_write_result* out) {
  return on_file(h, out, [&](ortix::decoder& d) {
    // A failed write comes back as a result with status 1, which hand_out turns into
    // ORTIX_ERROR_DECODE. An exception skips hand_out and leaves out unfilled.
    return hand_out(h, d.write_picture(ortix::from_c(options), ortix::from_c(output)), out);
  });
}

ortix_status ortix_write_thumbnail(ortix_decoder* h, const ortix_options* options,
                                   const ortix_output_options* output, ortix_write_result* out) {
  return on_file(h, out, [&](ortix::decoder& d) {
    return hand_out(h, d.write_thumbnail(ortix::from_c(options), ortix::from_c(output)), out);
  });
}

ortix_status ortix_write_report(ortix_decoder* h, const ortix_options* options,
                                const ortix_output_options* output, ortix_write_result* out) {
  return on_file(h, out, [&](ortix::decoder& d) {
    return hand_out(h, d.write_report(ortix::from_c(options), ortix::from_c(output)), out);
  });
}

ortix_status ortix_write_timestamp(ortix_decoder* h, const ortix_options* options,
                                   const ortix_output_options* output, ortix_write_result* out) {
  return on_file(h, out, [&](ortix::decoder& d) {
    return hand_out(h, d.write_timestamp(ortix::from_c(options), ortix::from_c(output)), out);
  });
}

ortix_status ortix_set_file_date(ortix_decoder* h, const ortix_options* options,
                                 const ortix_output_options* output, ortix_write_result* out) {
  return on_file(h, out, [&](ortix::decoder& d) {
    return hand_out(h, d.set_file_date(ortix::from_c(options), ortix::from_c(output)), out);
  });
}

ortix_status ortix_decode_picture(ortix_decoder* h, const ortix_options* options,
                                  ortix_picture_info* info) {
  return on_file(h, info, [&](ortix::decoder& d) {
    // Only the figures are copied out. The samples stay in the decoder, apart from the handle's
    // pic, for ortix_copy_picture and ortix_write_decoded.
    const ortix::picture_info p = d.decode_picture(ortix::from_c(options));
    *info = ortix_picture_info{p.width, p.height, p.bits, p.max_value, p.incomplete};
    return finished(h, p.incomplete);
  });
}

ortix_status ortix_picture_size(ortix_decoder* h, size_t* size) {
  // A size of 0, meaning no picture is kept, is still returned with ORTIX_OK.
  return on_file(h, size, [&](ortix::decoder& d) {
    *size = d.picture_size();
    return ORTIX_OK;
  });
}

ortix_status ortix_copy_picture(ortix_decoder* h, void* buffer, size_t size) {
  // The buffer takes the place of out in the null check, so a null buffer is refused whatever the
  // size.
  return on_file(h, buffer, [&](ortix::decoder& d) {
    // A missing picture or a short buffer throws, and status_of makes that ORTIX_ERROR_ARGUMENT.
    d.copy_picture(buffer, size);
    return ORTIX_OK;
  });
}

ortix_status ortix_write_decoded(ortix_decoder* h, const ortix_output_options* output,
                                 ortix_write_result* out) {
  return on_file(h, out, [&](ortix::decoder& d) {
    // There are no picture options to pass, as they were settled when ortix_decode_picture made
    // the kept picture.
    return hand_out(h, d.write_decoded(ortix::from_c(output)), out);
  });
}

const char* ortix_last_error(const ortix_decoder* h) {
  // The pointer refers to the handle's own string, which the next guarded call clears, so a caller
  // that needs the text longer has to copy it.
  return h ? h->error.c_str() : "no handle";
}

} // extern "C"
