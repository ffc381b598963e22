// jxrtsp's command line: each row a command line a user might type, the exit
// status it ends with (or that the command runs), and a word of what it prints.
#include "options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kRuns = -1;

std::vector<std::string> Words(const std::string& sLine)
{
    std::istringstream in(sLine);
    std::vector<std::string> words;
    for (std::string s; in >> s;)
        words.push_back(s == "''" ? std::string() : s);
    return words;
}

}   // namespace

TEST(CommandLine, EachLineRunsOrSaysWhy)
{
    const struct {
        const char* m_Line;   // '' stands for an empty argument
        int m_Exit;
        const char* m_Word;   // in the printed text; "" when the command runs
    } rows[] = {
        {"", 0, "usage: jxrtsp COMMAND"},
        {"help", 0, "usage: jxrtsp COMMAND"},
        {"--help", 0, "exit status"},
        {"-h", 0, "commands:"},
        {"--version", 0, "jxrtsp " JX_VERSION "\n"},
        {"help record", 0, "usage: jxrtsp record"},
        {"record --help", 0, "--urls FILE"},
        {"probe -h", 0, "5  no media came in time"},
        {"help serve", 0, "--port P"},
        {"demo --help", 0, "./jxrtsp-demo"},
        {"check --help", 0, "usage: jxrtsp check"},
        {"nosuchcommand", 2, "unknown command 'nosuchcommand'"},
        {"help nosuchcommand", 2, "unknown command"},
        {"help record probe", 2, "one command name"},
        {"rtsp://user:secret@127.0.0.1/h264", 2, "jxrtsp check URL"},
        {"--seconds 3 rtsp://127.0.0.1/h264", 2, "before the command"},
        {"record --bogus rtsp://127.0.0.1/h264", 2, "jxrtsp record --help"},
        {"serve --seconds 3", 2, "unknown option '--seconds'"},
        {"record --seconds", 2, "needs a value"},
        {"record --seconds abc rtsp://127.0.0.1/h264", 2, "from 1 to 86400"},
        {"record -t=0 rtsp://127.0.0.1/h264", 2, "from 1 to 86400"},
        {"record --out '' rtsp://127.0.0.1/h264", 2, "a folder name"},
        {"record --out= rtsp://127.0.0.1/h264", 2, "a folder name"},
        {"record --raw=yes rtsp://127.0.0.1/h264", 2, "takes no value"},
        {"record", 2, "needs a URL or --urls"},
        {"record rtsp://127.0.0.1:abc/h264", 2, "port 'abc'"},
        {"record rtsp://user:p@ss@127.0.0.1/h264", 2, "%40"},
        {"probe", 2, "needs a URL"},
        {"probe rtsp://127.0.0.1/a rtsp://127.0.0.1/b", 2, "takes one URL"},
        {"serve rtsp://127.0.0.1/a", 2, "takes no URL"},
        {"serve --port 65536", 2, "from 0 to 65535"},
        {"serve --fps=0", 2, "from 1 to 240"},
        {"probe --timeout 0 rtsp://127.0.0.1/a", 2, "from 1 to 86400"},
        {"record --segment 0 rtsp://127.0.0.1/h264", 2, "from 1 to 86400"},
        {"record --retries=x rtsp://127.0.0.1/h264", 2, "from 1 to 86400"},
        {"record --give-up-after 86401 rtsp://127.0.0.1/h264", 2, "from 1 to 86400"},
        {"record --stop-on-refusal=yes rtsp://127.0.0.1/h264", 2, "takes no value"},
        {"record rtsp://127.0.0.1/h264 --name", 2, "needs a value (TEMPLATE)"},
        {"probe --progress - rtsp://127.0.0.1/h264", 2, "unknown option '--progress'"},
        {"record -t 5 -o rec -q rtsp://127.0.0.1/h264 rtspu://127.0.0.1/x", kRuns, ""},
        {"record --urls - --json", kRuns, ""},
        {"probe --json --timeout=2 -v rtsp://127.0.0.1/h264", kRuns, ""},
        {"serve --port=0 --auth digest --user u --password p", kRuns, ""},
        {"demo -t 3", kRuns, ""},
        {"check", kRuns, ""},
        {"check --seconds=2 rtsp://127.0.0.1/h264", kRuns, ""},
    };
    for (const auto& row : rows) {
        JXToolOptions opt;
        const JXCommandLine line = ReadCommandLine(Words(row.m_Line), opt);
        EXPECT_EQ(line.bRun, row.m_Exit == kRuns) << row.m_Line << ": " << line.sText;
        if (row.m_Exit == kRuns) continue;
        EXPECT_EQ(line.nExit, row.m_Exit) << row.m_Line;
        EXPECT_NE(line.sText.find(row.m_Word), std::string::npos) << row.m_Line << ": " << line.sText;
        // A refusal is one line, and never shows a password.
        if (row.m_Exit != 0) {
            EXPECT_EQ(line.sText.find('\n'), line.sText.size() - 1) << row.m_Line;
            EXPECT_EQ(line.sText.find("secret"), std::string::npos) << row.m_Line;
        }
    }
}

TEST(CommandLine, OptionsLandInTheirFields)
{
    JXToolOptions opt;
    ASSERT_TRUE(ReadCommandLine(Words("record -t 5 --out=rec -v -q --urls - --raw"), opt).bRun);
    EXPECT_EQ(opt.sCommand, "record");
    EXPECT_EQ(opt.nSeconds, 5);
    EXPECT_EQ(opt.sOut, "rec");
    EXPECT_TRUE(opt.bQuiet);   // the last of -v and -q counts
    EXPECT_FALSE(opt.bVerbose);
    EXPECT_EQ(opt.sUrlsFile, "-");
    EXPECT_TRUE(opt.bRaw);

    JXToolOptions rec;
    ASSERT_TRUE(ReadCommandLine(Words("record --segment 600 --name %host/%Y.mkv --progress=- --retries 3 "
                                      "--give-up-after=60 --stop-on-refusal rtsp://127.0.0.1/h264"),
                                rec)
                    .bRun);
    EXPECT_EQ(rec.nSegmentSeconds, 600);
    EXPECT_EQ(rec.sNameTemplate, "%host/%Y.mkv");
    EXPECT_EQ(rec.sProgress, "-");
    EXPECT_EQ(rec.nRetries, 3);
    EXPECT_EQ(rec.nGiveUpAfter, 60);
    EXPECT_TRUE(rec.bStopOnRefusal);

    JXToolOptions demo;
    ASSERT_TRUE(ReadCommandLine(Words("demo"), demo).bRun);
    EXPECT_EQ(demo.sOut, "jxrtsp-demo");
    JXToolOptions serve;
    ASSERT_TRUE(ReadCommandLine(Words("serve --port=0 --media h264+aac"), serve).bRun);
    EXPECT_EQ(serve.nPort, 0);
    EXPECT_EQ(serve.sMedia, "h264+aac");
}

// The manual page is written by hand: it names every option the program takes.
TEST(CommandLine, ManualPageNamesEveryOption)
{
    std::ifstream in(JX_TOOL_DIR "/jxrtsp.1");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    // roff writes a '-' as "\-".
    std::string sPage;
    for (size_t i = 0; i < text.str().size(); ++i) {
        if (text.str().compare(i, 2, "\\-") == 0) continue;
        sPage += text.str()[i];
    }
    // A name counts where it stands alone: "-t" inside "--timeout" does not.
    auto Names = [&sPage](const std::string& sName) {
        for (size_t n = sPage.find(sName); n != std::string::npos; n = sPage.find(sName, n + 1)) {
            const char cBefore = n == 0 ? ' ' : sPage[n - 1];
            const char cAfter = n + sName.size() < sPage.size() ? sPage[n + sName.size()] : ' ';
            if (cBefore != '-' && cAfter != '-' && !isalnum((unsigned char)cAfter)) return true;
        }
        return false;
    };
    for (const std::string& sName : OptionNames())
        EXPECT_TRUE(Names(sName)) << sName << " is not in tools/jxrtsp.1";
}
