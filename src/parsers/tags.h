// SPDX-License-Identifier: MIT
// The tags ortix reads, by name.  TIFF, EXIF and DNG tags take libtiff's
// numbers (tiff.h) under its names; the private tags of the makers, the
// records of Canon's CIFF heap and the entries of the Phase One and Fuji
// headers are named after what ortix reads from them.
#pragma once

#include <tiff.h>

namespace ortix::tag {

// --- Baseline and extended TIFF -------------------------------------------
constexpr unsigned subfile_type = TIFFTAG_SUBFILETYPE;
// read_sensor_size recognises a width by this number or panasonic_sensor_width, and stores the
// value of whatever other tag it is given as the height.
constexpr unsigned image_width = TIFFTAG_IMAGEWIDTH;
constexpr unsigned image_length = TIFFTAG_IMAGELENGTH;
// A count of 2 sets fuji_secondary. A value n also sets white_level to 2^n - 1, so 12 gives 4095;
// from 32 up it is all ones, since a 32-bit shift that wide is undefined.
constexpr unsigned bits_per_sample = TIFFTAG_BITSPERSAMPLE;
// In a directory with a single strip, 6 and 7 offer that strip as a JPEG preview, while 1 offers
// it as RGB rows if photometric is 2 and there are 3 samples of 8 bits.
constexpr unsigned compression = TIFFTAG_COMPRESSION;
constexpr unsigned photometric = TIFFTAG_PHOTOMETRIC;
// Order matters here: read_sensor_size ignores sizes at depth 0 once the make is "Canon". The size
// tags, 256 and 257, sort before this one, 271, so the first directory's size is stored and those
// of later main directories are not.
constexpr unsigned make = TIFFTAG_MAKE;
constexpr unsigned model = TIFFTAG_MODEL;
// The raw walk keeps the first offset in data_start. If that is 8 after a main directory and no
// DNG version is known, parse_tiff_header clears the make.
constexpr unsigned strip_offsets = TIFFTAG_STRIPOFFSETS;
// The low three bits index the string "50132467" in read_orientation: 1 becomes 0, 6 stays 6, and
// 8 wraps to index 0 and becomes 5.
constexpr unsigned orientation = TIFFTAG_ORIENTATION;
constexpr unsigned samples_per_pixel = TIFFTAG_SAMPLESPERPIXEL;
constexpr unsigned rows_per_strip = TIFFTAG_ROWSPERSTRIP;
constexpr unsigned strip_byte_counts = TIFFTAG_STRIPBYTECOUNTS;
constexpr unsigned planar_config = TIFFTAG_PLANARCONFIG;
// read_tone_curve takes up to 4096 values. A shorter curve is padded with its last value, which
// also becomes white_level; an empty one changes nothing.
constexpr unsigned gray_response_curve = TIFFTAG_GRAYRESPONSECURVE;
// The number sorts after make, so when read_software clears the make for certain converter
// programs, it removes the one just read from the same directory.
constexpr unsigned software = TIFFTAG_SOFTWARE;
constexpr unsigned date_time = TIFFTAG_DATETIME;
constexpr unsigned predictor = TIFFTAG_PREDICTOR;
constexpr unsigned tile_width = TIFFTAG_TILEWIDTH;
constexpr unsigned tile_length = TIFFTAG_TILELENGTH;
// At depth 0 the first tile's offset goes to data_start and the walk stops. Deeper down,
// data_start is the position of the offset list itself, so its users must know which of the two
// they hold.
constexpr unsigned tile_offsets = TIFFTAG_TILEOFFSETS;
constexpr unsigned tile_byte_counts = TIFFTAG_TILEBYTECOUNTS;
// Each listed directory is walked one level deeper until one returns nonzero. For "Kodak" without
// a DNG version at most two are taken, so a count of 5 reads 2.
constexpr unsigned sub_ifd = TIFFTAG_SUBIFD;
constexpr unsigned sample_format = TIFFTAG_SAMPLEFORMAT;
constexpr unsigned jpeg_if_offset = TIFFTAG_JPEGIFOFFSET;
// The preview is offered only if this and jpeg_if_offset are both nonzero. The offset counts from
// the TIFF base, which offer_ifd_thumbnail adds.
constexpr unsigned jpeg_if_byte_count = TIFFTAG_JPEGIFBYTECOUNT;
constexpr unsigned cfa_repeat_pattern_dim = TIFFTAG_CFAREPEATPATTERNDIM;
constexpr unsigned cfa_pattern = TIFFTAG_CFAPATTERN;
constexpr unsigned exif_ifd = TIFFTAG_EXIFIFD;

// --- EXIF ------------------------------------------------------------------
constexpr unsigned exposure_time = EXIFTAG_EXPOSURETIME;
constexpr unsigned f_number = EXIFTAG_FNUMBER;
constexpr unsigned iso_speed_ratings = EXIFTAG_ISOSPEEDRATINGS;
constexpr unsigned date_time_original = EXIFTAG_DATETIMEORIGINAL;
constexpr unsigned date_time_digitized = EXIFTAG_DATETIMEDIGITIZED;
constexpr unsigned lens_model = EXIFTAG_LENSMODEL;
constexpr unsigned offset_time_original = EXIFTAG_OFFSETTIMEORIGINAL;
constexpr unsigned compressed_bits_per_pixel = EXIFTAG_COMPRESSEDBITSPERPIXEL;
constexpr unsigned shutter_speed_value = EXIFTAG_SHUTTERSPEEDVALUE;
// An APEX value, not an f-number: the f-number is 2^(v/2), so 6 means f/8. f_number holds the
// plain ratio.
constexpr unsigned aperture_value = EXIFTAG_APERTUREVALUE;
constexpr unsigned focal_length = EXIFTAG_FOCALLENGTH;
constexpr unsigned maker_note = EXIFTAG_MAKERNOTE;
constexpr unsigned pixel_x_dimension = EXIFTAG_PIXELXDIMENSION;
constexpr unsigned pixel_y_dimension = EXIFTAG_PIXELYDIMENSION;

// --- DNG -------------------------------------------------------------------
// Every tag from first_dng to last_dng marks its directory as DNG data.
constexpr unsigned first_dng = 50701;
// Both ends count, and parse_ifd tests the number alone. cr2_slice, 0xC640 or 50752, therefore
// lies in the range and also sets stop_walk at depth 0.
constexpr unsigned last_dng = 50799;
constexpr unsigned dng_version = TIFFTAG_DNGVERSION;
constexpr unsigned unique_camera_model = TIFFTAG_UNIQUECAMERAMODEL;
constexpr unsigned cfa_plane_color = TIFFTAG_CFAPLANECOLOR;
constexpr unsigned cfa_layout = TIFFTAG_CFALAYOUT;
constexpr unsigned linearization_table = TIFFTAG_LINEARIZATIONTABLE;
// Rows, then columns, of the repeating pattern that the black_level values fill.
constexpr unsigned black_level_repeat_dim = TIFFTAG_BLACKLEVELREPEATDIM;
constexpr unsigned black_level = TIFFTAG_BLACKLEVEL;
constexpr unsigned black_level_delta_h = TIFFTAG_BLACKLEVELDELTAH;
constexpr unsigned black_level_delta_v = TIFFTAG_BLACKLEVELDELTAV;
constexpr unsigned white_level = TIFFTAG_WHITELEVEL;
constexpr unsigned default_scale = TIFFTAG_DEFAULTSCALE;
constexpr unsigned default_crop_origin = TIFFTAG_DEFAULTCROPORIGIN;
constexpr unsigned default_crop_size = TIFFTAG_DEFAULTCROPSIZE;
constexpr unsigned color_matrix1 = TIFFTAG_COLORMATRIX1;
constexpr unsigned color_matrix2 = TIFFTAG_COLORMATRIX2;
constexpr unsigned camera_calibration1 = TIFFTAG_CAMERACALIBRATION1;
constexpr unsigned camera_calibration2 = TIFFTAG_CAMERACALIBRATION2;
constexpr unsigned analog_balance = TIFFTAG_ANALOGBALANCE;
constexpr unsigned as_shot_neutral = TIFFTAG_ASSHOTNEUTRAL;
// An alternative to as_shot_neutral: a chromaticity, which needs the color matrices before it
// yields camera multipliers.
constexpr unsigned as_shot_white_xy = TIFFTAG_ASSHOTWHITEXY;
constexpr unsigned bayer_green_split = TIFFTAG_BAYERGREENSPLIT;
constexpr unsigned chroma_blur_radius = TIFFTAG_CHROMABLURRADIUS;
constexpr unsigned anti_alias_strength = TIFFTAG_ANTIALIASSTRENGTH;
constexpr unsigned dng_private_data = TIFFTAG_DNGPRIVATEDATA;
constexpr unsigned calibration_illuminant1 = TIFFTAG_CALIBRATIONILLUMINANT1;
constexpr unsigned calibration_illuminant2 = TIFFTAG_CALIBRATIONILLUMINANT2;
constexpr unsigned best_quality_scale = TIFFTAG_BESTQUALITYSCALE;
// The order is top, left, bottom, right, unlike the crop tags, which put the horizontal value
// first.
constexpr unsigned active_area = TIFFTAG_ACTIVEAREA;
constexpr unsigned masked_areas = TIFFTAG_MASKEDAREAS;
// DNG 1.2 and later; libtiff does not name these.
constexpr unsigned forward_matrix1 = 50964;
// This number and those after it lie above last_dng, so they do not by themselves stop a walk.
constexpr unsigned forward_matrix2 = 50965;
constexpr unsigned opcode_list1 = 51008;
constexpr unsigned opcode_list2 = 51009;
// The three lists are not numbered in sequence (51008, 51009, 51022), so this one cannot be
// reached by adding to opcode_list1.
constexpr unsigned opcode_list3 = 51022;
constexpr unsigned noise_profile = 51041;
constexpr unsigned default_user_crop = 51125;

// --- Private tags of TIFF directories --------------------------------------
// Panasonic: sensor size, red and blue balance, speed, white balance, the
// preview JPEG held as the entry's value.
constexpr unsigned panasonic_sensor_width = 0x0002;
constexpr unsigned panasonic_sensor_height = 0x0003;
constexpr unsigned panasonic_red_balance = 0x0011;
constexpr unsigned panasonic_blue_balance = 0x0012;
constexpr unsigned panasonic_iso = 0x0017;
constexpr unsigned panasonic_wb_red = 0x0024;
constexpr unsigned panasonic_wb_green = 0x0025;
constexpr unsigned panasonic_wb_blue = 0x0026;
constexpr unsigned panasonic_wb_info = 0x0027;
// The entry's count is the JPEG's byte length, and its position is taken after read_tiff_entry has
// followed the offset. It is already a file position, so no base is added.
constexpr unsigned panasonic_preview = 0x002E;
// A tone curve stored as GrayResponseCurve is.
constexpr unsigned maker_tone_curve = 0x090D;
// Sony: the enciphered private directory and its white balance.
constexpr unsigned sony_private_offset = 0x7200;
// parse_ifd calls parse_sony_private after its entry loop, when a nonzero private_length has been
// recorded, so the private tags need not come in a set order.
constexpr unsigned sony_private_length = 0x7201;
constexpr unsigned sony_private_key = 0x7221;
constexpr unsigned sony_wb_grbg_levels = 0x7303;
// Kodak: the white-balance text, the camera matrix, the CFA pattern and the
// pointers to packed data.
constexpr unsigned kodak_wb_text = 0x827D;
constexpr unsigned kodak_camera_matrix = 0x9218;
constexpr unsigned kodak_packed_data = 0xFD04;
constexpr unsigned kodak_cfa_pattern = 0xFD09;
// Leaf: the MOS metadata packets.
constexpr unsigned leaf_mos = 0x8606;
// Imacon: the raw data itself.
constexpr unsigned imacon_data = 0xB4C3;
// Texts of a camera profile whose "Neutral" lines give the multipliers.
constexpr unsigned profile_text1 = 0xC516;
constexpr unsigned profile_text2 = 0xC517;
// Canon CR2: how the raw data is cut into slices.
constexpr unsigned cr2_slice = 0xC640;

// --- Maker notes -------------------------------------------------------------
constexpr unsigned nikon_iso = 0x0002;
constexpr unsigned maker_file_number = 0x0008;
constexpr unsigned nikon_wb_rb_levels = 0x000C;
// The same number as panasonic_red_balance. tag_index keeps only the first handler of a number, so
// maker-note tags cannot simply join the tables for ordinary directories.
constexpr unsigned nikon_preview_ifd = 0x0011;
constexpr unsigned maker_wb_block = 0x0014;
constexpr unsigned pentax_blue_balance = 0x001B;
constexpr unsigned pentax_red_balance = 0x001C;
constexpr unsigned nikon_serial_number = 0x001D;
constexpr unsigned nikon_contrast_curve = 0x008C;
constexpr unsigned nikon_linearization = 0x0096;
constexpr unsigned nikon_color_balance = 0x0097;
constexpr unsigned nikon_shutter_count = 0x00A7;
constexpr unsigned maker_sensor_size = 0x00E0;
constexpr unsigned maker_black_levels = 0x0200;
// 0x0201 is 513, which is also jpeg_if_offset. Passing maker-note entries to note_thumbnail_tag
// would take white-balance data for a preview address.
constexpr unsigned maker_wb_levels = 0x0201;
constexpr unsigned maker_black_levels_32 = 0x0401;
constexpr unsigned maker_capture_records = 0x0E01;
constexpr unsigned maker_wb_record_256 = 0x0E80;
constexpr unsigned maker_wb_record_614 = 0x0F00;
constexpr unsigned olympus_color_matrix = 0x1011;
constexpr unsigned olympus_red_balance = 0x1017;
constexpr unsigned olympus_blue_balance = 0x1018;
constexpr unsigned olympus_wb_red_blue = 0x2011;
constexpr unsigned canon_color_data = 0x4001;

// --- Canon CIFF heap records -------------------------------------------------
constexpr unsigned ciff_wb_record = 0x0032;
constexpr unsigned ciff_make_model = 0x080A;
constexpr unsigned ciff_shot_info = 0x102A;
constexpr unsigned ciff_color_info = 0x102C;
constexpr unsigned ciff_camera_info = 0x102D;
constexpr unsigned ciff_white_sample = 0x1030;
constexpr unsigned ciff_sensor_info = 0x1031;
constexpr unsigned ciff_color_balance = 0x10A9;
constexpr unsigned ciff_capture_time = 0x180E;
constexpr unsigned ciff_image_info = 0x1810;
constexpr unsigned ciff_exposure_info = 0x1818;
constexpr unsigned ciff_decoder_table = 0x1835;
constexpr unsigned ciff_jpeg_image = 0x2007;
constexpr unsigned ciff_thumbnail = 0x2008;
constexpr unsigned ciff_focal_length = 0x5029;
// This is ciff_capture_time, 0x180E, with bit 0x4000 set. In CIFF that bit means the value sits in
// the directory entry itself instead of in the heap.
constexpr unsigned ciff_capture_time_value = 0x580E;
constexpr unsigned ciff_flash_info = 0x5813;
constexpr unsigned ciff_exposure_value = 0x5814;
constexpr unsigned ciff_file_number = 0x5817;

// --- Phase One header entries ------------------------------------------------
constexpr unsigned phase_color_matrix = 0x106;
constexpr unsigned phase_wb = 0x107;
constexpr unsigned phase_sensor_width = 0x108;
constexpr unsigned phase_sensor_height = 0x109;
constexpr unsigned phase_crop_left = 0x10A;
constexpr unsigned phase_crop_top = 0x10B;
constexpr unsigned phase_image_width = 0x10C;
constexpr unsigned phase_image_height = 0x10D;
constexpr unsigned phase_format = 0x10E;
// 0x10F is 271, the number of make, and phase_format is likewise 270. These entries have meaning
// only within the Phase One header.
constexpr unsigned phase_data_offset = 0x10F;
constexpr unsigned phase_curve_offset = 0x112;
constexpr unsigned phase_model = 0x301;

// --- Fuji RAF header entries -------------------------------------------------
constexpr unsigned raf_sensor_size = 0x100;
// RAF entries have their own numbering too: raf_sensor_size, 0x100, equals image_width, 256.
constexpr unsigned raf_image_size = 0x121;
constexpr unsigned raf_layout = 0x130;
constexpr unsigned raf_wb_grgb = 0x2FF0;

} // namespace ortix::tag
