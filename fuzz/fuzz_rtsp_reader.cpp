// Fuzz target: the client's receive walk over the control connection, fed
// arbitrary byte streams without a socket. The client starts with DESCRIBE
// pending, so well-formed answers lead it through SDP, SETUP and PLAY, and
// interleaved frames reach its media streams. A failure ends the session as
// the worker would (OnStop) and a new one starts.
// Input: one byte of piece size, then the byte stream.
#include "rtpsocket.h"
#include "rtspclient.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool bCondition)
{
    if (!bCondition) abort();
}

void DropLog(const char*, void*) {}

void StartSession(CRTSPClient& client)
{
    client.m_Authen.SetUser("user", "pass");
    Check(client.SendDescribe() == 0);
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    JXSetLogSink(&DropLog, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1) return 0;
    const int32_t nPiece = int32_t(pData[0]) * 4 + 1;
    const char* pText = reinterpret_cast<const char*>(pData + 1);
    const int32_t nText = static_cast<int32_t>(nSize - 1);

    CRTSPClient client;
    client.m_RecvCapacity = 16384;   // small, so a full buffer is reachable
    client.Open("rtsp://user:pass@127.0.0.1:554/cam");
    Check(client.PrepareSession() == 0);
    StartSession(client);
    for (int32_t nPos = 0; nPos < nText;) {
        const int32_t nTake = nText - nPos < nPiece ? nText - nPos : nPiece;
        const int32_t nRet = client.OnRecvBytes(pText + nPos, nTake);
        CJXString& in = client.GetRecvBuf();
        Check(in.m_Length >= 0 && in.m_Length <= in.m_Size);
        if (nRet < 0) {
            client.OnStop();
            Check(client.m_Video == nullptr && client.m_Audio == nullptr && client.m_Session == nullptr);
            StartSession(client);
            nPos += nTake;
            continue;
        }
        Check(nRet <= nTake);
        nPos += nRet > 0 ? nRet : nTake;
        const uint16_t nPending = client.m_Pending;
        Check(nPending == 0 || nPending == 2 || nPending == 3 || nPending == 4 || nPending == 8);
        if (nPending == 0 && client.m_Session != nullptr) client.SendKeepAlive();
    }
    client.OnStop();
    return 0;
}
