// Media fixtures made by ffmpeg at test time and cached in the build folder,
// plus small readers of what ffprobe says about them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace KavroTest {

// Folder for generated media (the build folder's media/, made on demand).
std::string mediaDir();

// Returns the path of build/media/<name>, running
// "ffmpeg -v error -y <args...> <tmp>" first when the file does not exist yet.
// The file appears atomically, so parallel tests may ask for the same one.
// Returns "" (and the test should fail) when ffmpeg fails.
std::string makeMedia(const std::string& name, const std::vector<std::string>& ffmpegArgs);

// Whole file contents ("" and ok=false when unreadable).
std::vector<uint8_t> readFile(const std::string& path, bool* ok = nullptr);

// Runs ffprobe with "-v error -of csv=p=0" and the given arguments on path;
// returns its output split into lines (empty lines dropped).
std::vector<std::string> ffprobeLines(const std::string& path,
                                      const std::vector<std::string>& args);

// Decodes the file with "ffmpeg -v error -nostdin <inputArgs> -i path -f null -" and
// returns every message ffmpeg printed, "" for a clean decode. A missing ffmpeg or a
// non-zero exit gives a non-empty text too, so a check against "" cannot pass by
// accident.
std::string decodeErrors(const std::string& path, const std::vector<std::string>& inputArgs = {});

} // namespace KavroTest
