# Sources that keep a translation unit of their own in unity builds
# (kavro_unity): each defines file-local names (in an anonymous namespace or
# static) that another file of its target also defines, or that clash with a
# name a using-directive of another file brings in. One file of each clashing
# group stays in the batches, and the rest of each target builds as a single
# unit (UNITY_BUILD_BATCH_SIZE 0) with clang and g++, so any batching builds.
# The names involved follow each file. A new file that clashes goes here too.
set(KAVRO_UNITY_EXCLUDE
  src/Component/Client.cpp                                   # kSourceFile textOf
  src/Component/ComponentFactory.cpp                         # kSourceFile textOf
  src/ESParse/H265ESParser.cpp                               # kNalAud kNalPps kNalSps
  src/ESParse/MPEG2ESParser.cpp                              # kGroupStart kPictureStart kSequenceHeader kUserData
  src/FileAnalzyer/MKVFile.cpp                               # ReadBE32 kStartCode
  src/FileAnalzyer/MKVTrackObject.cpp                        # kAudio
  src/FileAnalzyer/MP4/MP4File.cpp                           # ReadBE32
  src/FileAnalzyer/MP4/MdatRecovery.cpp                      # IsPcm
  src/FileAnalzyer/MP4/MdatRecoveryPictures.cpp              # IsPcm kStartCode ReadLength
  src/FileAnalzyer/MP4/MdatRecoverySound.cpp                 # IsPcm ReadLength
  src/FileAnalzyer/MP4/MdatRecoveryUnits.cpp                 # kStartCode ReadLength
  src/FileAnalzyer/MP4/StsdBox.cpp                           # ReadBE16
  src/Infra3/File.cpp                                        # kSourceFile
  src/Infra3/FileSystem.cpp                                  # copyName kSourceFile
  src/Infra3/Thread.cpp                                      # copyName kSourceFile
  src/Infra3/Time.cpp                                        # kSourceFile
  src/Infra3/Timer.cpp                                       # copyName kSourceFile
  src/Memory/Packet.cpp                                      # kSourceFile
  src/StreamAnalzyer/AVIStream/AVIStream.cpp                 # FourCCRow LookUpFourCC ReadBE32 ReadLE16 ReadLE32
  src/StreamAnalzyer/FLV/FlvStream.cpp                       # ReadBE24 ReadBE32
  src/StreamAnalzyer/MPEG-2/CutFrames.cpp                    # FindStartCode
  src/StreamAnalzyer/MPEG-2/G711RateFinder.cpp               # kRates
  src/StreamAnalzyer/QJAV/QJAVFrameParser.cpp                # Inside
  src/StreamAnalzyer/QJOld/HBStream.cpp                      # kCodeAudio
  src/StreamAnalzyer/QJOld/NewStream.cpp                     # kCodeAudio
  src/StreamAnalzyer/QJOld/QJOldStream.cpp                   # kCodeAudio
  src/StreamAnalzyer/QJOld/QJPTStream.cpp                    # kCodeAudio
  src/StreamAnalzyer/RM/RMStream.cpp                         # ReadBE16 ReadBE32
  src/StreamAnalzyer/RTP/RTPMediaContainer.cpp               # ReadBE32
  src/StreamAnalzyer/RawMPEG2Stream.cpp                      # IsFrameCode kGroupStart kPictureStart kSequenceHeader
  src/Utils/AvcParamSets.cpp                                 # SkipHrd
  src/app/AppUtils.cpp                                       # ToLocal
  src/app/FileListViewEventImp.cpp                           # ButtonImages UrlOpener
  src/app/ToolBarEventImp.cpp                                # ButtonImages Translate
  src/convertor/AACEncoder.cpp                               # FreeCodec
  src/convertor/AVIStreamConv.cpp                            # KindOf kAacBlockSize
  src/convertor/AacDecode.cpp                                # kAdtsHeader
  src/convertor/FLVStreamConv.cpp                            # KindOf kAacBlockSize
  src/convertor/FileToFile.cpp                               # kOpenRead
  src/convertor/MP4StreamConv.cpp                            # kAacBlockSize
  src/convertor/PSStreamConv.cpp                             # kAacBlockSize
  src/convertor/RtpStreamConv.cpp                            # kRtpParamSize
  src/package/AviHeaderList.cpp                              # Clamp32 VideoFourCC
  src/package/AviPacket.cpp                                  # kAudioCodecs kAudioEncodeTypes kVideoCodecs kVideoEncodeTypes
  src/package/FlvPacket.cpp                                  # kAudioCodecs kAudioEncodeTypes kVideoCodecs kVideoEncodeTypes
  src/package/JqvPacket.cpp                                  # kAudioCodecs kAudioEncodeTypes kVideoCodecs kVideoEncodeTypes
  src/package/MkvPacket.cpp                                  # IsKeySubType
  src/package/Mp4MovieBoxes.cpp                              # Clamp32 PutZeros
  src/package/RtpPacket.cpp                                  # kAudioCodecs kAudioEncodeTypes kVideoCodecs kVideoEncodeTypes
  src/package/WavPacket.cpp                                  # kAudioCodecs kAudioEncodeTypes
  src/ui/ZBGeometry.cpp                                      # add32
  src/ui/qt/ZBQTCheckBox.cpp                                 # StateHover StateNormal StatePressed StateReleased
  src/ui/qt/ZBQTComboBox.cpp                                 # StateHover StateNormal StatePressed
  src/ui/qt/ZBQTRadioBox.cpp                                 # StateDisabled StateHover StateNormal StatePressed
  src/ui/video/CZBQTHorizontalScene.cpp                      # Radians kPi
  src/ui/video/CZBQTImagePanel.cpp                           # kScrollBarHeight
  src/vendor/HikPrivateStream.cpp                            # ReadU16LE ReadU32LE
  src/vendor/LiyuanStream.cpp                                # ReadU16LE ReadU32LE
  src/vendor/MPEG2PSDemux.cpp                                # DaysInMonth IsLeapYear ReadBE32
  tests/ESParse/Flv1ESParserTest.cpp                         # PictureHeader Zeroed
  tests/ESParse/H264ESParserTest.cpp                         # concat
  tests/ESParse/MPEG2ESParserTest.cpp                        # PictureHeader Zeroed
  tests/ESParse/MPEG4ESParserTest.cpp                        # Zeroed
  tests/ESParse/StartCodeScanTest.cpp                        # append pps
  tests/FileAnalzyer/FileApiTest.cpp                         # Entry nLen nProgress nState nType
  tests/FileAnalzyer/MKV/MKVFileTest.cpp                     # SourceCase
  tests/FileAnalzyer/RawESFileTest.cpp                       # Done Entry OnIndex
  tests/Infra3/ThreadTest.cpp                                # threadName
  tests/Infra3/TimerTest.cpp                                 # PrintCapture during waitFor
  tests/StreamAnalzyer/AVIStream/AVIPictureTimesTest.cpp     # Cat LE Pic kFrame
  tests/StreamAnalzyer/AVIStream/AVIStreamTest.cpp           # Cases Concat Join LE
  tests/StreamAnalzyer/ChecksumTest.cpp                      # bytesOf
  tests/StreamAnalzyer/DetectorCostTest.cpp                  # Case Cases
  tests/StreamAnalzyer/FLV/FlvStreamTest.cpp                 # Concat
  tests/StreamAnalzyer/MediaHelperTest.cpp                   # makePes
  tests/StreamAnalzyer/MpegPictureOrderTest.cpp              # Append Bytes trailing u
  tests/StreamAnalzyer/MpegStampSpansTest.cpp                # Append Bytes trailing u
  tests/StreamAnalzyer/PSStreamTest.cpp                      # Collector Frame MediaCase append counting
  tests/StreamAnalzyer/QJAVDecodeTimesTest.cpp               # Case Cases Payload kStep
  tests/StreamAnalzyer/QJAVStreamTest.cpp                    # Concat GetSources Sources
  tests/StreamAnalzyer/QJOldStreamTest.cpp                   # BuildNewStream BuildQJPTStream CheckSurvivesDamage MakeAlawSource MakeH264Source WriteTempFile bKey bytes
  tests/StreamAnalzyer/QJPSStreamTest.cpp                    # Audio ExpectDateTime Join Pack ParseAll Payload Video
  tests/StreamAnalzyer/RM/RMStreamTest.cpp                   # Concat Packet
  tests/StreamAnalzyer/RawH264StreamTest.cpp                 # Collector Frame ProbeFrame concat probeDecodeOrder splitCsv
  tests/StreamAnalzyer/RawH265StreamTest.cpp                 # Frame bytes nOffset
  tests/StreamAnalzyer/RawMPEG2StreamTest.cpp                # Clip MakeClip
  tests/StreamAnalzyer/RawMPEG4StreamTest.cpp                # Append Bytes ExpectClipFrames Feed body u
  tests/StreamAnalzyer/RawSvacStreamTest.cpp                 # Append Feed body
  tests/StreamAnalzyer/SoundFollowTest.cpp                   # kCases
  tests/StreamAnalzyer/StreamParseBaseTest.cpp               # Delivered
  tests/StreamAnalzyer/StreamParserApiTest.cpp               # Args Drain MediaCase
  tests/StreamAnalzyer/StreamTypeDetectorTest.cpp            # MediaCase Mpeg2Picture ProgramStream Video
  tests/StreamAnalzyer/TSStreamTest.cpp                      # body
  tests/StreamAnalzyer/VOBStreamTest.cpp                     # Pack Packet ParseAll
  tests/StreamAnalzyer/WXAVStreamTest.cpp                    # AccessUnit CheckSurvivesDamage Join MakeAlawSource MakeH264Source
  tests/app/ConvertTaskTest.cpp                              # kFormats
  tests/app/EngineResultTest.cpp                             # Exists
  tests/app/MsgDlgEventImpTest.cpp                           # Click
  tests/app/PausedOnStickTest.cpp                            # ReadBytes
  tests/convertor/AudioStampCheckTest.cpp                    # Case kSecond kStart
  tests/convertor/AudioToneTest.cpp                          # Convert Format OnStream Source StubCreate StubCreateByType StubDestroy StubFlush StubGetOneFrame StubGetRtp StubInput StubSetKey StubSetRtp Tone
  tests/convertor/AviSourceTimesTest.cpp                     # Case Cases CheckOutput H264At2997 Pictures PutLE32 ReadLE32 Source StepsBack
  tests/convertor/AviStreamStartTest.cpp                     # PutLE32 ReadLE32 Source StartCase
  tests/convertor/ComponentsEndToEndTest.cpp                 # Feed kBlock
  tests/convertor/ComponentsTest.cpp                         # Bytes StubCreate StubCreateByType StubDestroy StubFlush StubGetOneFrame StubGetRtp StubInput StubSetKey StubSetRtp
  tests/convertor/ConvertEndToEndTest.cpp                    # Case Counts OnStream ToFile ToStream With
  tests/convertor/CutPictureTimesTest.cpp                    # FromFirst Row Source kPicture
  tests/convertor/DamagedAviTest.cpp                         # Case Cases CheckOutput Source
  tests/convertor/DecodeTimesTest.cpp                        # Sink Sound Source kFrame
  tests/convertor/DvdLpcmSoundTest.cpp                       # Source
  tests/convertor/EmptyOutputTest.cpp                        # Convert Outcome kBlock
  tests/convertor/ExpandingBlockTest.cpp                     # ConvertInChild ToFile ToStream kBlock kPictures
  tests/convertor/HikH264Test.cpp                            # Result ToFile ToStream kBlock
  tests/convertor/HonestEndingTest.cpp                       # Case Cases Convert Format OnStream Outcome Source
  tests/convertor/JqvReadBackTest.cpp                        # Pictures Row Source With kFrame
  tests/convertor/OutputClaimTest.cpp                        # Feed PrintTo
  tests/convertor/ParamSetGateTest.cpp                       # Join PrintTo StartCase
  tests/convertor/PictureClockSourcesTest.cpp                # Pictures Source Span StepsBack kPicture
  tests/convertor/PictureOrderTest.cpp                       # Pictures Source StepsBack
  tests/convertor/PsG711SoundTest.cpp                        # Pictures Place Row Rows Sound Source kPictureTime kSecond
  tests/convertor/PsSecondSoundTest.cpp                      # Source
  tests/convertor/PsSubStreamSoundTest.cpp                   # Source
  tests/convertor/RepeatedRecordingHeapTest.cpp              # Convert ConvertInChild Counts
  tests/convertor/SecondPlayerTest.cpp                       # PrintTo Source
  tests/convertor/SoundPlacementTest.cpp                     # Case DataFile Place Row Rows
  tests/convertor/SourceClockLineTest.cpp                    # edit kCases
  tests/convertor/SourceTimesTest.cpp                        # H264At2997 Pictures Source Span StepsBack
  tests/convertor/StreamConvBaseTest.cpp                     # Bytes OnStream
  tests/convertor/StreamHandOnTest.cpp                       # Bytes
  tests/convertor/TimeKeepingTest.cpp                        # FromFirst Source
  tests/convertor/TsSecondSoundTest.cpp                      # kCases
  tests/convertor/TsWriterShapesTest.cpp                     # H264At2997 PrintTo Source StepsBack kPictureTime kPictures
  tests/convertor/UnsteadySourceTest.cpp                     # BaseSource PictureTimes Row Rows Source kSecond
  tests/package/AsfPacketTest.cpp                            # Le16 Le32 Timed
  tests/package/AviPacketTest.cpp                            # Chunks Le32
  tests/package/EncoderParamSetsTest.cpp                     # PrintTo
  tests/package/JqvPacketTest.cpp                            # KeyFrame Le16 Le32
  tests/package/Mp4MediaTest.cpp                             # Mp4Of Probe1
  tests/package/Mp4TableMemoryTest.cpp                       # Mp4Of Words
  tests/package/WriterFrameRateTest.cpp                      # Element Le16 Le32 PrintTo
  tests/ui/CZBQTPlayProgressPanelTest.cpp                    # Sink kDay0
  tests/ui/CZBQTVerticalSceneTest.cpp                        # Sink kPi
  tests/ui/ZBControlSkinTest.cpp                             # kSkin
  tests/ui/ZBProgressDlgEventImpTest.cpp                     # WaitSink
  tests/ui/ZBQTButtonTest.cpp                                # Pixel
  tests/ui/ZBQTDialogTest.cpp                                # DialogSink Has Pixel
  tests/ui/ZBQTRadioBoxTest.cpp                              # kColours
  tests/ui/ZBQTSceneItemsTest.cpp                            # SendMouse Sink
)
