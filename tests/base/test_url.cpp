// URL record: the parts of camera URLs, escapes, IPv6, ports, and bad text.
#include "JXUrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* Str(const char* p)
{
    return p ? p : "(null)";
}

struct SUrlCase {
    const char* m_Text;
    const char* m_Scheme;
    const char* m_User;
    const char* m_Password;
    const char* m_Host;
    uint16_t m_Port;
    const char* m_Path;
    const char* m_Query;
};

void ExpectParts(const CJXUrl& url, const SUrlCase& c)
{
    EXPECT_STREQ(Str(url.m_Text), Str(c.m_Text));
    EXPECT_STREQ(Str(url.m_Scheme), Str(c.m_Scheme));
    EXPECT_STREQ(Str(url.m_User), Str(c.m_User));
    EXPECT_STREQ(Str(url.m_Password), Str(c.m_Password));
    EXPECT_STREQ(Str(url.m_Host), Str(c.m_Host));
    EXPECT_EQ(url.m_Port, c.m_Port);
    EXPECT_STREQ(Str(url.m_Path), Str(c.m_Path));
    EXPECT_STREQ(Str(url.m_Query), Str(c.m_Query));
}

const SUrlCase kEmpty = {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr};

const std::vector<SUrlCase>& GoodUrls()
{
    static const std::vector<SUrlCase> cases = {
        {"rtsp://192.168.1.10/live", "rtsp", nullptr, nullptr, "192.168.1.10", 554, "/live", nullptr},
        {"RTSP://Cam.Example:8554/a/b?x=1&y=2", "RTSP", nullptr, nullptr, "Cam.Example", 8554, "/a/b", "x=1&y=2"},
        {"rtsp://admin:12345@10.0.0.1:554/Streaming/Channels/101", "rtsp", "admin", "12345", "10.0.0.1", 554,
         "/Streaming/Channels/101", nullptr},
        {"rtsp://ad%40min:p%40ss%3Aw%2Frd@host/", "rtsp", "ad@min", "p@ss:w/rd", "host", 554, "/", nullptr},
        {"rtsp://user:p@ss@host/x", "rtsp", "user", "p@ss", "host", 554, "/x", nullptr},
        {"rtsp://us%65r:%C3%A9@h/", "rtsp", "user", "\xC3\xA9", "h", 554, "/", nullptr},
        {"rtsp://[::1]:8554/live", "rtsp", nullptr, nullptr, "::1", 8554, "/live", nullptr},
        {"rtsp://u:p@[2001:db8::2]", "rtsp", "u", "p", "2001:db8::2", 554, nullptr, nullptr},
        {"rtsp://[fe80::1%25eth0]:/x", "rtsp", nullptr, nullptr, "fe80::1%25eth0", 554, "/x", nullptr},
        {"rtsp://[::ffff:192.0.2.1]/", "rtsp", nullptr, nullptr, "::ffff:192.0.2.1", 554, "/", nullptr},
        {"rtsp://host", "rtsp", nullptr, nullptr, "host", 554, nullptr, nullptr},
        {"rtsp://host:/p", "rtsp", nullptr, nullptr, "host", 554, "/p", nullptr},
        {"rtsp://host?q=1", "rtsp", nullptr, nullptr, "host", 554, nullptr, "q=1"},
        {"rtsp://host/p?", "rtsp", nullptr, nullptr, "host", 554, "/p", ""},
        {"rtsp://host/p/with@at?a=b?c", "rtsp", nullptr, nullptr, "host", 554, "/p/with@at", "a=b?c"},
        {"rtsp://host/p%20q", "rtsp", nullptr, nullptr, "host", 554, "/p%20q", nullptr},
        {"192.168.1.10/live", nullptr, nullptr, nullptr, "192.168.1.10", 554, "/live", nullptr},
        {"host:554/path", nullptr, nullptr, nullptr, "host", 554, "/path", nullptr},
        {"admin:pw@192.168.1.10:10554", nullptr, "admin", "pw", "192.168.1.10", 10554, nullptr, nullptr},
        {"rtsp://user@host/", "rtsp", "user", nullptr, "host", 554, "/", nullptr},
        {"rtsp://user:@host/", "rtsp", "user", "", "host", 554, "/", nullptr},
        {"rtsp://:pw@host/", "rtsp", "", "pw", "host", 554, "/", nullptr},
        {"rtspu://h:1/", "rtspu", nullptr, nullptr, "h", 1, "/", nullptr},
        {"rtspm://h:65535/", "rtspm", nullptr, nullptr, "h", 65535, "/", nullptr},
        {"rtsp://h:00554/", "rtsp", nullptr, nullptr, "h", 554, "/", nullptr},
        {"rtsp://cam-1.local_net~x/", "rtsp", nullptr, nullptr, "cam-1.local_net~x", 554, "/", nullptr},
    };
    return cases;
}

TEST(Url, GoodUrls)
{
    for (const SUrlCase& c : GoodUrls()) {
        SCOPED_TRACE(c.m_Text);
        CJXUrl url;
        ASSERT_EQ(url.Setup(c.m_Text), 0);
        ExpectParts(url, c);
        CJXUrl built(c.m_Text);
        ExpectParts(built, c);
    }
}

TEST(Url, MalformedUrlsLeaveTheObjectEmpty)
{
    const std::vector<std::vector<const char*>> groups = {
        {"", "rtsp://", "rtsp:///path", "rtsp://:554/", "rtsp://user@/x"},   // no host
        {"rtsp://host:0/", "rtsp://host:65536/", "rtsp://host:99999999999/", "rtsp://host:-1/", "rtsp://host:55a/",
         "rtsp://host:+55/", "rtsp://a:b:c/"},                                                 // ports
        {"rtsp://u:%4@host/", "rtsp://u:%zz@host/", "rtsp://u:%@host/", "rtsp://u%00:x@h/"},   // escapes
        {"rtsp://[::1/", "rtsp://[]/", "rtsp://[::1]x/", "rtsp://[::1]:x/", "rtsp://[1.2.3.4]/", "rtsp://[::1]]/"},
        {"rtsp://host /x", "rtsp://ho\tst/", "rtsp://host/x\r\n", "rtsp://ho[st/", "rtsp://ho\"st/",
         "rtsp://u:p/ss@host/"},
    };
    std::vector<const char*> cases;
    for (const auto& g : groups)
        cases.insert(cases.end(), g.begin(), g.end());
    for (const char* pText : cases) {
        SCOPED_TRACE(pText);
        CJXUrl url("rtsp://before/x");
        ASSERT_NE(url.m_Host, nullptr);
        EXPECT_EQ(url.Setup(pText), JX_ERR_ARG);
        ExpectParts(url, kEmpty);
        EXPECT_EQ(url.CloneForLog(), nullptr);
    }
    CJXUrl url("rtsp://before/x");
    EXPECT_EQ(url.Setup(nullptr), JX_ERR_ARG);
    ExpectParts(url, kEmpty);
    // The longest text taken, and one byte more.
    std::string text = "rtsp://h/";
    text += std::string(size_t(CJXUrl::kMaxTextBytes) - text.size(), 'p');
    EXPECT_EQ(url.Setup(text.c_str()), 0);
    EXPECT_EQ(url.Setup((text + "p").c_str()), JX_ERR_ARG);
}

TEST(Url, CloneForLogHidesOnlyThePassword)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"rtsp://admin:secret@h/x", "rtsp://admin:***@h/x"},
        {"rtsp://admin:p%40ss@h:8554/x?y", "rtsp://admin:***@h:8554/x?y"},
        {"rtsp://user:p@ss@host/", "rtsp://user:***@host/"},
        {"rtsp://user:@host/", "rtsp://user:***@host/"},
        {"rtsp://user@host/", "rtsp://user@host/"},
        {"rtsp://host/", "rtsp://host/"},
        {"admin:pw@10.0.0.1", "admin:***@10.0.0.1"}};
    for (const auto& c : cases) {
        CJXUrl url(c.first);
        char* pLog = url.CloneForLog();
        ASSERT_NE(pLog, nullptr) << c.first;
        EXPECT_STREQ(pLog, c.second);
        free(pLog);
    }
}

TEST(Url, CopiesAreDeepAndIndependent)
{
    CJXUrl a("rtsp://u:p@[::1]:9000/path?q");
    CJXUrl b(a);
    CJXUrl c;
    c = a;
    EXPECT_NE(b.m_Text, a.m_Text);
    EXPECT_NE(b.m_Host, a.m_Host);
    a = "rtsp://other/";
    const SUrlCase expected = {"rtsp://u:p@[::1]:9000/path?q", "rtsp", "u", "p", "::1", 9000, "/path", "q"};
    ExpectParts(b, expected);
    ExpectParts(c, expected);
    char* pLog = b.CloneForLog();
    EXPECT_STREQ(pLog, "rtsp://u:***@[::1]:9000/path?q");
    free(pLog);

    const CJXUrl& self = c;
    c = self;   // self-assignment keeps the value
    ExpectParts(c, expected);
    c = c.m_Text;   // own text, freed only after it was copied
    ExpectParts(c, expected);
    c = CJXUrl();   // an empty URL empties the copy
    ExpectParts(c, kEmpty);
    ExpectParts(CJXUrl(c), kEmpty);
}

TEST(Url, IsAbsolute)
{
    const std::vector<std::pair<const char*, bool>> cases = {
        {"rtsp://h/", true},   {"RTSP://h", true},   {"a+b.c-d://x", true}, {"rtsp:/h/", false}, {"rtsp:", false},
        {"host:554/x", false}, {"1rtsp://x", false}, {"trackID=1", false},  {"", false},         {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CJXUrl::IsAbsolute(c.first), c.second) << Str(c.first);
}

}   // namespace
