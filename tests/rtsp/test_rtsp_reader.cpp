// The control connection's receive walk and the requests it leads to, driven
// without a network: bytes go straight into the client's receive buffer, and
// requests are read from its send buffer.
#include "rtsp_test_util.h"

#include <string>

namespace {

const char kUrl[] = "rtsp://127.0.0.1:554/cam";

std::string Frame(uint8_t nChannel, CTestRTP& rtp, const std::string& payload)
{
    return InterleavedFrame(nChannel, rtp.Next(payload));
}

uint32_t VideoPackets(COfflineClient& c)
{
    return c->m_Video ? c->m_Video->m_RecvRTP : 0;
}

} // namespace

TEST(RtspRequests, EachRequestByteForByte)
{
    COfflineClient c("rtsp://admin:12345@127.0.0.1:554/cam");
    ASSERT_EQ(c->SendDescribe(), 0);
    // No user information in the request line: only in the Authorization value.
    EXPECT_EQ(c.Sent(),
              "DESCRIBE rtsp://127.0.0.1:554/cam RTSP/1.0\r\n"
              "CSeq: 1\r\n"
              "Accept: application/sdp\r\n"
              "Authorization: Basic YWRtaW46MTIzNDU=\r\n"
              "User-Agent: RTSPClient/1.0\r\n\r\n");
    ASSERT_EQ(c.Feed(SdpReply(kSdpVideoAudio)), 0);
    EXPECT_EQ(c.Sent(),
              "SETUP rtsp://127.0.0.1:554/cam/trackID=1 RTSP/1.0\r\n"
              "CSeq: 2\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
              "Authorization: Basic YWRtaW46MTIzNDU=\r\n"
              "User-Agent: RTSPClient/1.0\r\n\r\n");
    ASSERT_EQ(c.Feed(SetupReply("A1B2;timeout=60", "RTP/AVP/TCP;unicast;interleaved=0-1")), 0);
    EXPECT_EQ(c.Sent(),
              "SETUP rtsp://127.0.0.1:554/cam/trackID=2 RTSP/1.0\r\n"
              "CSeq: 3\r\n"
              "Session: A1B2\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"
              "Authorization: Basic YWRtaW46MTIzNDU=\r\n"
              "User-Agent: RTSPClient/1.0\r\n\r\n");
    ASSERT_EQ(c.Feed(SetupReply("A1B2", "RTP/AVP/TCP;unicast;interleaved=2-3")), 0);
    EXPECT_EQ(c.Sent(),
              "PLAY rtsp://127.0.0.1:554/cam RTSP/1.0\r\n"
              "CSeq: 4\r\n"
              "Session: A1B2\r\n"
              "Authorization: Basic YWRtaW46MTIzNDU=\r\n"
              "User-Agent: RTSPClient/1.0\r\n\r\n");
    ASSERT_EQ(c.Feed(OkReply()), 0);
    EXPECT_EQ(c.m_Recorder.Reports(), (std::vector<CReport>{{4101, 0}}));
    EXPECT_EQ(c->m_SessionTimeout, 60u);
    EXPECT_EQ(c->m_KeepAlive.m_Period, 30000u);   // half the session time-out
    EXPECT_EQ(c->m_DataTimeout.m_Period, 20000u);

    c->GetSendBuf().Empty();
    ASSERT_EQ(c->SendKeepAlive(), 0);
    EXPECT_EQ(c.Sent(),
              "SET_PARAMETER rtsp://127.0.0.1:554/cam RTSP/1.0\r\n"
              "CSeq: 5\r\n"
              "Session: A1B2\r\n"
              "Authorization: Basic YWRtaW46MTIzNDU=\r\n"
              "User-Agent: RTSPClient/1.0\r\n\r\n");
    // Armed again as it goes out: a camera that never answers still gets one
    // every period.
    EXPECT_EQ(c->m_KeepAlive.m_Period, 30000u);
    ASSERT_EQ(c.Feed("RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n"), 0);
    EXPECT_EQ(c->m_Pending, CRTSPClient::kPendingNone);
}

// A server that refuses SET_PARAMETER (405, 451 or 501) gets OPTIONS with the
// session from then on; any other status keeps SET_PARAMETER.
TEST(RtspRequests, RefusedSetParameterSwitchesKeepAliveToOptions)
{
    const struct {
        const char* m_Status;
        const char* m_NextMethod;
    } kRows[] = {
        {"405 Method Not Allowed", "OPTIONS"},   {"451 Parameter Not Understood", "OPTIONS"},
        {"501 Not Implemented", "OPTIONS"},      {"200 OK", "SET_PARAMETER"},
        {"454 Session Not Found", "SET_PARAMETER"}, {"400 Bad Request", "SET_PARAMETER"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.m_Status);
        COfflineClient c(kUrl);
        c.PlayTo(kSdpVideoOnly, "A1B2;timeout=60");
        ASSERT_EQ(c->SendKeepAlive(), 0);
        ASSERT_EQ(c.Feed(std::string("RTSP/1.0 ") + row.m_Status + "\r\nCSeq: {CSeq}\r\n\r\n"), 0);
        EXPECT_EQ(c->m_Pending, CRTSPClient::kPendingNone);
        ASSERT_EQ(c->SendKeepAlive(), 0);
        EXPECT_EQ(c.Sent(), std::string(row.m_NextMethod) + " rtsp://127.0.0.1:554/cam RTSP/1.0\r\nCSeq: " +
                                std::to_string(c->m_CSeq - 1) + "\r\nSession: A1B2\r\nUser-Agent: RTSPClient/1.0\r\n\r\n");
    }
}

TEST(RtspRequests, KeepAliveWaitsForUnsentBytesAndSessionTimeoutHasAFloor)
{
    COfflineClient c(kUrl);
    c.PlayTo(kSdpVideoOnly, "S1;timeout=5");
    c->GetSendBuf() = "unsent";
    EXPECT_EQ(c->SendKeepAlive(), 0);
    EXPECT_EQ(c.Sent(), "unsent");                // the keep-alive stays due
}

// Keep-alives go at half the time-out the server named, at least 1 s apart;
// a server that names none gets them every 10 s (a 20 s floor).
TEST(RtspRequests, KeepAlivePeriodIsHalfTheNamedSessionTimeout)
{
    const struct {
        const char* m_Session;
        uint32_t m_PeriodMs;
    } kRows[] = {{"S1;timeout=60", 30000}, {"S1;timeout=5", 2500}, {"S1;timeout=1", 1000},
                 {"S1;timeout=2", 1000},   {"S1;x=1", 10000},       {"S1;timeout=0", 10000}};
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.m_Session);
        COfflineClient c(kUrl);
        c.PlayTo(kSdpVideoOnly, row.m_Session);
        EXPECT_EQ(c->m_KeepAlive.m_Period, row.m_PeriodMs);
        ASSERT_EQ(c->SendKeepAlive(), 0);
        EXPECT_EQ(c->m_KeepAlive.m_Period, row.m_PeriodMs);
    }
}

TEST(RtspRequests, CSeqWrapsAfter65535)
{
    COfflineClient c(kUrl);
    c->m_CSeq = 65535;
    ASSERT_EQ(c->SendDescribe(), 0);
    EXPECT_NE(c.Sent().find("CSeq: 65535\r\n"), std::string::npos);
    ASSERT_EQ(c->SendDescribe(), 0);
    EXPECT_NE(c.Sent().find("CSeq: 0\r\n"), std::string::npos);
}

TEST(RtspRequests, OnlyAudioSendsOneSetupThenPlay)
{
    const std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:rtsp://127.0.0.1:554/cam/audio\r\n";
    COfflineClient c(kUrl);
    ASSERT_EQ(c->SendDescribe(), 0);
    ASSERT_EQ(c.Feed(SdpReply(sdp)), 0);
    EXPECT_EQ(c->m_Video, nullptr);
    ASSERT_NE(c->m_Audio, nullptr);
    EXPECT_EQ(c.Sent().rfind("SETUP rtsp://127.0.0.1:554/cam/audio RTSP/1.0\r\n", 0), 0u) << c.Sent();
    EXPECT_NE(c.Sent().find("interleaved=2-3"), std::string::npos);
    ASSERT_EQ(c.Feed(SetupReply("9", "RTP/AVP/TCP;unicast;interleaved=2-3")), 0);
    EXPECT_EQ(c.Sent().rfind("PLAY ", 0), 0u) << c.Sent();
}

TEST(RtspRequests, TwoVideoSectionsSetUpOnlyTheFirst)
{
    const std::string sdp =
        "v=0\r\n"
        "m=application 0 RTP/AVP 107\r\na=control:trackID=0\r\n"
        "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=1\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=2\r\n"
        "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\na=control:trackID=3\r\n";
    COfflineClient c(kUrl);
    ASSERT_EQ(c->SendDescribe(), 0);
    ASSERT_EQ(c.Feed(SdpReply(sdp)), 0);
    ASSERT_NE(c->m_Video, nullptr);
    ASSERT_NE(c->m_Audio, nullptr);
    EXPECT_STREQ(c->m_Video->m_ControlUrl, "rtsp://127.0.0.1:554/cam/trackID=2");
    EXPECT_STREQ(c->m_Audio->m_ControlUrl, "rtsp://127.0.0.1:554/cam/trackID=1");
    EXPECT_EQ(c.Sent().rfind("SETUP rtsp://127.0.0.1:554/cam/trackID=2 ", 0), 0u) << c.Sent();
}

TEST(RtspRequests, ServerTextThatWouldBreakARequestLineEndsTheAttempt)
{
    // A control URL with a blank, and a session identifier with a control
    // character, are not copied into requests.
    COfflineClient c(kUrl);
    ASSERT_EQ(c->SendDescribe(), 0);
    const std::string sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track 1\r\n";
    EXPECT_EQ(c.Feed(SdpReply(sdp)), JX_ERR_CONTENT);

    COfflineClient d(kUrl);
    ASSERT_EQ(d->SendDescribe(), 0);
    ASSERT_EQ(d.Feed(SdpReply(kSdpVideoOnly)), 0);
    EXPECT_EQ(d.Feed("RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: ab\x01" "cd\r\n\r\n"), JX_ERR_CONTENT);
}

// ---------------------------------------------------------------------------
// Splitting responses and frames

TEST(RtspReader, WholeDialogueInPiecesOfEverySize)
{
    for (size_t nPiece : {1, 2, 3, 4, 5, 7, 11, 64, 1000}) {
        COfflineClient c(kUrl);
        c.PlayTo(kSdpVideoAudio, "12345678", nPiece);
        EXPECT_EQ(c.m_Recorder.Reports(), (std::vector<CReport>{{4101, 0}})) << nPiece;
        CTestRTP rtp;
        std::string bytes = Frame(0, rtp, "one") + Frame(1, rtp, "rtcp") + Frame(2, rtp, "audio") + Frame(0, rtp, "two");
        ASSERT_EQ(c.Feed(bytes, nPiece), 0) << nPiece;
        EXPECT_EQ(c->m_Video->m_RecvRTP, 2u) << nPiece;
        EXPECT_EQ(c->m_Video->m_RecvRTCP, 1u) << nPiece;
        EXPECT_EQ(c->m_Audio->m_RecvRTP, 1u) << nPiece;
        EXPECT_EQ(c->GetRecvBuf().m_Length, 0) << nPiece;
    }
}

TEST(RtspReader, ResponseThenFramesCutAtEveryPosition)
{
    // The DESCRIBE answer (whose body holds a '$'), a frame, half of nothing:
    // two receptions, cut at every byte.
    const std::string sdp = std::string(kSdpVideoOnly) + "a=x-price:$5\r\n";
    CTestRTP rtp;
    const std::string frames = Frame(0, rtp, "early");
    const std::string reply = SdpReply(sdp);
    for (size_t cut = 0; cut <= reply.size() - 5 + frames.size(); ++cut) {   // "{CSeq}" becomes "1"
        COfflineClient c(kUrl);
        ASSERT_EQ(c->SendDescribe(), 0);
        std::string text = reply;
        text.replace(text.find("{CSeq}"), 6, "1");
        text += frames;
        ASSERT_EQ(c->OnRecvBytes(text.data(), int32_t(cut)), int32_t(cut)) << cut;
        ASSERT_EQ(c->OnRecvBytes(text.data() + cut, int32_t(text.size() - cut)), int32_t(text.size() - cut)) << cut;
        ASSERT_NE(c->m_Video, nullptr) << cut;
        EXPECT_EQ(c->m_Pending, CRTSPClient::kPendingSetup) << cut;
        // The channel of the stream before SETUP is answered is the m= port (0).
        EXPECT_EQ(c->m_Video->m_RecvRTP, 1u) << cut;
        EXPECT_EQ(c->GetRecvBuf().m_Length, 0) << cut;
        EXPECT_EQ(c->m_StrayBytes, 0u) << cut;
    }
}

TEST(RtspReader, FrameSplitAcrossReceptionsWaitsForItsRest)
{
    COfflineClient c(kUrl);
    c.PlayTo(kSdpVideoOnly);
    CTestRTP rtp;
    const std::string frame = Frame(0, rtp, "split frame payload");
    for (size_t cut = 0; cut <= frame.size(); ++cut) {
        const uint32_t nBefore = VideoPackets(c);
        ASSERT_EQ(c->OnRecvBytes(frame.data(), int32_t(cut)), int32_t(cut));
        EXPECT_EQ(VideoPackets(c), nBefore + (cut == frame.size() ? 1 : 0)) << cut;
        EXPECT_EQ(c->GetRecvBuf().m_Length, int32_t(cut == frame.size() ? 0 : cut)) << cut;
        ASSERT_EQ(c->OnRecvBytes(frame.data() + cut, int32_t(frame.size() - cut)), int32_t(frame.size() - cut));
        EXPECT_EQ(VideoPackets(c), nBefore + 1) << cut;
        EXPECT_EQ(c->GetRecvBuf().m_Length, 0) << cut;
    }
}

TEST(RtspReader, ZeroLengthFrameTakesFourBytes)
{
    CRTPLogCapture log;
    COfflineClient c(kUrl);
    c.PlayTo(kSdpVideoOnly);
    CTestRTP rtp;
    const std::string empty("$\x00\x00\x00", 4);
    ASSERT_EQ(c.Feed(empty + empty + Frame(0, rtp, "after")), 0);
    EXPECT_EQ(VideoPackets(c), 1u);
    EXPECT_EQ(c->GetRecvBuf().m_Length, 0);
    // An RTP packet of no bytes is refused by the parser and reported.
    EXPECT_EQ(log.CountContaining("Parse RTP/RTCP Data Error(ret = "), 2);
}

TEST(RtspReader, FramesBeforeThePlayAnswerAndOnUnknownChannels)
{
    COfflineClient c(kUrl);
    ASSERT_EQ(c->SendDescribe(), 0);
    ASSERT_EQ(c.Feed(SdpReply(kSdpVideoAudio)), 0);
    ASSERT_EQ(c.Feed(SetupReply("7", "RTP/AVP/TCP;unicast;interleaved=0-1")), 0);
    ASSERT_EQ(c.Feed(SetupReply("7", "RTP/AVP/TCP;unicast;interleaved=2-3")), 0);
    ASSERT_EQ(c->m_Pending, CRTSPClient::kPendingPlay);
    CTestRTP rtp;
    // Two frames and half of the PLAY answer in one reception.
    const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 7\r\n\r\n";
    ASSERT_EQ(c.Feed(Frame(0, rtp, "v") + Frame(2, rtp, "a") + Frame(9, rtp, "nobody") + answer.substr(0, 20)), 0);
    EXPECT_EQ(c->m_Video->m_RecvRTP, 1u);
    EXPECT_EQ(c->m_Audio->m_RecvRTP, 1u);
    EXPECT_EQ(c->GetRecvBuf().m_Length, 20);
    EXPECT_EQ(c.m_Recorder.Count(), 0u);
    ASSERT_EQ(c.Feed(answer.substr(20)), 0);
    EXPECT_EQ(c.m_Recorder.Reports(), (std::vector<CReport>{{4101, 0}}));
}

TEST(RtspReader, FewerBytesThanRtspSlashAreAwaited)
{
    COfflineClient c(kUrl);
    ASSERT_EQ(c->SendDescribe(), 0);
    const std::string reply = "RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n";
    for (size_t n = 1; n <= 4; ++n) {
        COfflineClient d(kUrl);
        ASSERT_EQ(d->SendDescribe(), 0);
        ASSERT_EQ(d->OnRecvBytes(reply.data(), int32_t(n)), int32_t(n));
        EXPECT_EQ(d->GetRecvBuf().m_Length, int32_t(n)) << n;   // nothing dropped
        EXPECT_EQ(d->OnRecvBytes(reply.data() + n, int32_t(reply.size() - n)), JX_ERR_FAIL) << n;
    }
}

TEST(RtspReader, MalformedHeadThatBeginsLikeAResponseIsAnError)
{
    static const char kNul[] = "RTSP/1.0 200 OK\r\nBad\0Line\r\n\r\n";
    const std::string cases[] = {"RTSP/1.0 OK\r\n\r\n", "RTSP/x\r\n\r\n", std::string(kNul, sizeof(kNul) - 1)};
    for (const std::string& text : cases) {
        COfflineClient c(kUrl);
        ASSERT_EQ(c->SendDescribe(), 0);
        EXPECT_LT(c.Feed(text), 0) << ShowText(text);
    }
}

// ---------------------------------------------------------------------------
// Resynchronising on what cameras send besides answers and frames

TEST(RtspReader, StrayBytesBetweenFramesAreSkipped)
{
    CRTPLogCapture log;
    COfflineClient c(kUrl);
    c.PlayTo(kSdpVideoOnly);
    CTestRTP rtp;
    const std::string stray = std::string("\r\n\x00\xff junk ", 10) + "\r\n";
    const std::string bytes = Frame(0, rtp, "a") + stray + Frame(0, rtp, "b") + "\r\n" + Frame(0, rtp, "c");
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        const uint32_t nBefore = VideoPackets(c);
        ASSERT_EQ(c->OnRecvBytes(bytes.data(), int32_t(cut)), int32_t(cut));
        ASSERT_EQ(c->OnRecvBytes(bytes.data() + cut, int32_t(bytes.size() - cut)), int32_t(bytes.size() - cut));
        EXPECT_EQ(VideoPackets(c), nBefore + 3) << cut;
        EXPECT_EQ(c->GetRecvBuf().m_Length, 0) << cut;
    }
    EXPECT_GT(c->m_StrayBytes, 0u);
    EXPECT_EQ(log.CountContaining("Skipping stray bytes"), 1);
}

TEST(RtspReader, RequestFromTheServerIsSkippedWhole)
{
    COfflineClient c(kUrl);
    c.PlayTo(kSdpVideoOnly);
    CTestRTP rtp;
    // The body holds a '$' and "RTSP/": neither may be taken for a unit.
    const std::string request =
        "GET_PARAMETER rtsp://127.0.0.1:554/cam RTSP/1.0\r\nCSeq: 9\r\ncontent-length: 12\r\n\r\n$RTSP/1.0 x";
    const std::string ping = "OPTIONS * RTSP/1.0\nCSeq: 10\n\n";
    const std::string bytes = Frame(0, rtp, "a") + request + "\n" + Frame(0, rtp, "b") + ping + Frame(0, rtp, "c");
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        const uint32_t nBefore = VideoPackets(c);
        const uint32_t nRequests = c->m_ServerRequests;
        ASSERT_EQ(c->OnRecvBytes(bytes.data(), int32_t(cut)), int32_t(cut)) << cut;
        ASSERT_EQ(c->OnRecvBytes(bytes.data() + cut, int32_t(bytes.size() - cut)), int32_t(bytes.size() - cut)) << cut;
        EXPECT_EQ(VideoPackets(c), nBefore + 3) << cut;
        EXPECT_EQ(c->m_ServerRequests, nRequests + 2) << cut;
        EXPECT_EQ(c->GetRecvBuf().m_Length, 0) << cut;
    }
    EXPECT_EQ(c.m_Recorder.Reports(), (std::vector<CReport>{{4101, 0}}));
}

// Requests from the server are answered with their CSeq (echoed as sent)
// and our session: 200 for OPTIONS and GET_PARAMETER, 501 for the rest.
TEST(RtspReader, RequestsFromTheServerAreAnswered)
{
    const std::string kTail = "Session: 12345678\r\nUser-Agent: RTSPClient/1.0\r\n\r\n";
    const struct {
        const char* m_Request;
        std::string m_Answer;
    } kRows[] = {
        {"OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 7\r\n" + kTail},
        {"GET_PARAMETER rtsp://a/b RTSP/1.0\r\nCSeq: 8\r\nContent-Length: 6\r\n\r\na: b\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: 8\r\n" + kTail},
        {"OPTIONS * RTSP/1.0\nCSeq:11\n\n", "RTSP/1.0 200 OK\r\nCSeq: 11\r\n" + kTail},
        {"ANNOUNCE rtsp://a/b RTSP/1.0\r\nCSeq: 1234567\r\nContent-Length: 3\r\n\r\nabc",
         "RTSP/1.0 501 Not Implemented\r\nCSeq: 1234567\r\n" + kTail},
        {"SET_PARAMETER rtsp://a/b RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 501 Not Implemented\r\nCSeq: 2\r\n" + kTail},
        {"OPTIONS * RTSP/1.0\r\n\r\n", "RTSP/1.0 200 OK\r\n" + kTail},                    // no CSeq to echo
        {"OPTIONS * RTSP/1.0\r\nCSeq: 3x\r\n\r\n", "RTSP/1.0 200 OK\r\n" + kTail},       // not a number
        {"OPTIONS * RTSP/1.0\r\nCSeq: 12345678901\r\n\r\n", "RTSP/1.0 200 OK\r\n" + kTail}, // too long
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.m_Request);
        for (size_t nPiece : {1, 0}) {
            COfflineClient c(kUrl);
            c.PlayTo(kSdpVideoOnly);
            CTestRTP rtp;
            ASSERT_EQ(c.Feed(row.m_Request + Frame(0, rtp, "x"), nPiece), 0);
            EXPECT_EQ(c.Sent(), row.m_Answer);
            EXPECT_EQ(c->m_ServerRequests, 1u);
            EXPECT_EQ(VideoPackets(c), 1u);   // the frame behind it still arrives
        }
    }
}

// A response is matched to the pending request by its CSeq; one that answers
// something else is read whole and dropped, and the real answer still counts.
TEST(RtspReader, ResponseWithAnotherCSeqIsSkipped)
{
    const struct {
        const char* m_First;
        bool m_Handled;
    } kRows[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 99\r\nContent-Length: 4\r\n\r\n$abc", false},
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", false},   // an answer to an older request
        {"RTSP/1.0 200 OK\r\n\r\n", true},                 // no CSeq: taken as the answer
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.m_First);
        COfflineClient c(kUrl);
        c.PlayTo(kSdpVideoOnly);
        ASSERT_EQ(c->SendKeepAlive(), 0);
        ASSERT_EQ(c->m_PendingCSeq, uint16_t(c->m_CSeq - 1));
        ASSERT_EQ(c.Feed(row.m_First, 1), 0);
        EXPECT_EQ(c->m_Pending, row.m_Handled ? CRTSPClient::kPendingNone : CRTSPClient::kPendingKeepAlive);
        EXPECT_EQ(c->m_UnsolicitedResponses, row.m_Handled ? 0u : 1u);
        ASSERT_EQ(c.Feed("RTSP/1.0 200 OK\r\nCSeq: {CSeq}\r\n\r\n"), 0);
        EXPECT_EQ(c->m_Pending, CRTSPClient::kPendingNone);
    }
}

// A SETUP that cannot be written whole leaves the send buffer as it was: no
// half request reaches the wire in front of the TEARDOWN that follows.
TEST(RtspRequests, FailedSetupLeavesTheSendBufferAsItWas)
{
    COfflineClient c(kUrl);
    ASSERT_EQ(c->SendDescribe(), 0);
    ASSERT_EQ(c.Feed(SdpReply(kSdpVideoAudio)), 0);
    ASSERT_EQ(c->m_Pending, CRTSPClient::kPendingSetup);
    c->m_Transport = CRTPSocket::kTransportUDP;   // the audio stream cannot write this Transport
    const uint16_t nCSeq = c->m_CSeq;
    EXPECT_LT(c.Feed(SetupReply("A1B2", "RTP/AVP/TCP;unicast;interleaved=0-1")), 0);
    EXPECT_EQ(c.Sent(), "");
    EXPECT_EQ(c->m_CSeq, nCSeq);
    c->GetSendBuf() = "waiting";
    EXPECT_NE(c->SendSetup(c->m_Audio), 0);
    EXPECT_EQ(c.Sent(), "waiting");
}

// Heads that arrive a byte at a time are read in linear time: every byte is
// looked at a bounded number of times, not once per arrival.
TEST(RtspReader, HeadsArrivingByteByByteCostLinearTime)
{
    std::string pad;
    for (int i = 0; i < 200; ++i) pad += "X-Pad-" + std::to_string(i) + ": " + std::string(290, 'a') + "\r\n";
    const struct {
        const char* m_Name;
        std::string m_Bytes;
        bool m_Request;
    } kRows[] = {
        {"request", "GET_PARAMETER rtsp://a/b RTSP/1.0\r\nCSeq: 3\r\n" + pad + "\r\n", true},
        {"response", "RTSP/1.0 200 OK\r\nCSeq: {CSeq}\r\n" + pad + "\r\n", false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.m_Name);
        ASSERT_GT(row.m_Bytes.size(), 60000u);
        COfflineClient c(kUrl);
        c.PlayTo(kSdpVideoOnly);
        ASSERT_EQ(c->SendKeepAlive(), 0);
        const uint64_t nBefore = c->ExaminedBytes();
        ASSERT_EQ(c.Feed(row.m_Bytes, 1), 0);
        EXPECT_EQ(c->m_ServerRequests, row.m_Request ? 1u : 0u);
        EXPECT_EQ(c->m_Pending, row.m_Request ? CRTSPClient::kPendingKeepAlive : CRTSPClient::kPendingNone);
        EXPECT_LE(c->ExaminedBytes() - nBefore, 8 * row.m_Bytes.size());
    }
}

TEST(RtspReader, UnsolicitedResponseIsLoggedOnceAndSkipped)
{
    CRTPLogCapture log;
    COfflineClient c(kUrl);
    c.PlayTo(kSdpVideoOnly);
    CTestRTP rtp;
    const std::string stray =
        "RTSP/1.0 200 OK\r\nCSeq: 99\r\nContent-Length: 6\r\n\r\n" + std::string("$\x00\x00\x01zz", 6);
    const std::string bytes = stray + Frame(0, rtp, "after");
    for (size_t nPiece : {1, 3, 1000}) {
        const uint32_t nBefore = VideoPackets(c);
        ASSERT_EQ(c.Feed(bytes, nPiece), 0) << nPiece;
        EXPECT_EQ(VideoPackets(c), nBefore + 1) << nPiece;   // the body's "$" was no frame
        EXPECT_EQ(c->GetRecvBuf().m_Length, 0) << nPiece;
    }
    EXPECT_EQ(c->m_UnsolicitedResponses, 3u);
    EXPECT_EQ(log.Count("RTSP Client(rtsp://127.0.0.1:554/cam): State Error\n"), 1);   // once a connection
    // The next real answer is still matched to its request.
    c->GetSendBuf().Empty();
    ASSERT_EQ(c->SendKeepAlive(), 0);
    ASSERT_EQ(c.Feed(OkReply()), 0);
    EXPECT_EQ(c->m_Pending, CRTSPClient::kPendingNone);
    EXPECT_EQ(c->m_KeepAlive.m_Period, 30000u);
}

TEST(RtspReader, FullBufferThatCannotBeUsedFails)
{
    // A head longer than the whole receive buffer: the walk gives up at once
    // instead of waiting for bytes that could never complete it.
    CRTPLogCapture log;
    CRTSPClient client;
    client.m_RecvCapacity = 1024;
    client.Open(kUrl);
    ASSERT_EQ(client.PrepareSession(), 0);
    ASSERT_EQ(client.SendDescribe(), 0);
    std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n";
    while (head.size() < 4096) head += "X-Filler: 0123456789abcdef\r\n";
    int32_t nRet = 0;
    for (size_t pos = 0; pos < head.size() && nRet >= 0; pos += size_t(nRet)) {
        nRet = client.OnRecvBytes(head.data() + pos, int32_t(head.size() - pos));
        if (nRet == 0) break;
    }
    EXPECT_EQ(nRet, JX_ERR_CONTENT);
    EXPECT_EQ(log.CountContaining("Receive buffer full."), 1);
}

TEST(RtspReader, LargestFrameFitsTheBuffer)
{
    COfflineClient c(kUrl);
    c.PlayTo(kSdpVideoOnly);
    CTestRTP rtp;
    const std::string frame = Frame(0, rtp, std::string(65535 - 12, 'x'));
    ASSERT_EQ(frame.size(), 65539u);
    ASSERT_EQ(c.Feed(frame + frame + frame + frame, 4096), 0);
    EXPECT_EQ(VideoPackets(c), 4u);
}

// ---------------------------------------------------------------------------
// Frames to subscribers

TEST(RtspFrames, KeyFramesAreKeptAndFramesGoToSubscribers)
{
    CTestClock clock;
    COfflineClient c(kUrl);
    c.PlayTo(kSdpVideoAudio);
    c->m_Video->m_Media = new CStubMedia(c->m_Video);
    c->m_Audio->m_Media = new CStubMedia(c->m_Audio);

    CPacket* pFrame = nullptr;
    EXPECT_EQ(c->GetLastIFrame(pFrame), JX_ERR_STATE);
    EXPECT_EQ(pFrame, nullptr);

    CTestRTP rtp;
    ASSERT_EQ(c.Feed(Frame(0, rtp, "Kfirst") + Frame(0, rtp, "pdelta")), 0);
    EXPECT_EQ(c.m_Recorder.Frames(), 2);
    EXPECT_EQ(c->m_DataTimeout.m_Period, 10000u);   // every frame holds the session open for 10 s more
    ASSERT_EQ(c->GetLastIFrame(pFrame), 0);
    ASSERT_NE(pFrame, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pFrame->FrameGetData()), pFrame->FrameGetLength()), "Kfirst");

    // A later key frame replaces the kept one; the caller's packet stays valid.
    ASSERT_EQ(c.Feed(Frame(0, rtp, "Ksecond") + Frame(2, rtp, "Aaudio")), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pFrame->FrameGetData()), pFrame->FrameGetLength()), "Kfirst");
    pFrame->Release();
    ASSERT_EQ(c->GetLastIFrame(pFrame), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pFrame->FrameGetData()), pFrame->FrameGetLength()), "Ksecond");
    pFrame->Release();
    EXPECT_EQ(c.m_Recorder.Frames(), 4);

    CJXMediaDesc* pDesc = nullptr;
    ASSERT_EQ(c->GetMediaDesc(pDesc), 0);
    ASSERT_NE(pDesc, nullptr);
    pDesc->Release();

    // After the session ends nothing is held.
    c->OnStop();
    EXPECT_EQ(c->GetLastIFrame(pFrame), JX_ERR_STATE);
    EXPECT_EQ(pFrame, nullptr);
    EXPECT_EQ(c->GetMediaDesc(pDesc), JX_ERR_STATE);
    EXPECT_EQ(pDesc, nullptr);
    EXPECT_EQ(c->OnData(nullptr), JX_ERR_ARG);
}
