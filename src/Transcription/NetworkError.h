#pragma once

#include <stdexcept>
#include <string>

namespace murmelode {

// A transfer that failed below HTTP: no connection, a time-out, a refused address.
// It passes through the engines unchanged; what() is its own description.
class NetworkError : public std::runtime_error {
public:
    enum class Kind { cannotConnect, timedOut, insecureAddress, other };

    NetworkError(Kind kind, int curlCode, const std::string& message)
        : std::runtime_error(message), kind_(kind), curlCode_(curlCode) {}

    Kind kind() const { return kind_; }
    // libcurl's result code, 0 when the request never reached libcurl.
    int curlCode() const { return curlCode_; }

private:
    Kind kind_;
    int curlCode_;
};

}  // namespace murmelode
