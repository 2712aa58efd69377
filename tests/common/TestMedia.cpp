#include "TestMedia.h"
#include "TestProcess.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace KavroTest {

std::string mediaDir()
{
    const char* env = getenv("KAVRO_TEST_MEDIA");
    std::string dir = env && *env ? env : KAVRO_TEST_MEDIA_DIR;
    mkdir(dir.c_str(), 0755);
    return dir;
}

std::string makeMedia(const std::string& name, const std::vector<std::string>& ffmpegArgs)
{
    std::string path = mediaDir() + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return path;
    // Keep the real extension last so ffmpeg picks the right muxer.
    std::string tmp = mediaDir() + "/tmp" + std::to_string(getpid()) + "_" + name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), ffmpegArgs.begin(), ffmpegArgs.end());
    argv.push_back(tmp);
    ProcessResult r = runProcess(argv, {}, true);
    if (r.exitCode != 0) {
        fprintf(stderr, "ffmpeg failed (%d) making %s:\n%s\n", r.exitCode, name.c_str(),
                r.out.c_str());
        unlink(tmp.c_str());
        return "";
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return "";
    }
    return path;
}

std::vector<uint8_t> readFile(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = static_cast<bool>(in);
    std::vector<uint8_t> data;
    if (!in)
        return data;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        data.resize(static_cast<size_t>(size));
        in.read(reinterpret_cast<char*>(data.data()), size);
    }
    return data;
}

std::vector<std::string> ffprobeLines(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "csv=p=0"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    ProcessResult r = runProcess(argv);
    std::vector<std::string> lines;
    std::istringstream ss(r.out);
    std::string line;
    while (std::getline(ss, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::string decodeErrors(const std::string& path, const std::vector<std::string>& inputArgs)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", path, "-f", "null", "-"});
    ProcessResult r = runProcess(argv, {}, true);
    if (r.exitCode == -1)
        return "ffmpeg could not be started";
    if (r.exitCode != 0)
        return "ffmpeg exit " + std::to_string(r.exitCode) + ": " + r.out;
    return r.out;
}

} // namespace KavroTest
