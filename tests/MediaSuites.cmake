# Test suites that spend their time in ffmpeg and in the codecs (conversion
# tables, decode checks of whole outputs), and counts of work over megabytes
# whose inputs run short under the sanitizers in a suite of their own.
# scripts/test.sh runs them against a Release build of the same sources; every
# other suite runs under the sanitizers. Names are GoogleTest suite names (a parameterised suite is named
# without its instantiation prefix).
set(KAVRO_MEDIA_SUITES
  DamagedParamSetSources
  DecodingStartSources
  EncoderParamSets
  DetectorCostTest
  DamagedAvi
  DamagedAviCheck
  AudioMp3
  AudioOffset
  AudioPcm8Readers
  AudioTone
  AudioToneMatrix
  AviAacSource
  AviMp3Sound
  AviSourceTimes
  AviSourceTimesCheck
  AviTimeResolution
  EmptyOutput
  TaskMemory
  TaskListScale
  EndToEnd
  EndToEndAudio
  EndToEndReadBack
  EndToEndSplit
  FileOutput
  HikH264
  HonestEnding
  IndexMemory
  JqvReadBack
  LeadingSound
  MediaReport
  MkvTiming
  Mp4MediaTest
  OutputClaimMedia
  PackageMediaTest
  PausedTaskFiles
  PictureClockSources
  PausedOnStick
  PictureOrderTimes
  PipeOutput
  PsG711Sound
  ShortSoundTs
  SoundPlacement
  SecondPlayer
  SecondPlayerCheck
  SourceTimes
  SourceSound
  TimeKeeping
  TsWriterShapes
  UndecodableVideo
  UnseenParamSetIds
  UndecodedSound
  UnsteadySource
  WriterMediaTest
)
