// The check every stream URL passes before jxrtsp starts anything: each row a
// URL a user might type, and whether it plays or the reason it is refused.
#include "stream_url.h"

#include <gtest/gtest.h>

#include <string>

TEST(StreamUrl, CheckedBeforeAnythingStarts)
{
    const struct {
        const char* m_Url;
        const char* m_Why;   // null: accepted
    } rows[] = {
        {"rtsp://127.0.0.1/h264", nullptr},
        {"RTSPU://cam.local:8554/live?channel=1", nullptr},
        {"rtspm://user:p%40ss@192.0.2.1:1/x", nullptr},
        {"rtsp://[::1]:554/x", nullptr},
        {"rtsp://host:/x", nullptr},   // an empty port is the default one
        {"rtsp://127.0.0.1:65535", nullptr},
        {"rtsp://127.0.0.1:abc/h264", "port 'abc' is not a number from 1 to 65535"},
        {"rtsp://127.0.0.1:0/h264", "port '0' is not a number from 1 to 65535"},
        {"rtsp://127.0.0.1:65536/h264", "port '65536' is not a number from 1 to 65535"},
        {"rtsp://127.0.0.1:00554/h264", nullptr},
        {"rtsp://127.0.0.1:99999999999999999999/h264", "port '99999999999999999999' is not a number from 1 to 65535"},
        {"rtsp://user:p@ss@127.0.0.1/h264", "an '@' in the user name or password must be written %40"},
        {"rtmp://127.0.0.1/live", "unsupported scheme 'rtmp': rtsp, rtspu or rtspm"},
        {"127.0.0.1/h264", "no scheme: write rtsp://, rtspu:// or rtspm:// before the host"},
        {"://127.0.0.1/h264", "no scheme: write rtsp://, rtspu:// or rtspm:// before the host"},
        {"rtsp:///h264", "no host"},
        {"rtsp://user:pw@/h264", "no host"},
        {"rtsp://[]:554/x", "no host"},
        {"rtsp://127.0.0.1/a b", "the URL cannot be read (a blank, a control character or a bad %-escape)"},
        {"rtsp://us%zzer@127.0.0.1/", "the URL cannot be read (a blank, a control character or a bad %-escape)"},
    };
    for (const auto& row : rows) {
        std::string sWhy;
        const bool bOk = CheckStreamUrl(row.m_Url, sWhy);
        EXPECT_EQ(bOk, row.m_Why == nullptr) << row.m_Url << ": " << sWhy;
        if (row.m_Why != nullptr) {
            EXPECT_EQ(sWhy, row.m_Why) << row.m_Url;
        }
    }
}
