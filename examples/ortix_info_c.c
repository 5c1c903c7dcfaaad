/* SPDX-License-Identifier: MIT */
/* The same through the C interface:
 *   cc ortix_info_c.c $(pkg-config --cflags --libs ortix) -o ortix_info_c */
#include <ortix/ortix_c.h>
#include <stdio.h>

/* One decoder and one set of options serve all files. Each file is opened, identified and decoded
   in that order; the first failure skips the rest, prints the decoder's last error and makes the
   exit status 1. An incomplete decode prints its message too, but still reports the picture and
   leaves the status alone. */
int main(int argc, char** argv) {
  ortix_decoder* d = ortix_new();
  ortix_identity id;
  ortix_picture picture;
  ortix_options options;
  int i, status = 0;
  ortix_status decoded;
  if (!d) return 2;
  ortix_options_init(&options);
  options.half_size = 1;
  for (i = 1; i < argc; i++) {
    if (ortix_open_file(d, argv[i]) != ORTIX_OK || ortix_identify(d, &options, &id) != ORTIX_OK ||
        ((decoded = ortix_decode(d, &options, &picture)) != ORTIX_OK &&
         decoded != ORTIX_INCOMPLETE)) {
      fprintf(stderr, "%s\n", ortix_last_error(d));
      status = 1;
      continue;
    }
    if (decoded == ORTIX_INCOMPLETE) fprintf(stderr, "%s\n", ortix_last_error(d));
    printf("%s: %s %s, half-size picture %d x %d (predicted %d x %d)\n", argv[i], id.make, id.model,
           picture.width, picture.height, id.output_width, id.output_height);
  }
  ortix_free(d);
  return status;
}
