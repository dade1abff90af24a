#pragma once

namespace quorvi {

// Reading other applications' text needs the desktop's accessibility bus
// switched on: trusted means the bus answers and its "IsEnabled" status is
// true. Both calls go to the session bus and return quickly.
bool isAccessibilityTrusted();

// Switches the accessibility bus on (the desktop's counterpart of granting
// the permission). Applications started afterwards expose their text; GTK
// applications do so at once. Returns whether the switch took.
bool requestAccessibilityTrust();

// Switches it off again; for tests of the untrusted path.
bool revokeAccessibilityTrust();

} // namespace quorvi
