/*
 * Turns the command line into the settings of the context and the index of the first file name.
 * parse_options walks the arguments from the left while they start with a dash and stores settings
 * as it meets them; the file format is settled after the last option, because -T depends on the
 * depth options around it. The result tells the caller what to do: 0 to go on, 1 after an error
 * message or the usage text, -1 when --help or --version has been answered. The help text comes
 * from two tables that the printing code walks through.
 */
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "driver/driver.h"
#include "output/tiff_writer.h"
#include "output/writers.h"

namespace ortix {

namespace {

// Printed line by line and not used for parsing. Nothing ties this table to the switch in
// parse_options, so a new option needs an entry in both places.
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
    "-e        Extract the embedded preview or thumbnail instead",
    "-J <num>  Decode <num> files at once (default: one per core)",
    "-T        Write TIFF: 8-bit with 0.45 gamma, 16-bit linear with -4",
    "-2        Write  8-bit PPM with 0.45 gamma (default)",
    "-3        Write 16-bit linear PSD (Adobe Photoshop)",
    "-4        Write 16-bit linear PPM",
};

// Printed for --help after the banner; the usage text shown when there are no arguments leaves
// these lines out.
const char* const long_options[] = {
    "--help    Print this help and exit",
    "--version Print the version and exit",
};

// The caller picks the stream: ctx.out when help was asked for, ctx.err when the program was
// started without arguments.
void print_banner(std::FILE* e, const char* program) {
  std::fprintf(e, "\nRaw Photo Decoder \"ortix\" v%s\n", ORTIX_VERSION);
  std::fprintf(e, "by the ortix developers\n");
  std::fprintf(e,
               "\nUsage:  %s [options] file1 file2 ...\n"
               "\nSites listed in a \".badpixels\" file (\"column row timestamp\" per line) are\n"
               "repaired: the first one in the current directory or above it is used, if\n"
               "it is a regular file of at most 4 MiB owned by you or by root.\n",
               program);
  std::fprintf(e, "\nValid options:\n");
  for (const char* line : banner_options) std::fprintf(e, "%s\n", line);
  std::fprintf(e, "\nExit status: 1 when a file failed; else 2 when a picture was written\n"
                  "from incomplete data; else 0.\n\n");
}

// --help and --version: what they print goes to standard output.
bool long_option(context& ctx, const char* arg, const char* program) {
  // The match must be exact. "--helpx" falls through to the letter switch, which sees '-' as the
  // letter and rejects it as unknown.
  if (std::strcmp(arg, "--help") == 0) {
    print_banner(ctx.out, program);
    for (const char* line : long_options) std::fprintf(ctx.out, "%s\n", line);
    std::fprintf(ctx.out, "\nSee ortix(1) for the details.\n");
    return true;
  }
  if (std::strcmp(arg, "--version") == 0) {
    std::fprintf(ctx.out, "ortix %s\n", ORTIX_VERSION);
    return true;
  }
  return false;
}

// Looks at the first character only: "5x" passes, while "-1", ".5" and an empty string are
// refused. The cast matters because isdigit is undefined for the negative values that a signed
// char can hold.
bool numeric(const char* arg) {
  return arg && std::isdigit(static_cast<unsigned char>(arg[0]));
}

// The integer value of a numeric argument, or -1 when it does not fit an int
// (the digits are known to start it, so it is never negative).
int whole_number(const char* arg) {
  // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would turn a
  // good number into -1.
  errno = 0;
  long value = std::strtol(arg, nullptr, 10);
  // 3000000000 gives -1 whatever the size of long: either strtol reports ERANGE or the INT_MAX
  // test catches it. The range checks of -q and -t then refuse the -1.
  return errno == ERANGE || value > INT_MAX ? -1 : static_cast<int>(value);
}

// Quality 0 to 3; flip codes 0 to 7 and the angles 90, 180 and 270.
bool valid_quality(int q) {
  return q >= 0 && q <= 3;
}
bool valid_flip(int t) {
  return (t >= 0 && t <= 7) || t == 90 || t == 180 || t == 270;
}

// Returns the 1 that parse_options passes on, so a case can report and leave in one statement.
int out_of_range(context& ctx, char letter) {
  std::fprintf(ctx.err, "Out-of-range argument to \"-%c\"\n", letter);
  return 1;
}

} // namespace

// first_file is set only when the result is 0. Settings stored before an error or a long option
// stay in ctx.opt.
int parse_options(context& ctx, int argc, char** argv, int& first_file) {
  options& o = ctx.opt;
  // A writer set before the call is kept; PPM fills in when there is none.
  if (!o.image_writer) o.image_writer = write_ppm;
  if (argc <= 1) {
    print_banner(ctx.err, argc > 0 ? argv[0] : "ortix");
    return 1;
  }
  // -T picks the file format; the depth stays with -2, -3 and -4, in
  // whichever order they come.  -3 and -T override each other.
  bool tiff = false;
  int arg = 1;
  // The first argument without a leading dash ends the options, so a "-v" after a file name counts
  // as a file. A lone "-" enters the loop with a zero letter and ends as an unknown option.
  while (arg < argc && argv[arg][0] == '-') {
    if (long_option(ctx, argv[arg], argv[0])) {
      std::fflush(ctx.out);
      return -1;
    }
    // Only the character after the dash counts: "-vz" acts as "-v", and "-q3" still takes its
    // number from the next argument.
    char letter = argv[arg][1];
    arg++;
    // Checking here lets the cases below read argv[arg++] without a bounds test; -B needs two
    // numbers. The letter is tested first because strchr also finds the terminating zero, which
    // would make a lone "-" look like an option with a number.
    if (letter && std::strchr("BbrlktqJ", letter)) {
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
      // This option and -j clear a flag instead of setting one.
      o.opt_clip = 0;
      break;
    case 'm':
      o.opt_keep_camera_rgb = 1;
      break;
    case 'd':
      o.opt_document = 1;
      break;
    case 'q':
      o.opt_quality = whole_number(argv[arg++]);
      if (!valid_quality(o.opt_quality)) return out_of_range(ctx, letter);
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
      o.opt_flip = whole_number(argv[arg++]);
      if (!valid_flip(o.opt_flip)) return out_of_range(ctx, letter);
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
      // Thus "-T -3" writes PSD, while "-3 -T" ends as a 16-bit TIFF.
      tiff = false;
      break;
    case '4':
      o.image_writer = write_ppm16, o.output_ext = ".ppm";
      break;
    case 'e':
      o.opt_thumbnail = 1;
      break;
    case 'J':
      o.opt_jobs = std::atoi(argv[arg++]);
      break;
    case 'T':
      tiff = true;
      break;
    default:
      std::fprintf(ctx.err, "Unknown option \"-%c\".\n", letter);
      return 1;
    }
  }
  // The depth is read off the writer left by the loop: write_ppm means 8 bits, any other writer
  // 16. Both "-4 -T" and "-T -4" end in write_tiff16.
  if (tiff) {
    o.image_writer = o.image_writer == write_ppm ? write_tiff : write_tiff16;
    o.output_ext = ".tiff";
  }
  if (arg >= argc) {
    std::fprintf(ctx.err, "No files to process.\n");
    return 1;
  }
  // Tested after the loop, so -c may stand anywhere among the options.
  if (o.opt_stdout && isatty(fileno(stdout))) {
    std::fprintf(ctx.err, "Will not write an image to the terminal!\n");
    return 1;
  }
  // Standard output needs no binary mode on this platform.
  first_file = arg;
  return 0;
}

} // namespace ortix
