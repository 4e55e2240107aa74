#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// One element of another program's accessibility tree. Reads may block, bounded by
// the backend's time-outs; a failed read is a missing value (null element, empty
// list, no string). Elements of one tree are used by one thread at a time.
class AccessibilityElement {
public:
    virtual ~AccessibilityElement() = default;

    // The application's menu bar; null for other elements or when there is none.
    virtual std::shared_ptr<AccessibilityElement> menuBar() = 0;
    virtual std::vector<std::shared_ptr<AccessibilityElement>> children() = 0;
    // The application's top-level windows; empty for other elements.
    virtual std::vector<std::shared_ptr<AccessibilityElement>> windows() = 0;
    virtual std::optional<std::string> title() = 0;
    virtual std::optional<std::string> description() = 0;
};

// Read access to other programs' user interfaces.
class AccessibilityTree {
public:
    virtual ~AccessibilityTree() = default;

    // Whether this process may read other programs' trees; never prompts.
    virtual bool isTrusted() = 0;
    // The application element of a process; null when it exposes none.
    virtual std::shared_ptr<AccessibilityElement> application(int pid) = 0;
};

}  // namespace murmelode
