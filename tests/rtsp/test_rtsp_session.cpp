// Whole RTSP sessions against the scripted server on 127.0.0.1: the dialogue
// byte for byte, the failures with their reports, keep-alive, data time-out,
// retry, and stopping or releasing a stream from the host and from inside a
// subscriber's callback. Timers run on the test clock.
#include "jxrtsp.h"
#include "rtsp_test_util.h"

#include <atomic>
#include <string>

namespace {

constexpr int32_t kWaitMs = 3000;
const char kUserAgentLine[] = "User-Agent: RTSPClient/1.0\r\n\r\n";
// The password as the URL carries it, percent-encoded, and as it is used.
const char kUrlPassword[] = "s3cr%40t";
const char kPassword[] = "s3cr@t";
const char kBasic[] = "Basic YWRtaW46czNjckB0";   // admin:s3cr@t

std::string Md5(const std::string& text)
{
    char out[33];
    JXMD5Data(text.data(), int32_t(text.size()), out);
    return out;
}

// The Digest value (RFC 2069 form) the client must send.
std::string Digest(const std::string& method, const std::string& uri)
{
    const std::string ha1 = Md5(std::string("admin:IP Camera(21388):") + kPassword);
    const std::string response = Md5(ha1 + ":a1b2c3d4:" + Md5(method + ":" + uri));
    return "Digest username=\"admin\", realm=\"IP Camera(21388)\", nonce=\"a1b2c3d4\", uri=\"" + uri +
           "\", response=\"" + response + "\"";
}

const char kDigestChallenge[] = "RTSP/1.0 401 Unauthorized\r\nCSeq: {CSeq}\r\n"
                                "WWW-Authenticate: Digest realm=\"IP Camera(21388)\", nonce=\"a1b2c3d4\"\r\n\r\n";

// A stream object as the host holds it, with a subscriber.
class CHostStream {
public:
    explicit CHostStream(const std::string& url) : m_Client(new CRTSPClient())
    {
        m_Recorder.Subscribe(m_Client);
        m_Client->Open(url.c_str());
    }
    ~CHostStream()
    {
        if (m_Client != nullptr) m_Client->Release();
    }
    CRTSPClient* operator->() { return m_Client; }
    CRTSPClient* m_Client;
    CStateRecorder m_Recorder;
};

typedef std::vector<CReport> Reports;

}   // namespace

TEST(RtspSession, WholeDialogueByteForByte)
{
    CTestClock clock;
    CScriptedServer srv;
    const std::string url = srv.Url("/cam");
    const std::string basic = std::string("Authorization: ") + kBasic + "\r\n";
    CTestRTP rtp;
    srv.Script()
        .Accept()
        .ExpectExact("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n" + basic + kUserAgentLine)
        .Reply(kDigestChallenge)
        .ExpectExact("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\nAuthorization: " +
                     Digest("DESCRIBE", url) + "\r\n" + kUserAgentLine)
        .Reply(SdpReply(kSdpVideoAudio))
        .ExpectExact("SETUP " + url +
                     "/trackID=1 RTSP/1.0\r\nCSeq: 3\r\n"
                     "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nAuthorization: " +
                     Digest("SETUP", url + "/trackID=1") + "\r\n" + kUserAgentLine)
        .Reply(SetupReply("12345678", "RTP/AVP/TCP;unicast;interleaved=0-1"))
        .ExpectExact("SETUP " + url +
                     "/trackID=2 RTSP/1.0\r\nCSeq: 4\r\nSession: 12345678\r\n"
                     "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nAuthorization: " +
                     Digest("SETUP", url + "/trackID=2") + "\r\n" + kUserAgentLine)
        .Reply(SetupReply("12345678", "RTP/AVP/TCP;unicast;interleaved=2-3"))
        .ExpectExact("PLAY " + url + " RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678\r\nAuthorization: " +
                     Digest("PLAY", url) + "\r\n" + kUserAgentLine)
        .Reply(OkReply("Session: 12345678\r\n"))
        .Send(InterleavedFrame(0, rtp.Next("\x65"
                                           "idr")))
        .Mark("playing")
        .ExpectExact("SET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 6\r\nSession: 12345678\r\nAuthorization: " +
                     Digest("SET_PARAMETER", url) + "\r\n" + kUserAgentLine)
        .Reply(OkReply())
        .ExpectExact("TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 7\r\nSession: 12345678\r\nAuthorization: " +
                     Digest("TEARDOWN", url) + "\r\n" + kUserAgentLine)
        .ExpectClosed()
        .Mark("closed")
        .Accept()
        .ExpectExact("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n" + basic + kUserAgentLine)
        .Reply("RTSP/1.0 404 Not Found\r\nCSeq: {CSeq}\r\n\r\n")
        .ExpectClosed();

    CRTPLogCapture log;
    CHostStream stream(srv.UrlWithUser("admin", kUrlPassword, "/cam"));
    ASSERT_EQ(stream->Start(), 0);
    ASSERT_TRUE(stream.m_Recorder.WaitReports(1, kWaitMs)) << srv.Errors();
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}}));
    ASSERT_TRUE(srv.WaitMark("playing", kWaitMs)) << srv.Errors();

    // Keep-alive at half the session time-out: no time-out was named, so 20 s.
    const size_t nRequests = srv.Requests().size();
    clock.Advance(9999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(srv.Requests().size(), nRequests);
    clock.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return srv.Requests().size() == nRequests + 1; }, kWaitMs)) << srv.Errors();

    // No frame reached a subscriber: 20 s after PLAY the session ends, with
    // TEARDOWN, and a report of each kind.
    clock.Advance(10000);
    ASSERT_TRUE(stream.m_Recorder.WaitReports(3, kWaitMs)) << srv.Errors();
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}, {4101, -2}, {4102, 0}}));
    ASSERT_TRUE(srv.WaitMark("closed", kWaitMs)) << srv.Errors();
    EXPECT_EQ(
        log.Count("RTSP Client(rtsp://admin:***@127.0.0.1:" + std::to_string(srv.GetPort()) + "/cam): Timeout.\n"), 1);

    // The next attempt comes 10 s later, not sooner, and starts with CSeq 1.
    clock.Advance(9999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(srv.Connections(), 1);
    clock.Advance(1);
    ASSERT_TRUE(stream.m_Recorder.WaitReports(5, kWaitMs)) << srv.Errors();
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}, {4101, -2}, {4102, 0}, {4101, -28}, {4102, 0}}));
    ASSERT_TRUE(srv.WaitDone(kWaitMs));
    EXPECT_EQ(srv.Errors(), "");
    EXPECT_EQ(stream->Stop(), 0);
    // The password is in no log line, and no request line carries user information.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
    for (const CScriptRequest& r : srv.Requests())
        EXPECT_EQ(r.m_Url.find('@'), std::string::npos) << r.m_Url;
}

// ---------------------------------------------------------------------------
// Each failure, with the reports in order

namespace {

struct CFailureCase {
    const char* m_Name;
    const char* m_User;   // null: no credentials in the URL
    std::function<void(CServerScript&, const std::string& url)> m_Script;
    bool m_WaitForTimeout;   // advance the clock 20 s after the mark "idle"
    Reports m_Reports;
};

void Describe(CServerScript& s, const std::string& reply)
{
    s.Accept().Expect("DESCRIBE", ExpectCSeq(1)).Reply(reply);
}

void DescribeAndSetup(CServerScript& s)
{
    Describe(s, SdpReply(kSdpVideoOnly));
    s.Expect("SETUP", ExpectCSeq(2));
}

const CFailureCase kFailures[] = {
    {"basic refused",
     "admin",
     [](CServerScript& s, const std::string&) {
         s.Accept().Expect("DESCRIBE", ExpectHeader("Authorization", kBasic));
         s.Reply("RTSP/1.0 401 Unauthorized\r\nCSeq: {CSeq}\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n");
         s.ExpectClosed();
     },
     false,
     {{4101, -29}, {4102, 0}}},
    {"digest refused twice",
     "admin",
     [](CServerScript& s, const std::string& url) {
         Describe(s, kDigestChallenge);
         s.Expect("DESCRIBE", ExpectAll({ExpectCSeq(2), ExpectHeader("Authorization", Digest("DESCRIBE", url))}));
         s.Reply(kDigestChallenge).ExpectClosed();
     },
     false,
     {{4101, -29}, {4102, 0}}},
    {"digest without a user",
     nullptr,
     [](CServerScript& s, const std::string&) {
         Describe(s, kDigestChallenge);
         s.Expect("DESCRIBE", ExpectAll({ExpectCSeq(2), ExpectNoHeader("Authorization")}));
         s.Reply(kDigestChallenge).ExpectClosed();
     },
     false,
     {{4101, -29}, {4102, 0}}},
    {"description not sdp",
     nullptr,
     [](CServerScript& s, const std::string&) {
         Describe(s, "RTSP/1.0 200 OK\r\nCSeq: {CSeq}\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nv=0\n");
         s.ExpectClosed();
     },
     false,
     {{4101, -28}, {4102, 0}}},
    {"description without media",
     nullptr,
     [](CServerScript& s, const std::string&) {
         Describe(s, SdpReply("v=0\r\ns=x\r\n"));
         s.ExpectClosed();
     },
     false,
     {{4101, -28}, {4102, 0}}},
    {"description without usable media",
     nullptr,
     [](CServerScript& s, const std::string&) {
         Describe(s, SdpReply("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n"));
         s.Mark("idle").ExpectClosed();
     },
     true,
     {{4101, -2}, {4102, 0}}},
    {"setup refused",
     nullptr,
     [](CServerScript& s, const std::string&) {
         DescribeAndSetup(s);
         s.Reply("RTSP/1.0 461 Unsupported Transport\r\nCSeq: {CSeq}\r\n\r\n").ExpectClosed();
     },
     false,
     {{4101, -28}, {4102, 0}}},
    {"setup without session",
     nullptr,
     [](CServerScript& s, const std::string&) {
         DescribeAndSetup(s);
         s.Reply(OkReply("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")).Mark("idle").ExpectClosed();
     },
     true,
     {{4101, -2}, {4102, 0}}},
    {"play refused",
     nullptr,
     [](CServerScript& s, const std::string& url) {
         DescribeAndSetup(s);
         s.Reply(SetupReply("77", "RTP/AVP/TCP;unicast;interleaved=0-1"));
         s.Expect("PLAY", ExpectAll({ExpectCSeq(3), ExpectHeader("Session", "77")}));
         s.Reply("RTSP/1.0 500 Internal Server Error\r\nCSeq: {CSeq}\r\n\r\n");
         // A session is held: it is torn down before the connection closes.
         s.Expect("TEARDOWN", ExpectAll({ExpectCSeq(4), ExpectUrl(url), ExpectHeader("Session", "77")}));
         s.ExpectClosed();
     },
     false,
     {{4101, -28}, {4102, 0}}},
    {"malformed answer",
     nullptr,
     [](CServerScript& s, const std::string&) {
         Describe(s, "RTSP/1.0 OK\r\nCSeq: {CSeq}\r\n\r\n");
         s.ExpectClosed();
     },
     false,
     {{4101, -28}, {4102, 0}}},
    {"server closes",
     nullptr,
     [](CServerScript& s, const std::string&) { s.Accept().Expect("DESCRIBE").Close(); },
     false,
     {{4101, -28}, {4102, 0}}},
};

}   // namespace

TEST(RtspSession, EachFailureIsReportedThenRetried)
{
    for (const CFailureCase& c : kFailures) {
        SCOPED_TRACE(c.m_Name);
        CTestClock clock;
        CScriptedServer srv;
        const std::string url = srv.Url("/cam");
        c.m_Script(srv.Script(), url);
        CHostStream stream(c.m_User ? srv.UrlWithUser(c.m_User, kUrlPassword, "/cam") : url);
        ASSERT_EQ(stream->Start(), 0);
        if (c.m_WaitForTimeout) {
            ASSERT_TRUE(srv.WaitMark("idle", kWaitMs)) << srv.Errors();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));   // let the answer be read
            EXPECT_EQ(stream.m_Recorder.Count(), 0u);
            clock.Advance(19999);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(stream.m_Recorder.Count(), 0u);
            clock.Advance(1);
        }
        ASSERT_TRUE(stream.m_Recorder.WaitReports(c.m_Reports.size(), kWaitMs)) << srv.Errors();
        ASSERT_TRUE(srv.WaitDone(kWaitMs)) << srv.Errors();
        EXPECT_EQ(srv.Errors(), "");
        EXPECT_EQ(stream.m_Recorder.Reports(), c.m_Reports);
        // Retried 10 s later, on a new connection.
        srv.Script().Accept().Expect("DESCRIBE", ExpectCSeq(1));
        clock.Advance(10000);
        ASSERT_TRUE(srv.WaitDone(kWaitMs)) << srv.Errors();
        EXPECT_EQ(srv.Errors(), "");
    }
}

TEST(RtspSession, UnsolicitedAnswerWhilePlayingIsNoFailure)
{
    CTestClock clock;
    CScriptedServer srv;
    CTestRTP rtp;
    DescribeAndSetup(srv.Script());
    srv.Script()
        .Reply(SetupReply("5", "RTP/AVP/TCP;unicast;interleaved=0-1"))
        .Expect("PLAY")
        .Reply(OkReply())
        .Send("RTSP/1.0 200 OK\r\nCSeq: 42\r\n\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 7, 5)
        .Send(InterleavedFrame(0, rtp.Next("\x65"
                                           "x")))
        .Mark("sent")
        .ExpectExact("RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 5\r\n" + std::string(kUserAgentLine))
        .Mark("answered")
        .ExpectClosed();
    CRTPLogCapture log;
    CHostStream stream(srv.Url("/cam"));
    ASSERT_EQ(stream->Start(), 0);
    ASSERT_TRUE(srv.WaitMark("sent", kWaitMs)) << srv.Errors();
    ASSERT_TRUE(srv.WaitMark("answered", kWaitMs)) << srv.Errors();
    EXPECT_EQ(log.CountContaining("Answering a request from the server (OPTIONS)"), 1);
    EXPECT_EQ(log.CountContaining("State Error"), 1);
    // While it runs, a second Start and a new URL are refused.
    EXPECT_EQ(stream->Start(), JX_ERR_STATE);
    EXPECT_EQ(stream->Open("rtsp://127.0.0.1:9/other"), JX_ERR_STATE);
    EXPECT_STREQ(stream->GetUrl().m_Path, "/cam");
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}, {4101, -28}}));
    // The host's Stop closes without TEARDOWN and sends no report; a second one is harmless.
    EXPECT_EQ(stream->Stop(), 0);
    ASSERT_TRUE(srv.WaitDone(kWaitMs));
    EXPECT_EQ(srv.Errors(), "");
    EXPECT_EQ(stream->Stop(), 0);
    EXPECT_EQ(stream.m_Recorder.Count(), 2u);
}

// ---------------------------------------------------------------------------
// Host operations

TEST(RtspSession, WorkerExistsWhileStreamsAreStarted)
{
    CTestClock clock;
    CScriptedServer srv;
    srv.Script().Accept().Expect("DESCRIBE").Drain();
    CHostStream idle(srv.Url("/idle"));
    EXPECT_EQ(idle->Stop(), 0);   // never started: the worker is not touched
    EXPECT_FALSE(CRTSPSocket::HasWorker());
    CHostStream noUrl("");
    EXPECT_EQ(noUrl->Start(), JX_ERR_ARG);   // refused and reported, no worker started
    EXPECT_EQ(noUrl.m_Recorder.Reports(), (Reports{{4101, -28}}));
    EXPECT_FALSE(CRTSPSocket::HasWorker());
    EXPECT_EQ(CRTSPSocket::s_RTSPCount, 0);
    {
        CHostStream a(srv.Url("/a"));
        CHostStream b("rtsp://127.0.0.1:1/b");   // nothing listens: refused
        ASSERT_EQ(a->Start(), 0);
        EXPECT_TRUE(CRTSPSocket::HasWorker());
        ASSERT_EQ(b->Start(), 0);
        EXPECT_EQ(CRTSPSocket::s_RTSPCount, 2);
        // A refused connection is reported, and again at each retry 10 s later.
        ASSERT_TRUE(b.m_Recorder.WaitReports(1, kWaitMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(b.m_Recorder.Count(), 1u);   // no retry before the clock moves
        clock.Advance(10000);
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

TEST(RtspSession, WaitHintIsCappedOnIdlePasses)
{
    CTestClock clock;
    CScriptedServer srv;
    // A media stream without datagram sockets makes no pass busy either.
    srv.Script().Accept().Expect("DESCRIBE").Reply(SdpReply(kSdpVideoOnly)).Expect("SETUP").Drain();
    CRTSPClient client;
    client.Open(srv.Url("/cam").c_str());
    ASSERT_EQ(client.PrepareSession(), 0);
    // Passes run here on the test's thread: the stream is not on the worker.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (int nAfterSetup = 0; nAfterSetup < 3 && std::chrono::steady_clock::now() < end;) {
        unsigned int nWait = 100;
        client.OnWork(nullptr, 0, nWait);
        EXPECT_EQ(nWait, 5u);
        if (srv.StepsDone() >= 4) ++nAfterSetup;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(srv.StepsDone(), 4u) << srv.Errors();
    ASSERT_NE(client.m_Video, nullptr);
    unsigned int nWait = 3;
    client.OnWork(nullptr, 0, nWait);
    EXPECT_EQ(nWait, 3u);
    client.OnStop();
}

// ---------------------------------------------------------------------------
// Stop and Release from inside a subscriber's callback

namespace {

// A client that counts its deletions.
class CCountedClient : public CRTSPClient {
public:
    explicit CCountedClient(std::atomic<int>& deleted) : m_Deleted(deleted) {}
    ~CCountedClient() override { ++m_Deleted; }
    std::atomic<int>& m_Deleted;
};

// Plays and then sends frames every 5 ms until the client goes.
void PlayAndStream(CServerScript& s, CTestRTP& rtp)
{
    DescribeAndSetup(s);
    s.Reply(SetupReply("5", "RTP/AVP/TCP;unicast;interleaved=0-1")).Expect("PLAY").Reply(OkReply());
    s.Stream(InterleavedFrame(0, rtp.Next("Kframe")), 5);
}

// Gives the stream a stand-in depacketizer once it plays (on the worker,
// inside the state report), so that frames reach the subscribers.
void AddStubMediaOnPlay(CRTSPClient* pClient, const CReport& report)
{
    if (report.m_Code == 4101 && report.m_Error == 0 && pClient->m_Video && !pClient->m_Video->m_Media) {
        pClient->m_Video->m_Media = new CStubMedia(pClient->m_Video);
    }
}

}   // namespace

TEST(RtspSession, StopFromTheStateReportCallback)
{
    CTestClock clock;
    CScriptedServer srv;
    DescribeAndSetup(srv.Script());
    srv.Script().Reply(SetupReply("5", "RTP/AVP/TCP;unicast;interleaved=0-1")).Expect("PLAY").Reply(OkReply());
    srv.Script().ExpectClosed();   // no TEARDOWN: the stop comes from the host side
    CHostStream stream(srv.Url("/cam"));
    std::atomic<int> nStops{0};
    CRTSPClient* pClient = stream.m_Client;
    stream.m_Recorder.SetAction([&](const CReport& r) {
        if (r.m_Code == 4101 && r.m_Error == 0) nStops += pClient->Stop() == 0 ? 1 : 100;
    });
    ASSERT_EQ(stream->Start(), 0);
    ASSERT_TRUE(srv.WaitDone(kWaitMs)) << srv.Errors();
    EXPECT_EQ(srv.Errors(), "");
    EXPECT_EQ(nStops.load(), 1);
    // The worker's own thread does not end the worker; the host's next Stop does.
    EXPECT_TRUE(CRTSPSocket::HasWorker());
    EXPECT_EQ(stream->Stop(), 0);
    EXPECT_FALSE(CRTSPSocket::HasWorker());
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}}));
    // Stopped for good: time passing brings no retry.
    clock.Advance(30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(srv.Connections(), 1);
    // And it can be started again from the host.
    srv.Script().Accept().Expect("DESCRIBE", ExpectCSeq(1));
    stream.m_Recorder.SetAction(nullptr);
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
        CTestRTP rtp;
        PlayAndStream(srv.Script(), rtp);
        std::atomic<int> nDeleted{0};
        CCountedClient* pClient = new CCountedClient(nDeleted);
        CStateRecorder recorder;
        recorder.Subscribe(pClient);
        pClient->Open(srv.Url("/cam").c_str());
        std::atomic<int> nFrames{0};
        recorder.SetAction([&](const CReport& r) {
            AddStubMediaOnPlay(pClient, r);
            if (r.m_Code != 2106 || ++nFrames != 1) return;
            if (!bRelease) {
                pClient->Stop();
                return;
            }
            EXPECT_EQ(pClient->Release(), 0);
            EXPECT_EQ(nDeleted.load(), 0);   // not under the running call
        });
        ASSERT_EQ(pClient->Start(), 0);
        ASSERT_TRUE(srv.WaitDone(kWaitMs)) << srv.Errors();   // the stream step ends when the client closes
        EXPECT_EQ(srv.Errors(), "");
        if (bRelease) {
            ASSERT_TRUE(WaitUntil([&] { return nDeleted.load() == 1; }, kWaitMs));
            EXPECT_EQ(nFrames.load(), 1);
            // The module's end takes down the worker the released stream left.
            EXPECT_EQ(JXRTSPInvalidate(), 0);
            EXPECT_FALSE(CRTSPSocket::HasWorker());
            continue;
        }
        EXPECT_EQ(recorder.Reports(), (Reports{{4101, 0}}));
        EXPECT_TRUE(WaitUntil(
            [&] {
                CPacket* pFrame = nullptr;
                const int nRet = pClient->GetLastIFrame(pFrame);
                if (pFrame != nullptr) pFrame->Release();
                return nRet == JX_ERR_STATE;
            },
            kWaitMs));
        EXPECT_EQ(nFrames.load(), 1);   // nothing after the stop
        EXPECT_EQ(pClient->Release(), 0);
    }
}

TEST(RtspSession, CallbackStopsAndReleasesAnotherStream)
{
    CTestClock clock;
    CScriptedServer srvA;
    CScriptedServer srvB;
    CTestRTP rtp;
    PlayAndStream(srvA.Script(), rtp);
    srvB.Script().Accept().Expect("DESCRIBE").Mark("b").Drain();
    std::atomic<int> nDeleted{0};
    CCountedClient* pB = new CCountedClient(nDeleted);
    pB->Open(srvB.Url("/b").c_str());
    ASSERT_EQ(pB->Start(), 0);
    ASSERT_TRUE(srvB.WaitMark("b", kWaitMs));

    CHostStream a(srvA.Url("/a"));
    CRTSPClient* pA = a.m_Client;
    std::atomic<int> nFrames{0};
    a.m_Recorder.SetAction([&](const CReport& r) {
        AddStubMediaOnPlay(pA, r);
        if (r.m_Code == 2106 && ++nFrames == 1) {
            EXPECT_EQ(pB->Release(), 0);   // B is not running: deleted at once
            EXPECT_EQ(nDeleted.load(), 1);
        }
    });
    ASSERT_EQ(a->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return nFrames.load() >= 3; }, kWaitMs));   // A goes on
    EXPECT_EQ(nDeleted.load(), 1);
    EXPECT_EQ(CRTSPSocket::s_RTSPCount, 1);
    EXPECT_EQ(a->Stop(), 0);
}

TEST(RtspSession, FramesHoldTheSessionOpenUntilTheyStop)
{
    CTestClock clock;
    CScriptedServer srv;
    CTestRTP rtp;
    DescribeAndSetup(srv.Script());
    srv.Script()
        .Reply(SetupReply("5;timeout=120", "RTP/AVP/TCP;unicast;interleaved=0-1"))
        .Expect("PLAY")
        .Reply(OkReply());
    for (int i = 1; i <= 3; ++i) {
        srv.Script().Gate("frame" + std::to_string(i)).Send(InterleavedFrame(0, rtp.Next("Kframe")));
    }
    srv.Script().Expect("TEARDOWN").ExpectClosed();
    CHostStream stream(srv.Url("/cam"));
    CRTSPClient* pClient = stream.m_Client;
    stream.m_Recorder.SetAction([pClient](const CReport& r) { AddStubMediaOnPlay(pClient, r); });
    ASSERT_EQ(stream->Start(), 0);
    ASSERT_TRUE(stream.m_Recorder.WaitReports(1, kWaitMs)) << srv.Errors();
    // 27 s in all, never 10 s without a frame: the session holds.
    for (int i = 1; i <= 3; ++i) {
        clock.Advance(9000);
        srv.OpenGate("frame" + std::to_string(i));
        ASSERT_TRUE(WaitUntil([&] { return stream.m_Recorder.Frames() == i; }, kWaitMs)) << srv.Errors();
    }
    clock.Advance(9999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}}));
    clock.Advance(1);
    ASSERT_TRUE(stream.m_Recorder.WaitReports(3, kWaitMs)) << srv.Errors();
    EXPECT_EQ(stream.m_Recorder.Reports(), (Reports{{4101, 0}, {4101, -2}, {4102, 0}}));
    ASSERT_TRUE(srv.WaitDone(kWaitMs));
    EXPECT_EQ(srv.Errors(), "");
}
