# SPDX-License-Identifier: MIT
# The slow tests and their cost, so that a parallel ctest starts them first
# and the run does not end on one of them alone.  The figures are seconds
# from a run of the whole suite with 2 jobs on 2 cores, as on the small CI
# machine (the sanitizer build reads tests/test_costs_sanitized.cmake, whose
# slow tests are others): only their order matters.  A test not listed
# (renamed, or added since) costs what ctest learnt from its last run, or
# nothing; a name listed that no longer exists is passed over.  The tests
# that took half a minute or more may take half an hour.  Renew with the
# times of a parallel run of the same build:
#   ctest --test-dir build -j 2 | bench/test_costs.py > tests/test_costs.cmake
#   ctest --test-dir build-asan -j 2 | bench/test_costs.py > tests/test_costs_sanitized.cmake
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Nikon_Z9_HE_cropped_dng  # GetParam() = "Nikon_Z9_HE_cropped.dng"]=] PROPERTIES COST 300 TIMEOUT 1800)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Nikon_Z9_HE_cropped_dng  # GetParam() = "Nikon_Z9_HE_cropped.dng"]=] PROPERTIES COST 113 TIMEOUT 1800)
set_tests_properties([=[Batch.ParallelRecipe]=] PROPERTIES COST 56 TIMEOUT 1800)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_PowerShotS40_CRW_0112_crw  # GetParam() = "Canon_PowerShotS40_CRW_0112.crw"]=] PROPERTIES COST 31 TIMEOUT 1800)
set_tests_properties([=[Api.RawDumpAndPicturesMatchTheCommandLine]=] PROPERTIES COST 29)
set_tests_properties([=[Samples/GoldenOutputs.MatchTheTable/Nikon_Z9_HE_cropped_dng  # GetParam() = "Nikon_Z9_HE_cropped.dng"]=] PROPERTIES COST 27)
set_tests_properties([=[ApiWrite.FilesAndMessagesEqualTheProgramsForEveryJob]=] PROPERTIES COST 25)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/RaspberryPi_imx296_rpicam_still_DNG16bit_MEX2025_dng  # GetParam() = "RaspberryPi_imx296_rpicam-still-DNG16bit_MEX2025.dng"]=] PROPERTIES COST 24)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_EOS300D_exiftool_crw  # GetParam() = "Canon_EOS300D_exiftool.crw"]=] PROPERTIES COST 22)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_PowerShotS40_CRW_0117_crw  # GetParam() = "Canon_PowerShotS40_CRW_0117.crw"]=] PROPERTIES COST 22)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Sigma_SD10_exiftool_x3f  # GetParam() = "Sigma_SD10_exiftool.x3f"]=] PROPERTIES COST 21)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Canon_EOS300D_exiftool_crw  # GetParam() = "Canon_EOS300D_exiftool.crw"]=] PROPERTIES COST 21)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_EOS6D_photoprism_lossy_dng  # GetParam() = "Canon_EOS6D_photoprism_lossy.dng"]=] PROPERTIES COST 21)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_PowerShotG2_CRW_0304_crw  # GetParam() = "Canon_PowerShotG2_CRW_0304.crw"]=] PROPERTIES COST 19)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_PowerShotG2_CRW_0305_crw  # GetParam() = "Canon_PowerShotG2_CRW_0305.crw"]=] PROPERTIES COST 19)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_PowerShotS40_CRW_0105_crw  # GetParam() = "Canon_PowerShotS40_CRW_0105.crw"]=] PROPERTIES COST 19)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_PowerShotS40_CRW_0101_crw  # GetParam() = "Canon_PowerShotS40_CRW_0101.crw"]=] PROPERTIES COST 19)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_PowerShotS40_CRW_0113_crw  # GetParam() = "Canon_PowerShotS40_CRW_0113.crw"]=] PROPERTIES COST 19)
set_tests_properties([=[DecodeOnce.EveryFormatFromOneDecodingHasTheProgramsBytes]=] PROPERTIES COST 18)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_PowerShotS40_CRW_0104_crw  # GetParam() = "Canon_PowerShotS40_CRW_0104.crw"]=] PROPERTIES COST 18)
set_tests_properties([=[ImageData.SamplesAreJudgedByWhatTheyHold]=] PROPERTIES COST 17)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Canon_PowerShotS40_exiv2_crw  # GetParam() = "Canon_PowerShotS40_exiv2.crw"]=] PROPERTIES COST 16)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_PowerShotS40_exiv2_crw  # GetParam() = "Canon_PowerShotS40_exiv2.crw"]=] PROPERTIES COST 16)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Canon_PowerShotS40_CRW_0112_crw  # GetParam() = "Canon_PowerShotS40_CRW_0112.crw"]=] PROPERTIES COST 16)
set_tests_properties([=[Api.ReportsMatchTheCommandLineForEverySample]=] PROPERTIES COST 15)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Canon_PowerShotG2_CRW_0304_crw  # GetParam() = "Canon_PowerShotG2_CRW_0304.crw"]=] PROPERTIES COST 15)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Canon_PowerShotS40_CRW_0104_crw  # GetParam() = "Canon_PowerShotS40_CRW_0104.crw"]=] PROPERTIES COST 15)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Canon_EOS_1D_real_tif  # GetParam() = "Canon_EOS-1D_real.tif"]=] PROPERTIES COST 15)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Canon_PowerShotS40_CRW_0101_crw  # GetParam() = "Canon_PowerShotS40_CRW_0101.crw"]=] PROPERTIES COST 15)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Canon_EOS_1D_real_tif  # GetParam() = "Canon_EOS-1D_real.tif"]=] PROPERTIES COST 15)
set_tests_properties([=[DngRealFiles.ConvertedFilesDecodeToPicturesLikeTheirPreviews]=] PROPERTIES COST 14)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Canon_PowerShotS40_CRW_0117_crw  # GetParam() = "Canon_PowerShotS40_CRW_0117.crw"]=] PROPERTIES COST 13)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Leica_M10_filetype_dng  # GetParam() = "Leica_M10_filetype.dng"]=] PROPERTIES COST 12)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Sigma_DP2_exiftool_x3f  # GetParam() = "Sigma_DP2_exiftool.x3f"]=] PROPERTIES COST 12)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Nikon_D1_sample_full_nef  # GetParam() = "Nikon_D1_sample_full.nef"]=] PROPERTIES COST 12)
set_tests_properties([=[WriteTiff.LensModelOfTheFileGoesIntoExif]=] PROPERTIES COST 10)
set_tests_properties([=[Batch.SeveralFilesAtOnceWriteWhatOneAtATimeWrites]=] PROPERTIES COST 10)
set_tests_properties([=[Api.DecodersRunAtOnceOnDifferentThreads]=] PROPERTIES COST 10)
set_tests_properties([=[Samples/SampleOnAnyThreads.SameBytes/Canon_PowerShotS40_CRW_0105_crw  # GetParam() = "Canon_PowerShotS40_CRW_0105.crw"]=] PROPERTIES COST 9)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/RaspberryPi_imx296_rpicam_still_DNG16bit_MEX2025_dng  # GetParam() = "RaspberryPi_imx296_rpicam-still-DNG16bit_MEX2025.dng"]=] PROPERTIES COST 7)
set_tests_properties([=[PreviewComparison.RejectsWrongShapeSceneAndColor]=] PROPERTIES COST 7)
set_tests_properties([=[EncodedOnAnyThreads.SameBytesForEveryStage]=] PROPERTIES COST 6)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Kodak_DC120_P003909_kdc  # GetParam() = "Kodak_DC120_P003909.kdc"]=] PROPERTIES COST 6)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Kodak_DC120_P003910_kdc  # GetParam() = "Kodak_DC120_P003910.kdc"]=] PROPERTIES COST 6)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Sigma_SD10_exiftool_x3f  # GetParam() = "Sigma_SD10_exiftool.x3f"]=] PROPERTIES COST 6)
set_tests_properties([=[Samples/DamagedSample.TruncatedAndBitFlipped/Kodak_DC120_P003908_kdc  # GetParam() = "Kodak_DC120_P003908.kdc"]=] PROPERTIES COST 5)
set_tests_properties([=[ReadBits.FastReadersMatchTheByteReader]=] PROPERTIES COST 5)
set_tests_properties([=[Batch.FilesWithOneOutputNameAreFoundInOneWalk]=] PROPERTIES COST 5)
