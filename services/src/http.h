// One HTTP exchange with hard bounds: a connect timeout, a deadline for the whole exchange
// (however slowly the peer sends) and a limit on the reply's size.
//
// The socket work runs on a thread of its own that shares nothing with the caller but a
// reference-counted record, so the caller returns by its deadline (or by its stop's grace)
// whatever the peer does: an exchange still under way then is cut off and left to end by
// itself, touching only that record.
#pragma once

#include <atomic>
#include <string>

namespace services::detail {

// Asked of a waiting exchange from another thread: end soon. The exchange may still finish
// within `grace` seconds of the request, so a post under way at quit gets its short chance.
struct StopSignal {
    std::atomic<bool> requested{false};
    double grace = 0.5;
};

struct HttpLimits {
    double connectTimeout = 3;  // seconds to reach the peer
    double deadline = 10;       // seconds for the whole exchange, connect included
    size_t maxReplyBytes = 64 * 1024;
};

struct HttpReply {
    bool ok = false;  // a complete reply arrived (of any status)
    int status = 0;
    std::string body;
    std::string error;  // why not, when !ok
};

// `method` is "GET" or "POST"; `url` must pass CheckEndpoint. Never throws.
HttpReply Exchange(const std::string& method, const std::string& url, const std::string& body,
                   const std::string& contentType, const HttpLimits& limits,
                   const StopSignal* stop = nullptr);

}  // namespace services::detail
