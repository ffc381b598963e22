// What record makes of names and times: the file-name template (each row a
// template, the fields of one file and the name it gives, or why it is
// refused), where a stream's files are cut (each row a frame), the taking of
// names that never writes over a file, and the log's rotation by size.
#include "record_files.h"
#include "segment_name.h"
#include "segment_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

// 2026-12-08 15:04:05.678 UTC
const int64_t kSomeUtcMs = 1796742245678;

bool Exists(const std::string& sPath)
{
    struct stat info;
    return stat(sPath.c_str(), &info) == 0;
}

}   // namespace

TEST(RecordNames, TemplateExpandsPerFile)
{
    const struct {
        const char* m_Url;
        const char* m_Template;
        uint32_t m_Number;
        const char* m_Name;
    } rows[] = {
        {"rtsp://127.0.0.1:8554/h264", "%host_%path/%Y%m%d-%H%M%S", 1, "127.0.0.1_h264/20261208-150405"},
        {"rtsp://cam/live/main", "%path/%n", 12, "live_main/12"},
        {"rtsp://u:p%40w@cam.local/x", "%host-%H%M%S-%%n", 1, "cam.local-150405-%n"},
        {"rtsp://cam/", "%host_%path", 1, "cam_stream"},
        // Hostile paths stay one name inside the folder.
        {"rtsp://cam/../../etc/passwd", "%path", 1, "etc_passwd"},
        {"rtsp://cam/a%2F..%2Fb", "%path", 1, "a_2F.._2Fb"},
        {"rtsp://cam/.hidden/..", "%path", 1, "hidden_.."},
        {"rtsp://cam/caf\xC3\xA9;1*x?y=1", "%path", 1, "caf_1_x"},
        {"rtsp://[::1]:554/x", "%host", 1, "1"},
    };
    for (const auto& row : rows) {
        JXNameFields fields = NameFieldsOf(row.m_Url);
        fields.nUtcMs = kSomeUtcMs;
        fields.nNumber = row.m_Number;
        EXPECT_EQ(CheckNameTemplate(row.m_Template), "") << row.m_Template;
        EXPECT_EQ(ExpandName(row.m_Template, fields), row.m_Name) << row.m_Url;
    }
    EXPECT_EQ(UtcText(kSomeUtcMs), "2026-12-08T15:04:05.678Z");
    EXPECT_EQ(UtcText(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcText(951782400000), "2000-02-29T00:00:00.000Z");
}

TEST(RecordNames, BadTemplatesAreRefused)
{
    const struct {
        const char* m_Template;
        const char* m_Why;
    } rows[] = {
        {"", "the name is empty"},
        {"/tmp/x", "the name must be relative to the --out folder"},
        {"a/../../x", "the name must not contain a '..' folder"},
        {"..", "the name must not contain a '..' folder"},
        {"a\\..\\x", "the name must not contain a '..' folder"},
        {"%q", "unknown code '%q': %host %path %Y %m %d %H %M %S %n %%"},
        {"x%", "unknown code '%': %host %path %Y %m %d %H %M %S %n %%"},
        {"%hostname", nullptr},   // %host, then "name"
        {"a/", "the name ends with a folder separator"},
    };
    for (const auto& row : rows) EXPECT_EQ(CheckNameTemplate(row.m_Template), row.m_Why ? row.m_Why : "") << row.m_Template;
}

TEST(RecordNames, FilesAreCutAtKeyFramesPastEachBoundary)
{
    // 2 s files: each row a frame's time, whether it may begin a file (a key
    // frame, or sound of a sound-only stream), and whether it does.
    const struct {
        int64_t m_Ms;
        bool m_CanBegin;
        bool m_Begins;
    } rows[] = {
        {1000, false, true},    // the first frame begins the first file
        {2999, true, false},    // before the boundary at 3000
        {3000, false, false},   // past it, but not a key frame
        {3040, true, true},     // the next boundary is 5000, on the grid
        {5000, true, true},
        {6000, true, false},
        {4000, true, true},     // the stream's time stepped back: boundaries again from here
        {5999, true, false},
        {60000, true, true},    // ahead by more than a file: again from here
        {61000, true, false},
        {62000, true, true},
    };
    CSegmentClock clock(2000);
    for (const auto& row : rows) EXPECT_EQ(clock.Begins(row.m_Ms, row.m_CanBegin), row.m_Begins) << row.m_Ms;
    CSegmentClock single(0);
    EXPECT_TRUE(single.Begins(0, false));
    EXPECT_FALSE(single.Begins(1000000, true));
}

TEST(RecordFiles, NamesAreTakenNeverReused)
{
    const std::string sDir = testing::TempDir() + "jx-record-names";
    const std::string sBase = sDir + "/sub/seg";
    EXPECT_EQ(TakeName(sBase, ".mkv", false), sBase + ".mkv");
    EXPECT_EQ(TakeName(sBase, ".mkv", false), sBase + "-2.mkv");
    EXPECT_EQ(TakeName(sBase, "", true), sBase);
    EXPECT_EQ(TakeName(sBase, "", true), sBase + "-2");
    EXPECT_TRUE(ReplaceFileText(sDir + "/summary.json", "{}\n"));
    EXPECT_FALSE(Exists(sDir + "/summary.json.tmp"));
    for (const char* pName : {"/sub/seg.mkv", "/sub/seg-2.mkv", "/sub/seg-2", "/sub/seg", "/summary.json", "/sub"})
        remove((sDir + pName).c_str());
    remove(sDir.c_str());
}

TEST(RecordFiles, LogRotatesBySize)
{
    const std::string sLog = testing::TempDir() + "jx-record-rotate.log";
    const std::string sLine(99, 'x');
    {
        CLogFile log(sLog, 1000, 3);
        ASSERT_TRUE(log.IsOpen());
        // 60 lines of 100 bytes: ten fill a file, the oldest beyond three go.
        for (int i = 0; i < 60; ++i) CLogFile::Sink((sLine + "\n").c_str(), &log);
    }
    for (const char* pSuffix : {"", ".1", ".2", ".3"}) {
        struct stat info;
        ASSERT_EQ(stat((sLog + pSuffix).c_str(), &info), 0) << pSuffix;
        EXPECT_EQ(info.st_size, 1000) << pSuffix;
        remove((sLog + pSuffix).c_str());
    }
    EXPECT_FALSE(Exists(sLog + ".4"));
}
