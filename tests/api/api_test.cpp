// SPDX-License-Identifier: MIT
// The library against the command line: the same files with the same
// options give the same report, dump, picture, preview and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>

#include "ortix/ortix.h"
#include "ortix/ortix_c.h"
#include "test_util.h"

namespace {

using ortix::test::read_file;
using ortix::test::run_ortix;
using ortix::test::samples_dir;
using ortix::test::temp_dir;

// Sorted because a directory iterator gives entries in no fixed order; the manifest lies among the
// samples but is not one.
std::vector<std::string> sample_names() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(samples_dir()))
    if (e.path().filename() != "MANIFEST.tsv") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The body of a binary PPM the program wrote, and its size.
struct ppm_file {
  int width = 0, height = 0, max_value = 0;
  std::vector<uint8_t> body;
};
// If the header does not parse as P6 with three numbers, the body stays empty, so a comparison
// with a real picture fails.
ppm_file read_ppm(const std::filesystem::path& p) {
  auto bytes = read_file(p);
  ppm_file f;
  // The header is three lines; the samples may begin with a blank.
  auto end = bytes.begin();
  for (int line = 0; line < 3 && end != bytes.end(); line++)
    end = std::find(end, bytes.end(), '\n') + (end != bytes.end());
  std::string head(bytes.begin(), end);
  // A blank in the format matches any run of white space, newlines included, so one call reads all
  // three header lines.
  if (std::sscanf(head.c_str(), "P6 %d %d %d", &f.width, &f.height, &f.max_value) == 3)
    f.body.assign(end, bytes.end());
  return f;
}

// Binary PPM stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34. Shifting, rather
// than copying memory, keeps this independent of the host's byte order.
std::vector<uint8_t> big_endian(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> out;
  for (uint16_t x : v) out.insert(out.end(), {uint8_t(x >> 8), uint8_t(x)});
  return out;
}

// Decodable samples small enough for a test, and the options tried on them.
const char* const decodable[] = {"Kodak_DC50_DC0010S.kdc", "Kodak_DC120_P003908.kdc",
                                 "Nikon_D1_sample_full.nef", "Sigma_DP2_exiftool.x3f"};

TEST(Api, ReportsMatchTheCommandLineForEverySample) {
  ORTIX_REQUIRE_SAMPLES();
  temp_dir dir;
  for (const std::string& name : sample_names()) {
    std::filesystem::copy_file(samples_dir() / name, dir / name);
    for (bool verbose : {false, true}) {
      std::vector<std::string> args = {"-i"};
      if (verbose) args.push_back("-v");
      args.push_back(name);
      // The program runs inside the temporary directory and gets the bare file name, the same name
      // open_memory receives below, so messages that quote the name can be compared whole.
      auto cli = run_ortix(args, dir.path().string());
      auto d = ortix::decoder::open_memory(name, read_file(dir / name));
      if (cli.status == 0) {
        EXPECT_EQ(d.report(verbose), cli.out) << name;
      } else {
        // Where the program fails, the library must throw, and its message plus a newline must be
        // all of the program's error output. ADD_FAILURE only records a failure and does not
        // throw, so it never lands in the catch below.
        try {
          d.report(verbose);
          ADD_FAILURE() << name << " identified by the library only";
        } catch (const ortix::error& e) {
          EXPECT_EQ(std::string(e.what()) + "\n", cli.err) << name;
        }
      }
    }
  }
}

TEST(Api, IdentityHoldsTheReportFields) {
  ORTIX_REQUIRE_SAMPLES();
  auto d = ortix::decoder::open_file((samples_dir() / "Kodak_DC120_P003908.kdc").string());
  ortix::picture_options half;
  half.half_size = true;
  half.flip = 6;
  const ortix::identity id = d.identify(half);
  const std::string report = d.report(true, half);
  char line[256];
  std::snprintf(line, sizeof line, "Camera: %s %s\n", id.make.c_str(), id.model.c_str());
  EXPECT_NE(report.find(line), std::string::npos) << report;
  std::snprintf(line, sizeof line, "Raw size: %d x %d\nImage size: %d x %d\nOutput size: %d x %d\n",
                id.raw_width, id.raw_height, id.image_width, id.image_height, id.output_width,
                id.output_height);
  EXPECT_NE(report.find(line), std::string::npos) << report;
  EXPECT_NE(report.find("Filter pattern: " + id.filter_letters + "\n"), std::string::npos);
  EXPECT_EQ(id.make, "Kodak");
  // Flip 6 swaps the axes, so the output width comes from the image height, halved and rounded up:
  // a height of 5 would give 3.
  EXPECT_EQ(id.output_width, (id.image_height + 1) / 2); // half size, turned
  EXPECT_EQ(id.daylight_multipliers.size(), 3u);
  EXPECT_TRUE(id.has_thumbnail);
  EXPECT_GT(id.timestamp, 0);
}

TEST(Api, RawDumpAndPicturesMatchTheCommandLine) {
  ORTIX_REQUIRE_SAMPLES();
  struct variant {
    std::vector<std::string> args;
    ortix::picture_options options;
  };
  ortix::picture_options sixteen, turned, half;
  sixteen.bits = 16;
  turned.flip = 5;
  turned.quality = 0;
  half.half_size = true;
  half.camera_white_balance = true;
  // Each entry pairs command-line arguments with the library options that must have the same
  // effect; the first pair tests the defaults on both sides.
  const variant variants[] = {
      {{}, {}}, {{"-4"}, sixteen}, {{"-t", "5", "-q", "0"}, turned}, {{"-h", "-w"}, half}};
  temp_dir dir;
  for (const char* name : decodable) {
    std::filesystem::copy_file(samples_dir() / name, dir / name);
    // The name the program is given, so that the messages name the same file.
    auto d = ortix::decoder::open_memory(name, read_file(dir / name));
    // Cuts the last four characters, a dot and three letters, so names in the table need a
    // three-letter extension.
    std::string stem = std::string(name).substr(0, std::strlen(name) - 4);

    // A cut-off sample is written from the data it holds (status 2), and the
    // library gives the same picture with the same warning.
    auto cli = run_ortix({"-O", "-U", name}, dir.path().string());
    ASSERT_TRUE(cli.status == 0 || cli.status == 2) << name;
    auto dump = read_file(dir / (stem + ".bin"));
    const ortix::raw_image raw = d.decode_raw();
    // The dump is an 8-byte header followed by two bytes per value. This has to be an ASSERT: the
    // header bytes are indexed next, and the std::equal below relies on the dump being long
    // enough.
    ASSERT_EQ(dump.size(), 8 + raw.cells.size() * 2) << name;
    // The header is read low byte first: a width of 640 is 0x80, 0x02. Only the low two bytes of
    // each dimension are compared.
    EXPECT_EQ(dump[0] | dump[1] << 8, raw.width);
    EXPECT_EQ(dump[4] | dump[5] << 8, raw.height);
    // Every cell holds four values, one per channel.
    EXPECT_EQ(raw.cells.size(), size_t(raw.width) * raw.height * 4);
    std::vector<uint8_t> le;
    for (uint16_t v : raw.cells) le.insert(le.end(), {uint8_t(v), uint8_t(v >> 8)});
    EXPECT_TRUE(std::equal(le.begin(), le.end(), dump.begin() + 8)) << name;

    for (const variant& v : variants) {
      std::vector<std::string> args = v.args;
      args.push_back(name);
      cli = run_ortix(args, dir.path().string());
      ASSERT_TRUE(cli.status == 0 || cli.status == 2) << name;
      // Every variant writes the same file name, so the picture has to be read before the next run
      // replaces it.
      ppm_file want = read_ppm(dir / (stem + ".ppm"));
      // The same decoder serves decode_raw and then every variant, so this also checks that one
      // call leaves nothing behind that changes the next.
      const ortix::picture pic = d.decode(v.options);
      EXPECT_EQ(pic.width, want.width) << name;
      EXPECT_EQ(pic.height, want.height) << name;
      EXPECT_EQ(pic.max_value, want.max_value) << name;
      // The library returns 16-bit samples as numbers, which are put in the file's byte order
      // before comparing; 8-bit samples compare directly.
      EXPECT_EQ(pic.bits == 16 ? big_endian(pic.data16) : pic.data8, want.body) << name;
      // The program's messages for the file are the library's warnings.
      std::vector<std::string> lines;
      // The list is compared with the messages of this one run, so warnings of earlier calls on
      // the same decoder must not pile up in it.
      for (const auto& w : d.warnings()) lines.push_back(w + "\n");
      EXPECT_EQ(std::accumulate(lines.begin(), lines.end(), std::string()), cli.err) << name;
    }
  }
}

TEST(Api, ThumbnailsMatchTheCommandLine) {
  ORTIX_REQUIRE_SAMPLES();
  temp_dir dir;
  for (const char* name :
       {"Canon_PowerShotG2_CRW_0304.crw", "Nikon_D1_sample_full.nef", "Sony_DSLR-A200_real.arw"}) {
    std::filesystem::copy_file(samples_dir() / name, dir / name);
    ASSERT_EQ(run_ortix({"-e", name}, dir.path().string()).status, 0);
    auto d = ortix::decoder::open_file((dir / name).string());
    auto t = d.thumbnail();
    ASSERT_TRUE(t) << name;
    std::string stem = std::string(name).substr(0, std::strlen(name) - 4);
    // The library's extension completes the name of the program's output file, so a wrong
    // extension fails here as well as wrong bytes.
    EXPECT_EQ(t->bytes, read_file(dir / (stem + t->extension))) << name;
  }
  // A readable file without a thumbnail gives an empty result, not an exception.
  auto none = ortix::decoder::open_file((samples_dir() / "Kodak_DC50_DC0010S.kdc").string());
  EXPECT_FALSE(none.thumbnail());
}

TEST(Api, FailuresCarryTheProgramsMessages) {
  temp_dir dir;
  ortix::test::write_file(dir / "junk.raw", std::vector<uint8_t>(100, 0x11));
  auto cli = run_ortix({"missing.raw", "junk.raw"}, dir.path().string());
  // The program carries on after the missing file, so both messages appear, in argument order.
  ASSERT_EQ(cli.err,
            "missing.raw: No such file or directory\njunk.raw: unsupported file format.\n");
  try {
    ortix::decoder::open_file((dir / "missing.raw").string());
    ADD_FAILURE() << "opened a missing file";
  } catch (const ortix::error& e) {
    EXPECT_EQ(std::string(e.what()),
              (dir / "missing.raw").string() + ": No such file or directory");
  }
  // Opening from memory succeeds even for junk; the unsupported format shows only when a call
  // needs the contents, and then in each of the calls below.
  auto junk = ortix::decoder::open_memory("junk.raw", std::vector<uint8_t>(100, 0x11));
  EXPECT_THROW(junk.identify(), ortix::error);
  EXPECT_THROW(junk.decode_raw(), ortix::error);
  EXPECT_THROW(junk.thumbnail(), ortix::error);
  try {
    junk.decode();
    ADD_FAILURE() << "decoded junk";
  } catch (const ortix::error& e) {
    EXPECT_STREQ(e.what(), "junk.raw: unsupported file format.");
  }
}

// Every decoder owns its state: eight at once on different threads give what
// they give one after another.  Each has a file of another format or decoder
// and other options, so that different decoders and stages (each with its
// worker threads) overlap.
TEST(Api, DecodersRunAtOnceOnDifferentThreads) {
  ORTIX_REQUIRE_SAMPLES();
  const char* const files[] = {
      "Kodak_DC50_DC0010S.kdc",           "Kodak_DC120_P003908.kdc",
      "Nikon_D1_sample_full.nef",         "Sigma_DP2_exiftool.x3f",
      "Canon_PowerShotG2_CRW_0304.crw",   "Canon_EOS-1D_real.tif",
      "Canon_EOS6D_photoprism_lossy.dng", "NoMake_PiDNG-640x480-10bitPacked_minhtcai-camera.dng"};
  constexpr size_t jobs = std::size(files);
  // All files are read before any thread starts, so the threads share these bytes and nothing
  // changes them meanwhile.
  std::vector<std::vector<uint8_t>> bytes;
  for (const char* name : files) bytes.push_back(read_file(samples_dir() / name));
  struct outcome {
    std::vector<uint8_t> picture;
    std::vector<uint16_t> raw;
    std::vector<uint8_t> thumbnail;
    std::string report;
    bool operator==(const outcome&) const = default;
  };
  // Everything depends on the index alone, so the serial and the threaded run of a job get
  // identical input. Job 6, for example, uses 8 bits, quality 2, half size and camera white
  // balance; job 5 uses 16 bits, quality 1 and the bilateral filter.
  auto work = [&](size_t i) {
    auto d = ortix::decoder::open_memory(files[i], bytes[i]);
    ortix::picture_options o;
    o.bits = i % 2 ? 16 : 8;
    o.quality = int(i % 4);
    o.half_size = i % 4 == 2;
    o.camera_white_balance = i % 3 == 0;
    if (i % 4 == 1) o.bilateral_domain = 1, o.bilateral_range = 2;
    outcome r;
    auto p = d.decode(o);
    r.picture = p.bits == 16 ? big_endian(p.data16) : p.data8;
    r.raw = d.decode_raw().cells;
    if (auto t = d.thumbnail()) r.thumbnail = t->bytes;
    r.report = d.report(true, o);
    return r;
  };
  // Sized up front so that each thread assigns only its own element and no lock is needed.
  std::vector<outcome> serial(jobs), parallel(jobs);
  // The serial pass comes first: a job that throws does so here, in the test body, and not inside
  // a thread, where an escaping exception would terminate the program.
  for (size_t i = 0; i < jobs; i++) serial[i] = work(i);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it; the rest is captured by
  // reference and outlives the threads, which are joined below.
  for (size_t i = 0; i < jobs; i++) threads.emplace_back([&, i] { parallel[i] = work(i); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < jobs; i++) {
    // Two empty results would compare equal, so pictures and raw data must also hold something. A
    // thumbnail may be missing.
    EXPECT_FALSE(serial[i].picture.empty()) << files[i];
    EXPECT_FALSE(serial[i].raw.empty()) << files[i];
    EXPECT_TRUE(parallel[i] == serial[i]) << files[i];
  }
}

TEST(CApi, StatusCodesErrorsAndResults) {
  ortix_decoder* d = ortix_new();
  ASSERT_NE(d, nullptr);
  ortix_identity id;
  ortix_picture pic;
  ortix_thumbnail thumb;
  // Nothing opened yet, null arguments.
  EXPECT_EQ(ortix_identify(d, nullptr, &id), ORTIX_ERROR_ARGUMENT);
  EXPECT_STREQ(ortix_last_error(d), "no file opened");
  EXPECT_EQ(ortix_identify(d, nullptr, nullptr), ORTIX_ERROR_ARGUMENT);
  EXPECT_EQ(ortix_identify(nullptr, nullptr, &id), ORTIX_ERROR_ARGUMENT);
  EXPECT_EQ(ortix_open_file(d, "/nonexistent/x.raw"), ORTIX_ERROR_OPEN);
  EXPECT_STREQ(ortix_last_error(d), "/nonexistent/x.raw: No such file or directory");
  const std::vector<uint8_t> junk(100, 0x11);
  // As in the C++ interface, opening junk succeeds and decoding it fails. The successful open must
  // also clear the message left by the failed one.
  ASSERT_EQ(ortix_open_memory(d, "junk.raw", junk.data(), junk.size()), ORTIX_OK);
  EXPECT_STREQ(ortix_last_error(d), "");
  EXPECT_EQ(ortix_decode(d, nullptr, &pic), ORTIX_ERROR_DECODE);
  EXPECT_STREQ(ortix_last_error(d), "junk.raw: unsupported file format.");
  // The checks above need no samples and run everywhere; those below are skipped without them.
  if (!samples_dir().empty()) {
    auto bytes = read_file(samples_dir() / "Kodak_DC120_P003908.kdc");
    ASSERT_EQ(ortix_open_memory(d, "dc120.kdc", bytes.data(), bytes.size()), ORTIX_OK);
    ortix_options o;
    ortix_options_init(&o);
    o.bits = 16;
    ASSERT_EQ(ortix_identify(d, &o, &id), ORTIX_OK);
    EXPECT_STREQ(id.make, "Kodak");
    EXPECT_EQ(id.multiplier_count, 3);
    ASSERT_EQ(ortix_decode(d, &o, &pic), ORTIX_OK);
    auto cpp = ortix::decoder::open_memory("dc120.kdc", bytes);
    ortix::picture_options po;
    po.bits = 16;
    auto want = cpp.decode(po);
    EXPECT_EQ(pic.width, want.width);
    // Ties the two calls together: the height identify announced for these options is the one
    // decode delivers.
    EXPECT_EQ(pic.height, id.output_height);
    // The size counts bytes, two for each 16-bit sample. It is asserted because the memcmp reads
    // that many bytes from both buffers.
    ASSERT_EQ(pic.size, want.data16.size() * 2);
    EXPECT_EQ(std::memcmp(pic.data, want.data16.data(), pic.size), 0);
    ASSERT_EQ(ortix_thumbnail_get(d, &thumb), ORTIX_OK);
    EXPECT_FALSE(thumb.is_jpeg);
    EXPECT_EQ(std::memcmp(thumb.data, "P6\n", 3), 0);
    auto demo = read_file(std::filesystem::path(ORTIX_SOURCE_DIR) / "demo/Kodak_DC50_DC0010S.kdc");
    // The handle is reused for another file, and the thumbnail of the previous one must not be
    // returned for it.
    ASSERT_EQ(ortix_open_memory(d, "demo.kdc", demo.data(), demo.size()), ORTIX_OK);
    EXPECT_EQ(ortix_thumbnail_get(d, &thumb), ORTIX_ERROR_NO_THUMBNAIL);
  }
  ortix_free(d);
}

} // namespace
