#pragma once

namespace murmelode {

// Starting this program when the user logs in. Main thread; quick.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual bool isEnabled() = 0;
    // Throws an exception whose what() says what went wrong.
    virtual void setEnabled(bool enabled) = 0;
};

}  // namespace murmelode
