// SPDX-License-Identifier: MIT
// The baseline the whole-process benchmark compares ortix with: what a user
// would assemble from OpenCV.  Reads the 16-bit mosaic PGM, demosaics it,
// applies a 3x3 color matrix and a gamma lookup, and writes an 8-bit PPM.
//
//   ortix_opencv_pipeline bilinear|vng|ea in.pgm out.ppm
//
// OpenCV's VNG takes 8-bit input only, so that pipeline reduces the mosaic
// to 8 bits first.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s bilinear|vng|ea in.pgm out.ppm\n", argv[0]);
    return 2;
  }
  const char* mode = argv[1];
  cv::Mat mosaic = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
  if (mosaic.empty() || mosaic.depth() != CV_16U) return 1;

  // OpenCV names Bayer layouts after the second row: BG is R G / G B.
  cv::Mat rgb;
  bool eight_bit = false;
  if (!std::strcmp(mode, "bilinear")) {
    cv::demosaicing(mosaic, rgb, cv::COLOR_BayerBG2RGB);
  } else if (!std::strcmp(mode, "ea")) {
    cv::demosaicing(mosaic, rgb, cv::COLOR_BayerBG2RGB_EA);
  } else if (!std::strcmp(mode, "vng")) {
    cv::Mat small;
    mosaic.convertTo(small, CV_8U, 1.0 / 16);
    cv::demosaicing(small, rgb, cv::COLOR_BayerBG2RGB_VNG);
    eight_bit = true;
  } else {
    return 2;
  }

  // Camera to output colors, white balance folded in.
  const float m[9] = {1.9f, -0.6f, -0.3f, -0.25f, 1.5f, -0.25f, 0.05f, -0.55f, 1.5f};
  cv::Mat matrix(3, 3, CV_32F, const_cast<float*>(m));
  cv::transform(rgb, rgb, matrix);

  // Gamma: a table over the input range, applied in parallel.
  cv::Mat out(rgb.size(), CV_8UC3);
  if (eight_bit) {
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; i++)
      lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255 * std::pow(i / 255.0, 0.45));
    cv::LUT(rgb, lut, out);
  } else {
    std::vector<uint8_t> lut(65536);
    for (int i = 0; i < 65536; i++)
      lut[size_t(i)] = cv::saturate_cast<uint8_t>(255 * std::pow(std::min(i / 4095.0, 1.0), 0.45));
    cv::parallel_for_(cv::Range(0, rgb.rows), [&](const cv::Range& rows) {
      for (int y = rows.start; y < rows.end; y++) {
        const uint16_t* src = rgb.ptr<uint16_t>(y);
        uint8_t* dst = out.ptr<uint8_t>(y);
        for (int x = 0; x < rgb.cols * 3; x++) dst[x] = lut[src[x]];
      }
    });
  }
  return cv::imwrite(argv[3], out) ? 0 : 1;
}
