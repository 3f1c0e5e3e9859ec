// Transactions group layer changes. Layers here never animate: every change
// shows at once, whether or not actions are disabled. The transaction only
// keeps the nesting and the disable-actions flag, per thread, so that code
// written for animating layers runs unchanged.
#pragma once

class CATransaction {
  public:
    static void begin();
    static void commit(); // an unmatched commit does nothing
    static bool disableActions();
    static void setDisableActions(bool flag);
    // Nesting depth of the calling thread's open transactions.
    static int depth();
};
