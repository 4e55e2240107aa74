/*
 * Performs HTTP requests with libcurl and turns each outcome into parsed JSON or a typed error.
 * HttpSession::send() checks headers and address, sets up one easy handle in its own multi handle,
 * and drives it in a loop that watches for cancellation and idle time. Callbacks record data and
 * activity in a Transfer on the caller's stack. The sends of a session share only DNS and TLS
 * session caches, so several threads can send at once. The helpers at the end prepare keys and
 * queries and make error texts without the key.
 */
#include "Transcription/Http.h"

#include "Core/JsonCoding.h"
#include "Core/Text.h"
#include "Transcription/NetworkError.h"
#include "Transcription/PercentEncoding.h"
#include "Transcription/TranscriptionError.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace murmelode {

namespace {

using Clock = std::chrono::steady_clock;

// Limit in bytes of the raw answer, not in characters of the resulting message.
constexpr std::size_t fallbackBytes = 300;
constexpr std::string_view redactedKey = "[API key]";

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// curl_global_init must have run before other libcurl calls, and call_once makes concurrent first
// sessions wait for it. Nothing here can work without it, so a failure ends the process.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
    });
}

// Rounds up and never returns 0, which libcurl would read as no limit or its default: 0.0004 s
// gives 1 ms. Non-finite and non-positive values also give 1, and the upper bound fits a 32-bit
// long.
long toMilliseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 1;
    double ms = std::ceil(seconds * 1000.0);
    return ms > 2e9 ? 2000000000L : static_cast<long>(ms);
}

// The explicit length 3 is needed because a view made from the bare literal would end before the
// NUL.
bool hasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

std::string redact(std::string text, std::string_view secret) {
    // An empty secret would match at every position, and the loop would insert placeholders
    // without end.
    if (secret.empty()) return text;
    // The search resumes behind the inserted placeholder, so a secret that occurs within "[API
    // key]" is not replaced again inside it.
    for (std::size_t at = text.find(secret); at != text.npos; at = text.find(secret, at + redactedKey.size()))
        text.replace(at, secret.size(), redactedKey);
    return text;
}

bool isLoopbackHost(std::string host) {
    // A URL writes an IPv6 host in brackets, as in "[::1]", but inet_pton wants the bare address.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace

// Plain http only to this computer: a key must never cross a network in the clear.
void Http::checkAddress(const std::string& url) {
    // The URL is taken apart by libcurl's own parser, the library that later connects, so the
    // check and the transfer read the host alike. With no flags set, a URL without a scheme is
    // invalid.
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw NetworkError(NetworkError::Kind::insecureAddress, 0, "The server address \"" + url + "\" is not valid.");
    char* rawScheme = nullptr;
    char* rawHost = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0);
    CurlString scheme(rawScheme);
    curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0);
    CurlString host(rawHost);
    // A part that could not be read becomes empty and so matches neither of the accepted forms.
    std::string s = scheme ? scheme.get() : "";
    std::string h = host ? host.get() : "";
    if (s == "https" && !h.empty()) return;
    if (s == "http" && isLoopbackHost(h)) return;
    throw NetworkError(NetworkError::Kind::insecureAddress, 0,
                       "Murmelode connects to \"" + url + "\" only over https (plain http is for this computer only).");
}

namespace {

std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> nestedMessage(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_object()) return std::nullopt;
    return stringMember(*it, "message");
}

// The provider's own error text, from the first member that holds a string.
std::optional<std::string> errorMessage(const nlohmann::json& value) {
    // The nested form goes before the flat one for the same name: {"error":{"message":"Bad"}} and
    // {"error":"Bad"} both give "Bad". A member of another type is passed over, and the next name
    // is tried.
    if (!value.is_object()) return std::nullopt;
    if (auto m = nestedMessage(value, "error")) return m;
    if (auto m = stringMember(value, "error")) return m;
    if (auto m = nestedMessage(value, "detail")) return m;
    if (auto m = stringMember(value, "detail")) return m;
    if (auto m = stringMember(value, "err_msg")) return m;
    if (auto m = stringMember(value, "message")) return m;
    return std::nullopt;
}

// Length of a well-formed UTF-8 sequence at s[i], or the length of its maximal
// ill-formed subpart (at least 1) as a negative number.
int sequenceAt(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    int len;
    // These bounds apply to the second byte only. The special cases below narrow them to shut out
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, so two-byte sequences begin at C2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        // Input that ends early gives the bytes seen so far: E2 82 at the end returns -2, so the
        // pair becomes one replacement character.
        if (i + k >= s.size()) return -k;
        unsigned char b = byte(i + k);
        if (b < lo || b > hi) return -k;
        // From the third byte on, the full continuation range applies again.
        lo = 0x80, hi = 0xBF;
    }
    return len;
}

// State of one send(), shared by the libcurl callbacks and the loop. libcurl calls them from
// within curl_multi_perform on the sending thread, so no lock is needed.
struct Transfer {
    std::string response;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    Clock::duration idleLimit{};
    const CancellationToken* cancellation = nullptr;
    bool idleExpired = false;
    bool cancelled = false;

    void touch() { lastActivity = Clock::now(); }
    // Whether the transfer must end now; records why.
    bool shouldStop() {
        // Cancellation is tested first, so it wins when the idle limit has passed as well. The
        // flags stay set once raised.
        if (cancellation->isCancelled())
            cancelled = true;
        else if (Clock::now() - lastActivity > idleLimit)
            idleExpired = true;
        return cancelled || idleExpired;
    }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->response.append(data, size * count);
    t->touch();
    // Returning any other count would make libcurl fail the transfer.
    return size * count;
}

// The header itself is not kept; its arrival only restarts the idle clock.
size_t onHeader(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->touch();
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl calls this even when nothing moves, so only changed counts are activity. Upload
    // progress counts too, which keeps a long upload from being taken for an idle one.
    if (downloaded != t->lastDownloaded || uploaded != t->lastUploaded) {
        t->lastDownloaded = downloaded;
        t->lastUploaded = uploaded;
        t->touch();
    }
    // A non-zero result aborts the transfer with a generic libcurl error; send() therefore looks
    // at the recorded flags before that code.
    return t->shouldStop() ? 1 : 0;
}

// Lets a cancellation from another thread interrupt the poll; the pointer is
// cleared before the multi handle goes away.
struct Waker {
    std::mutex mutex;
    CURLM* multi = nullptr;
};

NetworkError transferError(CURLcode code, const char* detail) {
    // libcurl's detail already ends with the code's own text ("Failed to connect to … port
    // 443 after 0 ms: Couldn't connect to server"): it stands alone, the bare text only without it.
    std::string message = detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
    auto kind = NetworkError::Kind::other;
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: kind = NetworkError::Kind::cannotConnect; break;
        case CURLE_OPERATION_TIMEDOUT: kind = NetworkError::Kind::timedOut; break;
        default: break;
    }
    return NetworkError(kind, static_cast<int>(code), message);
}

}  // namespace

// Caches used by all sends of a session, so a new easy handle can reuse looked-up names and TLS
// sessions. libcurl calls the lock functions around each access, with one mutex for each kind of
// data. The access mode is ignored, so readers exclude one another too.
struct HttpSession::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }

    Shared() {
        share = curl_share_init();
        // Without a share handle the session still works; send() then skips the option.
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        // Connections are not shared: libcurl does not support that across threads.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() {
        if (share) curl_share_cleanup(share);
    }
};

HttpSession::HttpSession(HttpSessionConfiguration configuration) : configuration_(configuration) {
    // Must come before Shared, whose constructor already calls libcurl.
    initialiseCurlOnce();
    shared_ = std::make_unique<Shared>();
}

// Defaulted here because deleting Shared needs its complete type.
HttpSession::~HttpSession() = default;

nlohmann::json HttpSession::send(const HttpRequest& request, std::optional<std::string_view> body,
                                 std::string_view provider, const CancellationToken& cancellation) const {
    // A request cancelled beforehand ends here, before any check or connection.
    cancellation.throwIfCancelled();
    // A line break in a header would start a new header line. The status 0 tells that no server
    // has answered.
    for (const auto& [name, value] : request.headers)
        if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value))
            throw TranscriptionError::api(std::string(provider), 0, std::string(Http::apiKeyLineBreakMessage));
    Http::checkAddress(request.url);

    // `easy` and `multi` are declared before the Detach below and so destroyed after it: the easy
    // handle leaves the multi handle before either is freed.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw NetworkError(NetworkError::Kind::other, CURLE_OUT_OF_MEMORY, "Out of memory.");

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    bool hasContentType = false;
    auto appendHeader = [&](const std::string& line) {
        // Appending to a non-empty list returns the same head. The old pointer is released first,
        // as reset() with the same pointer would free the list; if appending fails, the old list
        // is still owned.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw NetworkError(NetworkError::Kind::other, CURLE_OUT_OF_MEMORY, "Out of memory.");
        (void)headers.release();
        headers.reset(next);
    };
    for (const auto& [name, value] : request.headers) {
        if (curl_strequal(name.c_str(), "Content-Type")) hasContentType = true;
        // "Name;" is libcurl's spelling of a header sent with an empty value.
        appendHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    // A name with nothing after the colon removes the header, here the form type that libcurl
    // would add to a POST by itself.
    if (body && !hasContentType) appendHeader("Content-Type:");

    Transfer transfer;
    transfer.cancellation = &cancellation;
    // The lower bound of 1 ms keeps a zero or negative setting from ending each transfer at once.
    transfer.idleLimit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(configuration_.idleTimeout, 0.001)));
    std::array<char, CURL_ERROR_SIZE> detail{};

    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, because their target would not have passed checkAddress().
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for timeouts, which does not suit a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Three limits work together: this one covers connecting, the next the whole transfer, and the
    // idle limit in Transfer the gaps without data.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, toMilliseconds(request.timeoutInterval));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, toMilliseconds(configuration_.totalTimeout));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // Progress calls are off by default; without this line onProgress would never run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (shared_->share) curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);

    if (body) {
        // The body is not copied, so the caller's bytes must outlive the transfer. The explicit
        // size lets binary audio with NUL bytes through, and for another method only the name in
        // the request line is replaced.
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_multi_add_handle(multi.get(), h);
    auto waker = std::make_shared<Waker>();
    waker->multi = multi.get();
    // Runs on every way out, exceptions included. The pointer is cleared under the mutex first, so
    // a cancellation on another thread either wakes a live handle or finds null.
    struct Detach {
        std::shared_ptr<Waker> waker;
        CURLM* multi;
        CURL* easy;
        ~Detach() {
            {
                std::lock_guard lock(waker->mutex);
                waker->multi = nullptr;
            }
            curl_multi_remove_handle(multi, easy);
        }
    } detach{waker, multi.get(), h};
    std::weak_ptr<Waker> weakWaker = waker;
    // Wakes the poll below so that a cancellation need not wait for its timeout. The weak pointer
    // keeps the callback from extending the waker's life.
    auto registration = cancellation.onCancel([weakWaker] {
        if (auto w = weakWaker.lock()) {
            std::lock_guard lock(w->mutex);
            if (w->multi) curl_multi_wakeup(w->multi);
        }
    });

    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK)
            throw NetworkError(NetworkError::Kind::other, 0,
                               std::string("Transfer failed: ") + curl_multi_strerror(mc));
        // Tested before shouldStop(), so a transfer that has just completed is not thrown away for
        // a late cancellation.
        if (running == 0) break;
        if (transfer.shouldStop()) break;
        // Waits for the rest of the idle time but at most a second: with a limit of 60 s and 59.5
        // s gone it is about 501 ms, with 20 s gone 1000 ms. The added 1 makes up for the cut-off
        // fraction, and an overdue limit gives 1.
        auto untilIdle = transfer.idleLimit - (Clock::now() - transfer.lastActivity);
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(untilIdle).count() + 1;
        waitMs = std::clamp<long long>(waitMs, 1, 1000);
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(waitMs), nullptr);
    }

    CURLcode result = CURLE_OK;
    bool finished = false;
    int queued = 0;
    // The result of a transfer is only available through this queue; curl_multi_perform reports
    // just failures of the multi handle itself.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
            result = message->data.result;
            finished = true;
        }
    }
    // The order matters: a stop from onProgress also leaves a libcurl error in `result`, which
    // would hide the real reason. A finished transfer is kept unless the callback had already seen
    // the cancellation.
    if (transfer.cancelled || (!finished && cancellation.isCancelled())) throw CancelledError();
    if (transfer.idleExpired) {
        throw NetworkError(NetworkError::Kind::timedOut, CURLE_OPERATION_TIMEDOUT,
                           "The request timed out: no data arrived for " +
                               std::to_string(static_cast<long long>(std::llround(configuration_.idleTimeout))) +
                               " seconds.");
    }
    if (!finished) throw NetworkError(NetworkError::Kind::other, 0, "The transfer ended without a result.");
    if (result != CURLE_OK) throw transferError(result, detail.data());

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    // The provider's text goes into the error with the key replaced, since a server may echo it.
    if (!Http::isSuccess(status))
        throw TranscriptionError::api(std::string(provider), static_cast<int>(status),
                                      Http::errorAnswerMessage(transfer.response, request.secret));
    // A tree nested too deep for the engines to walk safely counts as unreadable.
    if (auto parsed = JsonCoding::read(transfer.response)) return std::move(*parsed);
    throw TranscriptionError::badResponse(std::string(provider));
}

namespace Http {

HttpSession& session() {
    // Never destroyed: workers may still send while the process leaves.
    static HttpSession* shared = new HttpSession();
    return *shared;
}

nlohmann::json send(const HttpRequest& request, std::optional<std::string_view> body, std::string_view provider,
                    const CancellationToken& cancellation) {
    return session().send(request, body, provider, cancellation);
}

// Makes valid UTF-8 from the start of an unreadable answer. The cut may split a character; its
// remaining bytes then become one U+FFFD.
std::string fallbackMessage(std::string_view body) {
    std::string_view head = body.substr(0, std::min(body.size(), fallbackBytes));
    std::string out;
    out.reserve(head.size() + 3);
    for (std::size_t i = 0; i < head.size();) {
        int n = sequenceAt(head, i);
        if (n > 0) {
            out.append(head.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append("\uFFFD");
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string errorAnswerMessage(std::string_view body, std::string_view secret) {
    auto parsed = JsonCoding::read(body);
    if (auto m = parsed ? errorMessage(*parsed) : std::nullopt) return redact(std::move(*m), secret);
    // The key is replaced before the text is cut. The other way round, a key lying across the
    // limit would no longer match, and its first part would stay in the message.
    return fallbackMessage(redact(std::string(body), secret));
}

// Line breaks around the key, as left by pasting, are dropped: "\nabc\r\n" gives "abc". One inside
// the key, or a NUL, throws. Spaces are kept, and an empty key passes.
std::string checkedAPIKey(std::string_view key, std::string_view provider) {
    auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    while (!key.empty() && isBreak(key.front())) key.remove_prefix(1);
    while (!key.empty() && isBreak(key.back())) key.remove_suffix(1);
    if (hasLineBreakOrNul(key))
        throw TranscriptionError::api(std::string(provider), 0, std::string(apiKeyLineBreakMessage));
    return std::string(key);
}

// Both names and values are encoded, so "&" or "=" inside them cannot split an item. The items
// keep their order: {a, 1} and {b, 2} give "a=1&b=2", and no items give an empty text.
std::string queryString(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out;
    for (const auto& [name, value] : items) {
        if (!out.empty()) out.push_back('&');
        out += PercentEncoding::encodeComponent(name);
        out.push_back('=');
        out += PercentEncoding::encodeComponent(value);
    }
    return out;
}

}  // namespace Http

}  // namespace murmelode
