// ffprobe's reading of a file done inside the test process with the same
// libraries, for the probes the media tests run most: starting ffprobe costs
// more than most of what it reads. The text and the exit code are what
// ffprobe gives for the same arguments.
#pragma once
#include <string>
#include <vector>

namespace KavroTest {

struct ProcessResult;

// "ffprobe -v error -threads 1 -of compact -show_entries
// stream=index,codec_type,codec_name,sample_rate:packet=stream_index,pts_time,
// dts_time:frame=stream_index,best_effort_timestamp_time,nb_samples FILE".
ProcessResult probeCompactInProcess(const std::string& path);

// The same for "ffprobe -v error -of csv=p=0 ARGS FILE" when ARGS is one of the
// shapes this reads in process; false (result untouched) for any other.
bool probeCsvInProcess(const std::vector<std::string>& args, const std::string& path,
                       ProcessResult& result);

} // namespace KavroTest
