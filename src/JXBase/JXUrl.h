// A parsed URL: scheme://user:password@host:port/path?query
#pragma once

#include "JXObject.h"

class JXBASE_API CJXUrl : public CJXObject {
public:
    static constexpr uint16_t kDefaultRtspPort = 554;
    static constexpr int32_t kMaxTextBytes = 4096;   // a longer URL is refused

    CJXUrl();
    explicit CJXUrl(const char* pText);
    CJXUrl(const CJXUrl& other);
    ~CJXUrl() override;
    CJXUrl& operator=(const CJXUrl& other);
    CJXUrl& operator=(const char* pText);

    // Parse the text; 0, or JX_ERR_ARG for null, empty or malformed text (the
    // object is then empty). Port 554 when the URL names none (or an empty one,
    // "host:/"); a port outside 1..65535 or not a number is malformed. User and
    // password are percent-decoded, and a bad escape ("%4", "%zz") or an escaped
    // NUL is malformed; the user information ends at the last '@' before the
    // path. An IPv6 host ("[::1]:8554") is kept without its brackets. The scheme
    // is optional ("192.168.1.10/live", "host:554/path"). Blanks and control
    // characters anywhere are malformed. Path and query are kept as written.
    int32_t Setup(const char* pText);
    void Clear();
    // True when the text starts with a scheme and "://".
    static bool IsAbsolute(const char* pText);

    // Fields read directly. Heap texts (null when absent), owned by the object.
    char* m_Text = nullptr;     // the whole text as given
    char* m_Scheme = nullptr;   // as written (compare without regard to case)
    char* m_Host = nullptr;
    uint16_t m_Port = 0;
    char* m_User = nullptr;
    char* m_Password = nullptr;
    char* m_Path = nullptr;    // from the first '/' after the authority, without the query
    char* m_Query = nullptr;   // after '?', without it

    // The URL text with the password replaced by "***", for logs. Heap text for
    // free(); null for an empty URL.
    char* CloneForLog() const;

private:
    int32_t Parse();

    int32_t m_PassFrom = -1;   // the password's bytes in m_Text, -1 when none
    int32_t m_PassTo = -1;
};
