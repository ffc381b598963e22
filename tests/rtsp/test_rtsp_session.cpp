// Whole RTSP sessions against the scripted server on 127.0.0.1, timers on the
// test clock: the dialogue byte for byte, failures and their reports, keep-alive,
// data time-out, retry, and Stop or Release from the host and from callbacks.
#include "jxrtsp.h"
#include "rtsp_test_util.h"

namespace {

constexpr int32_t kWaitMs = 3000;
const char kUrlPassword[] = "s3cr%40t";           // as the URL carries it
const char kBasic[] = "Basic YWRtaW46czNjckB0";   // admin:s3cr@t
const char kDigestChallenge[] = "RTSP/1.0 401 Unauthorized\r\nCSeq: {CSeq}\r\n"
                                "WWW-Authenticate: Digest realm=\"IP Camera(21388)\", nonce=\"a1b2c3d4\"\r\n\r\n";
// The same realm with a rotated nonce, the old one stale.
const char kStaleChallenge[] = "RTSP/1.0 401 Unauthorized\r\nCSeq: {CSeq}\r\n"
                               "WWW-Authenticate: Digest realm=\"IP Camera(21388)\", nonce=\"e5f6\", stale=TRUE\r\n\r\n";
const char kNoAuth[] = "-";
const std::string kTcp01 = "RTP/AVP/TCP;unicast;interleaved=0-1";

std::string Md5(const std::string& text)
{
    char out[33];
    JXMD5Data(text.data(), int32_t(text.size()), out);
    return out;
}

// The Digest value (RFC 2069 form) the client must send.
std::string Digest(const std::string& method, const std::string& uri, const std::string& nonce = "a1b2c3d4")
{
    const std::string response =
        Md5(Md5("admin:IP Camera(21388):s3cr@t") + ":" + nonce + ":" + Md5(method + ":" + uri));
    return "Digest username=\"admin\", realm=\"IP Camera(21388)\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", response=\"" + response + "\"";
}

// A request as the client must write it; Authorization the given one (kNoAuth:
// none), else Digest.
std::string Request(const std::string& method, const std::string& uri, int nCSeq, const std::string& lines,
                    const std::string& auth = "")
{
    const std::string authorization =
        auth == kNoAuth ? "" : "Authorization: " + (auth.empty() ? Digest(method, uri) : auth) + "\r\n";
    return method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(nCSeq) + "\r\n" + lines + authorization +
           "User-Agent: RTSPClient/1.0\r\n\r\n";
}

CServerScript& Describe(CServerScript& s, const std::string& reply)
{
    return s.Accept().Expect("DESCRIBE", ExpectCSeq(1)).Reply(reply);
}

CServerScript& DescribeAndSetup(CServerScript& s)
{
    return Describe(s, SdpReply(kSdpVideoOnly)).Expect("SETUP", ExpectCSeq(2));
}

// Nothing happens before the clock has moved nMs; then it moves them.
void AdvanceNothingBefore(CTestClock& clock, uint64_t nMs, const std::function<bool()>& unchanged)
{
    clock.Advance(nMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(unchanged());
    clock.Advance(1);
}

}   // namespace

TEST(RtspSession, WholeDialogueByteForByte)
{
    CTestClock clock;
    CScriptedServer srv;
    const std::string url = srv.Url("/cam"), sdp = "Accept: application/sdp\r\n", session = "Session: 12345678\r\n";
    CTestRTP rtp;
    srv.Script()
        .Accept()
        .ExpectExact(Request("DESCRIBE", url, 1, sdp, kNoAuth))   // no password before a challenge
        .Reply(kDigestChallenge)
        .ExpectExact(Request("DESCRIBE", url, 2, sdp))
        .Reply(SdpReply(kSdpVideoAudio))
        .ExpectExact(Request("SETUP", url + "/trackID=1", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
        .Reply(SetupReply("12345678", kTcp01))
        .ExpectExact(
            Request("SETUP", url + "/trackID=2", 4, session + "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"))
        .Reply(SetupReply("12345678", "RTP/AVP/TCP;unicast;interleaved=2-3"))
        .ExpectExact(Request("PLAY", url, 5, session))
        .Reply(OkReply(session))
        .Send(InterleavedFrame(0, rtp.Next("\x65idr")))
        .Mark("playing")
        .ExpectExact(Request("SET_PARAMETER", url, 6, session))
        .Reply(OkReply())
        .ExpectExact(Request("TEARDOWN", url, 7, session))
        .ExpectClosed()
        .Mark("closed")
        .Accept()
        .ExpectExact(Request("DESCRIBE", url, 1, sdp, kNoAuth))
        .Reply("RTSP/1.0 404 Not Found\r\nCSeq: {CSeq}\r\n\r\n")
        .ExpectClosed();
    CRTPLogCapture log;
    CHostStream stream(srv.UrlWithUser("admin", kUrlPassword, "/cam"));
    ASSERT_EQ(stream->Start(), 0);
    ASSERT_TRUE(stream.m_Recorder.WaitReports(1, kWaitMs)) << srv.Errors();
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}}));
    ASSERT_TRUE(srv.WaitMark("playing", kWaitMs)) << srv.Errors();
    // Keep-alive at half the session time-out: none was named, so 20 s.
    const size_t nRequests = srv.Requests().size();
    AdvanceNothingBefore(clock, 10000, [&] { return srv.Requests().size() == nRequests; });
    ASSERT_TRUE(WaitFor([&] { return srv.Requests().size() == nRequests + 1; }, kWaitMs)) << srv.Errors();
    // No frame reached a subscriber: 20 s after PLAY, TEARDOWN and a report of each kind.
    clock.Advance(10000);
    ASSERT_TRUE(stream.m_Recorder.WaitReports(3, kWaitMs)) << srv.Errors();
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}, {4101, -2}, {4102, 0}}));
    EXPECT_EQ(stream->Phase(), CRTSPClient::EPhase::kWaitingToRetry);
    EXPECT_EQ(log.CountContaining("Failed while playing."), 1);
    ASSERT_TRUE(srv.WaitMark("closed", kWaitMs)) << srv.Errors();
    EXPECT_EQ(
        log.Count("RTSP Client(rtsp://admin:***@127.0.0.1:" + std::to_string(srv.GetPort()) + "/cam): Timeout.\n"), 1);
    // The next attempt comes 10 s later, not sooner, and starts with CSeq 1.
    AdvanceNothingBefore(clock, 10000, [&] { return srv.Connections() == 1; });
    ASSERT_TRUE(stream.m_Recorder.WaitReports(5, kWaitMs)) << srv.Errors();
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}, {4101, -2}, {4102, 0}, {4101, -28}, {4102, 0}}));
    ASSERT_TRUE(srv.WaitDone(kWaitMs));
    EXPECT_EQ(srv.Errors(), "");
    EXPECT_EQ(stream->Stop(), 0);
    EXPECT_EQ(stream->Phase(), CRTSPClient::EPhase::kIdle);
    // The password is in no log line, and no request line carries user information.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
    for (const CScriptRequest& r : srv.Requests())
        EXPECT_EQ(r.m_Url.find('@'), std::string::npos) << r.m_Url;
}

// Each failure reports {4101, error} and {4102, 0}, then a retry 10 s later on
// a new connection. Rows that reach the mark "idle" end by the 20 s data time-out.
TEST(RtspSession, EachFailureIsReportedThenRetried)
{
    const std::string k401 =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: {CSeq}\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    const struct {
        const char* m_Name;
        bool m_User;   // admin with the password in the URL
        int32_t m_Error;
        std::function<void(CServerScript&, const std::string& url)> m_Script;
    } kRows[] = {
        {"basic refused", true, -29,
         [&](auto& s, auto&) {
             s.Accept().Expect("DESCRIBE", ExpectNoHeader("Authorization")).Reply(k401);
             s.Expect("DESCRIBE", ExpectHeader("Authorization", kBasic)).Reply(k401);
         }},
        {"digest refused twice", true, -29,
         [](auto& s, auto& url) {
             Describe(s, kDigestChallenge)
                 .Expect("DESCRIBE", ExpectAll({ExpectCSeq(2), ExpectHeader("Authorization", Digest("DESCRIBE", url))}))
                 .Reply(kDigestChallenge);
         }},
        {"digest without a user", false, -29, [](auto& s, auto&) { Describe(s, kDigestChallenge); }},
        {"a stale nonce on SETUP answered, then refused", true, -29,
         [](auto& s, auto& url) {
             Describe(s, kDigestChallenge)
                 .Expect("DESCRIBE")
                 .Reply(SdpReply(kSdpVideoOnly))
                 .Expect("SETUP", ExpectHeader("Authorization", Digest("SETUP", url + "/trackID=1")))
                 .Reply(kStaleChallenge)
                 .Expect("SETUP", ExpectHeader("Authorization", Digest("SETUP", url + "/trackID=1", "e5f6")))
                 .Reply(kStaleChallenge);
         }},
        {"description not sdp", false, -28,
         [](auto& s, auto&) { Describe(s, OkReply("Content-Type: text/plain\r\nContent-Length: 4\r\n") + "v=0\n"); }},
        {"description without media", false, -28, [](auto& s, auto&) { Describe(s, SdpReply("v=0\r\ns=x\r\n")); }},
        {"description without usable media", false, -28,
         [](auto& s, auto&) { Describe(s, SdpReply("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n")); }},
        {"setup refused", false, -28,
         [](auto& s, auto&) { DescribeAndSetup(s).Reply("RTSP/1.0 461 Unsupported\r\nCSeq: {CSeq}\r\n\r\n"); }},
        {"setup without session", false, -28,
         [](auto& s, auto&) { DescribeAndSetup(s).Reply(OkReply("Transport: " + kTcp01 + "\r\n")); }},
        {"setup answer with channels the connection cannot carry", false, -28,
         [](auto& s, auto&) {
             DescribeAndSetup(s).Reply(SetupReply("77", "RTP/AVP/TCP;unicast;interleaved=300-301")).Expect("TEARDOWN");
         }},
        {"video and audio both refused", false, -28,
         [](auto& s, auto& url) {
             Describe(s, SdpReply(kSdpVideoAudio))
                 .Expect("SETUP", ExpectUrl(url + "/trackID=1"))
                 .Reply("RTSP/1.0 461 Unsupported\r\nCSeq: {CSeq}\r\n\r\n")
                 .Expect("SETUP", ExpectUrl(url + "/trackID=2"))
                 .Reply("RTSP/1.0 453 Not Enough Bandwidth\r\nCSeq: {CSeq}\r\n\r\n");
         }},
        // A session is held: it is torn down before the connection closes.
        {"play refused", false, -28,
         [](auto& s, auto& url) {
             DescribeAndSetup(s)
                 .Reply(SetupReply("77", kTcp01))
                 .Expect("PLAY", ExpectAll({ExpectCSeq(3), ExpectHeader("Session", "77")}))
                 .Reply("RTSP/1.0 500 Internal Server Error\r\nCSeq: {CSeq}\r\n\r\n")
                 .Expect("TEARDOWN", ExpectAll({ExpectCSeq(4), ExpectUrl(url), ExpectHeader("Session", "77")}));
         }},
        {"malformed answer", false, -28, [](auto& s, auto&) { Describe(s, "RTSP/1.0 OK\r\nCSeq: {CSeq}\r\n\r\n"); }},
        {"server closes", false, -28, [](auto& s, auto&) { s.Accept().Expect("DESCRIBE").Close(); }},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.m_Name);
        CTestClock clock;
        CScriptedServer srv;
        const std::string url = srv.Url("/cam");
        row.m_Script(srv.Script(), url);
        srv.Script().ExpectClosed();   // after "server closes" too: nothing more arrives
        CHostStream stream(row.m_User ? srv.UrlWithUser("admin", kUrlPassword, "/cam") : url);
        ASSERT_EQ(stream->Start(), 0);
        if (row.m_Error == -2) {
            ASSERT_TRUE(srv.WaitMark("idle", kWaitMs)) << srv.Errors();
            AdvanceNothingBefore(clock, 20000, [&] { return stream.m_Recorder.Count() == 0; });
        }
        ASSERT_TRUE(stream.m_Recorder.WaitReports(2, kWaitMs)) << srv.Errors();
        ASSERT_TRUE(srv.WaitDone(kWaitMs)) << srv.Errors();
        EXPECT_EQ(srv.Errors(), "");
        EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, row.m_Error}, {4102, 0}}));
        srv.Script().Accept().Expect("DESCRIBE", ExpectCSeq(1));
        clock.Advance(10000);
        ASSERT_TRUE(srv.WaitDone(kWaitMs)) << srv.Errors();
        EXPECT_EQ(srv.Errors(), "");
    }
}

// A refused track leaves the other to play alone, logged; the description
// then names only the stream that plays.
TEST(RtspSession, ARefusedTrackLeavesTheOtherPlaying)
{
    for (const bool bAudioRefused : {true, false}) {
        SCOPED_TRACE(bAudioRefused ? "audio refused" : "video refused");
        CTestClock clock;
        CScriptedServer srv;
        const std::string url = srv.Url("/cam");
        CServerScript& s = Describe(srv.Script(), SdpReply(kSdpVideoAudio)).Expect("SETUP", ExpectUrl(url + "/trackID=1"));
        if (bAudioRefused) s.Reply(SetupReply("5", kTcp01));
        else s.Reply("RTSP/1.0 461 Unsupported Transport\r\nCSeq: {CSeq}\r\n\r\n");
        s.Expect("SETUP", ExpectUrl(url + "/trackID=2"));
        if (bAudioRefused) s.Reply("RTSP/1.0 453 Not Enough Bandwidth\r\nCSeq: {CSeq}\r\n\r\n");
        else s.Reply(SetupReply("5", "RTP/AVP/TCP;unicast;interleaved=2-3"));
        s.Expect("PLAY", ExpectHeader("Session", "5")).Reply(OkReply("Session: 5\r\n")).Drain();
        CRTPLogCapture log;
        CHostStream stream(url);
        ASSERT_EQ(stream->Start(), 0);
        ASSERT_TRUE(stream.m_Recorder.WaitReports(1, kWaitMs)) << srv.Errors();
        EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}}));
        EXPECT_EQ(log.Count("RTSP Client(" + url + "): the " + (bAudioRefused ? "audio stream was refused (453): playing the video" : "video stream was refused (461): playing the audio") + " alone.\n"), 1);
        CJXMediaDesc* pDesc = nullptr;
        ASSERT_EQ(stream->GetMediaDesc(pDesc), 0);
        EXPECT_EQ(pDesc->m_Audio != nullptr, !bAudioRefused);   // the video's part waits for its parameter sets
        pDesc->Release();
        EXPECT_EQ(stream->Stop(), 0);
    }
}

// A DESCRIBE answered with a redirect goes where the Location says: on the same
// connection for the same host and port, else on a new connection without the
// URL's credentials; at most 3 hops; after a failure the retry begins again
// at the stream's own URL.
TEST(RtspSession, RedirectsAreFollowed)
{
    CTestClock clock;
    CScriptedServer first, second;
    const std::string away = second.Url("/moved");
    auto redirect = [](const std::string& code, const std::string& to) {
        return "RTSP/1.0 " + code + "\r\nCSeq: {CSeq}\r\nLocation: " + to + "\r\n\r\n";
    };
    first.Script()
        .Accept()
        .Expect("DESCRIBE", ExpectUrl(first.Url("/cam")))
        .Reply(redirect("302 Found", first.Url("/here")))
        .Expect("DESCRIBE", ExpectAll({ExpectUrl(first.Url("/here")), ExpectCSeq(2)}))
        .Reply(redirect("301 Moved Permanently", away))
        .ExpectClosed()
        .Mark("left")
        .Accept()
        .Expect("DESCRIBE", ExpectAll({ExpectUrl(first.Url("/cam")), ExpectCSeq(1)}))   // the retry
        .Reply(redirect("307 Temporary Redirect", first.Url("/a")))
        .Expect("DESCRIBE", ExpectUrl(first.Url("/a")))
        .Reply(redirect("303 See Other", first.Url("/b")))
        .Expect("DESCRIBE", ExpectUrl(first.Url("/b")))
        .Reply(redirect("302 Found", first.Url("/c")))
        .Expect("DESCRIBE", ExpectUrl(first.Url("/c")))
        .Reply(redirect("302 Found", first.Url("/d")))   // the fourth hop is refused
        .ExpectClosed();
    // The other host challenges: no credentials went with the redirect.
    second.Script()
        .Accept()
        .Expect("DESCRIBE", ExpectAll({ExpectUrl(away), ExpectCSeq(1), ExpectNoHeader("Authorization")}))
        .Reply(kDigestChallenge)
        .ExpectClosed();
    CRTPLogCapture log;
    CHostStream stream(first.UrlWithUser("admin", kUrlPassword, "/cam"));
    ASSERT_EQ(stream->Start(), 0);
    ASSERT_TRUE(stream.m_Recorder.WaitReports(2, kWaitMs)) << first.Errors() << second.Errors();
    ASSERT_TRUE(second.WaitDone(kWaitMs)) << second.Errors();
    EXPECT_EQ(second.Errors(), "");
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, -29}, {4102, 0}}));
    clock.Advance(10000);
    ASSERT_TRUE(first.WaitDone(kWaitMs)) << first.Errors();
    EXPECT_EQ(first.Errors(), "");
    ASSERT_TRUE(stream.m_Recorder.WaitReports(4, kWaitMs));
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, -29}, {4102, 0}, {4101, -28}, {4102, 0}}));
    EXPECT_EQ(log.Count("RTSP Client(rtsp://admin:***@127.0.0.1:" + std::to_string(first.GetPort()) +
                        "/cam): more than 3 redirects.\n"),
              1);
    EXPECT_EQ(stream->Stop(), 0);
}

// A keep-alive answered 454 (or 457): the camera lost the session. The failure
// is reported and a new session starts at once, without the retry delay.
TEST(RtspSession, ALostSessionStartsANewOneAtOnce)
{
    for (const char* pStatus : {"454 Session Not Found", "457 Invalid Range"}) {
        SCOPED_TRACE(pStatus);
        CTestClock clock;
        CScriptedServer srv;
        DescribeAndSetup(srv.Script())
            .Reply(SetupReply("5", kTcp01))
            .Expect("PLAY")
            .Reply(OkReply("Session: 5\r\n"))
            .Expect("SET_PARAMETER")
            .Reply(std::string("RTSP/1.0 ") + pStatus + "\r\nCSeq: {CSeq}\r\n\r\n")
            .Expect("TEARDOWN")
            .ExpectClosed()
            .Accept()
            .Expect("DESCRIBE", ExpectCSeq(1))
            .Mark("again")
            .Drain();
        CHostStream stream(srv.Url("/cam"));
        ASSERT_EQ(stream->Start(), 0);
        ASSERT_TRUE(stream.m_Recorder.WaitReports(1, kWaitMs)) << srv.Errors();
        clock.Advance(10000);   // the keep-alive; the clock stands still after it
        ASSERT_TRUE(srv.WaitMark("again", kWaitMs)) << srv.Errors();
        EXPECT_EQ(srv.Errors(), "");
        EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}, {4101, -28}, {4102, 0}}));
        EXPECT_EQ(stream->Stop(), 0);
    }
}

// A rotated nonce (stale=TRUE) on SETUP, PLAY or a keep-alive is answered once
// with the new challenge, and the session goes on; later requests keep the
// scheme and nonce the server accepted last.
TEST(RtspSession, ChallengesOnLaterRequestsAreAnsweredOnce)
{
    for (const char* pMethod : {"SETUP", "PLAY", "SET_PARAMETER"}) {
        SCOPED_TRACE(pMethod);
        CTestClock clock;
        CScriptedServer srv;
        const std::string url = srv.Url("/cam"), track = url + "/trackID=1";
        const std::string method = pMethod;
        auto nonce = [&](const std::string& m) { return m == method || m == "after" ? "e5f6" : "a1b2c3d4"; };
        CServerScript& s = Describe(srv.Script(), kDigestChallenge).Expect("DESCRIBE").Reply(SdpReply(kSdpVideoOnly));
        s.Expect("SETUP", ExpectHeader("Authorization", Digest("SETUP", track, "a1b2c3d4")));
        if (method == "SETUP") s.Reply(kStaleChallenge).Expect("SETUP", ExpectHeader("Authorization", Digest("SETUP", track, "e5f6")));
        s.Reply(SetupReply("9", kTcp01)).Expect("PLAY", ExpectHeader("Authorization", Digest("PLAY", url, nonce("SETUP"))));
        if (method == "PLAY") s.Reply(kStaleChallenge).Expect("PLAY", ExpectHeader("Authorization", Digest("PLAY", url, "e5f6")));
        s.Reply(OkReply("Session: 9\r\n")).Mark("playing");
        const char* pBefore = method == "SET_PARAMETER" ? "a1b2c3d4" : "e5f6";
        s.Expect("SET_PARAMETER", ExpectHeader("Authorization", Digest("SET_PARAMETER", url, pBefore)));
        if (method == "SET_PARAMETER") {
            s.Reply(kStaleChallenge).Expect("SET_PARAMETER", ExpectHeader("Authorization", Digest("SET_PARAMETER", url, "e5f6")));
        }
        s.Reply(OkReply()).Mark("kept").Drain();
        CHostStream stream(srv.UrlWithUser("admin", kUrlPassword, "/cam"));
        ASSERT_EQ(stream->Start(), 0);
        ASSERT_TRUE(stream.m_Recorder.WaitReports(1, kWaitMs)) << srv.Errors();   // the keep-alive is armed
        clock.Advance(10000);   // the keep-alive, half the default 20 s
        ASSERT_TRUE(srv.WaitMark("kept", kWaitMs)) << srv.Errors();
        EXPECT_EQ(srv.Errors(), "");
        EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}}));
        EXPECT_EQ(stream->Stop(), 0);
    }
}

// One worker while any stream is started; none for a stream never started or
// refused for want of a URL.
TEST(RtspSession, WorkerExistsWhileStreamsAreStarted)
{
    CTestClock clock;
    CScriptedServer srv;
    srv.Script().Accept().Expect("DESCRIBE").Drain();
    CHostStream idle(srv.Url("/idle")), noUrl("");
    EXPECT_EQ(idle->Stop(), 0);
    EXPECT_EQ(noUrl->Start(), JX_ERR_ARG);
    EXPECT_EQ(noUrl.m_Recorder.Reports(), (Reports{{4101, -28}}));
    EXPECT_FALSE(CRTSPSocket::HasWorker());
    {
        CHostStream a(srv.Url("/a")), b("rtsp://127.0.0.1:1/b");   // nothing listens at b: refused, and retried
        ASSERT_EQ(a->Start(), 0);
        ASSERT_EQ(b->Start(), 0);
        EXPECT_EQ(CRTSPSocket::s_RTSPCount, 2);
        ASSERT_TRUE(b.m_Recorder.WaitReports(1, kWaitMs));
        AdvanceNothingBefore(clock, 10000, [&] { return b.m_Recorder.Count() == 1; });
        ASSERT_TRUE(b.m_Recorder.WaitReports(2, kWaitMs));
        EXPECT_EQ(b.m_Recorder.Reports(), (Reports{{4101, -28}, {4101, -28}}));
        EXPECT_EQ(a->Stop(), 0);
        EXPECT_TRUE(CRTSPSocket::HasWorker());
        EXPECT_EQ(b->Stop(), 0);
        EXPECT_FALSE(CRTSPSocket::HasWorker());
        EXPECT_EQ(CRTSPSocket::s_RTSPCount, 0);
        ASSERT_EQ(a->Start(), 0);   // a new worker for a new start
        EXPECT_TRUE(CRTSPSocket::HasWorker());
    }
    EXPECT_FALSE(CRTSPSocket::HasWorker());   // Release stopped it
}

// Passes on the test's thread: the hint a pass leaves is the time to the
// stream's nearest timer (here the data time-out armed at the connect), never
// more than the hint given.
TEST(RtspSession, WaitHintIsTheNearestTimer)
{
    constexpr unsigned int kGiven = 100;
    constexpr uint32_t kBeforeTimeout = 30;
    CTestClock clock;
    CScriptedServer srv;
    srv.Script().Accept().Expect("DESCRIBE").Reply(SdpReply(kSdpVideoOnly)).Expect("SETUP").Drain();
    CRTSPClient client;
    client.Open(srv.Url("/cam").c_str());
    ASSERT_EQ(client.PrepareSession(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (int nAfterSetup = 0; nAfterSetup < 3 && std::chrono::steady_clock::now() < end;) {
        unsigned int nWait = kGiven;
        client.OnWork(nullptr, 0, nWait);
        EXPECT_EQ(nWait, kGiven);
        if (srv.StepsDone() >= 4) ++nAfterSetup;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(srv.StepsDone(), 4u) << srv.Errors();
    ASSERT_NE(client.m_Video, nullptr);
    clock.Advance(CRTSPClient::kStartDataTimeoutMs - kBeforeTimeout);
    unsigned int nWait = kGiven;
    client.OnWork(nullptr, 0, nWait);
    EXPECT_EQ(nWait, kBeforeTimeout);
    nWait = 3;
    client.OnWork(nullptr, 0, nWait);
    EXPECT_EQ(nWait, 3u);
    client.OnStop();
}

// A Stop from the playing report: no TEARDOWN, the worker ends on the host's
// next Stop (not on its own thread), no retry follows, and Start works again.
TEST(RtspSession, StopFromTheStateReportCallback)
{
    CTestClock clock;
    CScriptedServer srv;
    DescribeAndSetup(srv.Script()).Reply(SetupReply("5", kTcp01)).Expect("PLAY").Reply(OkReply()).ExpectClosed();
    CHostStream stream(srv.Url("/cam"));
    std::atomic<int> nStops{0};
    CRTSPClient* pClient = stream.m_Client;
    stream.SetAction([&](const CReport& r) {
        if (r == CReport{4101, 0}) nStops += pClient->Stop() == 0 ? 1 : 100;
    });
    ASSERT_EQ(stream->Start(), 0);
    ASSERT_TRUE(srv.WaitDone(kWaitMs)) << srv.Errors();
    EXPECT_EQ(srv.Errors(), "");
    EXPECT_EQ(nStops.load(), 1);
    EXPECT_TRUE(CRTSPSocket::HasWorker());
    EXPECT_EQ(stream->Stop(), 0);
    EXPECT_FALSE(CRTSPSocket::HasWorker());
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}}));
    clock.Advance(30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(srv.Connections(), 1);
    srv.Script().Accept().Expect("DESCRIBE", ExpectCSeq(1));
    stream.SetAction(nullptr);
    ASSERT_EQ(stream->Start(), 0);
    ASSERT_TRUE(srv.WaitDone(kWaitMs)) << srv.Errors();
}

// A Stop inside a frame callback ends delivery at once and the session's data
// after the pass; a Release there deletes the stream only after the pass.
TEST(RtspSession, StopOrReleaseFromAFrameCallback)
{
    for (const bool bRelease : {false, true}) {
        SCOPED_TRACE(bRelease ? "release" : "stop");
        CTestClock clock;
        CScriptedServer srv;
        PlayAndStream(srv.Script().Accept(), 5);
        std::atomic<int> nDeleted{0}, nFrames{0};
        CHostStream stream(srv.Url("/cam"), true, new CCountedClient(nDeleted));
        CRTSPClient* pClient = stream.m_Client;
        stream.SetAction([&](const CReport& r) {
            if (r.m_Code != 2106 || ++nFrames != 1) return;
            if (!bRelease) {
                pClient->Stop();
                return;
            }
            EXPECT_EQ(pClient->Release(), 0);
            EXPECT_EQ(nDeleted.load(), 0);   // not under the running call
        });
        if (bRelease) stream.m_Client = nullptr;
        ASSERT_EQ(pClient->Start(), 0);
        ASSERT_TRUE(srv.WaitDone(kWaitMs)) << srv.Errors();   // the stream step ends when the client closes
        EXPECT_EQ(srv.Errors(), "");
        if (bRelease) {
            ASSERT_TRUE(WaitFor([&] { return nDeleted.load() == 1; }, kWaitMs));
            EXPECT_EQ(nFrames.load(), 1);
            EXPECT_EQ(JXRTSPInvalidate(), 0);   // the module's end takes down the worker left behind
            EXPECT_FALSE(CRTSPSocket::HasWorker());
            continue;
        }
        EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}}));
        EXPECT_TRUE(WaitFor(
            [&] {
                CPacket* pFrame = nullptr;
                const int nRet = pClient->GetLastIFrame(pFrame);
                if (pFrame != nullptr) pFrame->Release();
                return nRet == JX_ERR_STATE;
            },
            kWaitMs));
        EXPECT_EQ(nFrames.load(), 1);   // nothing after the stop
    }
}

TEST(RtspSession, CallbackStopsAndReleasesAnotherStream)
{
    CTestClock clock;
    CScriptedServer srvA, srvB;
    PlayAndStream(srvA.Script().Accept(), 5);
    srvB.Script().Accept().Expect("DESCRIBE").Mark("b").Drain();
    std::atomic<int> nDeleted{0}, nFrames{0};
    CCountedClient* pB = new CCountedClient(nDeleted);
    pB->Open(srvB.Url("/b").c_str());
    ASSERT_EQ(pB->Start(), 0);
    ASSERT_TRUE(srvB.WaitMark("b", kWaitMs));
    CHostStream a(srvA.Url("/a"), true);
    a.SetAction([&](const CReport& r) {
        if (r.m_Code != 2106 || ++nFrames != 1) return;
        EXPECT_EQ(pB->Release(), 0);   // B is not running: deleted at once
        EXPECT_EQ(nDeleted.load(), 1);
    });
    ASSERT_EQ(a->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return nFrames.load() >= 3; }, kWaitMs));   // A goes on
    EXPECT_EQ(nDeleted.load(), 1);
    EXPECT_EQ(CRTSPSocket::s_RTSPCount, 1);
}

// Frames hold the session open, 10 s from each; an answer nobody asked for and
// a request from the server, sent in pieces, are no failure; while it runs, a
// second Start and a new URL are refused.
TEST(RtspSession, FramesHoldTheSessionOpenUntilTheyStop)
{
    CTestClock clock;
    CScriptedServer srv;
    CTestRTP rtp;
    DescribeAndSetup(srv.Script())
        .Reply(SetupReply("5;timeout=120", kTcp01))
        .Expect("PLAY")
        .Reply(OkReply())
        .Send("RTSP/1.0 200 OK\r\nCSeq: 42\r\n\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 7, 5)
        .Expect("RTSP/1.0", ExpectAll({ExpectCSeq(1), ExpectHeader("Session", "5")}));
    for (int i = 1; i <= 3; ++i)
        srv.Script().Gate("frame" + std::to_string(i)).Send(InterleavedFrame(0, rtp.Next("Kframe")));
    srv.Script().Expect("TEARDOWN").ExpectClosed();
    CRTPLogCapture log;
    CHostStream stream(srv.Url("/cam"), true);
    ASSERT_EQ(stream->Start(), 0);
    ASSERT_TRUE(stream.m_Recorder.WaitReports(1, kWaitMs)) << srv.Errors();
    EXPECT_EQ(stream->Start(), JX_ERR_STATE);
    EXPECT_EQ(stream->Open("rtsp://127.0.0.1:9/other"), JX_ERR_STATE);
    EXPECT_STREQ(stream->GetUrl().m_Path, "/cam");
    for (int i = 1; i <= 3; ++i) {   // 27 s in all, never 10 s without a frame
        clock.Advance(9000);
        srv.OpenGate("frame" + std::to_string(i));
        ASSERT_TRUE(WaitFor([&] { return stream.m_Recorder.Frames() == i; }, kWaitMs)) << srv.Errors();
    }
    EXPECT_EQ(log.CountContaining("State Error"), 1);
    AdvanceNothingBefore(clock, 10000, [&] { return stream.m_Recorder.Count() == 2; });
    ASSERT_TRUE(stream.m_Recorder.WaitReports(4, kWaitMs)) << srv.Errors();
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}, {4101, -28}, {4101, -2}, {4102, 0}}));
    ASSERT_TRUE(srv.WaitDone(kWaitMs));
    EXPECT_EQ(srv.Errors(), "");
}
