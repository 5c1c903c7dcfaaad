// SPDX-License-Identifier: MIT
// The library's writing calls against the command line: the same file with
// the same options gives the same files, standard output, messages and
// status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "ortix/ortix.h"
#include "ortix/ortix_c.h"
#include "test_util.h"

namespace {

using ortix::test::read_file;
using ortix::test::run_ortix;
using ortix::test::samples_dir;
using ortix::test::temp_dir;
using ortix::test::write_file;

namespace fs = std::filesystem;

// A headerless file known by its size alone (644 x 484, 8-bit samples).
std::vector<uint8_t> headerless_shot() {
  std::vector<uint8_t> bytes(311696);
  // Multiplying by 7 and keeping the low byte runs through all 256 values before it repeats, so
  // the picture holds dark and bright samples.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
  return bytes;
}

// Every file in dir but the input, by name, with its contents; the files are
// removed, so that the next run starts from the input alone.
std::map<std::string, std::vector<uint8_t>> take_outputs(const fs::path& dir,
                                                         const std::string& input) {
  // The map is ordered by name, so two runs compare equal whatever order the directory lists its
  // files in.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The input has to stay for the next run and is no result of this one.
    if (name == input) continue;
    files[name] = read_file(e.path());
    fs::remove(e.path());
  }
  return files;
}

ortix::file_id id_of(const fs::path& p) {
  struct stat st {};
  // lstat does not follow a symbolic link, so the identity is that of the entry itself.
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  // An inode number is unique only within its device, so both are needed to tell files apart.
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// What a stdio stream received.
std::string contents(std::FILE* f) {
  std::string text;
  // Goes back to the start, which the C library also requires between writing to a stream and
  // reading from it. The stream must be open for both, as one from tmpfile is.
  std::rewind(f);
  // c is an int so that a byte of 0xFF in a binary picture is not taken for the end of the stream.
  for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
  return text;
}

// One piece of work in two forms, the program's options and the library call that should do the
// same.
struct job {
  const char* what;
  // compare_jobs adds -v and the input's path, so the list holds only what sets this job apart.
  std::vector<std::string> args; // the program's options for it
  std::function<ortix::write_result(ortix::decoder&)> call;
};

ortix::picture_options with_bits(int bits) {
  ortix::picture_options p;
  p.bits = bits;
  return p;
}

// Corresponds to the -v that compare_jobs passes; without it the program's messages would have no
// match in the library's.
ortix::output_options verbose(ortix::file_format format = ortix::file_format::ppm) {
  ortix::output_options o;
  o.verbose = true;
  o.format = format;
  return o;
}

std::vector<job> jobs() {
  using ortix::file_format;
  // Half size and the camera's white balance together, the library's form of -h -w.
  auto half = [] {
    ortix::picture_options p;
    p.half_size = true;
    p.camera_white_balance = true;
    return p;
  };
  // The last argument says whether a picture is wanted, while the setting says that none is, so it
  // is inverted: dumps(1, 0, 0) is -O -U, and dumps(1, 1, 1) is -O -P.
  auto dumps = [](bool raw, bool scaled, bool picture) {
    ortix::output_options o = verbose();
    o.dump_raw = raw;
    o.dump_scaled = scaled;
    o.no_picture = !picture;
    return o;
  };
  // The lambdas that use half and dumps capture them by copy, because the table is returned and
  // outlives the local variables. The thumbnail job also runs on a file without a preview, where
  // both sides must fail alike.
  return {
      {"ppm", {}, [](auto& d) { return d.write_picture({}, verbose()); }},
      {"ppm16", {"-4"}, [](auto& d) { return d.write_picture(with_bits(16), verbose()); }},
      {"psd", {"-3"}, [](auto& d) { return d.write_picture({}, verbose(file_format::psd)); }},
      {"tiff", {"-T"}, [](auto& d) { return d.write_picture({}, verbose(file_format::tiff)); }},
      {"tiff16",
       {"-T", "-4"},
       [](auto& d) { return d.write_picture(with_bits(16), verbose(file_format::tiff)); }},
      {"half", {"-h", "-w"}, [=](auto& d) { return d.write_picture(half(), verbose()); }},
      {"raw dump", {"-O", "-U"}, [=](auto& d) { return d.write_picture({}, dumps(1, 0, 0)); }},
      {"both dumps", {"-O", "-P"}, [=](auto& d) { return d.write_picture({}, dumps(1, 1, 1)); }},
      {"thumbnail", {"-e"}, [](auto& d) { return d.write_thumbnail({}, verbose()); }},
  };
}

// Runs every job on the file through the program and through the library,
// in the same directory one after the other, and compares what each left.
void compare_jobs(const std::string& name, const std::vector<uint8_t>& bytes) {
  temp_dir tmp;
  const fs::path& dir = tmp.path();
  const fs::path input = dir / name;
  write_file(input, bytes);
  // A job runs the program, collects and removes its files, then runs the library on the same
  // input. The order matters: program files left in place could be taken for the library's.
  for (const job& j : jobs()) {
    std::vector<std::string> args = j.args;
    args.push_back("-v");
    // The full path goes to both sides, because the messages name the files and are compared word
    // for word.
    args.push_back(input.string());
    const auto cli = run_ortix(args);
    const auto cli_files = take_outputs(dir, name);

    // A new decoder for each job keeps settings and pictures of the previous one out of the
    // comparison.
    auto d = ortix::decoder::open_file(input.string());
    const ortix::write_result r = j.call(d);
    std::vector<ortix::file_id> ids;
    // The ids must be read before take_outputs removes the files. A file the library failed to
    // write is skipped here and shows up when the two maps are compared.
    for (const auto& f : cli_files)
      if (fs::exists(dir / f.first)) ids.push_back(id_of(dir / f.first));
    const auto api_files = take_outputs(dir, name);

    EXPECT_EQ(r.status, cli.status) << name << " " << j.what;
    EXPECT_EQ(r.messages, cli.err) << name << " " << j.what;
    EXPECT_EQ(api_files, cli_files) << name << " " << j.what;
    // The ids reported are those of the files written (with both dumps, the
    // first .bin is replaced by the second).
    EXPECT_EQ(r.written.empty(), ids.empty()) << name << " " << j.what;
    // Checked in one direction only: r.written may hold more ids than there are files, as a
    // replaced file keeps its entry.
    for (const ortix::file_id& id : ids)
      EXPECT_NE(std::find(r.written.begin(), r.written.end(), id), r.written.end())
          << name << " " << j.what;
  }
}

TEST(ApiWrite, FilesAndMessagesEqualTheProgramsForEveryJob) {
  compare_jobs("shot.raw", headerless_shot());
  if (samples_dir().empty()) return;
  // With a preview, and cut off: the picture is written from the data there
  // is (status 2) with the program's warning.
  const auto sample = read_file(samples_dir() / "Kodak_DC120_P003908.kdc");
  compare_jobs("dc120.kdc", sample);
  // The first 400000 bytes keep the header, so the file is still recognized and just the image
  // data runs out.
  compare_jobs("cut.kdc", std::vector<uint8_t>(sample.begin(), sample.begin() + 400000));
}

// The program and the library must fail alike: status 1, the same text, no ids, and no partial
// output left in the directory.
TEST(ApiWrite, FailedFilesGiveTheProgramsStatusAndMessagesAndLeaveNothing) {
  struct damaged {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // junk.raw has contents that fit no format. short.raw is one byte below the 311696 by which the
  // headerless file is known, so a size that is nearly right must not be accepted.
  std::vector<damaged> cases = {
      {"junk.raw", std::vector<uint8_t>(100, 0x11)},
      {"short.raw", std::vector<uint8_t>(311695, 0x40)},
      {"empty.raw", {}},
  };
  if (!samples_dir().empty()) {
    auto nef = read_file(samples_dir() / "Nikon_D1_sample_full.nef");
    nef.resize(150000); // the header stays, the image data cannot hold the picture
    cases.push_back({"cut.nef", nef});
  }
  for (const damaged& c : cases) {
    temp_dir dir;
    write_file(dir / c.name, c.bytes);
    const auto cli = run_ortix({"-v", (dir / c.name).string()});
    // The reference has to be a real failure with a message, or the comparisons that follow would
    // mean little.
    ASSERT_EQ(cli.status, 1) << c.name;
    ASSERT_FALSE(cli.err.empty()) << c.name;
    auto d = ortix::decoder::open_file((dir / c.name).string());
    ortix::output_options o = verbose();
    const ortix::write_result r = d.write_picture({}, o);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.messages, cli.err) << c.name;
    EXPECT_TRUE(r.written.empty());
    // Counts the directory's entries; the one expected is the input.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << c.name << ": something was left beside the input";
  }
}

// Sends the picture, the messages and the reports to streams of the caller's and compares what
// arrives with the program's standard output and error. It ends with the file date, which needs a
// sample that has a timestamp.
TEST(ApiWrite, StreamsReportsTimestampsAndMessagesGoWhereTheyAreSent) {
  temp_dir dir;
  const auto bytes = headerless_shot();
  write_file(dir / "shot.raw", bytes);
  std::FILE* out = std::tmpfile();
  std::FILE* messages = std::tmpfile();
  ASSERT_TRUE(out && messages);
  ortix::output_options o;
  o.out = out;
  o.messages = messages;
  // Corresponds to -c: the picture goes to o.out and no file is made, so no ids are reported
  // either.
  o.to_stream = true;
  o.verbose = true;
  // The picture on a stream (-c), the messages on another.
  auto d = ortix::decoder::open_memory("shot.raw", bytes);
  ortix::write_result r = d.write_picture(with_bits(16), o);
  // The program runs inside the directory with the bare name, the same name given to open_memory,
  // so that messages naming the file can be equal.
  auto cli = run_ortix({"-c", "-v", "-4", "shot.raw"}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.messages, "") << "the messages went to their stream";
  EXPECT_EQ(contents(messages), cli.err);
  EXPECT_EQ(contents(out), cli.out);
  EXPECT_TRUE(r.written.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  std::fclose(out);
  std::fclose(messages);

  // The reports go to the stream without to_stream.
  struct report {
    // Options without the file name, which is added for each file in the loop below.
    std::vector<std::string> args;
    std::function<ortix::write_result(ortix::decoder&, const ortix::output_options&)> call;
  };
  // Lambdas that change the output options take them by value and so work on a copy; the others
  // take the caller's by reference.
  const report reports[] = {
      {{"-i"}, [](auto& d, auto& o) { return d.write_report({}, o); }},
      {{"-i", "-v", "-T"},
       [](auto& d, auto o) {
         o.verbose = true;
         o.format = ortix::file_format::tiff;
         return d.write_report({}, o);
       }},
      {{"-i", "-v", "-h", "-t", "5"},
       [](auto& d, auto o) {
         o.verbose = true;
         ortix::picture_options p;
         p.half_size = true;
         p.flip = 5;
         return d.write_report(p, o);
       }},
      {{"-i", "-z"}, [](auto& d, auto& o) { return d.write_timestamp({}, o); }},
  };
  std::vector<std::string> files = {"shot.raw"};
  if (!samples_dir().empty()) {
    fs::copy_file(samples_dir() / "Kodak_DC120_P003908.kdc", dir / "dc120.kdc");
    files.push_back("dc120.kdc");
  }
  for (const std::string& name : files) {
    // One decoder serves all the reports in turn, so a report must not depend on the settings of
    // the one before it.
    auto file = ortix::decoder::open_memory(name, read_file(dir / name));
    for (const report& rep : reports) {
      std::FILE* stream = std::tmpfile();
      ASSERT_TRUE(stream);
      ortix::output_options ro;
      // The stream alone is set. to_stream stays off, since a report has no file it could go to
      // instead.
      ro.out = stream;
      std::vector<std::string> args = rep.args;
      args.push_back(name);
      cli = run_ortix(args, dir.path().string());
      r = rep.call(file, ro);
      // The number of arguments is printed with the first option because every report starts with
      // -i.
      EXPECT_EQ(contents(stream), cli.out) << name << " " << args[0] << args.size();
      EXPECT_EQ(r.messages, cli.err) << name;
      EXPECT_EQ(r.status, cli.status) << name;
      std::fclose(stream);
    }
  }

  // The file date: the camera's timestamp (here the preview-holding sample's).
  if (files.size() < 2) return;
  // The two sides get a file each, the program the original and the library the copy. The copy is
  // made before either date is changed.
  fs::copy_file(dir / "dc120.kdc", dir / "copy.kdc");
  auto cli_date = run_ortix({"-z", "dc120.kdc"}, dir.path().string());
  ASSERT_EQ(cli_date.status, 0);
  // Opened from disk and not from memory, because the call needs a file whose date it can set.
  r = ortix::decoder::open_file((dir / "copy.kdc").string()).set_file_date();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fs::last_write_time(dir / "copy.kdc"), fs::last_write_time(dir / "dc120.kdc"));
  // Equal dates could also mean that neither was touched. The files were created moments ago, so a
  // time more than a day back shows that the date was really set.
  EXPECT_LT(fs::last_write_time(dir / "copy.kdc"),
            fs::file_time_type::clock::now() - std::chrono::hours(24));
}

// Two inputs with the same stem lead to the same output name. The ids of earlier outputs, handed
// back as the keep list, are what prevents the second from replacing the first.
TEST(ApiWrite, OutputsOfEarlierFilesAreKept) {
  temp_dir dir;
  const auto bytes = headerless_shot();
  write_file(dir / "shot.raw", bytes);
  write_file(dir / "shot.dat", bytes); // the same output name, shot.ppm
  ortix::write_result first =
      ortix::decoder::open_file((dir / "shot.raw").string()).write_picture();
  ASSERT_EQ(first.status, 0) << first.messages;
  ASSERT_EQ(first.written.size(), 1u);
  EXPECT_EQ(first.written[0], id_of(dir / "shot.ppm"));
  const auto picture = read_file(dir / "shot.ppm");

  auto second = ortix::decoder::open_file((dir / "shot.dat").string());
  ortix::output_options keep;
  // The list holds device and inode numbers and not names, so write_result::written can be passed
  // on as it is.
  keep.keep = first.written;
  ortix::write_result r = second.write_picture({}, keep);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.messages,
            (dir / "shot.ppm").string() + ": will not replace the output of an earlier file\n");
  EXPECT_TRUE(r.written.empty());
  EXPECT_EQ(read_file(dir / "shot.ppm"), picture);
  // Equal contents alone would not rule out a rewrite, as both inputs hold the same bytes; the
  // unchanged id does.
  EXPECT_EQ(id_of(dir / "shot.ppm"), first.written[0]);
  // Without the list it is replaced (the rename gives it a new inode).
  r = second.write_picture();
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.written.size(), 1u);
  EXPECT_EQ(r.written[0], id_of(dir / "shot.ppm"));
  // The old file still exists while its replacement is being written, so the two cannot share an
  // inode.
  EXPECT_FALSE(r.written[0] == first.written[0]);
}

// Follows one C decoder through its writing calls, including the wrong uses, and checks the three
// things a caller can look at: the return code, the result record and the last error.
TEST(CApi, WritingCallsGiveStatusMessagesAndFiles) {
  temp_dir dir;
  const auto bytes = headerless_shot();
  write_file(dir / "shot.raw", bytes);
  ortix_decoder* d = ortix_new();
  ASSERT_NE(d, nullptr);
  ortix_write_result r{};
  ortix_output_options o;
  ortix_output_options_init(&o);
  // Writing before a file is opened is an error in the call's use and not in the data, hence
  // ORTIX_ERROR_ARGUMENT.
  EXPECT_EQ(ortix_write_picture(d, nullptr, &o, &r), ORTIX_ERROR_ARGUMENT);
  EXPECT_STREQ(ortix_last_error(d), "no file opened");
  ASSERT_EQ(ortix_open_file(d, (dir / "shot.raw").c_str()), ORTIX_OK);
  // The picture settings may be null, but the result record may not.
  EXPECT_EQ(ortix_write_picture(d, nullptr, &o, nullptr), ORTIX_ERROR_ARGUMENT);

  // The same files as the C++ call, and what the program writes.
  ortix_options po;
  ortix_options_init(&po);
  po.bits = 16;
  o.format = ORTIX_FORMAT_TIFF;
  o.verbose = 1;
  ASSERT_EQ(ortix_write_picture(d, &po, &o, &r), ORTIX_OK) << r.messages;
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.written_count, 1u);
  EXPECT_EQ(r.written[0].inode, id_of(dir / "shot.tiff").inode);
  const std::string messages = r.messages;
  // Collecting also removes the files, so the program's run that follows cannot find the library's
  // output in its place.
  const auto c_files = take_outputs(dir.path(), "shot.raw");
  const auto cli = run_ortix({"-v", "-T", "-4", (dir / "shot.raw").string()});
  EXPECT_EQ(messages, cli.err);
  EXPECT_EQ(take_outputs(dir.path(), "shot.raw"), c_files);
  // Two empty maps would be equal too; this makes sure that the file was there.
  ASSERT_EQ(c_files.count("shot.tiff"), 1u);

  // A kept output is refused: a failure, with the messages as the error.
  ASSERT_EQ(ortix_write_picture(d, &po, &o, &r), ORTIX_OK);
  // The id is copied because r is filled again by the next call, while o.keep still has to point
  // to the old value.
  const ortix_file_id kept = r.written[0];
  // With verbose off the messages hold nothing but the refusal, so they can be compared as a
  // whole.
  o.verbose = 0;
  o.keep = &kept;
  o.keep_count = 1;
  EXPECT_EQ(ortix_write_picture(d, &po, &o, &r), ORTIX_ERROR_DECODE);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.written_count, 0u);
  const std::string refusal =
      (dir / "shot.tiff").string() + ": will not replace the output of an earlier file";
  EXPECT_EQ(std::string(r.messages), refusal + "\n");
  // The last error is the same text without the newline that ends it in the messages.
  EXPECT_EQ(ortix_last_error(d), refusal);

  // The report to a stream; a file without a preview.
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  // Starting from the defaults again drops the keep list, the format and the verbose flag of the
  // earlier part.
  ortix_output_options_init(&o);
  o.out = out;
  ASSERT_EQ(ortix_write_report(d, nullptr, &o, &r), ORTIX_OK);
  EXPECT_EQ(contents(out), (dir / "shot.raw").string() + " is a ST Micro STV680 VGA image.\n");
  std::fclose(out);
  // Null output options are accepted, so the defaults apply. The headerless file has neither
  // preview nor timestamp, and these are reported as decode errors, not as wrong arguments.
  EXPECT_EQ(ortix_write_thumbnail(d, nullptr, nullptr, &r), ORTIX_ERROR_DECODE);
  EXPECT_EQ(ortix_last_error(d), (dir / "shot.raw").string() + " has no thumbnail.");
  EXPECT_EQ(ortix_write_timestamp(d, nullptr, nullptr, &r), ORTIX_ERROR_DECODE);
  EXPECT_EQ(ortix_set_file_date(d, nullptr, nullptr, &r), ORTIX_ERROR_DECODE);
  EXPECT_EQ(ortix_last_error(d), (dir / "shot.raw").string() + " has no timestamp.");

  // A file that cannot be identified.
  const std::vector<uint8_t> junk(100, 0x11);
  // The decoder is reused after several failures, and the error text must now name the new file.
  ASSERT_EQ(ortix_open_memory(d, "junk.raw", junk.data(), junk.size()), ORTIX_OK);
  EXPECT_EQ(ortix_write_picture(d, nullptr, nullptr, &r), ORTIX_ERROR_DECODE);
  EXPECT_EQ(r.status, 1);
  EXPECT_STREQ(ortix_last_error(d), "junk.raw: unsupported file format.");
  ortix_free(d);
}

} // namespace
