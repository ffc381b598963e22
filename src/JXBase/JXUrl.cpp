// URL record: scheme://user:password@host:port/path?query
#include "JXUrl.h"

#include "JXString.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kMaxPortDigits = 5;

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int32_t HexValue(char c)
{
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of "scheme" when the text starts with scheme "://", else 0 (RFC 3986:
// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )).
int32_t SchemeLength(const char* p)
{
    if (!IsAlpha(p[0])) return 0;
    int32_t i = 1;
    while (IsAlpha(p[i]) || IsDigit(p[i]) || p[i] == '+' || p[i] == '-' || p[i] == '.')
        ++i;
    return (p[i] == ':' && p[i + 1] == '/' && p[i + 2] == '/') ? i : 0;
}

// Heap copy of p[0..n) ("" for n = 0).
char* CloneN(const char* p, int32_t n)
{
    return n > 0 ? CJXString::Clone(p, n) : CJXString::Clone("");
}

// Percent-decoded heap copy of p[0..n); JX_ERR_ARG for a bad escape or an
// escaped NUL, JX_ERR_NOMEM.
int32_t Decode(const char* p, int32_t n, char*& pOut)
{
    pOut = nullptr;
    char* pText = static_cast<char*>(malloc(size_t(n) + 1));
    if (pText == nullptr) return JX_ERR_NOMEM;
    int32_t nOut = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (p[i] != '%') {
            pText[nOut++] = p[i];
            continue;
        }
        int32_t nHigh = i + 1 < n ? HexValue(p[i + 1]) : -1;
        int32_t nLow = i + 2 < n ? HexValue(p[i + 2]) : -1;
        if (nHigh < 0 || nLow < 0 || (nHigh == 0 && nLow == 0)) {
            free(pText);
            return JX_ERR_ARG;
        }
        pText[nOut++] = char(nHigh * 16 + nLow);
        i += 2;
    }
    pText[nOut] = '\0';
    pOut = pText;
    return JX_OK;
}

// RFC 3986 reg-name and IPv4 characters.
bool IsHostChar(char c)
{
    return IsAlpha(c) || IsDigit(c) || (c != '\0' && strchr("-._~!$&'()*+,;=%", c) != nullptr);
}

// Inside the brackets of an IPv6 literal, a zone ("%25eth0") included.
bool IsIPv6Char(char c)
{
    return HexValue(c) >= 0 || c == ':' || c == '.' || c == '%' || IsAlpha(c) || IsDigit(c) || c == '_' || c == '-';
}

// "554" -> 554; JX_ERR_ARG outside 1..65535 or for anything but digits.
int32_t ReadPort(const char* p, int32_t n, uint16_t& nPort)
{
    if (n > kMaxPortDigits) return JX_ERR_ARG;
    int32_t nValue = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!IsDigit(p[i])) return JX_ERR_ARG;
        nValue = nValue * 10 + (p[i] - '0');
    }
    if (nValue < 1 || nValue > 65535) return JX_ERR_ARG;
    nPort = uint16_t(nValue);
    return JX_OK;
}

}   // namespace

CJXUrl::CJXUrl() = default;

CJXUrl::CJXUrl(const char* pText)
{
    Setup(pText);
}

CJXUrl::CJXUrl(const CJXUrl& other) : CJXObject()
{
    if (other.m_Text != nullptr) Setup(other.m_Text);
}

CJXUrl::~CJXUrl()
{
    Clear();
}

CJXUrl& CJXUrl::operator=(const CJXUrl& other)
{
    if (this == &other) return *this;
    if (other.m_Text != nullptr) {
        Setup(other.m_Text);
    } else {
        Clear();
    }
    return *this;
}

CJXUrl& CJXUrl::operator=(const char* pText)
{
    Setup(pText);
    return *this;
}

void CJXUrl::Clear()
{
    char** fields[] = {&m_Text, &m_Scheme, &m_Host, &m_User, &m_Password, &m_Path, &m_Query};
    for (char** ppField : fields) {
        free(*ppField);
        *ppField = nullptr;
    }
    m_Port = 0;
    m_PassFrom = -1;
    m_PassTo = -1;
}

bool CJXUrl::IsAbsolute(const char* pText)
{
    return pText != nullptr && SchemeLength(pText) > 0;
}

int32_t CJXUrl::Setup(const char* pText)
{
    if (CJXString::IsEmpty(pText)) {
        Clear();
        return JX_ERR_ARG;
    }
    int32_t n = 0;
    while (n <= kMaxTextBytes && pText[n] != '\0') {
        unsigned char c = static_cast<unsigned char>(pText[n]);
        if (c <= 0x20 || c == 0x7F) break;   // blanks and control characters
        ++n;
    }
    if (n > kMaxTextBytes || pText[n] != '\0') {
        Clear();
        return JX_ERR_ARG;
    }
    // Copy first: pText may point into our own m_Text.
    char* pCopy = CJXString::Clone(pText, n);
    Clear();
    if (pCopy == nullptr) return JX_ERR_NOMEM;
    m_Text = pCopy;
    int32_t nRet = Parse();
    if (nRet < 0) Clear();
    return nRet;
}

int32_t CJXUrl::Parse()
{
    const char* p = m_Text;
    const int32_t n = int32_t(strlen(p));
    int32_t nPos = SchemeLength(p);
    if (nPos > 0) {
        m_Scheme = CloneN(p, nPos);
        if (m_Scheme == nullptr) return JX_ERR_NOMEM;
        nPos += 3;   // "://"
    }
    // The authority ends at the path or the query.
    int32_t nAuthEnd = nPos;
    while (nAuthEnd < n && p[nAuthEnd] != '/' && p[nAuthEnd] != '?')
        ++nAuthEnd;

    // User information: everything before the last '@' of the authority.
    int32_t nAt = -1;
    for (int32_t i = nPos; i < nAuthEnd; ++i) {
        if (p[i] == '@') nAt = i;
    }
    int32_t nHost = nPos;
    if (nAt >= 0) {
        int32_t nColon = nPos;
        while (nColon < nAt && p[nColon] != ':')
            ++nColon;
        int32_t nRet = Decode(p + nPos, nColon - nPos, m_User);
        if (nRet < 0) return nRet;
        if (nColon < nAt) {
            nRet = Decode(p + nColon + 1, nAt - nColon - 1, m_Password);
            if (nRet < 0) return nRet;
            m_PassFrom = nColon + 1;
            m_PassTo = nAt;
        }
        nHost = nAt + 1;
    }

    // Host, "[IPv6]" or a name or IPv4 address, then an optional ":port".
    int32_t nHostEnd = nHost;
    int32_t nPortAt = -1;   // the ':' before the port
    if (nHost < nAuthEnd && p[nHost] == '[') {
        int32_t nClose = nHost + 1;
        while (nClose < nAuthEnd && p[nClose] != ']')
            ++nClose;
        if (nClose >= nAuthEnd || nClose == nHost + 1) return JX_ERR_ARG;
        bool bColon = false;
        for (int32_t i = nHost + 1; i < nClose; ++i) {
            if (!IsIPv6Char(p[i])) return JX_ERR_ARG;
            bColon = bColon || p[i] == ':';
        }
        if (!bColon) return JX_ERR_ARG;
        m_Host = CloneN(p + nHost + 1, nClose - nHost - 1);
        if (nClose + 1 < nAuthEnd) {
            if (p[nClose + 1] != ':') return JX_ERR_ARG;
            nPortAt = nClose + 1;
        }
    } else {
        while (nHostEnd < nAuthEnd && p[nHostEnd] != ':') {
            if (!IsHostChar(p[nHostEnd])) return JX_ERR_ARG;
            ++nHostEnd;
        }
        if (nHostEnd == nHost) return JX_ERR_ARG;   // no host
        if (nHostEnd < nAuthEnd) nPortAt = nHostEnd;
        m_Host = CloneN(p + nHost, nHostEnd - nHost);
    }
    if (m_Host == nullptr) return JX_ERR_NOMEM;

    m_Port = kDefaultRtspPort;
    if (nPortAt >= 0 && nAuthEnd - nPortAt - 1 > 0) {
        int32_t nRet = ReadPort(p + nPortAt + 1, nAuthEnd - nPortAt - 1, m_Port);
        if (nRet < 0) return nRet;
    }

    // Path up to the query, then the query.
    int32_t nQuery = nAuthEnd;
    while (nQuery < n && p[nQuery] != '?')
        ++nQuery;
    if (nAuthEnd < n && p[nAuthEnd] == '/') {
        m_Path = CloneN(p + nAuthEnd, nQuery - nAuthEnd);
        if (m_Path == nullptr) return JX_ERR_NOMEM;
    }
    if (nQuery < n) {
        m_Query = CloneN(p + nQuery + 1, n - nQuery - 1);
        if (m_Query == nullptr) return JX_ERR_NOMEM;
    }
    return JX_OK;
}

char* CJXUrl::CloneForLog() const
{
    if (m_Text == nullptr) return nullptr;
    if (m_PassFrom < 0) return CJXString::Clone(m_Text);
    static const char kMask[] = "***";
    size_t nText = strlen(m_Text);
    size_t nOut = size_t(m_PassFrom) + sizeof(kMask) - 1 + (nText - size_t(m_PassTo));
    char* pOut = static_cast<char*>(malloc(nOut + 1));
    if (pOut == nullptr) return nullptr;
    memcpy(pOut, m_Text, size_t(m_PassFrom));
    memcpy(pOut + m_PassFrom, kMask, sizeof(kMask) - 1);
    memcpy(pOut + m_PassFrom + sizeof(kMask) - 1, m_Text + m_PassTo, nText - size_t(m_PassTo));
    pOut[nOut] = '\0';
    return pOut;
}
