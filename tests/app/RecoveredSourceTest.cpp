// Recordings cut before their index (an MP4 whose movie box was never
// written) in the application: beside a whole recording of the same camera
// they convert, with progress, pause and resume, and their row says they
// were recovered, how much, and from which reference; alone they fail with a
// reason that says what to do; a reference chosen in New Task (in another
// folder) makes them convert. The command-line program gives the same words.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "ConvertTestSupport.h"
#include "DialogTestSupport.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "common/FileChooser.h"
#include "common/GstCheck.h"
#include "app/CarriageReason.h"
#include "app/ConvertFile.h"
#include "app/LangString.h"
#include "app/RecoveryReason.h"

using namespace ConvertTest;

namespace {

const char* const kSeconds = "3"; // the cut recording's length

// A camera's recording: H.264 with B pictures, its parameter sets only in
// the index (or, with bInBand, before every key picture too), and AAC, the
// index (moov) written last.
std::string CameraMp4(const std::string& name, const char* szSeconds, const char* szSize,
                      bool bInBand = false)
{
    std::vector<std::string> args = {
        "-f",  "lavfi",   "-i",       std::string("testsrc2=size=") + szSize + ":rate=25",
        "-f",  "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000",
        "-t",  szSeconds, "-c:v",     "libx264",
        "-bf", "2",       "-g",       "25",
        "-qp", "20",      "-pix_fmt", "yuv420p"};
    if (bInBand)
        args.insert(args.end(), {"-x264-params", "repeat-headers=1"});
    args.insert(args.end(), {"-c:a", "aac", "-f", "mp4"});
    return KavroTest::makeMedia(name, args);
}

std::string WholeSource()
{
    return CameraMp4("recovered_src.mp4", kSeconds, "320x240");
}
std::string InBandSource()
{
    return CameraMp4("recovered_src_inband.mp4", kSeconds, "320x240", true);
}
// Another recording of the same camera, and one of another picture size.
std::string SameCamera()
{
    return CameraMp4("recovered_same_camera.mp4", "2", "320x240");
}
std::string OtherCamera()
{
    return CameraMp4("recovered_other_camera.mp4", "2", "160x120");
}

// A folder of the test's with the given files in it: (name, file to copy, cut?).
struct Placed {
    const char* name;
    std::string (*source)();
    bool bCut;
};

class RecoveredSource : public MainFrameFixture {
protected:
    // Makes m_dir/<folder> holding the files; the path of the first.
    std::string Folder(const char* szFolder, std::initializer_list<Placed> files)
    {
        const std::string folder = m_dir.file(szFolder);
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        std::string first;
        for (const Placed& p : files) {
            const std::string source = p.source();
            EXPECT_FALSE(source.empty()) << p.name;
            const std::string path = folder + "/" + p.name;
            if (p.bCut)
                EXPECT_TRUE(CutBeforeIndex(source, path)) << p.name;
            else
                EXPECT_TRUE(CopyFile(source, path)) << p.name;
            if (first.empty())
                first = path;
        }
        return first;
    }
    std::string OutFolder(const char* szName)
    {
        const std::string out = m_dir.file(szName);
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(out)));
        return out;
    }
    // A task of the source with the reference chosen, added as New Task does.
    std::shared_ptr<ConvertFile> AddWithReference(const std::string& src, const std::string& out,
                                                  const char* szFormat, const std::string& ref)
    {
        NewTaskEntry entry;
        std::memset(&entry, 0, sizeof entry);
        const std::string name = src.substr(src.find_last_of('/') + 1);
        std::strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
        std::strncpy(entry.path, src.c_str(), sizeof entry.path - 1);
        std::strncpy(entry.reference, ref.c_str(), sizeof entry.reference - 1);
        const size_t nBefore = m_pManager->GetItems().size();
        m_pFrame->AddTask(&entry, out.c_str(), szFormat);
        auto items = m_pManager->GetItems();
        return items.size() > nBefore ? items.back() : nullptr;
    }
    // The output holds every picture of the recording before its cut and
    // its sound (bSound) to within an AAC frame, and both players read it
    // whole (ffmpeg and GStreamer).
    void ExpectWholeOutput(const ConvertFile& item, bool bSound)
    {
        SCOPED_TRACE(item.m_szOutputPath);
        const KavroTest::MediaReport source = KavroTest::examineFixture(WholeSource());
        const KavroTest::MediaReport out = KavroTest::examineMedia(item.m_szOutputPath);
        ASSERT_TRUE(out.probe.bOk);
        EXPECT_EQ("", out.errors);
        const int nPictures = source.probe.framesOfFirst("video");
        ASSERT_GT(nPictures, 50);
        EXPECT_EQ(nPictures, out.probe.framesOfFirst("video"));
        EXPECT_EQ(nPictures, item.m_nVideoFrames);
        if (KavroTest::haveGstreamer()) {
            const KavroTest::GstPlayback played = KavroTest::gstPlay(item.m_szOutputPath, bSound);
            EXPECT_TRUE(played.bFinished) << played.problems;
            EXPECT_EQ("", played.problems);
            EXPECT_EQ(size_t(nPictures), played.video.size());
            if (bSound)
                EXPECT_NEAR(3.0, played.dAudioSeconds, 0.05);
        }
        if (!bSound) {
            EXPECT_EQ(nullptr, out.probe.first("audio"));
            EXPECT_EQ(0, item.m_nAudioMs);
            return;
        }
        ASSERT_NE(nullptr, out.probe.first("audio"));
        ASSERT_FALSE(source.sound.empty());
        EXPECT_NEAR(double(source.sound.size()), double(out.sound.size()), 1024.0);
        EXPECT_NEAR(3000.0, double(item.m_nAudioMs), 50.0);
    }
    // The recovered line as the row gives it, for the output's counts.
    static std::string Recovered(const ConvertFile& item, const std::string& ref,
                                 uint32_t nMissing = 0, const std::string& chosen = "")
    {
        RecoveryFacts facts;
        facts.bRecovered = true;
        facts.nMissing = nMissing;
        facts.strReference = ref;
        facts.strChosen = chosen;
        return RecoveryNotes(facts, item.m_nVideoFrames, item.m_nAudioMs);
    }
};

class RecoveredSourcePaused : public RecoveredSource,
                              public ::testing::WithParamInterface<const char*> {};

// Beside a whole recording of the same camera: paused midway and resumed, the
// task finishes with every picture and its sound, and its row names the
// reference and says it was recovered.
TEST_P(RecoveredSourcePaused, ConvertsBesideAWholeRecordingAndNamesIt)
{
    const std::string cut =
        Folder("cam", {{"cut.mp4", WholeSource, true}, {"whole.mp4", SameCamera, false}});
    std::shared_ptr<ConvertFile> pItem;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(cut, GetParam(), 60, &pItem, OutFolder("out")));
    EXPECT_GT(pItem->m_nShownPercent, 0);
    EXPECT_LT(pItem->m_nShownPercent, 100);
    m_gate.Open();
    m_pFrame->OnStart();
    ASSERT_TRUE(WaitEnded({pItem}));
    ASSERT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
    EXPECT_EQ(100, pItem->m_nShownPercent);
    ExpectWholeOutput(*pItem, true);
    const std::string lines = pItem->m_strShownReason;
    EXPECT_EQ(Recovered(*pItem, m_dir.file("cam/whole.mp4")), lines);
    const std::wstring shown = TranslateReason(lines);
    EXPECT_NE(std::wstring::npos, shown.find(L"Recovered from a recording cut before its index: " +
                                             std::to_wstring(pItem->m_nVideoFrames) +
                                             L" pictures and 3.0 seconds of sound."))
        << QString::fromStdWString(shown).toStdString();
    EXPECT_NE(std::wstring::npos, shown.find(L"whole recording whole.mp4."));
}

INSTANTIATE_TEST_SUITE_P(Formats, RecoveredSourcePaused, ::testing::Values("mp4", "avi"));

// Without the pictures' parameter sets anywhere the task fails with the
// reason that says what to do, and leaves no output: alone, and with a
// reference chosen that is no whole recording (a cut one, a TS), which is
// refused and said so.
TEST_F(RecoveredSource, WithoutParameterSetsFailsWithWhatToDo)
{
    const std::string lone = Folder("lone", {{"cut.mp4", WholeSource, true}});
    const std::string cutRef = Folder("refs", {{"cut2.mp4", WholeSource, true}});
    const std::string tsRef = m_dir.file("refs/camera.ts");
    ASSERT_TRUE(CopyFile(SourceTs(), tsRef));
    const std::string strRefused =
        std::string(kReasonNoParameterSets) + "\n" + kNoteReferenceRefused + '\t';
    struct Case {
        const char* format;
        std::string reference;
        std::string reason;
    } const cases[] = {
        {"mp4", "", kReasonNoParameterSets},
        {"avi", "", kReasonNoParameterSets},
        {"mp4", cutRef, strRefused + "cut2.mp4"},
        {"avi", tsRef, strRefused + "camera.ts"},
    };
    m_pManager->SetMaxTask(4);
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const Case& c : cases) {
        const std::string out = OutFolder(("out" + std::to_string(items.size())).c_str());
        items.push_back(AddWithReference(lone, out, c.format, c.reference));
        ASSERT_TRUE(items.back());
    }
    ASSERT_TRUE(WaitEnded(items));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].format) + " " + cases[i].reference);
        EXPECT_EQ(ConvertFile::kFailed, items[i]->GetState());
        EXPECT_EQ(cases[i].reason, items[i]->m_strShownReason);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(items[i]->m_szOutputPath)));
    }
    EXPECT_EQ(0, m_pFrame->GetCompleteCount());
    // The reason reads in both languages with the reference's name in it.
    EXPECT_EQ(L"The recording was cut before its index and holds no description of its pictures "
              L"(their parameter sets). Put a whole recording of the same camera in its folder, "
              L"or choose one as the reference file in New Task.\nThe reference file camera.ts "
              L"was not used: it is not a whole recording of the same codec and picture size.",
              TranslateReason(cases[3].reason));
}

// A whole recording of another picture size gives pictures that no decoder
// reads: beside the cut recording it is never taken, chosen it is refused.
TEST_F(RecoveredSource, ReferenceOfAnotherPictureSizeIsNeverTaken)
{
    const std::string beside =
        Folder("other", {{"cut.mp4", WholeSource, true}, {"small.mp4", OtherCamera, false}});
    const std::string lone = Folder("lone", {{"cut.mp4", WholeSource, true}});
    const std::string small = m_dir.file("other/small.mp4");
    m_pManager->SetMaxTask(2);
    std::vector<std::shared_ptr<ConvertFile>> items = {
        AddWithReference(beside, OutFolder("out0"), "mp4", ""),
        AddWithReference(lone, OutFolder("out1"), "avi", small)};
    ASSERT_TRUE(items[0] && items[1]);
    ASSERT_TRUE(WaitEnded(items));
    EXPECT_EQ(kReasonNoParameterSets, items[0]->m_strShownReason);
    EXPECT_EQ(std::string(kReasonNoParameterSets) + "\n" + kNoteReferenceRefused + "\tsmall.mp4",
              items[1]->m_strShownReason);
    for (const auto& pItem : items) {
        EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(pItem->m_szOutputPath)));
    }
}

// A recording that holds its own parameter sets but whose sound has no
// configuration anywhere converts without its sound and says why (not the
// format's fault); a reference of the same camera chosen gives the sound
// back and is named; one of another picture size is refused and said so.
TEST_F(RecoveredSource, SoundWithoutConfigurationAndChosenReferences)
{
    const std::string cut = Folder("inband", {{"cut.mp4", InBandSource, true}});
    const std::string refs =
        Folder("refs", {{"same.mp4", SameCamera, false}, {"small.mp4", OtherCamera, false}});
    const std::string same = refs, small = m_dir.file("refs/small.mp4");
    const uint32_t kSoundMissing = Kavro::StreamParser::RECOVERY_MISSING_SOUND_CONFIG;
    const uint32_t kRefused = Kavro::StreamParser::RECOVERY_REFERENCE_REFUSED;
    struct Case {
        const char* format;
        std::string reference;
        bool bSound;
        std::string used;  // the reference named
        uint32_t nMissing; // what the row says was missing
    } const cases[] = {
        {"mp4", "", false, "", kSoundMissing},
        {"avi", "", false, "", kSoundMissing},
        {"mp4", same, true, same, 0},
        {"avi", small, false, "", kSoundMissing | kRefused},
    };
    m_pManager->SetMaxTask(4);
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const Case& c : cases) {
        const std::string out = OutFolder(("out" + std::to_string(items.size())).c_str());
        items.push_back(AddWithReference(cut, out, c.format, c.reference));
        ASSERT_TRUE(items.back());
    }
    ASSERT_TRUE(WaitEnded(items));
    for (size_t i = 0; i < items.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.format) + " " + c.reference);
        ASSERT_EQ(ConvertFile::kFinished, items[i]->GetState()) << items[i]->m_strShownReason;
        ExpectWholeOutput(*items[i], c.bSound);
        EXPECT_EQ(Recovered(*items[i], c.used, c.nMissing, c.reference),
                  items[i]->m_strShownReason);
        EXPECT_EQ(std::string::npos,
                  items[i]->m_strShownReason.find(ConvertManager::kWarnAudioLeftOut));
    }
    EXPECT_EQ(L"Recovered from a recording cut before its index: " +
                  std::to_wstring(items[0]->m_nVideoFrames) +
                  L" pictures, no sound.\nThe sound's configuration was found neither in the "
                  L"recording nor in a whole recording of the same camera: the sound was left "
                  L"out.",
              TranslateReason(items[0]->m_strShownReason));
}

// New Task takes a reference recording from another folder, typed or chosen
// with its Browse button, refuses one that is not a readable file, and the
// tasks it starts convert with it and name it.
TEST_F(RecoveredSource, ReferenceChosenInNewTaskConverts)
{
    const std::string cut = Folder("lone", {{"cut.mp4", WholeSource, true}});
    const std::string whole = Folder("refs", {{"whole.mp4", SameCamera, false}});
    const std::string out = OutFolder("out");
    auto dialog = CNewTasksEventImp::CreateInstance(m_pFrame);
    ASSERT_TRUE(dialog && dialog->GetReferenceEdit() && dialog->GetBrowseReferenceButton());
    dialog->AddFiles({QString::fromStdString(cut)});
    dialog->GetFormatCombo()->SetCurSel(7); // MP4
    dialog->GetDirectoryEdit()->SetWindowTextW(QString::fromStdString(out).toStdWString().c_str());
    KavroTest::FreeSpaceStub space(20 * KavroTest::kGB);

    // Not a readable regular file: refused with a message naming it, no task.
    for (const std::string& bad : {m_dir.file("refs/missing.mp4"), m_dir.file("refs")}) {
        SCOPED_TRACE(bad);
        dialog->GetReferenceEdit()->SetWindowTextW(
            QString::fromStdString(bad).toStdWString().c_str());
        KavroTest::MessageBoxWatcher boxes;
        dialog->OnBtnStart();
        ASSERT_EQ(1u, boxes.Texts().size());
        EXPECT_EQ(0u, boxes.Texts()[0].find(L"The reference file cannot be read"));
        EXPECT_NE(std::wstring::npos,
                  boxes.Texts()[0].find(QString::fromStdString(bad).toStdWString()));
        EXPECT_TRUE(m_pManager->GetItems().empty());
    }
    // A path longer than a task holds is refused for its length, never cut.
    std::string deep = m_dir.file("refs");
    while (deep.size() < 520)
        deep += "/" + std::string(100, 'd');
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(deep)));
    ASSERT_TRUE(CopyFile(whole, deep + "/whole.mp4"));
    dialog->GetReferenceEdit()->SetWindowTextW(
        QString::fromStdString(deep + "/whole.mp4").toStdWString().c_str());
    {
        KavroTest::MessageBoxWatcher boxes;
        dialog->OnBtnStart();
        ASSERT_EQ(1u, boxes.Texts().size());
        EXPECT_EQ(0u, boxes.Texts()[0].find(L"The reference file's path is longer than 500 bytes"));
        EXPECT_TRUE(m_pManager->GetItems().empty());
    }

    // Browse starts in the source's folder and puts the file chosen in the field.
    dialog->GetReferenceEdit()->SetWindowTextW(L"");
    bool bAnswered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || bAnswered)
            return;
        bAnswered = true;
        EXPECT_EQ(QFileDialog::ExistingFile, chooser->fileMode());
        EXPECT_EQ(QString::fromStdString(m_dir.file("lone")), chooser->directory().absolutePath());
        chooser->setDirectory(QString::fromStdString(m_dir.file("refs")));
        KavroTest::ChooseTyped(chooser, "whole.mp4", true);
    });
    poll.start(10);
    dialog->OnBtnBrowseReference();
    poll.stop();
    ASSERT_TRUE(bAnswered);
    EXPECT_EQ(QString::fromStdString(whole).toStdWString(),
              KavroTest::EditText(dialog->GetReferenceEdit()));

    KavroTest::MessageBoxWatcher boxes;
    dialog->OnBtnStart();
    EXPECT_TRUE(boxes.Texts().empty());
    auto items = m_pManager->GetItems();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(whole, std::string(items[0]->m_szReferencePath));
    ASSERT_TRUE(WaitEnded(items));
    ASSERT_EQ(ConvertFile::kFinished, items[0]->GetState()) << items[0]->m_strShownReason;
    ExpectWholeOutput(*items[0], true);
    EXPECT_EQ(Recovered(*items[0], whole, 0, whole), items[0]->m_strShownReason);
    // The field is the dialog's for one start: the next showing begins empty,
    // and nothing of it goes into the settings file.
    dialog->ResetDialog();
    EXPECT_EQ(L"", KavroTest::EditText(dialog->GetReferenceEdit()));
    EXPECT_EQ(std::string::npos, CliTest::ReadWhole(m_dir.file("config.xml")).find("refs"));
}

// A reference typed relative to the current folder goes to the tasks as a
// whole path: they read it later, whatever the current folder is then.
TEST_F(RecoveredSource, TypedReferenceGoesAsAWholePath)
{
    m_pManager->SetMaxTask(0); // nothing is converted here
    const std::string cut = Folder("lone", {{"cut.mp4", WholeSource, true}});
    const std::string whole = Folder("refs", {{"whole.mp4", SameCamera, false}});
    auto dialog = CNewTasksEventImp::CreateInstance(m_pFrame);
    dialog->AddFiles({QString::fromStdString(cut)});
    dialog->GetFormatCombo()->SetCurSel(6); // TS
    dialog->GetDirectoryEdit()->SetWindowTextW(
        QString::fromStdString(OutFolder("out")).toStdWString().c_str());
    ASSERT_EQ(QDir::currentPath().toStdString(), m_dir.path());
    dialog->GetReferenceEdit()->SetWindowTextW(L"refs/whole.mp4");
    KavroTest::FreeSpaceStub space(20 * KavroTest::kGB);
    KavroTest::MessageBoxWatcher boxes;
    dialog->OnBtnStart();
    EXPECT_TRUE(boxes.Texts().empty());
    auto items = m_pManager->GetItems();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(whole, std::string(items[0]->m_szReferencePath));
    m_pManager->RemoveAll();
}

// The command-line program reports the same reasons in its lines, --json and
// --report: a cut recording alone fails with what to do, one beside a whole
// recording or given one with --reference (in another folder) finishes
// recovered and names it; a reference that cannot be read is a usage error.
TEST_F(RecoveredSource, CommandLineGivesTheSameReasons)
{
    if (CliTest::CliPath().empty())
        GTEST_SKIP() << "the command-line program is not built";
    const std::string lone = Folder("lone", {{"cut.mp4", WholeSource, true}});
    const std::string beside =
        Folder("cam", {{"cut.mp4", WholeSource, true}, {"whole.mp4", SameCamera, false}});
    const std::string whole = Folder("refs", {{"camera.mp4", SameCamera, false}});
    const std::string strRecovered = "Recovered from a recording cut before its index: ";
    struct Case {
        std::string source;
        std::string reference;
        const char* state;
        std::string reason; // its start
        const char* named;  // the reference's name in it
    } const cases[] = {
        // Here the advice names the option, not the application's dialog.
        {lone, "", "failed",
         "The recording was cut before its index and holds no description of its pictures",
         "give one with --reference FILE."},
        {beside, "", "finished", strRecovered, "whole.mp4"},
        {lone, whole, "finished", strRecovered, "camera.mp4"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.source + " " + c.reference);
        const std::string out = OutFolder(("cli" + std::to_string(i)).c_str());
        const std::string report = out + "/report.json";
        std::vector<std::string> args = {"-f", "mp4", "-o", out, "--json", "--report", report};
        if (!c.reference.empty())
            args.insert(args.end(), {"--reference", c.reference});
        args.push_back(c.source);
        CliTest::CliResult r = CliTest::RunCli(args);
        EXPECT_EQ(std::string(c.state) == "finished" ? 0 : 1, r.nStatus) << r.err;
        int nEnded = 0;
        for (const auto& event : CliTest::JsonEvents(r.out)) {
            if (event.count("state") == 0 || event.count("reason") == 0)
                continue;
            ++nEnded;
            EXPECT_EQ(c.state, event.at("state"));
            EXPECT_EQ(0u, event.at("reason").find(c.reason)) << event.at("reason");
            EXPECT_NE(std::string::npos, event.at("reason").find(c.named));
            EXPECT_EQ(0u, event.at("reasonKey").find(c.reason.substr(0, 20)));
        }
        EXPECT_EQ(1, nEnded) << r.out << r.err;
        std::string strError;
        auto pReport = CliTest::ParseJsonDoc(CliTest::ReadWhole(report), strError);
        ASSERT_TRUE(pReport) << strError;
        ASSERT_EQ(1u, (*pReport)["tasks"].items().size());
        const CliTest::JsonView task = (*pReport)["tasks"].items()[0];
        EXPECT_EQ(c.state, task["state"].text());
        EXPECT_EQ(0u, task["reason"].text().find(c.reason)) << task["reason"].text();
        EXPECT_NE(std::string::npos, task["reason"].text().find(c.named));
        EXPECT_EQ(std::string::npos, task["reason"].text().find("New Task"));
    }
    // A reference that is no readable file stops the batch before it starts.
    for (const std::string& bad : {m_dir.file("refs/missing.mp4"), m_dir.file("refs")}) {
        CliTest::CliResult r =
            CliTest::RunCli({"-f", "mp4", "-o", OutFolder("bad"), "--reference", bad, lone});
        EXPECT_EQ(2, r.nStatus) << bad;
        EXPECT_NE(std::string::npos, r.err.find("cannot read reference")) << r.err;
    }
}

// The row's lines: what was recovered, the reference's file name, the sound
// left out, a chosen reference refused; nothing for a source not recovered.
TEST(RecoveryReasonText, LinesForWhatWasRecovered)
{
    using namespace Kavro::StreamParser;
    struct Case {
        bool bRecovered;
        uint32_t nMissing;
        const char* reference;
        const char* chosen;
        int64_t nPictures, nAudioMs;
        std::string lines;
        uint32_t nTaken = 0;
    } const cases[] = {
        {false, 0, "", "", 75, 3000, ""},
        {false, RECOVERY_REFERENCE_REFUSED, "", "/a/b.mp4", 75, 3000,
         std::string(kNoteReferenceRefused) + "\tb.mp4"},
        {true, 0, "", "", 75, 3000, std::string(kNoteRecovered) + "\t75\t3.0"},
        {true, 0, "/cam/whole.mp4", "", 75, 2980,
         std::string(kNoteRecovered) + "\t75\t3.0\n" + kNoteReferenceUsed + "\twhole.mp4"},
        {true, RECOVERY_MISSING_SOUND_CONFIG, "", "", 75, 0,
         std::string(kNoteRecoveredNoSound) + "\t75\n" + kNoteRecoverySoundLeftOut},
        {true, RECOVERY_MISSING_SOUND_CONFIG | RECOVERY_REFERENCE_REFUSED, "", "/r/x|y\tz.mp4", 10,
         0,
         std::string(kNoteRecoveredNoSound) + "\t10\n" + kNoteRecoverySoundLeftOut + "\n" +
             kNoteReferenceRefused + "\tx y z.mp4"},
        // The timing and turn taken from the reference are named; the sets
        // and sound configuration go under the line of the reference.
        {true, 0, "/cam/whole.mp4", "", 20, 2000,
         std::string(kNoteRecovered) + "\t20\t2.0\n" + kNoteReferenceUsed + "\twhole.mp4\n" +
             kNoteReferenceTiming + "\n" + kNoteReferenceRotation,
         RECOVERY_TOOK_PARAMETER_SETS | RECOVERY_TOOK_TIMING | RECOVERY_TOOK_ROTATION},
        {true, 0, "/cam/whole.mp4", "", 20, 2000,
         std::string(kNoteRecovered) + "\t20\t2.0\n" + kNoteReferenceUsed + "\twhole.mp4\n" +
             kNoteReferenceTiming,
         RECOVERY_TOOK_SOUND_CONFIG | RECOVERY_TOOK_TIMING},
    };
    for (const Case& c : cases) {
        RecoveryFacts facts;
        facts.bRecovered = c.bRecovered;
        facts.nMissing = c.nMissing;
        facts.strReference = c.reference;
        facts.strChosen = c.chosen;
        facts.nTaken = c.nTaken;
        EXPECT_EQ(c.lines, RecoveryNotes(facts, c.nPictures, c.nAudioMs)) << c.lines;
    }
    RecoveryFacts refused;
    refused.nMissing = RECOVERY_MISSING_PARAMETER_SETS | RECOVERY_REFERENCE_REFUSED;
    refused.strChosen = "/r/small.mp4";
    EXPECT_EQ(std::string(kReasonNoParameterSets) + "\n" + kNoteReferenceRefused + "\tsmall.mp4",
              NoParameterSetsReason(refused));
    EXPECT_EQ(kReasonNoParameterSets, NoParameterSetsReason(RecoveryFacts()));
}

// Both languages translate every new text and keep its arguments.
TEST(RecoveryReasonText, BothLanguagesKeepTheArguments)
{
    KavroTest::appTestApp();
    const char* const keys[] = {kNoteRecovered,         kNoteRecoveredNoSound,
                                kNoteReferenceUsed,     kNoteReferenceTiming,
                                kNoteReferenceRotation, kNoteRecoverySoundLeftOut,
                                kNoteReferenceRefused,  kReasonNoParameterSets};
    for (int lang : {0, 1}) {
        CLangTable table(
            [lang] { return GetAppDirLocal8Bit() + "/Lang_" + std::to_string(lang) + ".xml"; });
        for (const char* szKey : keys) {
            const std::wstring key = QString::fromUtf8(szKey).toStdWString();
            const std::wstring text = table.Lookup(key.c_str());
            SCOPED_TRACE(QString::fromStdWString(text).toStdString());
            EXPECT_TRUE(table.IsLoaded());
            EXPECT_EQ(lang == 0, key == text);
            for (const wchar_t* mark : {L"%1", L"%2"})
                EXPECT_EQ(key.find(mark) == std::wstring::npos,
                          text.find(mark) == std::wstring::npos);
        }
    }
}

} // namespace
