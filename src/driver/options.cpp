#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "driver/driver.h"
#include "output/writers.h"

namespace ortix {

namespace {

const char* const banner_options[] = {
    "-v        Print verbose messages",
    "-z        Change file dates to camera timestamp",
    "-i        Identify files without decoding them",
    "-c        Write to standard output",
    "-a        Use automatic white balance",
    "-w        Use camera white balance, if possible",
    "-r <num>  Set red  multiplier (default = 1.0)",
    "-l <num>  Set blue multiplier (default = 1.0)",
    "-b <num>  Set brightness      (default = 1.0)",
    "-k <num>  Set black point",
    "-n        Don't clip colors",
    "-m        Don't convert camera RGB to sRGB",
    "-d        Document Mode (no color, no interpolation)",
    "-q [0-3]  Set the interpolation quality",
    "-h        Half-size color image (twice as fast as \"-q 0\")",
    "-f        Interpolate RGGB as four colors",
    "-B <domain> <range>  Apply bilateral filter to reduce noise",
    "-j        Show Fuji Super CCD images tilted 45 degrees",
    "-s        Use secondary pixels (Fuji Super CCD SR only)",
    "-t [0-7]  Flip image (0 = none, 3 = 180, 5 = 90CCW, 6 = 90CW)",
    "-M        Include black margins",
    "-O        Output decompressed raw binary file",
    "-P        Output decompressed color corrected binary file",
    "-U        Standard output unwanted",
    "-2        Write  8-bit PPM with 0.45 gamma (default)",
    "-3        Write 16-bit linear PSD (Adobe Photoshop)",
    "-4        Write 16-bit linear PPM",
};

void print_banner(context& ctx, const char* program) {
  std::FILE* e = ctx.err;
  std::fprintf(e, "\nRaw Photo Decoder \"ortix\" v7.94\n");
  std::fprintf(e, "by the ortix developers\n");
  std::fprintf(e,
               "\nUsage:  %s [options] file1 file2 ...\n"
               "\nSites listed in a \".badpixels\" file (\"column row timestamp\" per line) are\n"
               "repaired: the first one in the current directory or above it is used, if\n"
               "it is a regular file of at most 4 MiB owned by you or by root.\n",
               program);
  std::fprintf(e, "\nValid options:\n");
  for (const char* line : banner_options) std::fprintf(e, "%s\n", line);
  std::fprintf(e, "\n");
}

bool numeric(const char* arg) {
  return arg && std::isdigit(static_cast<unsigned char>(arg[0]));
}

} // namespace

int parse_options(context& ctx, int argc, char** argv, int& first_file) {
  options& o = ctx.opt;
  if (!o.image_writer) o.image_writer = write_ppm;
  if (argc <= 1) {
    print_banner(ctx, argc > 0 ? argv[0] : "ortix");
    return 1;
  }
  int arg = 1;
  while (arg < argc && argv[arg][0] == '-') {
    char letter = argv[arg][1];
    arg++;
    if (letter && std::strchr("Bbrlktq", letter)) {
      bool ok = arg < argc && numeric(argv[arg]);
      if (ok && letter == 'B') ok = arg + 1 < argc && numeric(argv[arg + 1]);
      if (!ok) {
        std::fprintf(ctx.err, "Non-numeric argument to \"-%c\"\n", letter);
        return 1;
      }
    }
    switch (letter) {
    case 'v':
      o.opt_verbose = 1;
      break;
    case 'z':
      o.opt_set_timestamp = 1;
      break;
    case 'i':
      o.opt_identify = 1;
      break;
    case 'c':
      o.opt_stdout = 1;
      break;
    case 'a':
      o.opt_auto_wb = 1;
      break;
    case 'w':
      o.opt_camera_wb = 1;
      break;
    case 'r':
      o.opt_red_scale = static_cast<float>(std::atof(argv[arg++]));
      break;
    case 'l':
      o.opt_blue_scale = static_cast<float>(std::atof(argv[arg++]));
      break;
    case 'b':
      o.opt_brightness = static_cast<float>(std::atof(argv[arg++]));
      break;
    case 'k':
      o.opt_black = std::atoi(argv[arg++]);
      break;
    case 'n':
      o.opt_clip = 0;
      break;
    case 'm':
      o.opt_keep_camera_rgb = 1;
      break;
    case 'd':
      o.opt_document = 1;
      break;
    case 'q':
      o.opt_quality = std::atoi(argv[arg++]);
      break;
    case 'h':
      o.opt_half_size = o.opt_four_color = 1;
      break;
    case 'f':
      o.opt_four_color = 1;
      break;
    case 'B':
      o.opt_bilateral_domain = static_cast<float>(std::atof(argv[arg++]));
      o.opt_bilateral_range = static_cast<float>(std::atof(argv[arg++]));
      break;
    case 'j':
      o.opt_fuji_rotate = 0;
      break;
    case 's':
      o.opt_secondary = 1;
      break;
    case 't':
      o.opt_flip = std::atoi(argv[arg++]);
      break;
    case 'M':
      o.opt_margins = 1;
      break;
    case 'O':
      o.opt_dump_raw = 1;
      break;
    case 'P':
      o.opt_dump_scaled = 1;
      break;
    case 'U':
      o.opt_no_output = 1;
      break;
    case '2':
      o.image_writer = write_ppm, o.output_ext = ".ppm";
      break;
    case '3':
      o.image_writer = write_psd, o.output_ext = ".psd";
      break;
    case '4':
      o.image_writer = write_ppm16, o.output_ext = ".ppm";
      break;
    default:
      std::fprintf(ctx.err, "Unknown option \"-%c\".\n", letter);
      return 1;
    }
  }
  if (arg >= argc) {
    std::fprintf(ctx.err, "No files to process.\n");
    return 1;
  }
  if (o.opt_stdout && isatty(fileno(stdout))) {
    std::fprintf(ctx.err, "Will not write an image to the terminal!\n");
    return 1;
  }
  // Standard output needs no binary mode on this platform.
  first_file = arg;
  return 0;
}

} // namespace ortix
