#pragma once

namespace murmelode::Library {

// Makes the segment list known to assistive tools as a list whose items are the
// segments (named by their text) and whose timestamps are buttons ("Play from
// here") that can be pressed. Items are made when a tool asks for them, so a long
// transcript costs nothing until one is read. Called once; later calls do nothing.
void installSegmentAccessibility();

}  // namespace murmelode::Library
