#pragma once

#include <QTest>

#include "notes/NoteController.h"
#include "platform/Layer.h"
#include "platform/Overlay.h"
#include "platform/Timeline.h"
#include "support/TestSupport.h"

namespace notes_test {

// Waits until the note `c` shows is mapped and done landing, where a click finds it.
inline bool landed(const NoteController& c) {
    return testing_support::spinUntil(
               [&] { return c.panel() && c.panel()->isVisible() && !c.note()->treeIsAnimating(Timeline::main().now()); },
               10000) &&
           QTest::qWaitForWindowExposed(c.panel());
}

} // namespace notes_test
